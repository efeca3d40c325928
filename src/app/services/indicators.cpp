/*
 * Assembles the chart of one trade from cached candles: execution arrows, stop lines, a moving
 * average and two anchored VWAPs, plus the time spans they cover. trade_chart_context settles the
 * spans first, reads the candles and trims them for multi-day intervals, then passes the final
 * spans to build_overlay_lines, which calculates on 2-minute bars and steps the results onto the
 * displayed interval. Bars carry their times as text while the arithmetic uses DateTime, with
 * read_time and time_text converting between the two. No state outlives a call.
 */
#include "app/services/indicators.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "app/number_format.hpp"
#include "app/services/chart_bars.hpp"
#include "app/text.hpp"

namespace lw::indicators {

namespace {

using namespace std::chrono_literals;
using std::chrono::days;
using std::chrono::minutes;

// ---- lines ----

constexpr std::string_view kSmaKey = "sma_5d_2m";
constexpr std::string_view kSmaLabel = "5-day SMA";
constexpr std::string_view kSmaColor = "#f97316";
constexpr std::string_view kOpenDayKey = "avwap_open_day";
constexpr std::string_view kOpenDayLabel = "AVWAP open day";
constexpr std::string_view kOpenDayColor = "#38bdf8";
constexpr std::string_view kPriorDayKey = "avwap_previous_day";
constexpr std::string_view kPriorDayColor = "#1d4ed8";
constexpr std::string_view kSolid = "solid";

// Shown in place of the line when its series comes back empty, as are the two messages below.
constexpr std::string_view kSmaMissing = "5-day SMA needs about five full recent trading sessions of cached 2m bars.";
constexpr std::string_view kOpenDayMissing =
    "Open-day AVWAP needs cached 2m bars with volume from the trade open day.";
constexpr std::string_view kPriorDayMissing =
    "Prior-day AVWAP needs cached 2m bars with volume from the prior trading day.";

// How far past the current time an open trade's chart reaches.
constexpr minutes kOpenTradeLookahead{15};

// Unreadable text becomes nullopt instead of an exception, so callers can skip a single bad bar
// and go on with the rest.
std::optional<DateTime> read_time(std::string_view text) {
  if (auto reading = market_calendar::parse_iso(text)) return reading->value;
  return std::nullopt;
}

// Range bounds for get_bars and the cut in keep_latest_sessions go through this one format,
// because the cut compares times as text.
std::string time_text(DateTime t) { return bar_fetch::bar_time_text(t); }

// ---- markers and stop lines ----

struct MarkerStyle {
  std::string_view position;
  std::string_view shape;
  std::string_view color;
  std::string_view label;
};

// Any side not named here, plain "Sell" included, falls through to the exit arrow.
MarkerStyle marker_style(std::string_view side) {
  if (side == "Buy") return {"belowBar", "arrowUp", "#22c55e", "Entry"};
  if (side == "Sell Short") return {"aboveBar", "arrowDown", "#ef4444", "Short"};
  if (side == "Buy to Cover") return {"belowBar", "arrowUp", "#22c55e", "Cover"};
  return {"aboveBar", "arrowDown", "#ef4444", "Exit"};
}

// Markers keep the order of the assignments, and sort_order numbers them from 1 in that order. The
// text reads like "Entry 100 @ 12.50".
std::vector<schemas::ExecutionMarker> markers_of(const std::vector<bar_fetch::AssignmentRow>& assignments) {
  std::vector<schemas::ExecutionMarker> out;
  int64_t order = 0;
  for (const auto& a : assignments) {
    const MarkerStyle style = marker_style(a.side);
    schemas::ExecutionMarker m;
    m.assignment_id = a.assignment_id;
    m.time = a.execution_datetime;
    m.position = style.position;
    m.shape = style.shape;
    m.color = style.color;
    m.text = std::string(style.label) + " " + numfmt::general(a.assigned_shares) + " @ " +
             numfmt::two_decimals(a.price);
    m.side = a.side;
    m.shares = a.assigned_shares;
    m.price = a.price;
    m.sort_order = ++order;
    out.push_back(std::move(m));
  }
  return out;
}

// A current leg at the level and leg of an initial one is left out: the initial line marks it.
std::vector<schemas::StopLine> stop_lines_of(const std::vector<bar_fetch::StopLegRow>& stops) {
  struct Drawable {
    // Points into the caller's vector, which must stay unchanged until the lines are built.
    const bar_fetch::StopLegRow* row;
    std::string role;
    double price;
    int64_t leg;
  };
  std::vector<Drawable> drawable;
  std::set<std::pair<int64_t, double>> initial_levels;
  for (const auto& stop : stops) {
    std::string role = to_lower(trim(stop.stop_role));
    if (role != "initial" && role != "current") continue;
    // A stop without a price, or with a NaN, infinite, zero or negative one, has no level to draw
    // and must not enter the set of initial levels either.
    if (!stop.stop_price || !std::isfinite(*stop.stop_price) || *stop.stop_price <= 0) continue;
    // A missing leg number counts as leg 1, both for matching and in the result.
    const int64_t leg = stop.leg_number.value_or(1);
    // Rounding to 6 decimals lets prices that differ by floating-point noise match: 9.5000000001
    // and 9.5 share one key. The drawn line keeps the unrounded price.
    if (role == "initial") initial_levels.insert({leg, numfmt::round_half_even(*stop.stop_price, 6)});
    drawable.push_back({&stop, std::move(role), *stop.stop_price, leg});
  }
  std::vector<schemas::StopLine> out;
  for (const auto& d : drawable) {
    if (d.role == "current" && initial_levels.contains({d.leg, numfmt::round_half_even(d.price, 6)})) continue;
    out.push_back({d.row->stop_id, d.role, d.price, d.role == "initial" ? "Initial Stop" : "Current Stop", d.leg});
  }
  return out;
}

// ---- overlays ----

OverlayLine make_line(std::string_view key, std::string label, std::string_view color,
                      std::vector<LinePoint> points) {
  return {std::string(key), std::move(label), std::string(color), std::string(kSolid), std::move(points)};
}

// ---- multi-day views ----

// The bars of the latest `sessions` dates that have bars; the new start is 09:30 of the first of
// them, and the bars before it are dropped. Nothing changes when there are no more dates than that.
std::optional<DateTime> keep_latest_sessions(std::vector<ChartBar>& bars, int sessions) {
  std::set<std::string> distinct;
  // The first 10 characters are the YYYY-MM-DD date, so the set's text order is also date order.
  for (const auto& bar : bars) distinct.insert(bar.bar_datetime.substr(0, 10));
  if (static_cast<int>(distinct.size()) <= sessions) return std::nullopt;
  // The sessions-th latest distinct date.
  auto it = distinct.rbegin();
  // With bars on the 3rd, 4th and 5th and two sessions wanted, rbegin is the 5th and one step
  // leads to the 4th. The size check above keeps this step inside the set.
  std::advance(it, sessions - 1);
  const auto first_day = read_time(*it);
  if (!first_day) return std::nullopt;
  const DateTime start = market_calendar::market_open_dt(bar_fetch::date_of(*first_day));
  const std::string start_text = time_text(start);
  // Comparing text works because ISO times of one format sort chronologically. Bars before 09:30
  // on the first kept day go as well.
  std::erase_if(bars, [&](const ChartBar& b) { return b.bar_datetime < start_text; });
  return start;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Indicator arithmetic

bool regular_session_bar(const ChartBar& bar) {
  const auto t = read_time(bar.bar_datetime);
  if (!t) return false;
  const auto day = std::chrono::floor<days>(*t);
  // The local day count is reread as sys_days just to get a weekday; no zone conversion takes
  // place. ISO encoding runs from Monday 1 to Sunday 7, so values above 5 are the weekend.
  const unsigned weekday = std::chrono::weekday{std::chrono::sys_days{day.time_since_epoch()}}.iso_encoding();
  if (weekday > 5) return false;
  const auto time_of_day = *t - day;
  return time_of_day >= 9h + 30min && time_of_day <= 16h;
}

double typical_price(const ChartBar& bar) { return (bar.high + bar.low + bar.close) / 3.0; }

LinePoint line_point(const ChartBar& bar, double value) {
  return {bar.bar_datetime, numfmt::round_half_even(value, 6)};
}

// The ring holds the latest closes and `next` marks the slot to write. With a window of 3 and
// closes 10, 11, 12, 13, the third bar gives 33 / 3 = 11; the fourth takes out 10 and adds 13,
// giving 36 / 3 = 12.
std::vector<LinePoint> sma_series(const std::vector<ChartBar>& bars, DateTime plot_from_dt, DateTime plot_to_dt,
                                  int window_bars) {
  // At least 1, so neither the modulo nor the division below can meet zero.
  const size_t window = static_cast<size_t>(std::max(1, window_bars));
  std::vector<double> ring(window);  // the last `window` closes; `held` of them are real
  size_t next = 0;
  size_t held = 0;
  double sum = 0;
  std::vector<LinePoint> points;
  for (const auto& bar : bars) {
    if (!regular_session_bar(bar)) continue;
    if (held == window) {
      // Once the ring is full, `next` points at the oldest close, which must leave the sum before
      // its slot is overwritten.
      sum -= ring[next];
    } else {
      ++held;
    }
    ring[next] = bar.close;
    sum += bar.close;
    next = (next + 1) % window;
    // Bars before plot_from_dt still fill the window, so the caller has to pass earlier bars if
    // the line is to begin at the plot start.
    if (held < window) continue;
    // regular_session_bar has already read this time successfully, so the optional holds a value.
    const DateTime t = *read_time(bar.bar_datetime);
    if (t >= plot_from_dt && t <= plot_to_dt) points.push_back(line_point(bar, sum / static_cast<double>(window)));
  }
  return points;
}

// Bars between the anchor and plot_from_dt add to the totals without getting a point. Typical
// prices 10 and 11 with volumes 100 and 300 give 10 at the first bar and (1000 + 3300) / 400 =
// 10.75 at the second.
std::vector<LinePoint> anchored_vwap_series(const std::vector<ChartBar>& bars, DateTime anchor_dt,
                                            DateTime plot_from_dt, DateTime plot_to_dt) {
  double price_volume = 0;
  double volume = 0;
  std::vector<LinePoint> points;
  for (const auto& bar : bars) {
    const auto t = read_time(bar.bar_datetime);
    if (!t || *t < anchor_dt || *t > plot_to_dt || !regular_session_bar(bar)) continue;
    const double v = bar.volume.value_or(0);
    // Written as a negation so that NaN is turned away too. It also guarantees that the total
    // volume is above zero when it divides.
    if (!(v > 0)) continue;
    price_volume += typical_price(bar) * v;
    volume += v;
    if (*t >= plot_from_dt) points.push_back(line_point(bar, price_volume / volume));
  }
  return points;
}

// Points at 10:00, 10:02 and 10:04 with values 1, 2 and 3, stepped onto bars at 10:00 and 10:05,
// give 1 and 3. The last value carries on over later bars, however far they lie past the final
// point.
std::vector<LinePoint> resample_overlay_to_bar_times(const std::vector<LinePoint>& points,
                                                     const std::vector<ChartBar>& display_bars) {
  std::vector<LinePoint> out;
  if (points.empty() || display_bars.empty()) return out;
  struct Timed {
    DateTime t;
    double value;
  };
  std::vector<Timed> timed;
  for (const auto& p : points) {
    if (auto t = read_time(p.time)) timed.push_back({*t, p.value});
  }
  if (timed.empty()) return out;

  // This index never moves back, so both lists must be in ascending time order.
  size_t next = 0;
  std::optional<double> last;
  for (const auto& bar : display_bars) {
    const auto t = read_time(bar.bar_datetime);
    if (!t) continue;
    while (next < timed.size() && timed[next].t <= *t) last = timed[next++].value;
    if (last) out.push_back({bar.bar_datetime, *last});
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Overlay lines

OverlayResult build_overlay_lines(const db::Database& db, std::string_view ticker, std::string_view interval,
                                  DateTime open_dt, DateTime visible_from_dt, DateTime visible_to_dt,
                                  DateTime chart_data_from_dt, DateTime chart_data_to_dt) {
  (void)visible_from_dt;  // the lines cover the whole bar span, not only the visible part
  // The trade's open date stands in for the current day here, so the overlay window does not
  // depend on the clock.
  const bar_fetch::IndicatorWindow window = bar_fetch::indicator_window(
      open_dt, visible_to_dt, chart_data_to_dt, /*include_current_day=*/false, bar_fetch::date_of(open_dt));
  // The 2-minute read starts at the window's fetch start and not at the chart start, so that
  // closes from earlier sessions can fill the moving average.
  const std::string chart_to = time_text(chart_data_to_dt);
  const std::vector<ChartBar> bars_2m = chart_bars::get_bars(
      db, ticker, chart_bars::kPhase3412Interval, time_text(window.fetch_start_dt), chart_to);
  // Stays empty when the chart itself shows 2-minute bars, and the points then pass through
  // unchanged. When another interval has no cached bars, resampling yields nothing and all three
  // messages appear.
  std::optional<std::vector<ChartBar>> display;
  if (interval != chart_bars::kPhase3412Interval) {
    display = chart_bars::get_bars(db, ticker, interval, time_text(chart_data_from_dt), chart_to);
  }
  auto on_display = [&](std::vector<LinePoint> points) {
    return display ? resample_overlay_to_bar_times(points, *display) : points;
  };

  OverlayResult out;
  auto sma = on_display(sma_series(bars_2m, chart_data_from_dt, chart_data_to_dt, chart_bars::kSmaFiveDay2mBars));
  if (!sma.empty()) {
    out.lines.push_back(make_line(kSmaKey, std::string(kSmaLabel), kSmaColor, std::move(sma)));
  } else {
    out.messages.emplace_back(kSmaMissing);
  }
  // The anchor doubles as the plot start, so the line begins at the first bar with volume from the
  // anchor on, even where that lies before chart_data_from_dt.
  auto open_day = on_display(
      anchored_vwap_series(bars_2m, window.open_day_anchor_dt, window.open_day_anchor_dt, chart_data_to_dt));
  if (!open_day.empty()) {
    out.lines.push_back(make_line(kOpenDayKey, std::string(kOpenDayLabel), kOpenDayColor, std::move(open_day)));
  } else {
    out.messages.emplace_back(kOpenDayMissing);
  }
  auto prior_day = on_display(anchored_vwap_series(bars_2m, window.previous_day_anchor_dt,
                                                   window.previous_day_anchor_dt, chart_data_to_dt));
  if (!prior_day.empty()) {
    out.lines.push_back(make_line(kPriorDayKey,
                                  "AVWAP prior day (" + bar_fetch::date_text(window.previous_trading_date) + ")",
                                  kPriorDayColor, std::move(prior_day)));
  } else {
    out.messages.emplace_back(kPriorDayMissing);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Chart context

schemas::ChartContext trade_chart_context(const db::Database& db, std::string_view chart_timezone, int64_t trade_id,
                                          std::string_view interval, int64_t padding_minutes,
                                          const bar_fetch::ChartClock& clock) {
  const bar_fetch::TradeChartBase base = bar_fetch::trade_chart_base(db, trade_id, interval, padding_minutes, clock);
  const bool open_trade = bar_fetch::is_open_trade(base.trade);
  DateTime visible_from = base.visible_from_dt;
  DateTime visible_to = base.visible_to_dt;
  // An open trade's view reaches at least 15 minutes past now: at 10:02 it ends no earlier than
  // 10:17. This must come before indicator_window, which takes visible_to as input.
  if (open_trade) visible_to = std::max(visible_to, clock.chart_now + kOpenTradeLookahead);

  const bar_fetch::IndicatorWindow window = bar_fetch::indicator_window(
      base.open_dt, visible_to, base.last_trade_dt, open_trade, bar_fetch::date_of(clock.local_now));
  DateTime span_from = window.chart_data_from_dt;
  const DateTime span_to = window.chart_data_to_dt;

  const std::optional<int> sessions = chart_bars::multiday_view_sessions(base.interval);
  if (sessions) {
    // Reaches back one trading day more than the session count, leaving room for days without
    // bars. For 5 sessions the start is 6 trading days before the end date, and
    // keep_latest_sessions then trims to the latest 5 dates that have bars.
    const auto first_day = market_calendar::shift_trading_days(window.chart_end_date, -(*sessions + 1));
    span_from = std::min(span_from, market_calendar::market_open_dt(first_day));
  }

  schemas::ChartContext ctx;
  ctx.bars = chart_bars::get_bars(db, base.trade.ticker, base.interval, time_text(span_from), time_text(span_to));
  if (sessions) {
    // Without a trim the wider span stays as it is. Either way the multi-day view opens at the
    // span start, replacing the start derived from the executions and padding.
    if (auto start = keep_latest_sessions(ctx.bars, *sessions)) span_from = *start;
    visible_from = span_from;
  }

  ctx.trade_id = base.trade.trade_id;
  ctx.ticker = base.trade.ticker;
  ctx.direction = base.trade.direction;
  ctx.interval = base.interval;
  ctx.visible_from = time_text(visible_from);
  ctx.visible_to = time_text(visible_to);
  ctx.chart_data_from = time_text(span_from);
  ctx.chart_data_to = time_text(span_to);
  if (!ctx.bars.empty()) ctx.last_bar_time = ctx.bars.back().bar_datetime;
  ctx.bar_count = static_cast<int64_t>(ctx.bars.size());
  ctx.has_bars = !ctx.bars.empty();
  ctx.available_intervals = bar_fetch::yfinance_available_intervals_for_window(window.fetch_start_dt,
                                                                               window.fetch_end_dt, clock.local_now);
  ctx.chart_timezone = chart_timezone;
  {
    // The block releases this connection before build_overlay_lines reads bars through the
    // database again.
    auto conn = db.connect();
    ctx.cache_summary = bar_fetch::bar_cache_summary(conn, base.trade.ticker, window.fetch_start_dt,
                                                     window.fetch_end_dt, base.interval);
  }
  // Needs the final visible_from and span_to, so it has to follow the multi-day trimming.
  ctx.needs_yfinance_fetch =
      bar_fetch::needs_fetch(ctx.cache_summary, window.fetch_start_dt, visible_from, span_to, clock.local_now);
  if (!ctx.has_bars) {
    ctx.missing_data_message = "No cached " + base.interval + " candles are saved for " + base.trade.ticker +
                               " in this trade window. The app will try to fetch " + base.interval +
                               " yfinance data automatically when available. Timeframe(s) likely available for "
                               "this trade: " +
                               bar_fetch::available_names(ctx.available_intervals) + ".";
  }
  ctx.markers = markers_of(base.assignments);
  ctx.stop_lines = stop_lines_of(base.stops);
  // An interval without a length in minutes gets neither overlay lines nor messages about missing
  // ones.
  if (chart_bars::interval_minutes(base.interval)) {
    OverlayResult overlays = build_overlay_lines(db, to_upper(base.trade.ticker), base.interval, base.open_dt,
                                                 visible_from, visible_to, span_from, span_to);
    ctx.overlay_lines = std::move(overlays.lines);
    ctx.overlay_messages = std::move(overlays.messages);
  }
  // Filled by position: most of these values are texts, so swapping two of them, or two such
  // fields in the struct, would still compile and mislabel the times.
  ctx.batch_window = {time_text(window.fetch_start_dt),
                      time_text(window.fetch_end_dt),
                      time_text(window.open_day_anchor_dt),
                      time_text(window.previous_day_anchor_dt),
                      time_text(span_from),
                      time_text(span_to),
                      bar_fetch::date_text(window.open_date),
                      bar_fetch::date_text(window.chart_end_date),
                      bar_fetch::date_text(window.previous_trading_date),
                      open_trade};
  return ctx;
}

}  // namespace lw::indicators
