#pragma once
// Start-up milestones on standard output, each flushed at once:
//   "[startup +0.01s] message"          from the entry point
//   "[backend startup +0.02s] message"  from the HTTP application
// Elapsed seconds count from when that part of the program began.

#include <chrono>
#include <string>
#include <string_view>

namespace lw {

class StartupClock {
 public:
  explicit StartupClock(std::string prefix) : m_prefix(std::move(prefix)), m_start(std::chrono::steady_clock::now()) {}
  void milestone(std::string_view message) const;
  double elapsed_seconds() const;

 private:
  std::string m_prefix;
  std::chrono::steady_clock::time_point m_start;
};

// Seconds with two decimals, as in the milestone lines.
std::string two_decimal_seconds(double seconds);

}  // namespace lw
