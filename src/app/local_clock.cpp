/*
 * Formats the current time in the machine's time zone.
 */
#include "app/local_clock.hpp"

#include <ctime>

namespace lw::local_clock {

namespace {

std::string format_now(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The text must fit here with its terminator, or strftime returns 0 and the result is empty.
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

}  // namespace

std::string now_text() { return format_now("%Y-%m-%d %H:%M:%S"); }

std::string today() { return format_now("%Y-%m-%d"); }

}  // namespace lw::local_clock
