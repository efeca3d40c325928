/*
 * Checks the chart indicators in two layers: arithmetic on bars built in memory, then whole chart
 * contexts read back from a journal database. The bar helpers give flat prices and closes that
 * count up, so each expected average can be worked out by hand. In the second half a test records
 * fills, rebuilds them into a trade, stores bars with seed() and then calls context(), which must
 * come last because it reads what the earlier steps saved. The time taken as now is passed in, so
 * the results do not depend on the day the tests run.
 */
#include "app/services/indicators.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/services/chart_bars.hpp"
#include "app/services/utils.hpp"
#include "support/journal.hpp"

namespace lw::testing {
namespace {

using indicators::ChartBar;
using indicators::LinePoint;
using market_calendar::DateTime;

// The text must be readable, because the parse result is dereferenced without a test. Rows with
// unreadable times go into bars or points as raw text and do not pass through here.
DateTime bar_at(const std::string& text) { return market_calendar::parse_iso(text)->value; }
std::string bar_text(DateTime t) { return bar_fetch::bar_time_text(t); }

// A flat bar unless told otherwise: a high or low of 0 means "use the close". A flat bar's typical
// price equals its close, so VWAP results can be worked out from closes and volumes alone. A low
// of 0 under a non-zero close cannot be asked for, hence values such as 0.0001.
ChartBar bar(const std::string& time, double close, std::optional<double> volume = 100, double high = 0,
             double low = 0) {
  ChartBar b;
  b.ticker = "ABC";
  b.interval = "2m";
  b.bar_datetime = time;
  b.open = close;
  b.close = close;
  b.high = high ? high : close;
  b.low = low ? low : close;
  b.volume = volume;
  return b;
}

// `count` bars `step` minutes apart from `first`, closes 1, 2, 3, ...
std::vector<ChartBar> run(const std::string& first, int count, int step = 2, double first_close = 1) {
  std::vector<ChartBar> bars;
  DateTime t = bar_at(first);
  for (int i = 0; i < count; ++i) {
    // Each bar keeps the default volume of 100, so a VWAP over such a run is the plain mean of its
    // closes.
    bars.push_back(bar(bar_text(t), first_close + i));
    t += std::chrono::minutes{step};
  }
  return bars;
}

std::vector<std::string> times(const std::vector<LinePoint>& points) {
  std::vector<std::string> out;
  for (const auto& p : points) out.push_back(p.time);
  return out;
}

std::vector<double> values(const std::vector<LinePoint>& points) {
  std::vector<double> out;
  for (const auto& p : points) out.push_back(p.value);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

TEST(Indicators, RegularSessionBars) {
  struct Case {
    std::string time;
    bool regular;
  };
  // Both ends of the session are inclusive, and one second outside either end is out. Weekends are
  // out by weekday alone, which is why the Monday holiday still passes. Unreadable or empty times
  // give false, not an error.
  const Case cases[] = {
      {"2024-01-16T09:29:59", false}, {"2024-01-16T09:30:00", true},  {"2024-01-16T16:00:00", true},
      {"2024-01-16T16:00:01", false}, {"2024-01-16T04:00:00", false}, {"2024-01-13T10:00:00", false},  // Saturday
      {"2024-01-14T10:00:00", false},                                                                   // Sunday
      {"2024-01-15T10:00:00", true},  // a holiday is not tested
      {"garbage", false},             {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(indicators::regular_session_bar(bar(c.time, 1)), c.regular);
  }
  // High 6, low 0.0001 and close 3 all differ, so leaving one out or counting one twice would
  // change the result.
  EXPECT_DOUBLE_EQ(indicators::typical_price(bar("2024-01-16T10:00:00", 3, 1, 6, 0.0001)), (6 + 0.0001 + 3) / 3);
  // Point values are rounded to six decimals: 1.23456789 becomes 1.234568.
  EXPECT_EQ(indicators::line_point(bar("2024-01-16T10:00:00", 1), 1.23456789).value, 1.234568);
}

TEST(Indicators, MovingAverage) {
  struct Case {
    std::string name;
    std::vector<ChartBar> bars;
    std::string plot_from, plot_to;
    int window;
    std::vector<std::string> times;
    std::vector<double> values;
  };
  // Closes 1, 2, 3 run on into 4, 5 the next morning. With a window of 3 the 09:30 point is (2 + 3
  // + 4) / 3 = 3, so the average does not start afresh at the open.
  auto across_sessions = run("2024-01-16T15:56:00", 3);                      // 15:56, 15:58, 16:00
  for (auto& b : run("2024-01-17T09:30:00", 2, 2, 4)) across_sessions.push_back(b);  // closes 4, 5
  // The regular bars here have closes 3, 4 and 5, so a window of 2 gives 3.5 and 4.5. The close of
  // 1000 after hours would add a third point if it were let in.
  auto with_extended = run("2024-01-16T09:26:00", 5);  // 09:26 and 09:28 are pre-market
  with_extended.push_back(bar("2024-01-16T16:02:00", 1000));
  // Bars before the plot start still fill the window. In the inclusive-bounds row only 10:06 is
  // plotted, yet its value is (2 + 3 + 4) / 3 = 3, taken from the bars at 10:02, 10:04 and 10:06.
  const Case cases[] = {
      {"no bars", {}, "2024-01-16T00:00:00", "2024-01-17T00:00:00", 3, {}, {}},
      {"window 3, plotted once full", run("2024-01-16T10:00:00", 5), "2024-01-16T00:00:00", "2024-01-17T00:00:00", 3,
       {"2024-01-16T10:04:00", "2024-01-16T10:06:00", "2024-01-16T10:08:00"}, {2, 3, 4}},
      {"plot bounds are inclusive", run("2024-01-16T10:00:00", 5), "2024-01-16T10:06:00", "2024-01-16T10:06:00", 3,
       {"2024-01-16T10:06:00"}, {3}},
      {"window runs across sessions", across_sessions, "2024-01-16T00:00:00", "2024-01-18T00:00:00", 3,
       {"2024-01-16T16:00:00", "2024-01-17T09:30:00", "2024-01-17T09:32:00"}, {2, 3, 4}},
      {"extended hours left out", with_extended, "2024-01-16T00:00:00", "2024-01-17T00:00:00", 2,
       {"2024-01-16T09:32:00", "2024-01-16T09:34:00"}, {3.5, 4.5}},
      {"window below 1 counts as 1", run("2024-01-16T10:00:00", 2), "2024-01-16T00:00:00", "2024-01-17T00:00:00", 0,
       {"2024-01-16T10:00:00", "2024-01-16T10:02:00"}, {1, 2}},
      {"too few bars", run("2024-01-16T10:00:00", 2), "2024-01-16T00:00:00", "2024-01-17T00:00:00", 3, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto points = indicators::sma_series(c.bars, bar_at(c.plot_from), bar_at(c.plot_to), c.window);
    EXPECT_EQ(times(points), c.times);
    // Exact comparison works because the expected averages are whole or half numbers, which a
    // double holds exactly.
    EXPECT_EQ(values(points), c.values);
  }
}

TEST(Indicators, LongMovingAverageMatchesTheSumOfItsWindow) {
  // Five sessions and a half of 2-minute bars with irregular closes; the 975-bar average of the
  // running sum equals the plain sum of each window.
  std::vector<ChartBar> bars;
  for (const std::string day : {"2024-01-08", "2024-01-09", "2024-01-10", "2024-01-11", "2024-01-12", "2024-01-16"}) {
    DateTime t = bar_at(day + "T09:30:00");
    // 195 steps of two minutes lead from 09:30 to 16:00, so all 196 bars are regular ones. None is
    // filtered out, and point k therefore covers bars k to k + 974.
    for (int i = 0; i < 196; ++i, t += std::chrono::minutes{2}) {
      // The index is the count of bars so far, so the sine carries on across days and the closes
      // do not repeat daily. A running sum that dropped the wrong bar would drift away from the
      // plain sum.
      bars.push_back(bar(bar_text(t), 100 + std::sin(static_cast<double>(bars.size())) * 7.3));
    }
  }
  const auto points = indicators::sma_series(bars, bar_at("2024-01-01T00:00:00"), bar_at("2024-02-01T00:00:00"), 975);
  // The first full window ends at index 974, so 6 * 196 = 1176 bars give 202 points. A wrong count
  // stops the test here, before the loop indexes bars by point number.
  ASSERT_EQ(points.size(), bars.size() - 974);
  // Every 37th window is enough to show drift, and it keeps the repeated 975-term sums few.
  for (size_t k = 0; k < points.size(); k += 37) {
    double sum = 0;
    for (size_t i = k; i < k + 975; ++i) sum += bars[i].close;
    // The tolerance leaves room for the six-decimal rounding of points and for error gathered in
    // the running sum.
    EXPECT_NEAR(points[k].value, sum / 975, 1e-6) << points[k].time;
    EXPECT_EQ(points[k].time, bars[k + 974].bar_datetime);
  }
}

TEST(Indicators, AnchoredVwap) {
  std::vector<ChartBar> bars = {
      bar("2024-01-15T15:58:00", 50, 1000),  // before the anchor
      bar("2024-01-16T09:28:00", 90, 1000),  // pre-market
      bar("2024-01-16T09:30:00", 10, 100),
      bar("2024-01-16T09:32:00", 20, 0),  // no volume: no change, no point
      bar("2024-01-16T09:34:00", 20, std::nullopt),
      bar("2024-01-16T09:36:00", 40, 300),
      bar("2024-01-16T16:00:00", 30, 100),  // the closing bar counts
      bar("2024-01-16T16:02:00", 99, 100),  // after hours
      bar("2024-01-17T09:30:00", 0, 500),   // next day: the total goes on
      bar("2024-01-17T09:32:00", 80, 100),  // after the plot end
  };
  // The times are the anchor, the plot start and the plot end. The 09:30 bar lies between anchor
  // and plot start, so it adds 10 * 100 to the total but gets no point of its own.
  const auto points = indicators::anchored_vwap_series(bars, bar_at("2024-01-16T09:30:00"), bar_at("2024-01-16T09:31:00"),
                                                       bar_at("2024-01-17T09:31:00"));
  EXPECT_EQ(times(points), (std::vector<std::string>{"2024-01-16T09:36:00", "2024-01-16T16:00:00",
                                                     "2024-01-17T09:30:00"}));
  // (10*100 + 40*300) / 400 = 32.5; + 30*100 -> 16000/500 = 32; + 0*500 -> 16000/1000 = 16.
  EXPECT_EQ(values(points), (std::vector<double>{32.5, 32, 16}));
  // When the total volume is still zero there is nothing to divide by, so the series is empty.
  EXPECT_TRUE(indicators::anchored_vwap_series({bar("2024-01-16T10:00:00", 5, 0)}, bar_at("2024-01-16T09:30:00"),
                                               bar_at("2024-01-16T09:30:00"), bar_at("2024-01-16T16:00:00"))
                  .empty());
}

TEST(Indicators, ResamplingOntoDisplayBars) {
  struct Case {
    std::string name;
    std::vector<LinePoint> points;
    std::vector<std::string> display;
    std::vector<LinePoint> expected;
  };
  const std::vector<std::string> quarter = {"2024-01-16T09:30:00", "2024-01-16T09:45:00"};
  // A display bar takes the latest point at or before its own time. In the first full row 09:45
  // takes the 3 from 09:44, and the 4 at 09:46 appears nowhere because no display bar follows it.
  // Points with unreadable times are skipped.
  const Case cases[] = {
      {"no points", {}, quarter, {}},
      {"no display bars", {{"2024-01-16T09:30:00", 1}}, {}, {}},
      {"values at and before each bar",
       {{"2024-01-16T09:30:00", 1}, {"2024-01-16T09:32:00", 2}, {"2024-01-16T09:44:00", 3}, {"2024-01-16T09:46:00", 4}},
       quarter,
       {{"2024-01-16T09:30:00", 1}, {"2024-01-16T09:45:00", 3}}},
      {"missing points take the latest earlier one",
       {{"2024-01-16T09:28:00", 5}, {"2024-01-16T09:40:00", 6}},
       quarter,
       {{"2024-01-16T09:30:00", 5}, {"2024-01-16T09:45:00", 6}}},
      {"display bars before the first point get none",
       {{"2024-01-16T09:40:00", 6}, {"bad time", 9}},
       quarter,
       {{"2024-01-16T09:45:00", 6}}},
      {"only unreadable points", {{"bad", 1}}, quarter, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ChartBar> display;
    for (const auto& t : c.display) display.push_back(bar(t, 1));
    const auto out = indicators::resample_overlay_to_bar_times(c.points, display);
    EXPECT_EQ(times(out), times(c.expected));
    EXPECT_EQ(values(out), values(c.expected));
  }
}

// ---------------------------------------------------------------------------------------------
// Chart context

class ChartContextTest : public JournalTest {
 protected:
  // Stores the bars under the given interval, whatever interval they carry. The hash includes the
  // interval, so bars at the same time can be stored for several intervals side by side.
  void seed(const std::vector<ChartBar>& bars, const std::string& interval = "2m") {
    std::vector<chart_bars::BarRecord> records;
    for (const auto& b : bars) {
      chart_bars::BarRecord r;
      // Assigns only the ChartBar part of the record. The interval must be set after this, because
      // the copy brings along the bar's own "2m".
      static_cast<ChartBar&>(r) = b;
      r.interval = interval;
      r.source = "yfinance";
      r.import_hash = make_import_hash({b.ticker, interval, b.bar_datetime});
      records.push_back(std::move(r));
    }
    db::Transaction tx(conn());
    chart_bars::upsert_bars(conn(), records);
    tx.commit();
  }

  // The default now lies after the January trade, so a closed trade's range follows from its
  // fills. Tests of open trades pass their own time.
  schemas::ChartContext context(int64_t id, const std::string& interval = "2m",
                                const std::string& now = "2024-02-01T12:00:00") {
    return indicators::trade_chart_context(db(), "America/New_York", id, interval, 60, {bar_at(now), bar_at(now)});
  }

  // A closed ABC trade on Tuesday 2024-01-16: buy 100 at 12.5 at 10:00, sell 2.5 and 97.5 later.
  int64_t abc_trade() {
    add_fill("2024-01-16T10:00:00", "Buy", 100, 12.5);
    add_fill("2024-01-16T10:30:00", "Sell", 2.5, 7);
    add_fill("2024-01-16T11:00:00", "Sell", 97.5, 13.456);
    // The sells add up to 100 and so close the position. The fills become a trade only here, so
    // trade_ids() has to be read afterwards.
    rebuild();
    return trade_ids().front();
  }
};

TEST_F(ChartContextTest, ClosedTradeAtTwoMinutes) {
  const int64_t id = abc_trade();
  // These fall at 09:00, 09:30, 10:00 and 10:30. The first lies before the chart data starts,
  // which leaves the 3 in the bar count below.
  std::vector<ChartBar> bars = run("2024-01-12T09:00:00", 4, 30);  // Friday 09:00 to 10:30
  for (auto& b : run("2024-01-16T09:30:00", 196)) bars.push_back(b);  // through 16:00
  bars.push_back(bar("2024-01-16T16:30:00", 1));                      // after the span
  seed(bars);
  add_stop(id, "initial", 11, std::nullopt, 1);
  add_stop(id, "current", 11.0000001, std::nullopt, 1);  // the initial level: not drawn
  add_stop(id, "current", 12, std::nullopt, 2);
  // An inactive stop is not drawn, so leg 2 shows only its current stop at 12.
  add_stop(id, "initial", 10, std::nullopt, 2, /*active=*/false);

  const auto ctx = context(id);
  EXPECT_EQ(ctx.interval, "2m");
  // The view runs from one hour before the 10:00 entry to one hour after the last exit at 11:00.
  EXPECT_EQ(ctx.visible_from, "2024-01-16T09:00:00");
  EXPECT_EQ(ctx.visible_to, "2024-01-16T12:00:00");
  // Chart data starts at the open of the previous trading day. For Tuesday the 16th that is Friday
  // the 12th, since Monday the 15th is a market holiday.
  EXPECT_EQ(ctx.chart_data_from, "2024-01-12T09:30:00");
  EXPECT_EQ(ctx.chart_data_to, "2024-01-16T16:00:00");
  ASSERT_EQ(ctx.bar_count, 3 + 196);
  EXPECT_EQ(ctx.bars.front().bar_datetime, "2024-01-12T09:30:00");
  EXPECT_EQ(ctx.last_bar_time, "2024-01-16T16:00:00");
  EXPECT_TRUE(ctx.has_bars);
  EXPECT_FALSE(ctx.missing_data_message.has_value());
  // The 18th of December is 18 trading days before the trade's open day, so the fetch window
  // reaches much further back than the chart data.
  EXPECT_EQ(ctx.batch_window.fetch_start, "2023-12-18T09:30:00");
  EXPECT_EQ(ctx.batch_window.previous_trading_date, "2024-01-12");
  EXPECT_FALSE(ctx.batch_window.open_trade_includes_current_day);
  EXPECT_EQ(ctx.cache_summary.bar_count, 201);  // the whole fetch window, 09:00 and 16:30 included
  EXPECT_TRUE(ctx.needs_yfinance_fetch);  // nothing cached near the look-back start

  ASSERT_EQ(ctx.markers.size(), 3u);
  // Quantities drop trailing zeros, while prices are rounded to two decimals: 7 reads as 7.00 and
  // 13.456 as 13.46.
  EXPECT_EQ(ctx.markers[0].text, "Entry 100 @ 12.50");
  EXPECT_EQ(ctx.markers[0].position, "belowBar");
  EXPECT_EQ(ctx.markers[1].text, "Exit 2.5 @ 7.00");
  EXPECT_EQ(ctx.markers[1].shape, "arrowDown");
  EXPECT_EQ(ctx.markers[2].text, "Exit 97.5 @ 13.46");
  EXPECT_EQ(ctx.markers[2].sort_order, 3);
  EXPECT_EQ(ctx.markers[2].time, "2024-01-16T11:00:00");

  ASSERT_EQ(ctx.stop_lines.size(), 2u);
  EXPECT_EQ(ctx.stop_lines[0].label, "Initial Stop");
  EXPECT_EQ(ctx.stop_lines[0].price, 11);
  EXPECT_EQ(ctx.stop_lines[1].label, "Current Stop");
  EXPECT_EQ(ctx.stop_lines[1].leg_number, 2);

  // The VWAPs have volume from both days; five sessions of bars are not cached.
  ASSERT_EQ(ctx.overlay_lines.size(), 2u);
  EXPECT_EQ(ctx.overlay_lines[0].key, "avwap_open_day");
  // The anchor is the session open, not the entry at 10:00.
  EXPECT_EQ(ctx.overlay_lines[0].points.front().time, "2024-01-16T09:30:00");
  EXPECT_EQ(ctx.overlay_lines[0].points.back().time, "2024-01-16T16:00:00");
  EXPECT_EQ(ctx.overlay_lines[1].key, "avwap_previous_day");
  EXPECT_EQ(ctx.overlay_lines[1].label, "AVWAP prior day (2024-01-12)");
  EXPECT_EQ(ctx.overlay_lines[1].points.front().time, "2024-01-12T09:30:00");
  EXPECT_EQ(ctx.overlay_messages,
            (std::vector<std::string>{"5-day SMA needs about five full recent trading sessions of cached 2m bars."}));
}

TEST_F(ChartContextTest, MissingBarsAreNoError) {
  const int64_t id = abc_trade();
  const auto ctx = context(id, "5m");
  EXPECT_FALSE(ctx.has_bars);
  EXPECT_FALSE(ctx.last_bar_time.has_value());
  EXPECT_TRUE(ctx.needs_yfinance_fetch);
  EXPECT_EQ(ctx.missing_data_message,
            "No cached 5m candles are saved for ABC in this trade window. The app will try to fetch 5m yfinance data "
            "automatically when available. Timeframe(s) likely available for this trade: 2m, 5m, 15m, 30m, 1h, "
            "daily.");
  EXPECT_TRUE(ctx.overlay_lines.empty());
  // The messages name 2m bars although 5m was asked for, because the overlays are worked out from
  // 2-minute bars and then fitted to the charted interval.
  EXPECT_EQ(ctx.overlay_messages,
            (std::vector<std::string>{"5-day SMA needs about five full recent trading sessions of cached 2m bars.",
                                      "Open-day AVWAP needs cached 2m bars with volume from the trade open day.",
                                      "Prior-day AVWAP needs cached 2m bars with volume from the prior trading day."}));
  EXPECT_EQ(request_error_of([&] { context(999); }), "Trade not found.");
  // The supported intervals are listed in text order, so 15m comes before 1h and 30m before 5m.
  EXPECT_EQ(request_error_of([&] { context(id, "weekly"); }),
            "Unsupported interval 'weekly'. Use one of: 15m, 1h, 1m, 2m, 30m, 5m, daily.");
}

TEST_F(ChartContextTest, DailyChartsHaveNoOverlays) {
  const int64_t id = abc_trade();
  seed({bar("2024-01-12T00:00:00", 1), bar("2024-01-16T00:00:00", 2)}, "daily");
  // With 2-minute bars in place for the open day, the empty overlays below come from the daily
  // interval and not from missing data.
  seed(run("2024-01-16T09:30:00", 10));
  const auto ctx = context(id, "d");
  EXPECT_EQ(ctx.interval, "daily");
  EXPECT_EQ(ctx.bar_count, 1);  // the span starts at 09:30 of the previous day
  EXPECT_EQ(ctx.markers.size(), 3u);
  EXPECT_TRUE(ctx.overlay_lines.empty());
  // Overlays are left out on purpose for daily charts, so no message reports them as missing.
  EXPECT_TRUE(ctx.overlay_messages.empty());
}

TEST_F(ChartContextTest, FifteenMinuteViewShowsTheLatestFiveSessions) {
  const int64_t id = abc_trade();
  std::vector<ChartBar> quarter;
  for (const std::string day : {"2024-01-05", "2024-01-08", "2024-01-09", "2024-01-10", "2024-01-11", "2024-01-12",
                                "2024-01-16"}) {
    // 26 quarter hours from 09:30 end with the bar at 15:45.
    for (auto& b : run(day + "T09:30:00", 26, 15)) quarter.push_back(b);
  }
  seed(quarter, "15m");
  // 2-minute bars from the open day: the open-day VWAP is resampled onto the quarter hours.
  seed(run("2024-01-16T09:30:00", 30));

  const auto ctx = context(id, "15m");
  // The open day counts as one of the five sessions: the 16th, 12th, 11th, 10th and 9th. The bars
  // of the 5th and 8th are stored but not shown.
  EXPECT_EQ(ctx.chart_data_from, "2024-01-09T09:30:00");
  EXPECT_EQ(ctx.visible_from, "2024-01-09T09:30:00");
  EXPECT_EQ(ctx.batch_window.chart_data_from, "2024-01-09T09:30:00");
  EXPECT_EQ(ctx.bar_count, 5 * 26);
  EXPECT_EQ(ctx.bars.front().bar_datetime, "2024-01-09T09:30:00");

  // No five sessions of 2-minute bars for the average; both VWAPs run over the open day's bars.
  ASSERT_EQ(ctx.overlay_lines.size(), 2u);
  EXPECT_EQ(ctx.overlay_lines[1].key, "avwap_previous_day");
  const auto& vwap = ctx.overlay_lines[0];
  EXPECT_EQ(vwap.key, "avwap_open_day");
  // The 2-minute bars stop at 10:28, so later quarter hours carry the last value forward.
  ASSERT_EQ(vwap.points.size(), 26u);  // every quarter hour of the open day from 09:30 on
  EXPECT_EQ(vwap.points[0].time, "2024-01-16T09:30:00");
  EXPECT_EQ(vwap.points[0].value, 1);
  // At 09:45 the latest 2-minute point is 09:44: the average of closes 1..8.
  EXPECT_EQ(vwap.points[1].time, "2024-01-16T09:45:00");
  EXPECT_EQ(vwap.points[1].value, 4.5);
}

TEST_F(ChartContextTest, OpenTradeReachesPastNow) {
  add_fill("2024-01-16T10:00:00", "Buy", 100, 12.5);
  rebuild();
  const auto ctx = context(trade_ids().front(), "2m", "2024-01-18T13:00:00");
  // With no exit the view ends 15 minutes after now, and the chart data runs on to that day's
  // close.
  EXPECT_EQ(ctx.visible_to, "2024-01-18T13:15:00");
  EXPECT_EQ(ctx.chart_data_to, "2024-01-18T16:00:00");
  EXPECT_TRUE(ctx.batch_window.open_trade_includes_current_day);
  EXPECT_EQ(ctx.batch_window.chart_end_date, "2024-01-18");
}

}  // namespace
}  // namespace lw::testing
