#include "app/errors.hpp"

#include <algorithm>
#include <cctype>

namespace lw {

int request_error_status(const std::string& message) {
  std::string lower(message.size(), '\0');
  std::transform(message.begin(), message.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("not found") != std::string::npos ? 404 : 400;
}

}  // namespace lw
