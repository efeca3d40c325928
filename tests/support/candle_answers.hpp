#pragma once
// Chart answers of the market-data service built from a few rows, for the tests of the bar
// downloads: each row is a bar start given as New York wall-clock time, its prices and volume.

#include <optional>
#include <string>
#include <vector>

#include "support/fake_yahoo.hpp"

namespace lw::testing {

struct CandleRow {
  std::string new_york_time;  // YYYY-MM-DDTHH:MM:SS
  std::optional<double> open;
  std::optional<double> high;
  std::optional<double> low;
  std::optional<double> close;
  std::optional<long long> volume;
};

// The instant of a New York wall-clock time, as seconds since the epoch.
long long new_york_epoch(const std::string& wall_time);

// A chart answer of `granularity` ("5m", "2m", "1d", ...) with the rows in order, in the zone
// America/New_York. No rows gives an answer without bars.
FakeReply candle_answer(const std::string& granularity, const std::vector<CandleRow>& rows);

// `count` bars `step_minutes` apart from `first` (New York time), each priced `price` with volume
// 1000.
std::vector<CandleRow> candle_run(const std::string& first, int count, int step_minutes, double price);

}  // namespace lw::testing
