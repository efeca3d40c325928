#pragma once
// Request and response records of the candle cache: the query of the bar listing, a stored bar as
// the charts read it, and the result of seeding bars from a CSV file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/json_record.hpp"

namespace lw::schemas {

// ---- requests ----

// Query of GET /api/chart-bars. `start` and `end` bound `bar_datetime` as text, each inclusive.
struct ChartBarsQuery {
  std::string ticker;
  std::string interval;
  std::optional<std::string> start;
  std::optional<std::string> end;
};

// ---- responses ----

// One stored candle. `bar_datetime` is its opening wall-clock time in the chart zone
// (YYYY-MM-DDTHH:MM:SS; daily bars at midnight).
struct ChartBar {
  std::string ticker;
  std::string interval;
  std::string bar_datetime;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  std::optional<double> volume;
  std::optional<std::string> source;
};
LW_JSON_RECORD(ChartBar, ticker, interval, bar_datetime, open, high, low, close, volume, source)

// What a CSV seeding did. `duplicate_bars` counts bars that refreshed a stored one; `warnings`
// has one text per rejected record.
struct ChartBarsImportResult {
  std::string ticker;
  std::string interval;
  std::string source_file;
  int64_t parsed_bars = 0;
  int64_t inserted_bars = 0;
  int64_t duplicate_bars = 0;
  std::vector<std::string> warnings;
};
LW_JSON_RECORD(ChartBarsImportResult, ticker, interval, source_file, parsed_bars, inserted_bars, duplicate_bars,
               warnings)

}  // namespace lw::schemas
