#pragma once
// Request and response records of the candle cache: the query of the bar listing, a stored bar as
// the charts read it, the result of seeding bars from a CSV file, and the results of filling the
// cache from the market-data service (one trade's chart, the open and recent positions).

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

// Body of POST /api/chart-bars/fetch-yfinance. The padding is clamped to 0-1440 minutes.
struct TradeBarFetchIn {
  int64_t trade_id = 0;
  std::string interval = "2m";
  int64_t padding_minutes = 60;
  bool force = false;
};

// Body of POST /api/chart-bars/update-positions.
struct PositionBarUpdateIn {
  std::string interval = "2m";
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

// Whether the service is likely to have bars of one interval for a window, and why.
struct IntervalAvailability {
  std::string interval;
  bool available = false;
  std::string reason;
};
LW_JSON_RECORD(IntervalAvailability, interval, available, reason)

// The cached bars of one ticker and interval in a range. With no bars every field but
// `bar_count` is null.
struct BarCacheSummary {
  int64_t bar_count = 0;
  std::optional<int64_t> volume_count;  // bars whose volume is present and above 0
  std::optional<int64_t> sample_count;  // bars whose source is "sample"
  std::optional<std::string> first_bar;
  std::optional<std::string> last_bar;
};
LW_JSON_RECORD(BarCacheSummary, bar_count, volume_count, sample_count, first_bar, last_bar)

// What a download for one trade's chart did. `cache_status` is "unavailable", "cached", "error",
// "empty" or "fetched"; a failure of the service is reported here, never as an error status.
struct TradeBarFetchResult {
  int64_t trade_id = 0;
  std::string ticker;
  std::string interval;
  std::string requested_from;
  std::string requested_to;
  int64_t fetched_bars = 0;
  int64_t inserted_bars = 0;
  int64_t duplicate_bars = 0;
  std::vector<IntervalAvailability> available_intervals;
  std::string chart_timezone;
  std::string message;
  std::vector<std::string> warnings;
  std::vector<std::string> symbols_requested;
  std::vector<std::string> symbols_fetched;
  std::string cache_status;
};
LW_JSON_RECORD(TradeBarFetchResult, trade_id, ticker, interval, requested_from, requested_to, fetched_bars,
               inserted_bars, duplicate_bars, available_intervals, chart_timezone, message, warnings,
               symbols_requested, symbols_fetched, cache_status)

// A ticker whose download failed in a position update.
struct PositionBarFailure {
  std::string ticker;
  std::string message;
};
LW_JSON_RECORD(PositionBarFailure, ticker, message)

// What an update of the position tickers' bars did. Ticker lists are sorted, without repeats.
struct PositionBarUpdateResult {
  std::string interval;
  std::vector<std::string> considered;
  std::vector<std::string> updated_tickers;
  std::vector<std::string> skipped_tickers;
  int64_t inserted_bars = 0;
  std::vector<PositionBarFailure> failed;
  std::string message;
};
LW_JSON_RECORD(PositionBarUpdateResult, interval, considered, updated_tickers, skipped_tickers, inserted_bars, failed,
               message)

}  // namespace lw::schemas
