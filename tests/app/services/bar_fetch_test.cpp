/*
 * Exercises the bar-fetching service in two stages. The first tests call its pure functions, which
 * turn trade times into date windows, judge which intervals are available and decide whether
 * cached bars suffice. The later tests run on a journal fixture: fills are added and rebuilt into
 * trades, a fake Yahoo service is loaded with candles, and a fetch is checked through its result,
 * the intraday_bars rows and the requests the fake recorded. Time comes in as an explicit clock,
 * so the outcomes do not depend on the day the tests run. A symbol without a chart set on the fake
 * makes its download fail, which is how the error paths are reached.
 */
#include "app/services/bar_fetch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/chart_bars.hpp"
#include "app/services/utils.hpp"
#include "support/candle_answers.hpp"
#include "support/fake_yahoo.hpp"
#include "support/journal.hpp"

namespace lw::testing {
namespace {

using bar_fetch::ChartClock;
using bar_fetch::DateTime;
using schemas::BarCacheSummary;

// The parse result is dereferenced without a check, so the text must be a readable ISO time. A
// bare date such as 2024-01-20 is accepted too.
DateTime dt(const std::string& text) { return market_calendar::parse_iso(text)->value; }
std::string text(DateTime t) { return bar_fetch::bar_time_text(t); }
market_calendar::Date day(const std::string& d) { return bar_fetch::date_of(dt(d)); }
// Both clock fields get the same time, which fits settings() below, where both zones are New York.
ChartClock clock_at(const std::string& now) { return {dt(now), dt(now)}; }

// ---------------------------------------------------------------------------------------------
// Windows

TEST(BarFetchWindow, IndicatorWindowAroundTheTrade) {
  // One trade and the window it should produce. The expected values are kept as text in a fixed
  // order, so that the whole window can be compared at once and a failure prints it complete.
  struct Case {
    std::string name;
    std::string open, visible_to;
    std::optional<std::string> last_trade;
    bool include_current_day;
    std::string today;
    // open_date, chart_end_date, previous_trading_date, fetch_start, fetch_end, chart_from, chart_to
    std::vector<std::string> expected;
  };
  // The fetch start lies 18 trading sessions before the open date. From 2024-01-16 that is nine
  // sessions back to 2024-01-02 and nine more to 2023-12-18, with weekends, 15 January, New Year's
  // Day and Christmas skipped. The fetch end is the midnight after the chart's last day, so that
  // day is covered completely.
  const Case cases[] = {
      {"one day, Tuesday after a Monday holiday", "2024-01-16T10:00:00", "2024-01-16T12:00:00",
       "2024-01-16T11:00:00", false, "2024-03-01",
       {"2024-01-16", "2024-01-16", "2024-01-12", "2023-12-18T09:30:00", "2024-01-17T00:00:00",
        "2024-01-12T09:30:00", "2024-01-16T16:00:00"}},
      {"held over two days, no last trade: the visible end decides", "2024-01-16T10:00:00",
       "2024-01-17T10:00:00", std::nullopt, false, "2024-03-01",
       {"2024-01-16", "2024-01-17", "2024-01-12", "2023-12-18T09:30:00", "2024-01-18T00:00:00",
        "2024-01-12T09:30:00", "2024-01-17T16:00:00"}},
      {"open trade reaches the latest trading day before a Saturday today", "2024-01-16T10:00:00",
       "2024-01-16T12:00:00", "2024-01-16T11:00:00", true, "2024-01-20",
       {"2024-01-16", "2024-01-19", "2024-01-12", "2023-12-18T09:30:00", "2024-01-20T00:00:00",
        "2024-01-12T09:30:00", "2024-01-19T16:00:00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing last trade must stay an empty optional here, because that is what makes the
    // visible end choose the chart's last day in the second case.
    const auto w = bar_fetch::indicator_window(dt(c.open), dt(c.visible_to),
                                               c.last_trade ? std::optional(dt(*c.last_trade)) : std::nullopt,
                                               c.include_current_day, day(c.today));
    EXPECT_EQ((std::vector<std::string>{bar_fetch::date_text(w.open_date), bar_fetch::date_text(w.chart_end_date),
                                        bar_fetch::date_text(w.previous_trading_date), text(w.fetch_start_dt),
                                        text(w.fetch_end_dt), text(w.chart_data_from_dt), text(w.chart_data_to_dt)}),
              c.expected);
    // The anchors are the 09:30 session opens of the two dates already checked, so their expected
    // values are built from those entries.
    EXPECT_EQ(text(w.open_day_anchor_dt), c.expected[0] + "T09:30:00");
    EXPECT_EQ(text(w.previous_day_anchor_dt), c.expected[2] + "T09:30:00");
  }
}

// Age is counted in whole days from the earlier end of the window to now. From 2024-02-22T12:00:01
// to noon on 1 March is one second short of 8 days, so it counts as 7 and minute bars remain
// available; one second earlier it is 8 and they drop out. February has 29 days in this year,
// which matters when changing the dates.
TEST(BarFetchWindow, IntervalAvailabilityByAge) {
  struct Case {
    std::string from;
    std::optional<std::string> to;
    std::string available;
  };
  const std::string now = "2024-03-01T12:00:00";
  const Case cases[] = {
      {"2024-02-23T12:00:00", std::nullopt, "1m, 2m, 5m, 15m, 30m, 1h, daily"},  // exactly 7 days
      {"2024-02-22T12:00:01", std::nullopt, "1m, 2m, 5m, 15m, 30m, 1h, daily"},  // 7 whole days
      {"2024-02-22T12:00:00", std::nullopt, "2m, 5m, 15m, 30m, 1h, daily"},     // 8 days
      {"2024-01-01T12:00:00", std::nullopt, "2m, 5m, 15m, 30m, 1h, daily"},     // 60 days
      {"2023-12-31T12:00:00", std::nullopt, "daily"},                            // 61 days
      {"2024-02-29T12:00:00", "2023-12-01T00:00:00", "daily"},                   // the earlier end counts
      {"2024-03-05T12:00:00", std::nullopt, "1m, 2m, 5m, 15m, 30m, 1h, daily"},  // in the future: age 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const auto rows = bar_fetch::yfinance_available_intervals_for_window(
        dt(c.from), c.to ? std::optional(dt(*c.to)) : std::nullopt, dt(now));
    // Unavailable intervals keep their row and carry a reason, so the count stays at seven;
    // available_names does the filtering.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(bar_fetch::available_names(rows), c.available);
  }
  // A trade years back makes the reasons for refusal visible. The indexes rely on the row order:
  // 1m first, 2m second, daily last.
  const auto rows = bar_fetch::yfinance_available_intervals_for_window(dt("2020-01-01T00:00:00"), std::nullopt,
                                                                       dt(now));
  EXPECT_EQ(rows[0].reason, "Usually available only for roughly the last 7 days.");
  EXPECT_EQ(rows[1].reason, "Intraday history is usually limited to roughly the last 60 days.");
  EXPECT_EQ(rows[6].interval, "daily");
  EXPECT_EQ(rows[6].reason, "Daily history is generally available for older trades.");
}

// Each case that expects a fetch breaks one rule where it can, with a neighbour just inside the
// limit, so that a shifted threshold shows up by name.
TEST(BarFetchWindow, CacheTest) {
  // Required start 2024-01-02 09:30, visible 2024-01-10 09:00 to 12:00, now long after.
  const DateTime required = dt("2024-01-02T09:30:00");
  const DateTime visible_from = dt("2024-01-10T09:00:00");
  const DateTime visible_to = dt("2024-01-10T12:00:00");
  const DateTime now = dt("2024-02-01T12:00:00");
  struct Case {
    std::string name;
    // The positional values are: total bars, bars with volume, sample bars, first bar time, last
    // bar time.
    BarCacheSummary summary;
    bool fetch;
  };
  const std::string first = "2024-01-02T09:30:00";
  const std::string last = "2024-01-10T12:00:00";
  // The sample-only case passes although it has 3 bars, no volume, a late first bar and an early
  // last one, so that check must come before the others. The volume rule is a share and not a
  // count: 75 of 100 is enough, and so is 20 of 20. The limits on the first and last bar include
  // the boundary second, as the pairs one second apart show.
  const Case cases[] = {
      {"nothing cached", {0, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, true},
      {"only sample bars, even few", {3, 0, 3, "2024-01-09T09:30:00", "2024-01-09T09:40:00"}, false},
      {"19 bars", {19, 19, 0, first, last}, true},
      {"20 bars", {20, 20, 0, first, last}, false},
      {"100 bars, 74 with volume", {100, 74, 0, first, last}, true},
      {"100 bars, 75 with volume", {100, 75, 0, first, last}, false},
      {"unreadable first bar", {100, 100, 0, "garbage", last}, true},
      {"first bar 8 hours after the required start", {100, 100, 0, "2024-01-02T17:30:00", last}, false},
      {"first bar later than that", {100, 100, 0, "2024-01-02T17:30:01", last}, true},
      {"last bar 10 minutes before the visible end", {100, 100, 0, first, "2024-01-10T11:50:00"}, false},
      {"last bar earlier than that", {100, 100, 0, first, "2024-01-10T11:49:59"}, true},
      {"some sample bars among real ones", {100, 100, 50, first, last}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bar_fetch::needs_fetch(c.summary, required, visible_from, visible_to, now), c.fetch);
  }
  // The first bar must also reach the visible start: a required start after it shows rule 7.
  const BarCacheSummary late{100, 100, 0, "2024-01-10T09:10:01", last};
  // The first bar comes before the required start of 09:30, so that rule is met. It is still 10
  // minutes and 1 second after the visible start of 09:00, and this alone causes the fetch.
  EXPECT_TRUE(bar_fetch::needs_fetch(late, dt("2024-01-10T09:30:00"), visible_from, visible_to, now));
  // A visible end in the future is cut to now.
  const BarCacheSummary up_to_now{100, 100, 0, first, "2024-01-10T10:50:00"};
  // Measured against the visible end of 12:00 the last bar would be 70 minutes short. Cut to now
  // at 11:00, the gap is exactly 10 minutes and still accepted.
  EXPECT_FALSE(bar_fetch::needs_fetch(up_to_now, required, visible_from, visible_to, dt("2024-01-10T11:00:00")));
  // A 15-minute series ends at 15:45, more than 10 minutes before the close it is asked up to.
  const BarCacheSummary fifteen{100, 100, 0, first, "2024-01-10T15:45:00"};
  EXPECT_TRUE(bar_fetch::needs_fetch(fifteen, required, visible_from, dt("2024-01-10T16:00:00"), now));
}

// A session counts as completed from 16:00 on, that minute included. Before the close the answer
// steps back to the previous trading day, over weekends and holidays. The position update test
// depends on this with its clock at Thursday 15:00.
TEST(BarFetchWindow, LastCompletedSession) {
  struct Case {
    std::string now;
    std::string session;
  };
  const Case cases[] = {
      {"2024-01-18T15:00:00", "2024-01-17"},  // Thursday before the close
      {"2024-01-18T16:00:00", "2024-01-18"},  // at the close
      {"2024-01-20T10:00:00", "2024-01-19"},  // Saturday
      {"2024-01-16T09:00:00", "2024-01-12"},  // Tuesday morning after a Monday holiday
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    EXPECT_EQ(bar_fetch::date_text(bar_fetch::last_completed_session(dt(c.now))), c.session);
  }
}

// ---------------------------------------------------------------------------------------------
// Trades

class BarFetchTest : public JournalTest {
 protected:
  // A closed ABC trade on Tuesday 2024-01-16 from 10:00 to 11:00.
  int64_t abc_trade() {
    add_fill("2024-01-16T10:00:00", "Buy", 100, 12.5);
    add_fill("2024-01-16T11:00:00", "Sell", 100, 13);
    rebuild();
    // The front id is taken to be the ABC trade, so tests call this before they rebuild other
    // tickers.
    return trade_ids().front();
  }

  // Writes bars straight into the cache without a download. The source matters: a cache made up of
  // "sample" bars is judged by a different rule than one with "yfinance" bars.
  void seed(const std::string& ticker, const std::string& interval, const std::vector<std::string>& times,
            const std::string& source) {
    std::vector<chart_bars::BarRecord> bars;
    for (const auto& t : times) {
      chart_bars::BarRecord bar;
      bar.ticker = ticker;
      bar.interval = interval;
      bar.bar_datetime = t;
      bar.open = bar.high = bar.low = bar.close = 10;
      // A volume above zero lets seeded bars count towards the volume share that a complete cache
      // needs.
      bar.volume = 500;
      bar.source = source;
      bar.import_hash = make_import_hash({ticker, interval, t, source});
      bars.push_back(bar);
    }
    db::Transaction tx(conn());
    chart_bars::upsert_bars(conn(), bars);
    tx.commit();
  }

  // The condition is pasted into the SQL as it stands, while the ticker is bound. The default "1"
  // is true for every row. COUNT(*) returns a row even when nothing matches, so the result can be
  // dereferenced.
  int64_t bar_count(const std::string& ticker, const std::string& where = "1") {
    return *conn().query_int("SELECT COUNT(*) FROM intraday_bars WHERE ticker = ? AND " + where, ticker);
  }

  // Sends downloads to the fake service's own endpoints and sets both time zones to New York, so
  // expected times need no conversion between them.
  bar_fetch::MarketSettings settings() const {
    const auto e = fake.endpoints();
    return {"America/New_York", "America/New_York", e.api_base_url, e.cookie_url};
  }

  // GoogleTest builds a new fixture for each test, so the fake starts with no charts and an empty
  // request log.
  FakeYahoo fake;
};

TEST_F(BarFetchTest, ChartBaseSpansTheExecutionsWithThePadding) {
  const int64_t id = abc_trade();
  struct Case {
    int64_t padding;
    std::string from, to;
  };
  // Padding is in minutes and limited to the range 0 to 1440. With 5000 the window runs from 10:00
  // minus 24 hours to 11:00 plus 24 hours, hence 15 January 10:00 to 17 January 11:00.
  const Case cases[] = {
      {60, "2024-01-16T09:00:00", "2024-01-16T12:00:00"},
      {5000, "2024-01-15T10:00:00", "2024-01-17T11:00:00"},  // clamped to a day
      {-5, "2024-01-16T10:00:00", "2024-01-16T11:00:00"},    // clamped to none
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.padding);
    const auto base = bar_fetch::trade_chart_base(db(), id, "2", c.padding, clock_at("2024-03-01T12:00:00"));
    // A bare "2" is normalised to "2m" before it is used.
    EXPECT_EQ(base.interval, "2m");
    EXPECT_EQ(text(base.visible_from_dt), c.from);
    EXPECT_EQ(text(base.visible_to_dt), c.to);
    EXPECT_EQ(text(base.open_dt), "2024-01-16T10:00:00");
    ASSERT_EQ(base.assignments.size(), 2u);
    EXPECT_EQ(base.assignments[0].side, "Buy");
    EXPECT_EQ(base.trade.account_display_name, "Main account");
  }
  EXPECT_EQ(request_error_of([&] { bar_fetch::trade_chart_base(db(), 999, "2m", 60, clock_at("2024-03-01")); }),
            "Trade not found.");
}

TEST_F(BarFetchTest, ChartBaseWithoutReadableTimesShowsTheLastDay) {
  // The row is inserted directly because it needs an open time that cannot be parsed and has no
  // fills behind it.
  conn().execute(
      "INSERT INTO trades (account_id, ticker, direction, open_datetime, status) VALUES (?, 'ABC', 'Long', "
      "'not a time', 'Open')",
      account());
  const auto base = bar_fetch::trade_chart_base(db(), conn().last_insert_rowid(), "2m", 60,
                                                clock_at("2024-03-01T12:00:00"));
  // With no usable time the window is the 24 hours up to now, and the start of that window also
  // stands in for the open time. The padding of 60 is not added on top.
  EXPECT_EQ(text(base.visible_from_dt), "2024-02-29T12:00:00");
  EXPECT_EQ(text(base.visible_to_dt), "2024-03-01T12:00:00");
  EXPECT_EQ(text(base.open_dt), "2024-02-29T12:00:00");
}

TEST_F(BarFetchTest, SameOpenDaySymbolsKeepTheTradesOwnTicker) {
  // Creates AA to AY, 25 tickers, which is more than the 20 the list may hold.
  for (int i = 0; i < 25; ++i) {
    const std::string ticker = "A" + std::string(1, static_cast<char>('A' + i));
    add_fill("2024-01-16T10:00:00", "Buy", 1, 1, ticker);
    rebuild({ticker});
  }
  add_fill("2024-01-16T12:00:00", "Buy", 1, 1, "zz");  // stored in lower case
  add_fill("2024-01-17T12:00:00", "Buy", 1, 1, "OTHER");
  rebuild({"zz", "OTHER"});
  // ZZ sorts after the cut-off, so it is put in front and the other 19 places go to AA through AS.
  // It also matches the stored "zz", so case does not matter.
  const auto symbols = bar_fetch::same_open_day_symbols(conn(), day("2024-01-16"), "ZZ");
  ASSERT_EQ(symbols.size(), 20u);
  EXPECT_EQ(symbols[0], "ZZ");
  EXPECT_EQ(symbols[1], "AA");
  EXPECT_EQ(symbols[19], "AS");
  // AB falls within the first 20 by itself, so it keeps its alphabetical place behind AA instead
  // of being moved to the front.
  const auto own_in_list = bar_fetch::same_open_day_symbols(conn(), day("2024-01-16"), "AB");
  EXPECT_EQ(own_in_list.front(), "AA");
  EXPECT_EQ(own_in_list.size(), 20u);
}

TEST_F(BarFetchTest, FetchFillsTheCacheAndReportsAFailingSymbol) {
  const int64_t id = abc_trade();
  add_fill("2024-01-16T13:00:00", "Buy", 10, 5, "XYZ");  // the service has no XYZ
  rebuild({"XYZ"});
  // 78 bars of 5 minutes make 390 minutes, a full session from 09:30 with the last bar at 15:55.
  auto rows = candle_run("2024-01-16T09:30:00", 78, 5, 12);
  rows.push_back({"2024-01-17T09:30:00", 1, 1, 1, std::nullopt, 1});  // no close: skipped
  rows.push_back({"2024-01-17T09:35:00", -1, 1, 1, 1, 5});  // impossible price: a warning
  fake.set_chart("ABC", candle_answer("5m", rows));

  const auto result =
      bar_fetch::fetch_yfinance_bars_for_trade(db(), settings(), id, "5", 60, false, clock_at("2024-01-18T12:00:00"));
  // One symbol succeeding is enough for "fetched". The failure of XYZ shows up as a warning and by
  // its absence from symbols_fetched.
  EXPECT_EQ(result.cache_status, "fetched");
  EXPECT_EQ(result.interval, "5m");
  EXPECT_EQ(result.requested_from, "2023-12-18T09:30:00");
  EXPECT_EQ(result.requested_to, "2024-01-17T00:00:00");
  EXPECT_EQ(result.fetched_bars, 78);
  EXPECT_EQ(result.inserted_bars, 78);
  EXPECT_EQ(result.duplicate_bars, 0);
  EXPECT_EQ(result.symbols_requested, (std::vector<std::string>{"ABC", "XYZ"}));
  EXPECT_EQ(result.symbols_fetched, (std::vector<std::string>{"ABC"}));
  EXPECT_EQ(result.message, "Downloaded/cached 78 5m candles across 1 symbol(s): ABC. Saved/updated bars: 78.");
  EXPECT_EQ(result.chart_timezone, "America/New_York");
  ASSERT_EQ(result.warnings.size(), 2u);
  // A match at position 0 means "starts with". The rest of the text comes from the failed download
  // and is left open. Download failures are listed before warnings about single bars.
  EXPECT_EQ(result.warnings[0].rfind("yfinance fetch failed for XYZ: ", 0), 0u) << result.warnings[0];
  // The warning gives the bar's time in UTC: 09:35 in New York is 14:35 in January.
  EXPECT_EQ(result.warnings[1],
            "Skipped yfinance bar for ABC at 2024-01-17 14:35:00+00:00: Open must be a finite number of at least 0.");

  EXPECT_EQ(bar_count("ABC"), 78);
  // The stored hash is built from ticker, interval, New York time and source joined into one key,
  // so changing any part or the separator would stop new downloads from matching stored bars.
  EXPECT_EQ(*conn().query_text("SELECT import_hash FROM intraday_bars WHERE bar_datetime = '2024-01-16T09:30:00'"),
            make_import_hash({std::string("ABC|5m|2024-01-16T09:30:00|yfinance")}));
  EXPECT_EQ(bar_count("ABC", "source = 'yfinance' AND volume = 1000"), 78);

  // The download asked for one day past the window's end, as New York instants.
  const auto seen = fake.requests_to("/v8/finance/chart/ABC");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].param("period1"), std::to_string(new_york_epoch("2023-12-18T09:30:00")));
  EXPECT_EQ(seen[0].param("period2"), std::to_string(new_york_epoch("2024-01-18T00:00:00")));
  EXPECT_EQ(seen[0].param("interval"), "5m");

  // A second fetch refreshes what is stored.
  const auto again =
      bar_fetch::fetch_yfinance_bars_for_trade(db(), settings(), id, "5m", 60, false, clock_at("2024-01-18T12:00:00"));
  // The download runs again without being forced, because the first cached bar is from 16 January,
  // far more than 8 hours after the required start on 18 December. The 78 bars then match stored
  // ones and count as duplicates.
  EXPECT_EQ(again.inserted_bars, 0);
  EXPECT_EQ(again.duplicate_bars, 78);
}

TEST_F(BarFetchTest, CompleteCacheDownloadsNothing) {
  const int64_t id = abc_trade();
  // Meets the cache rules with little data: 31 bars with volume, the first exactly at the required
  // start and the last 5 minutes before the close. The weeks without bars in between are not
  // examined.
  std::vector<std::string> times;
  for (const auto& r : candle_run("2023-12-18T09:30:00", 30, 5, 1)) times.push_back(r.new_york_time);
  times.push_back("2024-01-16T15:55:00");
  seed("ABC", "5m", times, "yfinance");

  const auto result =
      bar_fetch::fetch_yfinance_bars_for_trade(db(), settings(), id, "5m", 60, false, clock_at("2024-01-18T12:00:00"));
  EXPECT_EQ(result.cache_status, "cached");
  EXPECT_EQ(result.message, "Cached 5m chart data is already available for ABC and same-day symbols: ABC.");
  EXPECT_EQ(result.symbols_requested, (std::vector<std::string>{"ABC"}));
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(BarFetchTest, SampleBarsStayUntilAForcedFetchReplacesThem) {
  const int64_t id = abc_trade();
  // Two bars are below the minimum of 20, so the "cached" result below comes from the rule for
  // sample-only caches.
  seed("ABC", "5m", {"2024-01-16T09:30:00", "2024-01-16T12:02:00"}, "sample");
  const ChartClock clock = clock_at("2024-01-18T12:00:00");
  EXPECT_EQ(bar_fetch::fetch_yfinance_bars_for_trade(db(), settings(), id, "5m", 60, false, clock).cache_status,
            "cached");
  EXPECT_TRUE(fake.requests().empty());

  fake.set_chart("ABC", candle_answer("5m", candle_run("2024-01-16T09:30:00", 3, 5, 12)));
  // The force flag skips the cache check that has just accepted these bars.
  const auto forced = bar_fetch::fetch_yfinance_bars_for_trade(db(), settings(), id, "5m", 60, true, clock);
  EXPECT_EQ(forced.cache_status, "fetched");
  EXPECT_EQ(forced.inserted_bars, 3);  // the sample bar at 09:30 was dropped first
  EXPECT_EQ(forced.duplicate_bars, 0);
  EXPECT_EQ(bar_count("ABC", "source = 'sample'"), 0);  // 12:02 was not downloaded and is gone too
  EXPECT_EQ(bar_count("ABC"), 3);
}

TEST_F(BarFetchTest, FailuresComeBackAsResults) {
  const int64_t id = abc_trade();
  // Late enough to limit the window: 44 days before 20 February is 7 January, which replaces the
  // usual start of 18 December for 2m bars.
  const ChartClock late = clock_at("2024-02-20T12:00:00");

  // The service has no ABC: an error, nothing written; a 2m window starts 44 days back at most.
  const auto failed = bar_fetch::fetch_yfinance_bars_for_trade(db(), settings(), id, "2m", 60, false, late);
  // With no symbol fetched the status is "error", unlike the partial failure above, and the
  // message repeats the single warning.
  EXPECT_EQ(failed.cache_status, "error");
  EXPECT_EQ(failed.requested_from, "2024-01-07T09:30:00");
  EXPECT_EQ(failed.symbols_requested, (std::vector<std::string>{"ABC"}));
  ASSERT_EQ(failed.warnings.size(), 1u);
  EXPECT_EQ(failed.message, "yfinance batch fetch failed for ABC 2m: " + failed.warnings[0]);
  EXPECT_EQ(bar_count("ABC"), 0);

  // An answer without bars.
  fake.set_chart("ABC", candle_answer("2m", {}));
  const auto empty = bar_fetch::fetch_yfinance_bars_for_trade(db(), settings(), id, "2m", 60, false, late);
  EXPECT_EQ(empty.cache_status, "empty");
  // The suggestions go by the trade date. 16 January is 35 days back, beyond the 7 days for 1m but
  // within the 60 for the other intraday intervals.
  EXPECT_EQ(empty.message,
            "No yfinance 2m candles were returned for this batch. Timeframe(s) to try based on the trade date: 2m, "
            "5m, 15m, 30m, 1h, daily.");

  // Minute bars so far back are not asked for at all.
  const size_t before = fake.requests().size();
  // Without the 44-day limit the window starts on 18 December, 64 days back, so even the 60-day
  // intervals are ruled out and daily is the one suggestion left.
  const auto unavailable = bar_fetch::fetch_yfinance_bars_for_trade(db(), settings(), id, "1m", 60, false, late);
  EXPECT_EQ(unavailable.cache_status, "unavailable");
  EXPECT_EQ(unavailable.message,
            "yfinance is unlikely to have 1m data for this 5-day indicator window. Available timeframe(s) to try: "
            "daily.");  // 1m keeps the whole 18-session look-back
  EXPECT_EQ(unavailable.warnings,
            (std::vector<std::string>{"Usually available only for roughly the last 7 days."}));
  EXPECT_EQ(fake.requests().size(), before);

  EXPECT_EQ(request_error_of([&] { bar_fetch::fetch_yfinance_bars_for_trade(db(), settings(), 99, "2m", 60, false, late); }),
            "Trade not found.");
  // The trade exists here, so the interval is what gets refused. The names are sorted as text,
  // which puts 15m before 1h and 1m.
  EXPECT_EQ(request_error_of([&] { bar_fetch::fetch_yfinance_bars_for_trade(db(), settings(), id, "4h", 60, false, late); }),
            "Unsupported interval '4h'. Use one of: 15m, 1h, 1m, 2m, 30m, 5m, daily.");
}

// The interval is called "1d" in the request but stored as "daily". The time of day in the answer
// is dropped, so a candle stamped 09:30 is stored at 00:00 of its date.
TEST_F(BarFetchTest, DailyBarsAreDatedAtMidnight) {
  const int64_t id = abc_trade();
  fake.set_chart("ABC", candle_answer("1d", {{"2024-01-16T09:30:00", 1, 2, 0.5, 1.5, 900}}));
  const auto result = bar_fetch::fetch_yfinance_bars_for_trade(db(), settings(), id, "daily", 60, false,
                                                               clock_at("2024-01-18T12:00:00"));
  EXPECT_EQ(result.cache_status, "fetched");
  EXPECT_EQ(fake.requests_to("/v8/finance/chart/ABC").at(0).param("interval"), "1d");
  EXPECT_EQ(*conn().query_text("SELECT bar_datetime FROM intraday_bars WHERE interval = 'daily'"),
            "2024-01-16T00:00:00");
}

TEST_F(BarFetchTest, PositionUpdateFetchesOnlyWhatIsMissing) {
  // Thursday 15:00: the last completed session is Wednesday 2024-01-17.
  const ChartClock clock = clock_at("2024-01-18T15:00:00");
  add_fill("2024-01-10T10:00:00", "Buy", 10, 5, "CURR");  // open, cached through Wednesday's close
  add_fill("2024-01-10T10:00:00", "Buy", 10, 5, "LAG");   // open, last bar at 15:58 Wednesday
  add_fill("2024-01-18T09:45:00", "Buy", 10, 5, "NEW");   // open today, nothing cached; no such symbol
  add_fill("2023-11-29T10:00:00", "Buy", 10, 5, "OLD");   // closed 50 days ago
  add_fill("2023-11-29T11:00:00", "Sell", 10, 6, "OLD");
  rebuild({"CURR", "LAG", "NEW", "OLD"});
  seed("CURR", "2m", {"2024-01-17T16:00:00"}, "yfinance");
  seed("LAG", "2m", {"2024-01-17T15:58:00"}, "yfinance");
  // The run holds 15:58, 16:00 and 16:02. The first is already cached, which leaves 2 inserted
  // bars.
  fake.set_chart("LAG", candle_answer("2m", candle_run("2024-01-17T15:58:00", 3, 2, 7)));

  // The 44 is the look-back in days for closed positions. OLD closed 50 days before the clock and
  // is left out, while open positions are considered.
  const auto result = bar_fetch::update_position_bars(db(), settings(), "2m", 44, clock);
  EXPECT_EQ(result.considered, (std::vector<std::string>{"CURR", "LAG", "NEW"}));
  EXPECT_EQ(result.skipped_tickers, (std::vector<std::string>{"CURR"}));
  EXPECT_EQ(result.updated_tickers, (std::vector<std::string>{"LAG"}));
  EXPECT_EQ(result.inserted_bars, 2);
  // The failure of NEW is recorded by ticker and does not undo or stop the update of LAG.
  ASSERT_EQ(result.failed.size(), 1u);
  EXPECT_EQ(result.failed[0].ticker, "NEW");
  EXPECT_EQ(result.message, "Downloaded 2m bars for 1 ticker(s); 1 already current. 1 failed.");

  // LAG is asked again from midnight of its last cached day, NEW from its open day, to tomorrow.
  const auto lag = fake.requests_to("/v8/finance/chart/LAG");
  ASSERT_EQ(lag.size(), 1u);
  // Starting at midnight and not after the last bar refreshes the whole last cached day, at the
  // price of some duplicates.
  EXPECT_EQ(lag[0].param("period1"), std::to_string(new_york_epoch("2024-01-17T00:00:00")));
  EXPECT_EQ(lag[0].param("period2"), std::to_string(new_york_epoch("2024-01-19T00:00:00")));
  const auto fresh = fake.requests_to("/v8/finance/chart/NEW");
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].param("period1"), std::to_string(new_york_epoch("2024-01-18T00:00:00")));
  // CURR is skipped because its cache reaches the last completed session, and OLD was not
  // considered, so neither may cause a request.
  EXPECT_TRUE(fake.requests_to("/v8/finance/chart/CURR").empty());
  EXPECT_TRUE(fake.requests_to("/v8/finance/chart/OLD").empty());
}

TEST_F(BarFetchTest, PositionUpdateMessagesWhenNothingIsDownloaded) {
  const ChartClock clock = clock_at("2024-01-18T15:00:00");
  // With no trades at all the message differs from the one below, where a position exists but its
  // bars are already current.
  auto none = bar_fetch::update_position_bars(db(), settings(), "2m", 44, clock);
  EXPECT_EQ(none.message, "No open or recent positions need intraday bars.");
  EXPECT_TRUE(none.considered.empty());

  add_fill("2024-01-10T10:00:00", "Buy", 10, 5, "CURR");
  rebuild({"CURR"});
  // The bar is stored under "5m" while the update is asked for "5", so the cache is found only if
  // the interval is normalised before the lookup.
  seed("CURR", "5m", {"2024-01-17T16:00:00"}, "yfinance");
  const auto current = bar_fetch::update_position_bars(db(), settings(), "5", 44, clock);
  EXPECT_EQ(current.interval, "5m");
  EXPECT_EQ(current.message, "5m bars already current for 1 position ticker(s).");
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace lw::testing
