// The sample-journal benchmark: POST /api/backups/load-sample's operation timed end to end, on
// an empty journal (no backup to take) and over a journal that already holds the sample (the
// pre_sample backup, the deletes, the build and its position walk). The goal is under 3 s.
//
// Usage: sample_bench [--repeat R] [--today YYYY-MM-DD]
//   Without --today the 15th of December of this year is used: the largest sample of the year
//   (about 460 trades and 15,000 candles). Each figure is the fastest of R runs (default 3).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "app/database.hpp"
#include "app/services/sample_data.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kGoalSeconds = 3.0;

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string december_of_this_year() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return std::to_string(local.tm_year + 1900) + "-12-15";
}

void report(const char* name, double seconds) {
  std::printf("%-34s %7.3f s  %s\n", name, seconds, seconds < kGoalSeconds ? "within goal (3 s)" : "OVER goal (3 s)");
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::string today = december_of_this_year();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--today" && i + 1 < argc) {
      today = argv[++i];
    } else {
      std::cerr << "usage: sample_bench [--repeat R] [--today YYYY-MM-DD]\n";
      return 2;
    }
  }
  const std::string now = today + " 12:00:00";
  std::string pattern = (fs::temp_directory_path() / "lw-sample-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work(pattern);
  int status = 0;
  try {
    double empty_best = 1e300, again_best = 1e300;
    lw::schemas::SampleLoadResult result;
    for (int r = 0; r < repeat; ++r) {
      const fs::path dir = work / ("run" + std::to_string(r));
      fs::create_directories(dir);
      const lw::db::Database db((dir / "journal.db").string());
      empty_best = std::min(empty_best, seconds_of([&] {
        result = lw::sample_data::load_sample_database(db, dir / "backups", "LOAD SAMPLE", today, now);
      }));
      again_best = std::min(again_best, seconds_of([&] {
        result = lw::sample_data::load_sample_database(db, dir / "backups", "LOAD SAMPLE", today, now);
      }));
    }
    std::printf("sample journal for %s: %lld trades, %lld assignments, %lld candles, %lld rule checks\n",
                today.c_str(), static_cast<long long>(result.trade_count),
                static_cast<long long>(result.rebuilt_assignments), static_cast<long long>(result.intraday_bars_seeded),
                static_cast<long long>(result.rule_checks_seeded));
    report("load into an empty journal", empty_best);
    report("load over the sample (with backup)", again_best);
  } catch (const std::exception& e) {
    std::cerr << "sample_bench: " << e.what() << "\n";
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return status;
}
