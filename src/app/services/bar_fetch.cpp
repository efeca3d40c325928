/*
 * Downloads price candles from the Yahoo service and stores them as bars in the `intraday_bars`
 * table, either for the chart of one trade and the symbols opened the same day, or for the tickers
 * with open or recent positions. Both paths first read the cached rows to choose what to request,
 * give up that connection, download, turn candles into bar records, and write them in a
 * transaction. Trade windows, the caller's clock and intraday bar times are wall-clock values,
 * converted to instants only around the download. Service failures end up as texts in the result;
 * an unknown trade is thrown as a RequestError.
 */
#include "app/services/bar_fetch.hpp"

#include <date/tz.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <set>

#include "app/errors.hpp"
#include "app/market_data/yahoo_client.hpp"
#include "app/services/chart_bars.hpp"
#include "app/services/timezones.hpp"
#include "app/services/utils.hpp"

namespace lw::bar_fetch {

namespace {

using namespace std::chrono_literals;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_seconds;

// ---- messages ----

constexpr std::string_view kTradeNotFound = "Trade not found.";
// Stored with each downloaded bar and also part of its import hash, so a change of this text gives
// the same bar a different hash.
constexpr std::string_view kSource = "yfinance";
constexpr std::string_view kSampleSource = "sample";

// ---- SQL ----

constexpr std::string_view kSelectTrade = R"sql(
  SELECT t.trade_id, t.account_id, t.ticker, t.direction, t.open_datetime, t.close_datetime, t.status,
         a.name, COALESCE(NULLIF(a.display_name, ''), a.name)
  FROM trades t JOIN accounts a ON a.account_id = t.account_id
  WHERE t.trade_id = ?1
)sql";

// The alias `execution_time` prefers the `_et` column and falls back to the plain one. The two ids
// break ties between executions of the same second, so the order is the same on each read.
// trade_chart_base reads the columns by position: keep both in step.
constexpr std::string_view kSelectAssignments = R"sql(
  SELECT ea.assignment_id, ea.raw_execution_id, ea.trade_id,
         COALESCE(r.execution_datetime_et, r.execution_datetime) AS execution_time,
         r.trade_day, r.ticker, ea.side, r.shares, ea.assigned_shares, ea.price, ea.realized_pl,
         ea.position_after_assignment, ea.assignment_note
  FROM execution_assignments ea JOIN raw_executions r ON r.raw_execution_id = ea.raw_execution_id
  WHERE ea.trade_id = ?1
  ORDER BY execution_time, ea.raw_execution_id, ea.assignment_id
)sql";

// Initial stops come first, then the other roles by leg number; a NULL leg sorts before numbered
// ones in SQLite, and the highest `stop_id` leads within a leg. Columns are read by position in
// trade_chart_base.
constexpr std::string_view kSelectActiveStops = R"sql(
  SELECT stop_id, trade_id, stop_role, stop_date, stop_price, shares_covered, leg_number, reason, notes, is_active
  FROM trade_stop_history
  WHERE trade_id = ?1 AND is_active = 1
  ORDER BY CASE WHEN stop_role = 'initial' THEN 0 ELSE 1 END, leg_number, stop_id DESC
)sql";

// The parameter is a "YYYY-MM-DD" text, so the first 10 characters of the open time are compared
// and the separator before the time of day does not matter.
constexpr std::string_view kSelectOpenDayTickers = R"sql(
  SELECT DISTINCT ticker FROM trades WHERE substr(open_datetime, 1, length(?1)) = ?1
)sql";

// Both bounds are inclusive and compared as text, which is chronological because bar_time_text
// writes fixed-width fields. Over no rows COUNT gives 0 but the SUMs give NULL; bar_cache_summary
// returns before reading them then.
constexpr std::string_view kSelectCacheSummary = R"sql(
  SELECT COUNT(*),
         SUM(CASE WHEN volume IS NOT NULL AND volume > 0 THEN 1 ELSE 0 END),
         SUM(CASE WHEN source = 'sample' THEN 1 ELSE 0 END),
         MIN(bar_datetime), MAX(bar_datetime)
  FROM intraday_bars
  WHERE ticker = ?1 AND interval = ?2 AND bar_datetime >= ?3 AND bar_datetime <= ?4
)sql";

// Limited to rows marked 'sample', so downloaded bars in the same range are untouched. write_bars
// runs it in the transaction that stores the replacements.
constexpr std::string_view kDeleteSampleBars = R"sql(
  DELETE FROM intraday_bars
  WHERE ticker = ?1 AND interval = ?2 AND source = 'sample' AND bar_datetime >= ?3 AND bar_datetime <= ?4
)sql";

// There is no grouping here because tickers are merged only after normalize_ticker, in
// activity_by_ticker.
constexpr std::string_view kSelectTradeActivity = R"sql(
  SELECT ticker, open_datetime, close_datetime, status FROM trades
)sql";

// MAX over no rows still returns one row, holding NULL, so a ticker without cached bars shows up
// as a missing text and not as a missing row.
constexpr std::string_view kSelectLatestBar = R"sql(
  SELECT MAX(bar_datetime) FROM intraday_bars WHERE ticker = ?1 AND interval = ?2
)sql";

// ---- windows ----

constexpr int kMaxSameDaySymbols = 20;
// Below this many cached rows a symbol is requested whatever their times are, unless the rows are
// all samples (see needs_fetch).
constexpr int kMinCachedBars = 20;
// Calendar days, not sessions, counted back from today's local date; a 2m request starts no
// earlier than the market open of that day.
constexpr int k2mFetchLimitDays = 44;
// One day on each side of the trade at most.
constexpr int64_t kMaxPaddingMinutes = 1440;

// What the service is likely to hold for one interval. The age limit is in whole days and
// inclusive: with a limit of 7, an age of 7 still passes and 8 does not.
struct IntervalRule {
  std::string_view interval;
  std::optional<int> max_age_days;  // nullopt: always available
  std::string_view reason;
};
constexpr std::string_view kIntradayReason = "Intraday history is usually limited to roughly the last 60 days.";
// The order here is the order of the availability rows and of the names listed in messages. Names
// must match the normalized interval names exactly, since the trade fetch looks up its own row by
// string comparison.
constexpr IntervalRule kIntervalRules[] = {
    {"1m", 7, "Usually available only for roughly the last 7 days."},
    {"2m", 60, kIntradayReason},
    {"5m", 60, kIntradayReason},
    {"15m", 60, kIntradayReason},
    {"30m", 60, kIntradayReason},
    {"1h", 60, kIntradayReason},
    {"daily", std::nullopt, "Daily history is generally available for older trades."},
};

// The interval name the service takes.
std::string service_interval(std::string_view interval) {
  // Only the request uses these service names; bars are stored and looked up under the
  // application's own "1h" and "daily".
  if (interval == "1h") return "60m";
  if (interval == "daily") return "1d";
  return std::string(interval);
}

// Unreadable text gives nullopt instead of an exception, so each caller chooses its own fallback:
// trade_chart_base leaves the time out, needs_fetch asks for a download.
std::optional<DateTime> read_time(std::optional<std::string_view> text) {
  if (auto reading = market_calendar::parse_iso(text)) return reading->value;
  return std::nullopt;
}

std::string join(const std::vector<std::string>& items, std::string_view separator = ", ") {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// ---- zones ----

sys_seconds to_instant(DateTime wall, const date::time_zone* zone) {
  // When clocks go back, a wall time occurs twice and the first occurrence is taken; a wall time
  // skipped when clocks go forward becomes the instant of the change. Without the `choose`
  // argument the date library throws in both cases.
  return zone->to_sys(date::local_seconds{wall.time_since_epoch()}, date::choose::earliest);
}

// Adds the offset in force at that very instant, so summer and winter time are both right: 14:30
// UTC at -5 h becomes 09:30. In the hour repeated in autumn, two instants share one wall time.
DateTime to_wall(sys_seconds instant, const date::time_zone* zone) {
  return DateTime{instant.time_since_epoch() + zone->get_info(instant).offset};
}

// The row key as the service sent it, for warnings: the instant in UTC.
std::string instant_text(sys_seconds instant) { return date::format("%F %T+00:00", instant); }

// ---- turning the service's rows into bars ----

struct SymbolBars {
  std::vector<chart_bars::BarRecord> bars;
  std::vector<std::string> warnings;  // one per row that could not be turned into a bar
};

// The stored time of a bar: daily bars at midnight of the row's own date (in the exchange's zone,
// as the service dates them), others as the chart zone's wall-clock time of the start instant.
std::string bar_time_of(const market_data::Candle& candle, const market_data::SymbolCandles& answer,
                        std::string_view interval, const MarketSettings& settings) {
  // The date must come from the exchange's zone. A Tokyo candle starting 2024-01-04 00:00 UTC is
  // 09:00 on January 4 there but 19:00 on January 3 in New York, so the chart zone would file it
  // under the wrong day.
  if (interval == "daily") {
    const date::time_zone* exchange = safe_zoneinfo(answer.exchange_timezone, settings.market_timezone);
    return bar_time_text(midnight(date_of(to_wall(candle.start, exchange))));
  }
  return bar_time_text(to_wall(candle.start, safe_zoneinfo(settings.chart_timezone)));
}

// The result may hold no bars although the answer had candles, so callers test `bars` again after
// this call. Bars are filed under the `symbol` argument, not under the name in the answer.
SymbolBars bars_of(const market_data::SymbolCandles& answer, std::string_view symbol, std::string_view interval,
                   const MarketSettings& settings) {
  SymbolBars out;
  for (const auto& candle : answer.candles) {
    // A row lacking one of the four prices is passed over without a warning; only complete rows
    // with unacceptable figures are reported, further down.
    if (!candle.open || !candle.high || !candle.low || !candle.close) continue;
    chart_bars::BarRecord bar;
    bar.ticker = symbol;
    bar.interval = interval;
    bar.bar_datetime = bar_time_of(candle, answer, interval, settings);
    bar.open = *candle.open;
    bar.high = *candle.high;
    bar.low = *candle.low;
    bar.close = *candle.close;
    // A volume that cannot be a count is unknown, not a reason to lose the prices.
    if (candle.volume && *candle.volume >= 0) bar.volume = static_cast<double>(*candle.volume);
    // Checked before the bar joins the batch, so one bad row costs only itself and not the rest of
    // the symbol.
    if (auto problem = chart_bars::bar_figures_problem(bar.open, bar.high, bar.low, bar.close, bar.volume)) {
      out.warnings.push_back("Skipped yfinance bar for " + std::string(symbol) + " at " + instant_text(candle.start) +
                             ": " + *problem);
      continue;
    }
    bar.source = std::string(kSource);
    // The hash covers symbol, interval, time and source but no prices, so a later download of the
    // same bar with revised figures yields the same hash.
    bar.import_hash = make_import_hash({std::string(symbol), std::string(interval), bar.bar_datetime,
                                        std::string(kSource)});
    out.bars.push_back(std::move(bar));
  }
  return out;
}

// The client reports failures as values; anything it still throws (libcurl unable to start, no
// memory) is a failure of every symbol of that download.
std::vector<market_data::SymbolCandles> download(const MarketSettings& settings, const std::vector<std::string>& symbols,
                                                 DateTime start, DateTime end, std::string_view interval,
                                                 std::chrono::milliseconds timeout) {
  const date::time_zone* chart_zone = safe_zoneinfo(settings.chart_timezone);
  try {
    const market_data::YahooClient client({settings.market_data_url, settings.market_cookie_url});
    // `start` and `end` are wall times of the chart zone and become instants here, which puts the
    // request on the same scale as the stored intraday times.
    return client.download_candles(symbols, to_instant(start, chart_zone), to_instant(end, chart_zone),
                                   service_interval(interval), timeout);
  } catch (const std::exception& e) {
    std::vector<market_data::SymbolCandles> failed;
    // One failed entry per symbol has the shape of a normal answer, so the callers' handling of
    // single refused symbols also covers a download that threw.
    for (const auto& s : symbols) failed.push_back({s, "", {}, std::string(e.what())});
    return failed;
  }
}

// Finds an answer by name, so callers need not rely on the order or completeness of the list. The
// pointer leads into `answers` and is valid only while that vector lives unchanged; nullptr means
// the symbol has no entry.
const market_data::SymbolCandles* answer_for(const std::vector<market_data::SymbolCandles>& answers,
                                             std::string_view symbol) {
  for (const auto& a : answers) {
    if (a.symbol == symbol) return &a;
  }
  return nullptr;
}

// ---- trade fetch steps ----

schemas::TradeBarFetchResult unavailable_result(schemas::TradeBarFetchResult result, std::string_view reason) {
  // Expects ticker, interval and available intervals to be filled in already. Only the trade's own
  // ticker is listed as requested, because the same-day symbols have not been looked up at this
  // point.
  result.cache_status = "unavailable";
  result.warnings = {std::string(reason)};
  result.symbols_requested = {result.ticker};
  result.message = "yfinance is unlikely to have " + result.interval +
                   " data for this 5-day indicator window. Available timeframe(s) to try: " +
                   available_names(result.available_intervals) + ".";
  return result;
}

// The symbols whose cache fails the test (all with `force`), in the order given.
std::vector<std::string> symbols_to_request(db::Connection& conn, const std::vector<std::string>& symbols,
                                            const IndicatorWindow& window, DateTime fetch_start,
                                            DateTime visible_from, std::string_view interval, bool force,
                                            DateTime now) {
  std::vector<std::string> wanted;
  for (const auto& symbol : symbols) {
    // Rows are counted up to `fetch_end_dt`, the midnight after the last day, while the freshness
    // test uses `chart_data_to_dt`, the close of that day's session, so missing after-hours bars
    // do not trigger a download.
    const BarCacheSummary summary = bar_cache_summary(conn, symbol, fetch_start, window.fetch_end_dt, interval);
    if (force || needs_fetch(summary, fetch_start, visible_from, window.chart_data_to_dt, now)) {
      wanted.push_back(symbol);
    }
  }
  return wanted;
}

// The download's failure text: the one symbol's message, or each failed symbol with its message.
std::string failure_text(const std::vector<market_data::SymbolCandles>& answers) {
  // A single failure needs no ticker prefix because the caller's message names the symbol already.
  // Two failures read like "AAA: timeout; BBB: no data".
  if (answers.size() == 1 && answers.front().error) return *answers.front().error;
  std::vector<std::string> parts;
  for (const auto& a : answers) {
    if (a.error) parts.push_back(a.symbol + ": " + *a.error);
  }
  return join(parts, "; ");
}

// Writes one batch: the sample bars of the symbols that yielded bars go first, then the upsert.
chart_bars::UpsertCounts write_bars(const db::Database& db, const std::vector<chart_bars::BarRecord>& bars,
                                    const std::set<std::string>& replace_samples_of, std::string_view interval,
                                    DateTime from, DateTime to) {
  auto conn = db.connect();
  db::Transaction tx(conn);
  // Deletion and upsert share one transaction, so sample bars disappear only together with the
  // commit of their replacements. With an empty set, as the position update passes, nothing is
  // deleted and `from` and `to` are not read.
  if (!replace_samples_of.empty()) {
    auto del = conn.prepare(kDeleteSampleBars);
    for (const auto& symbol : replace_samples_of) {
      // SQLite refuses new bindings on a statement that has run and was not reset, so this must
      // come before bind_all in each round.
      del.reset();
      del.bind_all(symbol, interval, bar_time_text(from), bar_time_text(to));
      del.run();
    }
  }
  const chart_bars::UpsertCounts counts = chart_bars::upsert_bars(conn, bars);
  tx.commit();
  return counts;
}

// ---- position update steps ----

struct TickerActivity {
  // The trades of one ticker folded together. The times stay as stored text and are compared as
  // text, which relies on them sharing one sortable layout.
  std::string earliest_open;
  bool any_open = false;
  std::string latest_activity;
};

// The map is keyed by normalized ticker, so differently written rows of one symbol merge, and it
// is ordered, which makes the list of considered tickers alphabetical.
std::map<std::string, TickerActivity> activity_by_ticker(db::Connection& conn) {
  std::map<std::string, TickerActivity> out;
  auto st = conn.prepare(kSelectTradeActivity);
  while (st.step()) {
    const std::string ticker = normalize_ticker(st.get_text(0));
    if (ticker.empty()) continue;
    const std::string open = st.get_text(1);
    const std::optional<std::string> close = st.get_opt_text(2);
    // A trade counts as active at its close, or at its open while no close time is stored.
    const std::string activity = close ? *close : open;
    auto [it, added] = out.try_emplace(ticker, TickerActivity{open, false, activity});
    TickerActivity& a = it->second;
    // The first row of a ticker supplied the starting values through try_emplace; later rows only
    // widen the range.
    if (!added) {
      a.earliest_open = std::min(a.earliest_open, open);
      a.latest_activity = std::max(a.latest_activity, activity);
    }
    // Needs the exact status "Open". A missing close time alone does not count here, unlike in
    // is_open_trade.
    if (st.get_text(3) == "Open") a.any_open = true;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Clock and texts

ChartClock clock_now(std::string_view chart_timezone) {
  // The system clock is read once, so both wall times returned describe the same second.
  const auto now = std::chrono::floor<seconds>(std::chrono::system_clock::now());
  const time_t t = std::chrono::system_clock::to_time_t(now);
  struct tm local {};
  localtime_r(&t, &local);
  // `tm_gmtoff` is the process zone's offset from UTC in seconds at this moment; adding it turns
  // the UTC reading into local wall time.
  const DateTime local_now{now.time_since_epoch() + seconds{local.tm_gmtoff}};
  return {local_now, to_wall(now, safe_zoneinfo(chart_timezone))};
}

// Gives text like "2024-03-05T09:30:00". The fixed width with leading zeros is a rule the SQL
// depends on: range filters and MAX compare these texts directly. Flooring to the day, rather than
// truncating, keeps the time of day non-negative before 1970 as well.
std::string bar_time_text(DateTime t) {
  const auto day = std::chrono::floor<days>(t);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{t - day};
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return out;
}

std::string date_text(Date d) { return bar_time_text(midnight(d)).substr(0, 10); }

Date date_of(DateTime t) { return Date{std::chrono::floor<days>(t)}; }

DateTime midnight(Date d) { return DateTime{std::chrono::local_days{d}}; }

// ---------------------------------------------------------------------------------------------
// Chart window

TradeChartBase trade_chart_base(const db::Database& db, int64_t trade_id, std::string_view interval,
                                int64_t padding_minutes, const ChartClock& clock) {
  TradeChartBase base;
  base.interval = chart_bars::normalize_interval(interval);
  // Out-of-range padding is pulled to the nearest limit instead of being refused: -5 becomes 0 and
  // 5000 becomes 1440.
  const minutes padding{std::clamp<int64_t>(padding_minutes, 0, kMaxPaddingMinutes)};

  auto conn = db.connect();
  auto trade = conn.prepare(kSelectTrade);
  trade.bind_all(trade_id);
  if (!trade.step()) throw RequestError(std::string(kTradeNotFound));
  base.trade = {trade.get_int(0),  trade.get_int(1),      trade.get_text(2), trade.get_text(3), trade.get_text(4),
                trade.get_opt_text(5), trade.get_text(6), trade.get_text(7), trade.get_text(8)};

  auto assignments = conn.prepare(kSelectAssignments);
  assignments.bind_all(trade_id);
  while (assignments.step()) {
    base.assignments.push_back({assignments.get_int(0), assignments.get_int(1), assignments.get_int(2),
                                assignments.get_text(3), assignments.get_text(4), assignments.get_text(5),
                                assignments.get_text(6), assignments.get_double(7), assignments.get_double(8),
                                assignments.get_double(9), assignments.get_opt_double(10),
                                assignments.get_double(11), assignments.get_opt_text(12)});
  }

  auto stops = conn.prepare(kSelectActiveStops);
  stops.bind_all(trade_id);
  while (stops.step()) {
    base.stops.push_back({stops.get_int(0), stops.get_int(1), stops.get_text(2), stops.get_text(3),
                          stops.get_opt_double(4), stops.get_opt_double(5), stops.get_opt_int(6),
                          stops.get_opt_text(7), stops.get_opt_text(8), stops.get_int(9)});
  }

  // Executions are collected besides the trade's own open and close, because the window must span
  // whichever lies furthest out. Times that cannot be read are left out.
  std::vector<DateTime> times;
  for (const auto& a : base.assignments) {
    if (auto t = read_time(a.execution_datetime)) times.push_back(*t);
  }
  const std::optional<DateTime> opened = read_time(base.trade.open_datetime);
  const std::optional<DateTime> closed =
      base.trade.close_datetime ? read_time(*base.trade.close_datetime) : std::nullopt;
  if (opened) times.push_back(*opened);
  if (closed) times.push_back(*closed);

  if (!times.empty()) {
    base.first_trade_dt = *std::min_element(times.begin(), times.end());
    base.last_trade_dt = *std::max_element(times.begin(), times.end());
    // With times from 09:35 to 10:10 and 30 minutes of padding, the visible range is 09:05 to
    // 10:40, while the first and last trade times stay unpadded.
    base.visible_from_dt = base.first_trade_dt - padding;
    base.visible_to_dt = base.last_trade_dt + padding;
  } else {
    // Without a single readable time the chart shows the last 24 hours, and padding is not
    // applied.
    base.first_trade_dt = clock.local_now - days{1};
    base.last_trade_dt = clock.local_now;
    base.visible_from_dt = base.first_trade_dt;
    base.visible_to_dt = base.last_trade_dt;
  }
  // An unreadable open time falls back to the earliest known time, so later steps always have a
  // day to anchor the window on.
  base.open_dt = opened.value_or(base.first_trade_dt);
  return base;
}

bool is_open_trade(const TradeRow& trade) {
  // Either sign is enough: a status of "open" in whatever case, or no close time. A trade counted
  // as open has its chart extended to the current session.
  return to_lower(trim(trade.status)) == "open" || !trade.close_datetime;
}

IndicatorWindow indicator_window(DateTime open_dt, DateTime visible_to_dt, std::optional<DateTime> last_trade_dt,
                                 bool include_current_day, Date today) {
  using namespace market_calendar;
  using std::chrono::local_days;
  IndicatorWindow w;
  w.open_date = date_of(open_dt);
  w.previous_trading_date = previous_trading_day(w.open_date);
  // Taking the later date keeps the end from falling before the open date. The caller passes the
  // unpadded last trade time, so padding that runs past midnight does not add a day.
  w.chart_end_date = Date{std::max(local_days{w.open_date}, local_days{date_of(last_trade_dt.value_or(visible_to_dt))})};
  if (include_current_day) {
    // Only moves the end forward. On a weekend the latest trading day is used, so the window does
    // not end on a day without bars.
    w.chart_end_date =
        Date{std::max(local_days{w.chart_end_date}, local_days{latest_trading_day_on_or_before(today)})};
  }
  // The lookback is counted in trading sessions, so weekends and holidays do not shorten the
  // history behind the indicators.
  w.fetch_start_dt = market_open_dt(shift_trading_days(w.open_date, -chart_bars::kChartLookbackSessions));
  // The midnight after the last day, so that day is covered whole: an end date of 2024-03-05 gives
  // 2024-03-06T00:00:00.
  w.fetch_end_dt = midnight(w.chart_end_date) + days{1};
  w.chart_data_from_dt = market_open_dt(w.previous_trading_date);
  w.chart_data_to_dt = market_close_dt(w.chart_end_date);
  w.open_day_anchor_dt = market_open_dt(w.open_date);
  w.previous_day_anchor_dt = market_open_dt(w.previous_trading_date);
  return w;
}

std::vector<IntervalAvailability> yfinance_available_intervals_for_window(DateTime visible_from_dt,
                                                                          std::optional<DateTime> visible_to_dt,
                                                                          DateTime now) {
  // The older end of the window decides, since the service must reach back that far; a missing end
  // counts as now.
  const DateTime earliest = std::min(visible_from_dt, visible_to_dt.value_or(now));
  // Part days are dropped, so a start 7 days and 23 hours ago has age 7 and 1m is still offered. A
  // start in the future counts as age 0.
  const int64_t age_days = std::max<int64_t>(0, std::chrono::floor<days>(now - earliest).count());
  std::vector<IntervalAvailability> rows;
  for (const auto& rule : kIntervalRules) {
    const bool available = !rule.max_age_days || age_days <= *rule.max_age_days;
    rows.push_back({std::string(rule.interval), available, std::string(rule.reason)});
  }
  return rows;
}

std::string available_names(const std::vector<IntervalAvailability>& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) {
    if (row.available) names.push_back(row.interval);
  }
  return names.empty() ? "none" : join(names);
}

std::vector<std::string> same_open_day_symbols(db::Connection& conn, Date open_date,
                                               std::string_view selected_ticker) {
  // The set removes duplicates left after normalization and sorts the names, so the cut to the
  // limit below gives the same symbols each time.
  std::set<std::string> tickers;
  auto st = conn.prepare(kSelectOpenDayTickers);
  st.bind_all(date_text(open_date));
  while (st.step()) {
    std::string ticker = normalize_ticker(st.get_text(0));
    if (!ticker.empty()) tickers.insert(std::move(ticker));
  }
  std::vector<std::string> out(tickers.begin(), tickers.end());
  if (out.size() > kMaxSameDaySymbols) out.resize(kMaxSameDaySymbols);
  const std::string selected(selected_ticker);
  // The selected ticker must survive the cut. With 25 symbols and the selected one in 23rd place,
  // the first 20 are kept, the selected one goes in front, and the 20th drops out. It must arrive
  // normalized, as the comparison is exact.
  if (std::find(out.begin(), out.end(), selected) == out.end()) {
    out.insert(out.begin(), selected);
    if (out.size() > kMaxSameDaySymbols) out.resize(kMaxSameDaySymbols);
  }
  return out;
}

BarCacheSummary bar_cache_summary(db::Connection& conn, std::string_view ticker, DateTime start_dt, DateTime end_dt,
                                  std::string_view interval) {
  auto st = conn.prepare(kSelectCacheSummary);
  st.bind_all(normalize_ticker(ticker), interval, bar_time_text(start_dt), bar_time_text(end_dt));
  BarCacheSummary summary;
  if (!st.step()) return summary;
  summary.bar_count = st.get_int(0);
  // Without rows the other fields stay unset; needs_fetch reads the counts with a default of 0.
  if (summary.bar_count == 0) return summary;
  summary.volume_count = st.get_int(1);
  summary.sample_count = st.get_int(2);
  summary.first_bar = st.get_opt_text(3);
  summary.last_bar = st.get_opt_text(4);
  return summary;
}

bool needs_fetch(const BarCacheSummary& summary, DateTime required_start_dt, DateTime visible_from_dt,
                 DateTime visible_to_dt, DateTime now) {
  const int64_t bars = summary.bar_count;
  // Must precede the count test: a cache made up only of sample bars is left alone even when
  // small, so 12 samples out of 12 bars cause no download. `force` in the caller overrides this.
  if (bars > 0 && summary.sample_count.value_or(0) == bars) return false;
  if (bars < kMinCachedBars) return true;
  // Three quarters of the bars need a positive volume, in integer arithmetic: 30 bars need 22.
  if (summary.volume_count.value_or(0) < std::max<int64_t>(1, bars * 3 / 4)) return true;
  const auto first = read_time(summary.first_bar);
  const auto last = read_time(summary.last_bar);
  if (!first || !last) return true;
  // The eight hours of slack tolerate a thin start of the first day: a required start of 09:30
  // accepts a first bar up to 17:30.
  if (*first > required_start_dt + hours{8}) return true;
  // Capping at `now` avoids asking for bars that do not exist yet: at 11:00, with the window
  // ending at 16:00, a last bar at 10:50 is recent enough.
  if (*last < std::min(visible_to_dt, now) - minutes{10}) return true;
  if (*first > visible_from_dt + minutes{10}) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Trade fetch

schemas::TradeBarFetchResult fetch_yfinance_bars_for_trade(const db::Database& db, const MarketSettings& settings,
                                                          int64_t trade_id, std::string_view interval,
                                                          int64_t padding_minutes, bool force,
                                                          const ChartClock& clock) {
  const TradeChartBase base = trade_chart_base(db, trade_id, interval, padding_minutes, clock);
  const Date today = date_of(clock.local_now);
  const IndicatorWindow window = indicator_window(base.open_dt, base.visible_to_dt, base.last_trade_dt,
                                                  is_open_trade(base.trade), today);
  // From here on this value replaces the window's own start in the availability check, cache test,
  // download and sample deletion, so the 2m limit below applies to them alike.
  DateTime fetch_start = window.fetch_start_dt;
  if (base.interval == "2m") {
    const DateTime limit = market_calendar::market_open_dt(
        Date{std::chrono::local_days{today} - days{k2mFetchLimitDays}});
    fetch_start = std::max(fetch_start, limit);
  }

  schemas::TradeBarFetchResult result;
  result.trade_id = base.trade.trade_id;
  result.ticker = normalize_ticker(base.trade.ticker);
  result.interval = base.interval;
  result.requested_from = bar_time_text(fetch_start);
  result.requested_to = bar_time_text(window.fetch_end_dt);
  result.available_intervals =
      yfinance_available_intervals_for_window(fetch_start, window.fetch_end_dt, clock.local_now);
  result.chart_timezone = settings.chart_timezone;

  // An interval out of reach ends the call before the cache is read or the service contacted.
  for (const auto& row : result.available_intervals) {
    if (row.interval == base.interval && !row.available) return unavailable_result(std::move(result), row.reason);
  }

  std::vector<std::string> symbols;
  std::vector<std::string> requested;
  {
    // The connection is given up at the end of this block, so none is held while the network call
    // runs.
    auto conn = db.connect();
    symbols = same_open_day_symbols(conn, window.open_date, result.ticker);
    requested = symbols_to_request(conn, symbols, window, fetch_start, base.visible_from_dt, base.interval, force,
                                   clock.local_now);
  }
  if (requested.empty()) {
    result.cache_status = "cached";
    // A cache hit lists the whole same-day group; otherwise only the symbols that really go into
    // the download are listed.
    result.symbols_requested = symbols;
    result.message = "Cached " + base.interval + " chart data is already available for " + result.ticker +
                     " and same-day symbols: " + join(symbols) + ".";
    return result;
  }
  result.symbols_requested = requested;

  // The download runs before any connection writes.
  const DateTime fetch_to = window.fetch_end_dt + days{1};
  // `fetch_to` lies one day past the window's end and is also the upper bound for deleting
  // samples, while `requested_to` in the result keeps the window's end.
  const auto answers = download(settings, requested, fetch_start, fetch_to, base.interval,
                                market_data::kTradeChartTimeout);

  const bool all_failed =
      std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a.error.has_value(); });
  // all_of is true for an empty list, so the empty case gets its own text. Nothing has been
  // written yet, and the cached bars stay as they were.
  if (answers.empty() || all_failed) {
    const std::string exc = answers.empty() ? "no answer" : failure_text(answers);
    result.cache_status = "error";
    result.warnings = {exc};
    result.message = "yfinance batch fetch failed for " + join(requested) + " " + base.interval + ": " + exc;
    return result;
  }
  // A symbol the service refused is reported beside the bars of the others.
  for (const auto& a : answers) {
    if (a.error) result.warnings.push_back("yfinance fetch failed for " + a.symbol + ": " + *a.error);
  }
  const bool no_rows =
      std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a.candles.empty(); });
  // Failed symbols carry no candles either, so this also covers a mix of refusals and empty
  // answers; the refusals are in the warnings by now.
  if (no_rows) {
    result.cache_status = "empty";
    result.message = "No yfinance " + base.interval +
                     " candles were returned for this batch. Timeframe(s) to try based on the trade date: " +
                     available_names(result.available_intervals) + ".";
    return result;
  }

  std::vector<chart_bars::BarRecord> bars;
  std::set<std::string> fetched;
  for (const auto& symbol : requested) {
    const market_data::SymbolCandles* answer = answer_for(answers, symbol);
    if (!answer || answer->error) continue;
    if (answer->candles.empty()) {
      result.warnings.push_back("No usable yfinance rows returned for " + symbol + ".");
      continue;
    }
    SymbolBars made = bars_of(*answer, symbol, base.interval, settings);
    for (auto& w : made.warnings) result.warnings.push_back(std::move(w));
    // A symbol whose rows were all rejected stays out of `fetched`, so its sample bars are not
    // deleted without a replacement.
    if (made.bars.empty()) continue;
    fetched.insert(symbol);
    for (auto& bar : made.bars) bars.push_back(std::move(bar));
  }

  const chart_bars::UpsertCounts counts = write_bars(db, bars, fetched, base.interval, fetch_start, fetch_to);
  // Counts the bars built from the answer; the next two fields split what the upsert did into new
  // rows and rows already present.
  result.fetched_bars = static_cast<int64_t>(bars.size());
  result.inserted_bars = counts.inserted;
  result.duplicate_bars = counts.refreshed;
  result.symbols_fetched.assign(fetched.begin(), fetched.end());
  if (bars.empty()) {
    result.cache_status = "empty";
    result.message = "yfinance returned data for the batch, but no usable OHLC candles were found.";
  } else {
    result.cache_status = "fetched";
    result.message = "Downloaded/cached " + std::to_string(bars.size()) + " " + base.interval +
                     " candles across " + std::to_string(fetched.size()) +
                     " symbol(s): " + join(result.symbols_fetched) +
                     ". Saved/updated bars: " + std::to_string(counts.inserted + counts.refreshed) + ".";
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Position update

Date last_completed_session(DateTime now) {
  // On a trading day the session counts as complete from the closing time itself: with a 16:00
  // close, 15:59 gives the previous trading day and 16:00 gives today. On a day without trading
  // the latest earlier session is the answer.
  const Date today = date_of(now);
  const Date latest = market_calendar::latest_trading_day_on_or_before(today);
  if (latest == today && now < market_calendar::market_close_dt(today)) {
    return market_calendar::previous_trading_day(today);
  }
  return latest;
}

schemas::PositionBarUpdateResult update_position_bars(const db::Database& db, const MarketSettings& settings,
                                                      std::string_view interval, int backfill_days,
                                                      const ChartClock& clock) {
  schemas::PositionBarUpdateResult result;
  result.interval = chart_bars::normalize_interval(interval);
  const Date today = date_of(clock.local_now);
  const DateTime floor = midnight(Date{std::chrono::local_days{today} - days{backfill_days}});
  const DateTime session_complete = market_calendar::market_close_dt(last_completed_session(clock.local_now));

  // Tickers by the date their download starts from.
  std::map<std::chrono::local_days, std::vector<std::string>> batches;
  std::set<std::string> skipped;
  {
    auto conn = db.connect();
    auto latest_bar = conn.prepare(kSelectLatestBar);
    for (const auto& [ticker, activity] : activity_by_ticker(conn)) {
      const auto last_activity = read_time(activity.latest_activity);
      // A ticker with no open trade is considered only if its last activity falls on or after the
      // floor; an unreadable activity time leaves it out.
      if (!activity.any_open && !(last_activity && *last_activity >= floor)) continue;
      result.considered.push_back(ticker);

      const auto earliest_open = read_time(activity.earliest_open);
      // No history from before the first position is requested, nor from before the floor: with a
      // floor of March 1, an opening on February 10 starts at March 1 and one on March 4 starts
      // there.
      const DateTime window_start = earliest_open ? std::max(*earliest_open, floor) : floor;
      latest_bar.reset();
      latest_bar.bind_all(ticker, result.interval);
      const auto cached = latest_bar.step() ? read_time(latest_bar.get_opt_text(0)) : std::nullopt;
      // Only the newest cached bar decides; gaps further back are not looked for here.
      if (cached && *cached >= session_complete) {
        skipped.insert(ticker);
        continue;
      }
      // Resumes at the start of the last cached day, not after its last bar, so a day stored in
      // part is completed; bars already there go through the upsert again.
      const DateTime start = cached ? std::max(window_start, midnight(date_of(*cached))) : window_start;
      // Tickers sharing a start date share one request. The time of day is dropped, so a position
      // opened at 09:42 is requested from midnight.
      batches[std::chrono::floor<days>(start)].push_back(ticker);
    }
  }
  result.skipped_tickers.assign(skipped.begin(), skipped.end());

  // No batches means that each considered ticker was skipped as current, or that none was
  // considered; the message tells the two apart.
  if (batches.empty()) {
    result.message = result.considered.empty()
                         ? "No open or recent positions need intraday bars."
                         : result.interval + " bars already current for " +
                               std::to_string(result.considered.size()) + " position ticker(s).";
    return result;
  }

  std::set<std::string> updated;
  const DateTime tomorrow = midnight(today) + days{1};
  // Each date has its own download and its own transaction, oldest date first, so bars of earlier
  // batches stay stored whatever happens to a later one.
  for (const auto& [day, tickers] : batches) {
    const auto answers = download(settings, tickers, DateTime{day}, tomorrow, result.interval,
                                  market_data::kPositionUpdateTimeout);
    std::vector<chart_bars::BarRecord> bars;
    for (const auto& ticker : tickers) {
      const market_data::SymbolCandles* answer = answer_for(answers, ticker);
      // A ticker without an answer, or without a usable bar, is counted neither as updated nor as
      // failed.
      if (!answer) continue;
      if (answer->error) {
        result.failed.push_back({ticker, *answer->error});
        continue;
      }
      SymbolBars made = bars_of(*answer, ticker, result.interval, settings);
      if (made.bars.empty()) continue;
      updated.insert(ticker);
      for (auto& bar : made.bars) bars.push_back(std::move(bar));
    }
    // The empty set keeps sample bars in place, which is why the two times can be left blank. Only
    // new rows are added to the count, not refreshed ones.
    if (!bars.empty()) result.inserted_bars += write_bars(db, bars, {}, result.interval, {}, {}).inserted;
  }
  // Failures were gathered by batch date, so they are sorted to read by ticker like the other
  // lists.
  std::sort(result.failed.begin(), result.failed.end(),
            [](const auto& a, const auto& b) { return a.ticker < b.ticker; });
  result.updated_tickers.assign(updated.begin(), updated.end());
  result.message = "Downloaded " + result.interval + " bars for " + std::to_string(result.updated_tickers.size()) +
                   " ticker(s); " + std::to_string(result.skipped_tickers.size()) + " already current.";
  if (!result.failed.empty()) result.message += " " + std::to_string(result.failed.size()) + " failed.";
  return result;
}

}  // namespace lw::bar_fetch
