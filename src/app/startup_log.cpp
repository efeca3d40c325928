/*
 * Builds each milestone as one complete line, stamped with seconds from a monotonic clock, and
 * hands it to stdout in a single write before flushing.
 */
#include "app/startup_log.hpp"

#include <cstdio>

namespace lw {

double StartupClock::elapsed_seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

std::string two_decimal_seconds(double seconds) {
  char buf[64];
  // snprintf cuts longer text to fit.
  std::snprintf(buf, sizeof buf, "%.2f", seconds);
  return buf;
}

void StartupClock::milestone(std::string_view message) const {
  std::string line = "[" + m_prefix + " +" + two_decimal_seconds(elapsed_seconds()) + "s] ";
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace lw
