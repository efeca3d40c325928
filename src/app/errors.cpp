#include "app/errors.hpp"

#include "app/text.hpp"

namespace lw {

int request_error_status(const std::string& message) {
  // Our messages are English, so ASCII letter case is enough here.
  return ascii_lower(message).find("not found") != std::string::npos ? 404 : 400;
}

}  // namespace lw
