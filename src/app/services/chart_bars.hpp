#pragma once
// The candle cache: the intervals charts use, the read of stored bars, the one batched
// insert-or-refresh write every producer of bars goes through (market-data fetches, the sample
// journal, CSV files), and the reader that seeds bars from a CSV file.
//
// A bar is identified by (ticker, interval, bar_datetime); `bar_datetime` is the bar's opening
// wall-clock time in the chart zone as YYYY-MM-DDTHH:MM:SS (daily bars at midnight), so every
// range query compares timestamps as text.
//
// get_bars and import_chart_bars_csv open their own connection; upsert_bars runs in the caller's
// connection and transaction. The CSV readers are pure and safe from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/chart_bars.hpp"

namespace lw::chart_bars {

using schemas::ChartBar;
using schemas::ChartBarsImportResult;

// ---- intervals and chart constants ----

// Default interval of trade charts and the base interval of every indicator overlay.
inline constexpr std::string_view kPhase3412Interval = "2m";
// Length of the five-session moving average in 2-minute bars (5 sessions x 195 bars).
inline constexpr int kSmaFiveDay2mBars = 975;
// Trading sessions fetched before a trade's open day (the largest multi-day view, 10, plus 8).
inline constexpr int kChartLookbackSessions = 18;
// Calendar days of history kept current for the tickers of open positions.
inline constexpr int kIntradayBackfillDays = 44;

// The interval `interval` names: trimmed and lower-cased, then "1", "2", "5", "15", "30" are
// minutes, "60", "60m", "1hr", "1hour" are "1h" and "d", "1d", "day" are "daily"; otherwise it must
// already be one of 1m, 2m, 5m, 15m, 30m, 1h, daily. Throws RequestError "Unsupported interval
// '{interval}'. Use one of: 15m, 1h, 1m, 2m, 30m, 5m, daily." quoting the value as received.
std::string normalize_interval(std::string_view interval);

// Minutes of an intraday interval ("1m" 1 ... "1h" 60); nullopt for "daily" or anything else.
// Only these intervals get indicator overlays.
std::optional<int> interval_minutes(std::string_view interval);

// Whole sessions a chart of this interval shows ("15m" 5, "30m" 10); nullopt for other intervals.
std::optional<int> multiday_view_sessions(std::string_view interval);

// ---- reading ----

// Stored bars of the ticker (trimmed, upper-cased) and the normalized interval whose
// `bar_datetime` lies at or after `start` and at or before `end`, compared as text (an `end` of
// 2024-01-05 excludes that day's intraday bars); an absent or empty bound does not limit. Oldest
// first. Throws the RequestError of normalize_interval.
std::vector<ChartBar> get_bars(const db::Database& db, std::string_view ticker, std::string_view interval,
                               std::optional<std::string_view> start = std::nullopt,
                               std::optional<std::string_view> end = std::nullopt);

// ---- writing ----

// A bar as producers write it. `ticker` is upper-case and `interval` normalized; `import_hash` is
// 64 lower-case hexadecimal characters, the SHA-256 of a producer-specific text.
struct BarRecord : ChartBar {
  std::string import_hash;
};

// The reason a bar's figures cannot be stored, or nullopt when they can: a price that is not
// finite or below 0 ("Open must be a finite number of at least 0.", likewise High, Low, Close)
// or a volume that is not finite or below 0 ("Volume must be a finite number of at least 0.").
std::optional<std::string> bar_figures_problem(double open, double high, double low, double close,
                                               std::optional<double> volume);

struct UpsertCounts {
  int64_t inserted = 0;
  int64_t refreshed = 0;
};

// Writes the batch: a new identity is inserted; an existing one gets the new prices and source,
// and the new volume unless it is null (then the stored volume stays); its import hash and
// creation time never change. Counts are exact: a timestamp already stored, or seen earlier in
// the same batch, counts as refreshed. One range probe per (ticker, interval) series and one
// prepared statement for the whole batch. An empty batch touches nothing.
// REQUIRES: `conn` is inside a write transaction (std::logic_error otherwise); every bar has a
// ticker, a normalized interval and figures bar_figures_problem accepts (std::invalid_argument
// otherwise, before anything is written). The caller commits.
UpsertCounts upsert_bars(db::Connection& conn, std::span<const BarRecord> bars);

// ---- CSV files ----

// A header name as columns are looked up: trimmed, lower-cased, only letters and digits kept
// ("Bar Time", "bar_time" and "BARTIME" are all "bartime").
std::string norm_header(std::string_view name);

// A bar timestamp (YYYY-MM-DDTHH:MM:SS) from a CSV date-time text. Every "Z" is removed and a
// trailing written offset (+HH:MM, -HH:MM) dropped without converting; then the text must wholly
// match Y-m-d H:M:S, Y-m-d H:M, Y-m-dTH:M:S, Y-m-dTH:M, m/d/Y H:M:S, m/d/Y H:M, m/d/y H:M:S,
// m/d/y H:M, Y/m/d H:M:S, Y/m/d H:M, Y-m-d, m/d/Y or m/d/y (tried in this order; month, day, hour,
// minute and second take one or two digits; two-digit years 00-68 are 20xx, 69-99 19xx; a date
// alone is midnight), else an ISO 8601 date-time whose zone and fraction are dropped.
// Throws RequestError "Could not parse datetime from row: {reason}".
std::string parse_bar_datetime(std::string_view text);

// A CSV number cell: "$" and "," removed, "(12.5)" read as -12.5. Not-a-number for a cell left
// empty by the removal or "--"; overflow reads as infinity. Throws RequestError
// "Unrecognized number value: '{cell}'" for text that is no decimal number.
double parse_bar_number(std::string_view cell);

// The bars a CSV file holds, before anything is stored.
struct BarCsvReading {
  std::vector<BarRecord> bars;
  std::vector<std::string> warnings;  // "Row {n}: {reason}", one per rejected record
};

// Reads bar records from CSV text with a header row (a leading byte-order mark is skipped).
// Records count from 2 (the header is 1; blank lines get no number). Columns: open/o, high/h,
// low/l, close/c/last, volume/vol/v (optional), and the date-time from datetime, timestamp,
// time, date time, date_time or bar_datetime, from date or day, and from bar time, bar_time or
// trade time (a date with a time of day, or with a "time" column that holds only a time of day,
// are joined). A record whose date-time or figures cannot be read, or whose figures cannot be
// stored (bar_figures_problem), becomes a warning. Each bar's source is `filename` and its import
// hash the SHA-256 of "ticker|interval|bar_datetime|n".
// REQUIRES: `ticker` and `interval` as stored (upper-case, normalized).
// Throws RequestError "CSV does not contain a header row." when there is no header row (empty
// text, or a first line that is blank) and "This file is not a bar file: its header row needs a
// date or date-time column and open, high, low and close columns." when the header names none of
// the date-time columns or lacks one of the four prices.
BarCsvReading read_bar_csv(std::string_view ticker, std::string_view interval, std::string_view filename,
                           std::string_view text);

// Seeds bars from a CSV file's raw bytes, for scripts (no route). The ticker is trimmed and
// upper-cased, the interval normalized; the readable records are written by upsert_bars in one
// transaction, committed once. Throws RequestError "Ticker is required.", the interval's
// message, "The file is not UTF-8 text." for bytes that are not valid UTF-8, and the header
// messages of read_bar_csv; then nothing is stored.
ChartBarsImportResult import_chart_bars_csv(const db::Database& db, std::string_view ticker,
                                            std::string_view interval, std::string_view filename,
                                            std::string_view content);

}  // namespace lw::chart_bars
