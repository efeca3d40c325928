/*
 * Checks the report functions on hand-built trade summaries, without a database. A small builder
 * produces the trades in close order, and each test passes them to a report with a set of filters.
 * The list reports are checked for grouping, ranking, rating buckets and totals, the details for
 * their points, recent trades, summaries and breakdowns. Expected figures follow from the few
 * trades at the top of each test, so changing one trade usually shifts several assertions. The
 * rating of mistakes and the choice of a dominant value are also tested directly through tables of
 * cases.
 */
#include "app/services/reports.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace lw::reports {
namespace {

// Builds closed trades one after another: each gets the next id and closes a day after the
// previous one, so the id order is the close order.
class Journal {
 public:
  // Returns a reference into the vector so that a test can adjust the new trade. The next add may
  // reallocate the vector and leave the reference dangling, so finish changing one trade before
  // adding another.
  TradeSummary& add(const std::string& ticker, double pl, std::optional<double> r = {}) {
    TradeSummary t;
    t.trade_id = static_cast<int64_t>(m_trades.size()) + 1;
    t.account_id = 1;
    t.account_name = "Main";
    t.ticker = ticker;
    t.direction = "Long";
    t.open_datetime = "2024-01-01T09:30:00";
    // Each month takes 28 trades, so every day number exists in every month. The trade at index 27
    // closes on 2024-01-28 and the one at index 28 on 2024-02-01. The scheme holds for 336 trades;
    // after that the month would pass 12.
    char close[32];
    std::snprintf(close, sizeof close, "2024-%02d-%02dT15:00:00", 1 + static_cast<int>(m_trades.size()) / 28,
                  1 + static_cast<int>(m_trades.size()) % 28);
    t.close_datetime = close;
    t.status = "Closed";
    t.realized_pl = pl;
    // Left empty by default, which stands for a trade without a known R and not for an R of zero.
    t.r_multiple = r;
    m_trades.push_back(std::move(t));
    return m_trades.back();
  }
  // `count` trades of one ticker with the same P/L and R.
  void add_many(const std::string& ticker, int count, double pl, std::optional<double> r = {}) {
    for (int i = 0; i < count; ++i) add(ticker, pl, r);
  }
  const std::vector<TradeSummary>& trades() const { return m_trades; }

 private:
  std::vector<TradeSummary> m_trades;
};

// Collects one column of the rows in their order, with the column given as a pointer to member.
// This lets a test state the whole ranking as a single list of names.
template <typename Row, typename Label>
std::vector<std::string> labels_of(const std::vector<Row>& rows, Label label) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.*label);
  return out;
}

// Works on any row type with a trade_id, so it serves both the chart points and the recent trades.
template <typename Point>
std::vector<int64_t> ids_of(const std::vector<Point>& points) {
  std::vector<int64_t> out;
  for (const auto& p : points) out.push_back(p.trade_id);
  return out;
}

// ---------------------------------------------------------------------------------------------
// list reports

TEST(SymbolReport, RatedSymbolsFirstThenTotalRNetPlAndName) {
  // The groups are built so that each ranking rule decides one pair. BBB, CCC and DDD tie on total
  // R with five times 0.6, net P/L puts BBB with 100 behind the other two with 200, and the name
  // settles CCC before DDD.
  Journal j;
  j.add_many("AAA", 4, 100, 5.0);    // the highest total R, but too few trades
  j.add_many("BBB", 5, 20, 0.6);     // total R 3, net 100
  j.add_many("CCC", 4, 40, 0.6);     // with the lower-case trade: total R 3, net 200
  j.add("ccc", 40, 0.6);
  j.add_many("DDD", 5, 40, 0.6);     // total R 3, net 200: after CCC by name
  j.add_many("EEE", 5, -100, -4.0);  // total R -20, net -500
  j.add_many("FFF", 6, 10);          // no R at all: after EEE
  // Has the largest single profit and R, so counting an open trade would change both the ranking
  // and the totals.
  j.add("OPN", 1000, 9.0).status = "Open";

  SymbolReportFilters filters;
  // A bound that cannot be read as a date filters nothing, yet the report echoes it back
  // unchanged, as checked further down.
  filters.date_from = "not a date";
  const auto report = symbol_report(j.trades(), filters);
  EXPECT_EQ(labels_of(report.symbols, &schemas::SymbolPerformanceRow::symbol),
            (std::vector<std::string>{"CCC", "DDD", "BBB", "EEE", "FFF", "AAA"}));
  // Four trades are fewer than the default minimum of five, so AAA goes last although its total R
  // of 20 is the highest.
  EXPECT_EQ(report.symbols.back().bucket, "Too Few Trades");
  EXPECT_EQ(report.symbols[0].trade_count, 5);
  // Six trades without R give no total at all. A zero here would rank FFF above EEE with its -20.
  EXPECT_EQ(report.symbols[4].total_r, std::nullopt);

  EXPECT_EQ(report.totals.symbol_count, 6);
  EXPECT_EQ(report.totals.closed_trade_count, 30);
  // Rows with too few trades still count in the totals: the 400 of AAA is part of the sum, and its
  // four trades are among the 30.
  EXPECT_EQ(report.totals.net_pl, 400 + 100 + 200 + 200 - 500 + 60.0);
  // AAA earned more than CCC but is not rated, so it cannot be named best.
  EXPECT_EQ(report.totals.best_symbol, "CCC");
  EXPECT_EQ(report.totals.worst_symbol, "EEE");
  EXPECT_EQ(report.totals.most_traded_symbol, "FFF");
  EXPECT_EQ(report.filters.date_from, "not a date");
  EXPECT_EQ(report.filters.min_trades, 5);
}

// Both symbols have the same count, P/L and R, so only the name orders them and AAA comes first
// although it was added last. Replacing the strict comparison by one that accepts equals would let
// BBB take over a title.
TEST(SymbolReport, TiesForWorstAndMostTradedGoToTheEarlierRow) {
  Journal j;
  j.add_many("BBB", 2, -50, 1.0);
  j.add_many("AAA", 2, -50, 1.0);
  SymbolReportFilters filters;
  // Two trades would fall short of the default minimum of five.
  filters.min_trades = 1;
  const auto report = symbol_report(j.trades(), filters);
  EXPECT_EQ(report.totals.best_symbol, "AAA");
  EXPECT_EQ(report.totals.worst_symbol, "AAA");
  EXPECT_EQ(report.totals.most_traded_symbol, "AAA");
}

TEST(ListReports, NoClosedTradesGiveEmptyRowsAndNullNames) {
  Journal j;
  // The trade has a close date and a P/L but the status Review, so it is the status that keeps it
  // out of the reports.
  j.add("ABC", 100).status = "Review";
  const auto symbols = symbol_report(j.trades(), {});
  EXPECT_TRUE(symbols.symbols.empty());
  // The names must come out as JSON null, not as empty text, and the sums as 0.0.
  EXPECT_EQ(to_json_text(symbols.totals),
            R"({"symbol_count":0,"closed_trade_count":0,"net_pl":0.0,"best_symbol":null,"worst_symbol":null,)"
            R"("most_traded_symbol":null})");
  const auto setups = setup_report(j.trades(), {});
  EXPECT_TRUE(setups.setups.empty());
  EXPECT_EQ(setups.totals.best_setup, std::nullopt);
  const auto mistakes = mistake_report(j.trades(), {});
  EXPECT_EQ(to_json_text(mistakes.totals),
            R"({"mistake_count":0,"closed_trade_count":0,"net_pl":0.0,"attributed_total":0.0,)"
            R"("costliest_mistake":null,"most_frequent_mistake":null,"best_mistake_context":null})");
}

TEST(SetupReport, GroupsBySetupWithUnassignedAndFiltersBySymbol) {
  Journal j;
  j.add("ABC", 100, 1.0).setup = "Breakout";
  j.add("ABC", -40, -0.4);  // no setup
  j.add("ABC", -10).setup = "Unassigned";  // a setup really named so shares the group
  j.add("XYZ", 500, 5.0).setup = "Breakout";
  j.add("abc", 30, 0.3).setup = "Pullback";

  SetupReportFilters filters;
  // Matches tickers whatever their letter case, so the trades under ABC and abc both stay while
  // XYZ with its 500 drops out.
  filters.symbol = "abc";
  filters.min_trades = 1;
  const auto report = setup_report(j.trades(), filters);
  EXPECT_EQ(labels_of(report.setups, &schemas::SetupPerformanceRow::setup),
            (std::vector<std::string>{"Breakout", "Pullback", "Unassigned"}));
  EXPECT_EQ(report.setups[0].net_pl, 100.0);
  EXPECT_EQ(report.setups[2].trade_count, 2);
  // Only one of the two trades in the group has an R. The other adds nothing to the total but
  // still counts in trade_count.
  EXPECT_EQ(report.setups[2].total_r, -0.4);
  EXPECT_EQ(report.totals.setup_count, 3);
  EXPECT_EQ(report.totals.closed_trade_count, 4);
  EXPECT_EQ(report.totals.best_setup, "Breakout");
  EXPECT_EQ(report.totals.worst_setup, "Unassigned");
  EXPECT_EQ(report.totals.most_traded_setup, "Unassigned");
  EXPECT_EQ(report.filters.symbol, "abc");
}

TEST(MistakeReport, SplitsEachTradeAmongItsTagsAndRanksTheCostliestFirst) {
  Journal j;
  // A trade with several tags counts in full for net_pl and involvement_pl of each tag but is
  // split evenly for attributed_pl. Here A and B each get -150 of the -300.
  j.add("ABC", -300, -3.0).mistake_names = {"A", "B"};
  j.add("ABC", -100, -1.0).mistake_names = {"A"};
  j.add("ABC", -1000).mistake_names = {"C"};
  j.add_many("ABC", 3, 200, 1.0);  // untagged

  MistakeReportFilters filters;
  filters.min_trades = 2;
  const auto report = mistake_report(j.trades(), filters);
  using Row = schemas::MistakePerformanceRow;
  // Rated rows first (A and None), then the single-trade rows by attributed P/L.
  EXPECT_EQ(labels_of(report.mistakes, &Row::mistake), (std::vector<std::string>{"A", "None", "C", "B"}));

  const Row& a = report.mistakes[0];
  EXPECT_EQ(a.trade_count, 2);
  EXPECT_EQ(a.net_pl, -400.0);
  EXPECT_EQ(a.involvement_pl, -400.0);
  // Half of the first trade and all of the second: -150 - 100 = -250.
  EXPECT_EQ(a.attributed_pl, -250.0);
  EXPECT_EQ(a.bucket, "Costly");
  const Row& b = report.mistakes[3];
  EXPECT_EQ(b.net_pl, -300.0);
  EXPECT_EQ(b.attributed_pl, -150.0);
  EXPECT_EQ(b.bucket, "Too Few Trades");
  EXPECT_EQ(report.mistakes[1].bucket, "Less Harmful / Maybe Noise");
  EXPECT_EQ(report.mistakes[1].trade_count, 3);

  EXPECT_EQ(report.totals.mistake_count, 4);
  EXPECT_EQ(report.totals.closed_trade_count, 6);
  EXPECT_EQ(report.totals.net_pl, -800.0);
  // The attributed shares add up to the real net P/L: -250 + 600 - 1000 - 150 = -800. Adding the
  // rows' net_pl instead would count the first trade twice and give -1100.
  EXPECT_EQ(report.totals.attributed_total, -800.0);
  // "None" holds the most trades and the best P/L, but only the last of these may name it.
  EXPECT_EQ(report.totals.costliest_mistake, "C");
  EXPECT_EQ(report.totals.most_frequent_mistake, "A");
  EXPECT_EQ(report.totals.best_mistake_context, "None");
}

TEST(MistakeReport, BucketRulesInOrder) {
  const std::optional<double> none;
  // The values go to mistake_bucket in field order, followed by a minimum of 2 trades. The minimum
  // is tested first, so one trade losing 500 is not yet Costly. After that, either a negative P/L
  // or a negative average R makes a mistake Costly, and a positive recent R softens it to
  // Improving. Recent R plays no part for profitable mistakes.
  struct Case {
    const char* name;
    int64_t trade_count;
    double net_pl;
    std::optional<double> avg_r, recent_r;
    const char* expected;
  };
  const Case cases[] = {
      {"too few", 1, -500, -1.0, none, "Too Few Trades"},
      {"losing money", 2, -1, 0.5, none, "Costly"},
      {"negative R with a profit", 2, 10, -0.1, none, "Costly"},
      {"costly but the last five earn R", 2, -10, -0.5, 0.2, "Costly / Improving"},
      {"profit and positive R", 2, 10, 0.1, -0.2, "Less Harmful / Maybe Noise"},
      {"profit without R", 2, 10, none, none, "Watch"},
      {"flat", 2, 0, 0.0, none, "Watch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mistake_bucket(c.trade_count, c.net_pl, c.avg_r, c.recent_r, 2), c.expected);
  }
}

TEST(DominantValue, CountsTrimmedValuesAndNamesTies) {
  using V = std::vector<std::optional<std::string>>;
  // Empty and blank values are skipped before counting. A single distinct value is returned as it
  // is, a strict leader gets a suffix, and a tie for the lead gives the label passed by the
  // caller. With nothing left to count the result is a dash.
  struct Case {
    const char* name;
    V values;
    const char* expected;
  };
  const Case cases[] = {
      {"strict leader", {"Long", "Long", "Short"}, "Long + mixed"},
      {"tie", {"Long", "Short"}, "Mixed"},
      {"nothing to count", {std::nullopt, std::nullopt}, "\u2014"},
      {"blanks only", {"", "  "}, "\u2014"},
      {"one value, trimmed", {" Long ", "Long", std::nullopt}, "Long"},
      {"case matters", {"ABC", "abc"}, "Mixed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dominant_value(c.values, "Mixed"), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// details

TEST(SymbolDetail, PointsRecentTradesAndSummaryOfOneSymbol) {
  Journal j;
  // Every third trade uses the lower-case ticker and every odd one has an R of 1. All twelve must
  // land in one group, with a total R of 6 from the odd trades.
  for (int i = 1; i <= 12; ++i) {
    auto& t = j.add(i % 3 == 0 ? "abc" : "ABC", i * 10.0, i % 2 ? std::optional<double>(1.0) : std::nullopt);
    // Only the last trade gets a setup and a mistake, which shows that each point carries the
    // values of its own trade.
    if (i == 12) {
      t.setup = "Breakout";
      t.mistake = "Chased";
    }
  }
  j.add("XYZ", 999, 9.0);

  const auto detail = symbol_detail(j.trades(), "aBc", SymbolReportFilters{});
  EXPECT_EQ(detail.symbol, "ABC");
  ASSERT_EQ(detail.points.size(), 12u);
  // The points run from oldest to newest and add up the P/L: 10 + 20 + ... + 120 = 780.
  EXPECT_EQ(detail.points[11].cumulative_pl, 780.0);
  EXPECT_EQ(detail.points[11].symbol, "ABC");
  EXPECT_EQ(detail.points[11].setup, "Breakout");
  EXPECT_EQ(detail.points[11].mistake, "Chased");
  // A symbol detail leaves a missing setup empty, whereas a setup detail puts the group's label on
  // its points.
  EXPECT_EQ(detail.points[10].setup, std::nullopt);
  // Runs newest first and stops at ten, so trades 1 and 2 are left out while the points keep all
  // twelve.
  EXPECT_EQ(ids_of(detail.recent_trades), (std::vector<int64_t>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3}));

  ASSERT_TRUE(detail.summary);
  EXPECT_EQ(detail.summary->symbol, "ABC");
  EXPECT_EQ(detail.summary->trade_count, 12);
  EXPECT_EQ(detail.summary->total_r, 6.0);
  EXPECT_EQ(detail.summary->bucket, "Watch / Mixed");  // no losses, so no profit factor

  const auto none = symbol_detail(j.trades(), "nope", SymbolReportFilters{});
  // The requested symbol is put in upper case even when no trade matches it.
  EXPECT_EQ(none.symbol, "NOPE");
  EXPECT_FALSE(none.summary);
  EXPECT_TRUE(none.points.empty());
  EXPECT_TRUE(none.recent_trades.empty());
}

TEST(SetupDetail, MatchesTheLabelExactlyAndBreaksTheGroupDown) {
  Journal j;
  // Fifteen symbols under Breakout: S00 has the best total R, then S14, S13 and so on.
  for (int i = 0; i < 15; ++i) {
    char ticker[8];
    std::snprintf(ticker, sizeof ticker, "S%02d", i);
    // S00 has a P/L of 0 but an R of 9, so ranking the breakdown by P/L would not put it first.
    j.add(ticker, 10.0 * i, i == 0 ? 9.0 : 0.1 * i).setup = "Breakout";
  }
  auto& short_trade = j.add("S00", -200, -2.0);
  short_trade.setup = "Breakout";
  short_trade.direction = "Short";
  short_trade.mistake = "Chased";
  auto& second = j.add("S00", 50, 0.5);
  second.setup = "Breakout";
  second.mistake = "Chased";
  // Gets id 18 after the fifteen symbols and the two extra S00 trades. It must not appear under
  // Breakout, only under Unassigned.
  j.add("S99", 5).setup = std::nullopt;

  const auto detail = setup_detail(j.trades(), "Breakout", SetupReportFilters{});
  EXPECT_EQ(detail.setup, "Breakout");
  EXPECT_EQ(detail.points.size(), 17u);
  EXPECT_EQ(detail.points[0].setup, "Breakout");
  EXPECT_EQ(detail.points[15].mistake, "Chased");
  ASSERT_TRUE(detail.summary);
  EXPECT_EQ(detail.summary->trade_count, 17);

  using SymbolRow = schemas::SetupSymbolBreakdownRow;
  // The breakdown stops at twelve symbols, which drops the weakest three: S03, S02 and S01.
  ASSERT_EQ(detail.symbol_breakdown.size(), 12u);
  EXPECT_EQ(labels_of(detail.symbol_breakdown, &SymbolRow::symbol),
            (std::vector<std::string>{"S00", "S14", "S13", "S12", "S11", "S10", "S09", "S08", "S07", "S06", "S05",
                                      "S04"}));
  EXPECT_EQ(detail.symbol_breakdown[0].trade_count, 3);
  // 9.0 - 2.0 + 0.5 = 7.5, which keeps S00 ahead of S14 with 1.4.
  EXPECT_EQ(detail.symbol_breakdown[0].total_r, 7.5);
  // Two long trades against one short give a leader that is not alone.
  EXPECT_EQ(detail.symbol_breakdown[0].side, "Long + mixed");
  // The trade without a mistake is not counted, so two Chased trades are the only value and no
  // suffix is added.
  EXPECT_EQ(detail.symbol_breakdown[0].mistake, "Chased");
  EXPECT_EQ(detail.symbol_breakdown[1].side, "Long");
  EXPECT_EQ(detail.symbol_breakdown[1].mistake, "\u2014");
  // Ordered by total R: the untagged trades hold 9.0 + 10.5 = 19.5 and the two Chased trades -1.5.
  EXPECT_EQ(labels_of(detail.mistake_breakdown, &schemas::SetupMistakeBreakdownRow::mistake),
            (std::vector<std::string>{"None", "Chased"}));
  EXPECT_EQ(labels_of(detail.side_breakdown, &schemas::SetupSideBreakdownRow::side),
            (std::vector<std::string>{"Long", "Short"}));
  EXPECT_EQ(detail.side_breakdown[1].total_r, -2.0);

  // Detail matching is exact, unlike the setup filter.
  const auto lower = setup_detail(j.trades(), "breakout", SetupReportFilters{});
  EXPECT_FALSE(lower.summary);
  EXPECT_TRUE(lower.points.empty());
  EXPECT_TRUE(lower.symbol_breakdown.empty());

  const auto unassigned = setup_detail(j.trades(), "Unassigned", SetupReportFilters{});
  EXPECT_EQ(ids_of(unassigned.points), (std::vector<int64_t>{18}));
  EXPECT_EQ(unassigned.points[0].setup, "Unassigned");
}

TEST(MistakeDetail, SelectsByTagWithNoneForUntaggedTrades) {
  Journal j;
  auto& t1 = j.add("ABC", -300, -1.0);
  t1.mistake_names = {"Chased", "Oversized"};
  t1.mistake = "Chased";
  t1.setup = "Breakout";
  auto& t2 = j.add("abc", -100);
  t2.mistake_names = {"Chased"};
  t2.mistake = "Chased";
  t2.setup = "Pullback";
  auto& t3 = j.add("XYZ", 50, 0.5);
  // The primary mistake text stays unset, yet the trade must still be selected, because the detail
  // looks in mistake_names.
  t3.mistake_names = {"Chased"};
  t3.setup = "Pullback";
  t3.direction = "Short";
  j.add("QQQ", 70);  // untagged

  const auto chased = mistake_detail(j.trades(), "Chased", MistakeReportFilters{});
  EXPECT_EQ(chased.mistake, "Chased");
  EXPECT_EQ(ids_of(chased.points), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(chased.points[1].symbol, "ABC");
  EXPECT_EQ(chased.points[1].setup, "Pullback");
  EXPECT_EQ(chased.points[0].mistake, "Chased");
  ASSERT_TRUE(chased.summary);
  // The first trade counts in full although it has two tags: -300 - 100 + 50 = -350.
  EXPECT_EQ(chased.summary->net_pl, -350.0);
  // In a detail these two figures stay at zero; the splitting among tags belongs to the list
  // report.
  EXPECT_EQ(chased.summary->involvement_pl, 0.0);
  EXPECT_EQ(chased.summary->attributed_pl, 0.0);
  EXPECT_EQ(chased.summary->bucket, "Costly");

  // Worst first: Breakout -300, Pullback -50; the dominant ticker counts abc and XYZ apart.
  using SetupRow = schemas::MistakeSetupBreakdownRow;
  EXPECT_EQ(labels_of(chased.setup_breakdown, &SetupRow::setup), (std::vector<std::string>{"Breakout", "Pullback"}));
  EXPECT_EQ(chased.setup_breakdown[1].symbol, "Mixed");
  EXPECT_EQ(chased.setup_breakdown[1].side, "Mixed");
  EXPECT_EQ(chased.setup_breakdown[0].symbol, "ABC");
  using SymbolRow = schemas::MistakeSymbolBreakdownRow;
  EXPECT_EQ(labels_of(chased.symbol_breakdown, &SymbolRow::symbol), (std::vector<std::string>{"ABC", "XYZ"}));
  // ABC and abc form one row here, -300 - 100 = -400, although the dominant ticker above keeps
  // them apart.
  EXPECT_EQ(chased.symbol_breakdown[0].net_pl, -400.0);
  // Breakout and Pullback tie for this symbol, and for setups the tie label is Multiple instead of
  // Mixed.
  EXPECT_EQ(chased.symbol_breakdown[0].setup, "Multiple");
  EXPECT_EQ(chased.symbol_breakdown[1].setup, "Pullback");
  // Unlike the setup and symbol breakdowns, this one starts with the better side: Short with 0.5
  // R, then Long with -1.
  EXPECT_EQ(labels_of(chased.side_breakdown, &schemas::SetupSideBreakdownRow::side),
            (std::vector<std::string>{"Short", "Long"}));

  const auto untagged = mistake_detail(j.trades(), "None", MistakeReportFilters{});
  EXPECT_EQ(ids_of(untagged.points), (std::vector<int64_t>{4}));
  // A profit without any R is neither Costly nor Less Harmful. One trade is enough here, since the
  // default filters do not rate it as too few.
  EXPECT_EQ(untagged.summary->bucket, "Watch");

  MistakeReportFilters only_abc;
  only_abc.symbol = "ABC";
  EXPECT_EQ(ids_of(mistake_detail(j.trades(), "Chased", only_abc).points), (std::vector<int64_t>{1, 2}));
}

}  // namespace
}  // namespace lw::reports
