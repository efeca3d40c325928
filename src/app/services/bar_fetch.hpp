#pragma once
// Filling the candle cache from the market-data service, and how a trade's chart window is chosen.
//
// Two entry points download: one trade's chart (together with every other symbol traded on the
// trade's open day, in one batch) and the update of every ticker with an open or recent position
// (only the missing part of history). Both download first and then write in one short transaction
// (one per batch in the update), so the writer lock is never held while waiting on the network.
// Failures of the service are results, never exceptions.
//
// The window helpers (chart base, indicator window, interval availability, cache test) are shared
// with the chart context. All date-times are naive wall-clock times of the chart zone; "now" and
// "today" come from a ChartClock so tests can fix them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/chart_bars.hpp"
#include "app/services/market_calendar.hpp"

namespace lw::bar_fetch {

using market_calendar::Date;
using market_calendar::DateTime;
using schemas::BarCacheSummary;
using schemas::IntervalAvailability;

// Where bars come from and which zones their times are read in.
struct MarketSettings {
  std::string chart_timezone;   // zone of stored bar times
  std::string market_timezone;  // zone of service times that name none
  std::string market_data_url;
  std::string market_cookie_url;
};

// The clock readings the chart code uses: the machine's local wall-clock time ("now", "today")
// and the wall-clock time of the chart zone.
struct ChartClock {
  DateTime local_now;
  DateTime chart_now;
};

// The clock now. An unknown zone name reads as America/New_York.
ChartClock clock_now(std::string_view chart_timezone);

// ---- texts of date-times ----

// YYYY-MM-DDTHH:MM:SS, the form of stored bar times.
std::string bar_time_text(DateTime t);
// YYYY-MM-DD.
std::string date_text(Date d);
Date date_of(DateTime t);
DateTime midnight(Date d);

// ---- the chart window of a trade ----

struct TradeRow {
  int64_t trade_id = 0;
  int64_t account_id = 0;
  std::string ticker;
  std::string direction;
  std::string open_datetime;
  std::optional<std::string> close_datetime;
  std::string status;
  std::string account_name;
  std::string account_display_name;  // the display name, or the name when there is none
};

// One assignment with its execution. `execution_datetime` is the Eastern-time stamp, or the raw
// one when that is missing.
struct AssignmentRow {
  int64_t assignment_id = 0;
  int64_t raw_execution_id = 0;
  int64_t trade_id = 0;
  std::string execution_datetime;
  std::string trade_day;
  std::string ticker;
  std::string side;
  double raw_shares = 0;
  double assigned_shares = 0;
  double price = 0;
  std::optional<double> realized_pl;
  double position_after_assignment = 0;
  std::optional<std::string> assignment_note;
};

// One active stop leg.
struct StopLegRow {
  int64_t stop_id = 0;
  int64_t trade_id = 0;
  std::string stop_role;
  std::string stop_date;
  std::optional<double> stop_price;
  std::optional<double> shares_covered;
  std::optional<int64_t> leg_number;
  std::optional<std::string> reason;
  std::optional<std::string> notes;
  int64_t is_active = 1;
};

struct TradeChartBase {
  TradeRow trade;
  std::vector<AssignmentRow> assignments;  // by execution time, raw execution id, assignment id
  std::vector<StopLegRow> stops;           // initial first, then by leg, then newest first
  std::string interval;                    // normalized
  DateTime visible_from_dt;
  DateTime visible_to_dt;
  DateTime open_dt;
  DateTime first_trade_dt;
  DateTime last_trade_dt;
};

// The trade, its assignments and active stops, and the span its chart shows: from the earliest
// execution, open or close time minus the padding to the latest plus the padding (the last day
// before now when the trade has no readable time). The padding is clamped to 0-1440 minutes.
// Throws RequestError "Trade not found." and the interval's message.
TradeChartBase trade_chart_base(const db::Database& db, int64_t trade_id, std::string_view interval,
                                int64_t padding_minutes, const ChartClock& clock);

// Whether a trade still counts as open for its chart: status "open" (trimmed, any case) or no
// close date-time.
bool is_open_trade(const TradeRow& trade);

// The longer window around a trade that indicators need.
struct IndicatorWindow {
  Date open_date;
  Date chart_end_date;
  Date previous_trading_date;
  DateTime fetch_start_dt;          // 09:30, 18 sessions before the open date
  DateTime fetch_end_dt;            // midnight after the chart end date
  DateTime chart_data_from_dt;      // 09:30 of the previous trading date
  DateTime chart_data_to_dt;        // 16:00 of the chart end date
  DateTime open_day_anchor_dt;      // 09:30 of the open date
  DateTime previous_day_anchor_dt;  // 09:30 of the previous trading date
};

// The chart end date is the later of the open date and the date of `last_trade_dt` (of
// `visible_to_dt` without one); with `include_current_day` it is at least the latest trading day
// on or before `today`.
IndicatorWindow indicator_window(DateTime open_dt, DateTime visible_to_dt, std::optional<DateTime> last_trade_dt,
                                 bool include_current_day, Date today);

// One row per interval (1m, 2m, 5m, 15m, 30m, 1h, daily) for a window whose earlier end is the
// earlier of the two times (`visible_to_dt` defaults to `now`): "1m" within 7 whole days of now,
// the other intraday intervals within 60, daily always.
std::vector<IntervalAvailability> yfinance_available_intervals_for_window(DateTime visible_from_dt,
                                                                          std::optional<DateTime> visible_to_dt,
                                                                          DateTime now);

// The available intervals of the rows joined by ", ", or "none".
std::string available_names(const std::vector<IntervalAvailability>& rows);

// The distinct tickers (trimmed, upper-cased) of every trade opened on `open_date`, ascending,
// at most 20; `selected_ticker` is always among them (first when it would not make the cut).
std::vector<std::string> same_open_day_symbols(db::Connection& conn, Date open_date, std::string_view selected_ticker);

// The cached bars of the ticker and interval whose time lies in [start_dt, end_dt].
BarCacheSummary bar_cache_summary(db::Connection& conn, std::string_view ticker, DateTime start_dt, DateTime end_dt,
                                  std::string_view interval);

// Whether the cached bars of a range are too few or too short to draw the chart: a range of sample
// bars only never is; fewer than 20 bars, volume on fewer than max(1, 75 %) of them, a first bar
// more than 8 hours after `required_start_dt` or 10 minutes after `visible_from_dt`, or a last bar
// more than 10 minutes before the earlier of `visible_to_dt` and now, is.
bool needs_fetch(const BarCacheSummary& summary, DateTime required_start_dt, DateTime visible_from_dt,
                 DateTime visible_to_dt, DateTime now);

// ---- downloads ----

// Downloads the bars of the trade's indicator window for the trade's ticker and the other symbols
// traded on its open day whose cache fails the test (all of them with `force`), then in one
// transaction drops those symbols' sample bars in the range and upserts the new bars. "2m"
// windows start no earlier than 09:30 44 days before today. Every failure of the service comes
// back in the result. Throws RequestError "Trade not found." and the interval's message.
schemas::TradeBarFetchResult fetch_yfinance_bars_for_trade(const db::Database& db, const MarketSettings& settings,
                                                          int64_t trade_id, std::string_view interval,
                                                          int64_t padding_minutes, bool force,
                                                          const ChartClock& clock);

// The latest trading day whose 16:00 close has passed at `now`.
Date last_completed_session(DateTime now);

// Brings the bars of every ticker with an open trade or with activity since `backfill_days` before
// today up to the last completed session: from the last cached day (or the window start) to now,
// tickers sharing a start date in one download, each batch written in its own transaction. A
// failed download is listed in `failed`; the other batches go on. Sample bars are left alone.
// Throws the interval's RequestError.
schemas::PositionBarUpdateResult update_position_bars(const db::Database& db, const MarketSettings& settings,
                                                      std::string_view interval, int backfill_days,
                                                      const ChartClock& clock);

}  // namespace lw::bar_fetch
