/*
 * Checks the report calculations from plain trade records up to JSON text, mostly with tables of
 * named cases whose expected values are written out by hand. Two builders make the closed trades,
 * and the tests then change single fields to reach an edge case. The trades go through date
 * parsing, filtering, metrics, recent windows, rating and running equity, and a recurring concern
 * is telling a null result from a zero. Those tests hold their trades in memory. The last part
 * uses a database fixture instead, because the filter options are read from stored rows.
 */
#include "app/services/report_core.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/journal.hpp"

namespace lw::report_core {
namespace {

using namespace std::chrono;

// A closed trade with the fields the reports read.
TradeSummary closed_trade(int64_t id, std::optional<std::string> close, double pl, std::optional<double> r = {}) {
  // Fixed values fill the fields that most tests don't vary, so a test overwrites only what it is
  // about, such as the ticker or status. The status is Closed even when no close time is given, a
  // combination several tests depend on.
  TradeSummary t;
  t.trade_id = id;
  t.account_id = 1;
  t.account_name = "Main";
  t.account_display_name = "Main account";
  t.ticker = "ABC";
  t.direction = "Long";
  t.open_datetime = "2024-01-02T09:30:00";
  t.close_datetime = std::move(close);
  t.status = "Closed";
  t.realized_pl = pl;
  t.r_multiple = r;
  return t;
}

// Trades closing one day apart from 2024-03-01, ids 1.., with the given P/Ls and R multiples.
std::vector<TradeSummary> series(const std::vector<double>& pls, const std::vector<std::optional<double>>& rs = {}) {
  std::vector<TradeSummary> out;
  for (size_t i = 0; i < pls.size(); ++i) {
    // The day is padded to two digits, since parse_date rejects forms such as 2024-3-1 and
    // unpadded text would also sort 10 before 2. The month is fixed, so more than 31 values would
    // run past the end of March.
    const std::string day = (i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
    // A list of R multiples shorter than the P/L list is allowed: the trades beyond its end get no
    // R at all, not an R of 0.
    out.push_back(closed_trade(static_cast<int64_t>(i + 1), "2024-03-" + day + "T15:00:00", pls[i],
                               i < rs.size() ? rs[i] : std::nullopt));
  }
  return out;
}

// The order is kept, so comparing the result with an expected list checks the sequence as well as
// the selection.
std::vector<int64_t> ids_of(const std::vector<TradeSummary>& trades) {
  std::vector<int64_t> ids;
  for (const auto& t : trades) ids.push_back(t.trade_id);
  return ids;
}

// ---------------------------------------------------------------------------------------------
// parse_date

TEST(ReportCoreParseDate, ReadsIsoFormsAndFallsBackToTheLeadingDate) {
  // The last three members matter only when parses is true. Their defaults describe a bare date:
  // midnight and no offset.
  struct Case {
    const char* input;
    bool parses;
    year_month_day date{};
    microseconds time{0};
    // Empty means that the text named no offset. That differs from a trailing Z, which gives an
    // offset of zero seconds.
    std::optional<seconds> offset{};
  };
  const year_month_day march1{year{2024}, month{3}, day{1}};
  const Case cases[] = {
      {"", false},
      {"abc", false},
      {"2024-02-30", false},
      {"2024-3-1", false},
      {"03/01/2024", false},
      {"0000-01-01", false},
      {"2024-03-01", true, march1},
      {"2024-03-01T09:31", true, march1, hours{9} + minutes{31}},
      {"2024-03-01 09:31:05", true, march1, hours{9} + minutes{31} + seconds{5}},
      {"2024-03-01T09:31:05.25", true, march1, hours{9} + minutes{31} + seconds{5} + milliseconds{250}},
      {"2024-03-01T09:31:05Z", true, march1, hours{9} + minutes{31} + seconds{5}, seconds{0}},
      // The offset is kept as written and never moves the date or time.
      {"2024-03-01T23:30:00-05:00", true, march1, hours{23} + minutes{30}, -hours{5}},
      {"2024-03-01T00:30:00+0130", true, march1, minutes{30}, hours{1} + minutes{30}},
      // Unreadable time parts fall back to the date of the first ten characters.
      {"2024-03-01T25:00:00", true, march1},
      {"2024-03-01T09:31:00 EST", true, march1},
      {"2024-03-01 is a Friday", true, march1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto parsed = parse_date(std::string_view(c.input));
    ASSERT_EQ(parsed.has_value(), c.parses);
    // A rejected input has no value to read, so the field checks must be skipped for it.
    if (!parsed) continue;
    EXPECT_EQ(parsed->date, c.date);
    EXPECT_EQ(parsed->time_of_day, c.time);
    EXPECT_EQ(parsed->utc_offset, c.offset);
  }
  EXPECT_FALSE(parse_date(std::optional<std::string>()));
  EXPECT_FALSE(parse_date(std::optional<std::string>("")));
}

// ---------------------------------------------------------------------------------------------
// closed_trade_filter

TEST(ReportCoreFilter, KeepsClosedTradesThatPassEveryAppliedFilter) {
  // Trades 1, 2, 3 and 6 are eligible, while 4 and 5 drop out by status whatever the filter. Trade
  // 3 has no close time, so it passes only while no readable date bound applies.
  std::vector<TradeSummary> trades;
  trades.push_back(closed_trade(1, "2024-03-01T09:31:00", 10));  // ABC long Breakout
  trades.back().setup = "Breakout";
  trades.push_back(closed_trade(2, "2024-02-29T15:59:00", 10));  // XYZ short
  trades.back().ticker = "XYZ";
  trades.back().direction = "Short";
  trades.push_back(closed_trade(3, std::nullopt, 10));  // closed without a close time
  trades.push_back(closed_trade(4, "2024-03-02T10:00:00", 10));  // a review trade never counts
  trades.back().status = "Review";
  trades.push_back(closed_trade(5, "2024-03-02T10:00:00", 10));
  trades.back().status = "Open";
  trades.push_back(closed_trade(6, "2024-03-04 10:00:00", 10));  // abc (lower case), setup breakout-ish
  trades.back().ticker = "abc";
  trades.back().setup = "Breakout pullback";

  struct Case {
    const char* name;
    // The case rows fill this by position: from, to, setup, side, symbol. Reordering the members
    // would silently change what the rows test, since they are all texts.
    ReportFilter filter;
    std::vector<int64_t> expected;
  };
  const Case cases[] = {
      {"no filter", {}, {1, 2, 3, 6}},
      {"empty texts apply nothing", {"", "", "", "", ""}, {1, 2, 3, 6}},
      {"from is inclusive by date", {"2024-03-01", {}, {}, {}, {}}, {1, 6}},
      {"to ignores the time of day", {{}, "2024-03-01T00:00:00", {}, {}, {}}, {1, 2}},
      {"both bounds", {"2024-03-01", "2024-03-01", {}, {}, {}}, {1}},
      {"unreadable from is no bound", {"abc", {}, {}, {}, {}}, {1, 2, 3, 6}},
      {"unreadable to with a readable from", {"2024-03-02", "31/12/2024", {}, {}, {}}, {6}},
      {"setup is case-insensitive and whole", {{}, {}, "breakout", {}, {}}, {1}},
      {"side is case-insensitive", {{}, {}, {}, "SHORT", {}}, {2}},
      {"symbol compares upper-cased", {{}, {}, {}, {}, "abc"}, {1, 3, 6}},
      {"symbol is not a prefix match", {{}, {}, {}, {}, "AB"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Matches stay in input order and are not sorted by date: trade 1 comes before trade 2
    // although trade 2 closed a day earlier.
    EXPECT_EQ(ids_of(closed_trade_filter(trades, c.filter)), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// win rate, profit factor, metric block

TEST(ReportCoreMetrics, WinRateAndProfitFactor) {
  // Without trades the rate is null, while trades without a single win give a real 0. A P/L of 0
  // is no win but still counts in the divisor, hence 1 of 3 below.
  EXPECT_EQ(win_rate({}), std::nullopt);
  EXPECT_DOUBLE_EQ(win_rate({100, -50, 0}).value(), 1.0 / 3.0);
  EXPECT_EQ(win_rate({-1, 0}), 0.0);

  // Gross losses are passed as a negative sum and the ratio comes out positive: 300 against -200
  // gives 1.5. With no losses there is nothing to divide by, so the result is null even when there
  // are wins.
  EXPECT_EQ(profit_factor(300, -200), 1.5);
  EXPECT_EQ(profit_factor(0, -200), 0.0);
  EXPECT_EQ(profit_factor(300, 0), std::nullopt);
  EXPECT_EQ(profit_factor(0, 0), std::nullopt);
}

TEST(ReportCoreMetrics, ClosedTradeMetricBlock) {
  struct Case {
    const char* name;
    std::vector<TradeSummary> rows;
    // Filled by position in the order of the checks below. In the first row the averages have
    // different divisors: average R is (2 - 1) / 2 = 0.5 over the two trades that carry an R,
    // while expectancy is 50 / 3 over all three trades.
    ClosedTradeMetrics expected;
  };
  const Case cases[] = {
      {"a scratch counts and lowers the win rate",
       series({100, -50, 0}, {2.0, -1.0, std::nullopt}),
       {3, 50, 100, -50, 1, 1, 1.0 / 3.0, 2.0, 0.5, 1.0, 100, -50, 50.0 / 3.0}},
      {"wins only", series({100, 50}, {1.0, 0.5}), {2, 150, 150, 0, 2, 0, 1.0, std::nullopt, 0.75, 1.5, 75, std::nullopt, 75}},
      {"losses only", series({-100, -50}), {2, -150, 0, -150, 0, 2, 0.0, 0.0, std::nullopt, std::nullopt, std::nullopt, -75, -75}},
      {"empty", {}, {0, 0, 0, 0, 0, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ClosedTradeMetrics m = closed_trade_metrics(c.rows);
    const ClosedTradeMetrics& e = c.expected;
    EXPECT_EQ(m.trade_count, e.trade_count);
    EXPECT_EQ(m.net_pl, e.net_pl);
    EXPECT_EQ(m.gross_wins, e.gross_wins);
    EXPECT_EQ(m.gross_losses, e.gross_losses);
    EXPECT_EQ(m.winning_trade_count, e.winning_trade_count);
    EXPECT_EQ(m.losing_trade_count, e.losing_trade_count);
    // The optionals are compared exactly, without a tolerance, so the expected thirds are written
    // as the same single division and not as rounded decimals.
    EXPECT_EQ(m.win_rate, e.win_rate);
    EXPECT_EQ(m.profit_factor, e.profit_factor);
    EXPECT_EQ(m.avg_r, e.avg_r);
    EXPECT_EQ(m.total_r, e.total_r);
    EXPECT_EQ(m.avg_win, e.avg_win);
    EXPECT_EQ(m.avg_loss, e.avg_loss);
    EXPECT_EQ(m.expectancy_dollars, e.expectancy_dollars);
  }
}

// ---------------------------------------------------------------------------------------------
// performance row and score bucket

TEST(ReportCorePerformance, SortsByCloseThenTakesTheRecentWindows) {
  // Twelve trades given newest first: P/L i*10 with R i/10 on even i only, for i = 1..12.
  std::vector<double> pls;
  std::vector<std::optional<double>> rs;
  for (int i = 1; i <= 12; ++i) {
    pls.push_back(i * 10.0);
    rs.push_back(i % 2 == 0 ? std::optional<double>(i / 10.0) : std::nullopt);
  }
  auto rows = series(pls, rs);
  // Newest first is the wrong order for the windows. Taking the last five rows without sorting
  // would pick ids 5 to 1 and miss the loss set below.
  std::reverse(rows.begin(), rows.end());
  rows[0].realized_pl = -500;  // the latest trade (id 12) loses

  const PerformanceMetrics p = compute_performance_metrics(rows, 5);
  EXPECT_EQ(p.trade_count, 12);
  // The best trade is id 11, because id 12 would have held 120 but was overwritten with the loss.
  EXPECT_EQ(p.best_trade, 110.0);
  EXPECT_EQ(p.worst_trade, -500.0);
  EXPECT_EQ(p.last_trade_date, "2024-03-12");
  // Latest five: ids 8..12 -> 80+90+100+110-500; R present on 8, 10, 12.
  EXPECT_EQ(p.recent_5_net_pl, -120.0);
  EXPECT_DOUBLE_EQ(p.recent_5_avg_r.value(), (0.8 + 1.0 + 1.2) / 3);
  // Latest ten: ids 3..12.
  EXPECT_EQ(p.recent_10_net_pl, 30 + 40 + 50 + 60 + 70 + 80 + 90 + 100 + 110 - 500.0);
  EXPECT_DOUBLE_EQ(p.recent_10_avg_r.value(), (0.4 + 0.6 + 0.8 + 1.0 + 1.2) / 5);
  // In R terms expectancy and average are the same figure. Its divisor is 6, the trades with an R,
  // and not 12.
  EXPECT_EQ(p.expectancy_r, p.avg_r);
  EXPECT_DOUBLE_EQ(p.avg_r.value(), (0.2 + 0.4 + 0.6 + 0.8 + 1.0 + 1.2) / 6);
}

TEST(ReportCorePerformance, TiesOnCloseTimeGoByTradeIdAndNullCloseSortsFirst) {
  std::vector<TradeSummary> rows{closed_trade(9, "2024-03-01T15:00:00", 5, 1.0),
                                 closed_trade(3, "2024-03-01T15:00:00", 7, -1.0),
                                 closed_trade(1, std::nullopt, 11, 2.0)};
  // The rows are given as ids 9, 3, 1, so the expected order 1, 3, 9 can only come from sorting.
  const TradeRefs sorted = sorted_by_close(rows);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0]->trade_id, 1);
  EXPECT_EQ(sorted[1]->trade_id, 3);
  EXPECT_EQ(sorted[2]->trade_id, 9);
  EXPECT_EQ(compute_performance_metrics(rows, 1).last_trade_date, "2024-03-01");

  // A latest record without a close time gives an empty date, not null.
  EXPECT_EQ(compute_performance_metrics(std::vector<TradeSummary>{closed_trade(1, std::nullopt, 5)}, 1).last_trade_date,
            "");
}

TEST(ReportCorePerformance, MissingFiguresStayNull) {
  // Sums over no trades are 0, but ratios, averages, extremes and window figures have no meaning
  // there and must be null.
  const PerformanceMetrics empty = compute_performance_metrics(std::vector<TradeSummary>{}, 5);
  EXPECT_EQ(empty.trade_count, 0);
  EXPECT_EQ(empty.net_pl, 0.0);
  EXPECT_EQ(empty.win_rate, std::nullopt);
  EXPECT_EQ(empty.profit_factor, std::nullopt);
  EXPECT_EQ(empty.expectancy_dollars, std::nullopt);
  EXPECT_EQ(empty.best_trade, std::nullopt);
  EXPECT_EQ(empty.worst_trade, std::nullopt);
  EXPECT_EQ(empty.last_trade_date, std::nullopt);
  EXPECT_EQ(empty.recent_5_net_pl, std::nullopt);
  EXPECT_EQ(empty.recent_10_net_pl, std::nullopt);
  EXPECT_EQ(empty.bucket, "Too Few Trades");

  // No R anywhere: every R figure is null, never 0.
  const PerformanceMetrics no_r = compute_performance_metrics(series({100, -40, 60}), 1);
  EXPECT_EQ(no_r.avg_r, std::nullopt);
  EXPECT_EQ(no_r.total_r, std::nullopt);
  EXPECT_EQ(no_r.expectancy_r, std::nullopt);
  EXPECT_EQ(no_r.recent_5_avg_r, std::nullopt);
  EXPECT_EQ(no_r.recent_10_avg_r, std::nullopt);
  // With fewer than five trades the window takes what there is: 100 - 40 + 60 = 120.
  EXPECT_EQ(no_r.recent_5_net_pl, 120.0);

  // Wins only with positive R: no profit factor, so never "Strong".
  const PerformanceMetrics wins_only = compute_performance_metrics(series({100, 50, 30}, {1.0, 0.5, 0.3}), 3);
  EXPECT_EQ(wins_only.profit_factor, std::nullopt);
  EXPECT_EQ(wins_only.gross_losses, 0.0);
  EXPECT_EQ(wins_only.avg_loss, std::nullopt);
  // Three trades meet the minimum of 3, so the row is rated. The missing profit factor rules out
  // Strong but doesn't trigger the rule for a factor below 1, which would have given Avoid /
  // Improve.
  EXPECT_EQ(wins_only.bucket, "Watch / Mixed");
}

TEST(ReportCorePerformance, ScoreBucketRulesInOrder) {
  const std::optional<double> none;
  struct Case {
    const char* name;
    int64_t trade_count;
    double net_pl;
    // Each of these may be null. A null recent R leaves the overall rating as it is; only a
    // negative one marks a strong row as weak recently, and only a positive one marks a weak row
    // as improving.
    std::optional<double> pf, avg_r, recent_r;
    int64_t min_trades;
    const char* expected;
  };
  const Case cases[] = {
      {"below the minimum", 4, 500, 3.0, 1.0, 1.0, 5, "Too Few Trades"},
      {"exactly the minimum is rated", 5, 500, 3.0, 1.0, none, 5, "Strong"},
      {"profit factor of exactly 1.5 is strong", 5, 100, 1.5, 0.2, 0.1, 5, "Strong"},
      {"strong but the last five lose R", 5, 100, 2.0, 0.2, -0.1, 5, "Strong Overall / Weak Recently"},
      {"profit factor just below 1.5", 5, 100, 1.49, 0.2, none, 5, "Watch / Mixed"},
      {"no profit factor counts as 0", 5, 100, none, 0.5, none, 5, "Watch / Mixed"},
      {"no average R counts as 0", 5, 100, 2.0, none, none, 5, "Watch / Mixed"},
      {"profit factor of exactly 1 alone is not weak", 5, 0, 1.0, 0.0, none, 5, "Watch / Mixed"},
      {"negative net P/L", 5, -1, 2.0, 0.1, none, 5, "Avoid / Improve"},
      {"profit factor below 1", 5, 10, 0.9, 0.1, none, 5, "Avoid / Improve"},
      {"negative average R", 5, 10, 1.2, -0.1, none, 5, "Avoid / Improve"},
      {"weak but the last five earn R", 5, -10, 0.5, -0.2, 0.3, 5, "Weak Overall / Improving"},
      {"weak and the last five are flat", 5, -10, 0.5, -0.2, 0.0, 5, "Avoid / Improve"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The minimum count is checked first: the first case has figures that would rate as Strong,
    // yet 4 trades against a minimum of 5 settle it.
    EXPECT_EQ(score_bucket(c.trade_count, c.net_pl, c.pf, c.avg_r, c.recent_r, c.min_trades), c.expected);
  }
}

TEST(ReportCorePerformance, LabelledRowPutsTheLabelIntoItsMember) {
  // The member pointer decides both the type of the row and the field that receives the label, so
  // one function can serve rows labelled by different fields.
  const auto row = performance_row(&schemas::SymbolPerformanceRow::symbol, "ABC", series({100, -50}), 1);
  EXPECT_EQ(row.symbol, "ABC");
  EXPECT_EQ(row.trade_count, 2);
  EXPECT_EQ(row.net_pl, 50.0);
  EXPECT_EQ(row.profit_factor, 2.0);
  // The prefix is exactly 33 characters long, so the length must change with the literal. It pins
  // the label as the first key, ahead of the metrics.
  EXPECT_EQ(to_json_text(row).substr(0, 33), R"({"symbol":"ABC","trade_count":2,")");
}

// ---------------------------------------------------------------------------------------------
// equity points

TEST(ReportCoreEquity, RunningSumAndRollingWindows) {
  // P/L 10, 20, ... 80; R on every point but the 5th and 6th.
  std::vector<std::optional<double>> rs{1.0, 2.0, 3.0, 4.0, std::nullopt, std::nullopt, 7.0, 8.0};
  auto rows = series({10, 20, 30, 40, 50, 60, 70, 80}, rs);
  // The first trade loses its close time but must still give a point, with an empty close_date,
  // and its P/L must still enter the sums.
  rows[0].close_datetime.reset();
  // The window is five points when no size is given. Early points use the shorter run available,
  // so the third point averages R over (1 + 2 + 3) / 3 = 2.
  const auto points = build_equity_points(rows);
  ASSERT_EQ(points.size(), 8u);

  EXPECT_EQ(points[0].close_datetime, std::nullopt);
  EXPECT_EQ(points[0].close_date, "");
  EXPECT_EQ(points[1].close_date, "2024-03-02");
  EXPECT_EQ(points[1].account_display_name, "Main account");
  EXPECT_EQ(points[2].cumulative_pl, 60.0);
  // Third point: points 1 to 3.
  EXPECT_EQ(points[2].rolling_net_pl, 60.0);
  EXPECT_EQ(points[2].rolling_avg_r, 2.0);
  // Eighth point: points 4 to 8, R present on 4, 7 and 8.
  EXPECT_EQ(points[7].cumulative_pl, 360.0);
  EXPECT_EQ(points[7].rolling_net_pl, 40 + 50 + 60 + 70 + 80.0);
  EXPECT_DOUBLE_EQ(points[7].rolling_avg_r.value(), (4.0 + 7.0 + 8.0) / 3);
  EXPECT_EQ(points[5].r_multiple, std::nullopt);

  // A window whose points carry no R has a null average.
  const auto narrow = build_equity_points(rows, 2);
  // Points 5 and 6 form this window: 50 + 60 = 110, and neither has an R.
  EXPECT_EQ(narrow[5].rolling_net_pl, 110.0);
  EXPECT_EQ(narrow[5].rolling_avg_r, std::nullopt);

  // Report point types keep their fixed fields.
  schemas::SymbolTradePoint fixed;
  fixed.symbol = "ABC";
  // The prefilled point acts as a pattern: its symbol appears on the resulting points, while the
  // trade fields and running figures are filled in per trade.
  const auto typed = build_equity_points(refs_of(rows), fixed);
  ASSERT_EQ(typed.size(), 8u);
  EXPECT_EQ(typed[7].symbol, "ABC");
  EXPECT_EQ(typed[7].trade_id, 8);
  EXPECT_EQ(typed[7].rolling_net_pl, points[7].rolling_net_pl);
}

// ---------------------------------------------------------------------------------------------
// filter options

class ReportFilterOptionsTest : public testing::JournalTest {
 protected:
  // All trades share one account, direction and pair of times, so only ticker, status and setup
  // can affect the options. Leaving out the setup stores a null setup_id.
  int64_t add_trade(const std::string& ticker, const std::string& status, std::optional<int64_t> setup = {}) {
    conn().execute(
        "INSERT INTO trades (account_id, ticker, direction, open_datetime, close_datetime, status, setup_id) "
        "VALUES (?, ?, 'Long', '2024-03-01T10:00:00', '2024-03-01T15:00:00', ?, ?)",
        account(), ticker, status, setup);
    // Must be read on the same connection right after the insert, since a later insert would
    // replace the value.
    return conn().last_insert_rowid();
  }
};

TEST_F(ReportFilterOptionsTest, ListsClosedTickersAndSetupsOnly) {
  // With no trades both lists are written as empty arrays, not as null or left out.
  EXPECT_EQ(to_json_text(report_filter_options(db())), R"({"tickers":[],"setups":[]})");

  // XYZ and Pullback are inserted before ABC and Breakout, so the expected order below shows
  // sorting and not insertion order. The repeated ABC trade checks that duplicates collapse.
  add_trade("XYZ", "Closed", setup_id("Pullback"));
  add_trade("ABC", "Closed", setup_id("Breakout"));
  add_trade("ABC", "Closed", setup_id("Breakout"));
  add_trade("abc", "Closed");
  // A ticker of only spaces must not become an option.
  add_trade("   ", "Closed");
  // These two setups belong only to trades that are not closed, so neither they nor their tickers
  // may be listed.
  add_trade("OPN", "Open", setup_id("Mean reversion"));
  add_trade("REV", "Review", setup_id("Earnings gap"));

  const ReportFilterOptions options = report_filter_options(db());
  // Tickers that differ in case stay separate entries, and upper case sorts before lower case,
  // which puts XYZ ahead of abc.
  EXPECT_EQ(options.tickers, (std::vector<std::string>{"ABC", "XYZ", "abc"}));
  EXPECT_EQ(options.setups, (std::vector<std::string>{"Breakout", "Pullback"}));
}

}  // namespace
}  // namespace lw::report_core
