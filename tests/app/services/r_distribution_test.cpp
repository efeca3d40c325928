/*
 * Checks how closed trades are spread over histogram bins by R-multiple or by percentage move.
 * Small helpers build the trades, run the report and pull labels or counts out of its bins. A
 * value falls into the bin with index floor(value / width), and empty bins between the extremes
 * are kept. When the range is too wide it is cut, and the outermost bin takes in whatever lies
 * beyond the cut.
 */
#include "app/services/r_distribution.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lw::r_distribution {
namespace {

// Without an R the trade counts as ungraded in "r" mode. The entry and exit prices stay unset, so
// a test of percent mode has to add them.
TradeSummary graded(std::optional<double> r, double pl = 0) {
  TradeSummary t;
  t.trade_id = 1;
  t.ticker = "ABC";
  t.direction = "Long";
  t.status = "Closed";
  t.open_datetime = "2024-03-04T10:00:00";
  t.close_datetime = "2024-03-04T15:00:00";
  t.r_multiple = r;
  t.realized_pl = pl;
  return t;
}

std::vector<TradeSummary> with_r(const std::vector<double>& values) {
  std::vector<TradeSummary> out;
  for (double v : values) out.push_back(graded(v, v * 100));
  return out;
}

RDistributionReportResponse report(const std::vector<TradeSummary>& trades, double width = 1.0,
                                   const std::string& mode = "r") {
  return r_distribution_report(trades, {}, RDistributionOptions{mode, width});
}

std::vector<std::string> labels_of(const RDistributionReportResponse& r) {
  std::vector<std::string> out;
  for (const auto& bin : r.bins) out.push_back(bin.label);
  return out;
}

std::vector<int64_t> counts_of(const RDistributionReportResponse& r) {
  std::vector<int64_t> out;
  for (const auto& bin : r.bins) out.push_back(bin.count);
  return out;
}

TEST(FormatEdge, TwoDecimalsWithoutTrailingZeros) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{0.5, "0.5"}, {1.0, "1"}, {-0.25, "-0.25"}, {-0.0, "0"}, {0.0, "0"}, {-4.75, "-4.75"},
               {10.0, "10"}, {2.25, "2.25"}, {-0.001, "0"}, {100.0, "100"}};
  // A value that rounds to zero loses its sign as well, so both -0.0 and -0.001 print as "0".
  for (const auto& c : cases) EXPECT_EQ(format_edge(c.value), c.text) << c.value;
}

TEST(RDistribution, EveryBinBetweenTheExtremesIsPresent) {
  const auto r = report(with_r({-2.3, 0.5, 3.1}));
  // floor(-2.3) = -3 and floor(3.1) = 3, so the indices run from -3 to 3 and give seven bins.
  EXPECT_EQ(labels_of(r), (std::vector<std::string>{"-3 to -2R", "-2 to -1R", "-1 to 0R", "0 to 1R", "1 to 2R",
                                                    "2 to 3R", "3 to 4R"}));
  EXPECT_EQ(counts_of(r), (std::vector<int64_t>{1, 0, 0, 1, 0, 0, 1}));
  EXPECT_EQ(r.bins[0].short_label, "-3");
  EXPECT_TRUE(r.bins[2].negative);
  EXPECT_FALSE(r.bins[3].negative);
  EXPECT_DOUBLE_EQ(r.bins[0].net_pl, -230);
  // An empty bin has a share of 0, not a missing one. Shares are fractions of the graded trades.
  EXPECT_EQ(r.bins[1].pct, 0.0);
  EXPECT_DOUBLE_EQ(*r.bins[6].pct, 1.0 / 3);
  EXPECT_EQ(r.totals.graded_trade_count, 3);
  EXPECT_DOUBLE_EQ(*r.totals.total, 1.3);
  EXPECT_DOUBLE_EQ(*r.totals.avg, 1.3 / 3);
  EXPECT_DOUBLE_EQ(*r.totals.win_rate, 2.0 / 3);
  EXPECT_EQ(r.totals.best, 3.1);
  EXPECT_EQ(r.totals.worst, -2.3);
}

TEST(RDistribution, WideRangeNarrowsToTailsThatCollectTheRest) {
  std::vector<double> values{-30, -6, 2};
  const auto r = report(with_r(values), 0.25);
  // At width 0.25, -30 has index -120, which is cut to -20, and 2 has index 8, so 8 + 20 + 1 = 29
  // bins remain.
  ASSERT_EQ(r.bins.size(), 29u);  // indices -20 to 8
  // Bin -20 spans -5 to -4.75. As a tail it has no lower limit, so the label names only its upper
  // edge.
  EXPECT_EQ(r.bins.front().label, "\u2264 -4.75R");
  EXPECT_EQ(r.bins.front().short_label, "\u2264-4.75");
  EXPECT_EQ(r.bins.front().count, 2);
  // Both -30 and -6 lie below the cut, so their profits add up here: -3000 - 600.
  EXPECT_EQ(r.bins.front().net_pl, -3600);
  EXPECT_EQ(r.bins.back().label, "2 to 2.25R");

  const auto upper = report(with_r({-1, 50}), 1.0);  // indices -1 to 50: high narrowed to 19
  ASSERT_EQ(upper.bins.size(), 21u);
  EXPECT_EQ(upper.bins.back().label, "\u2265 19R");
  EXPECT_EQ(upper.bins.back().short_label, "\u226519");
  EXPECT_EQ(upper.bins.back().count, 1);
}

TEST(RDistribution, ValuesAllBeyondTheNarrowedRangeStillFitFortyBins) {
  struct Case {
    std::vector<double> values;
    std::string first, last;
  } cases[] = {{{25, 100}, "25 to 26R", "\u2265 64R"}, {{-100, -25}, "\u2264 -63R", "-25 to -24R"}};
  for (const auto& c : cases) {
    const auto r = report(with_r(c.values));
    ASSERT_EQ(r.bins.size(), 40u);
    EXPECT_EQ(r.bins.front().label, c.first);
    EXPECT_EQ(r.bins.back().label, c.last);
    // The sum shows that the cut moves trades into the tails without dropping one.
    int64_t total = 0;
    for (const auto& bin : r.bins) total += bin.count;
    EXPECT_EQ(total, 2);
  }
}

TEST(RDistribution, OnlyAllowedWidthsAreUsed) {
  struct Case {
    double given, used;
  } cases[] = {{0.25, 0.25}, {0.5, 0.5}, {0.75, 0.75}, {1.0, 1.0}, {2.0, 1.0}, {0.3, 1.0}, {0, 1.0}, {-1, 1.0}};
  // A width outside the list becomes 1.0 and is not rounded to a neighbour: 0.3 does not turn into
  // 0.25.
  for (const auto& c : cases) EXPECT_EQ(report(with_r({0.5}), c.given).bin_width, c.used) << c.given;
  EXPECT_EQ(labels_of(report(with_r({0.5}), 0.75)), std::vector<std::string>{"0 to 0.75R"});
}

TEST(RDistribution, PercentModeGradesTheMoveInTheTradesFavour) {
  auto short_trade = graded(std::nullopt);
  short_trade.direction = "Short";
  short_trade.average_entry_price = 50;
  short_trade.average_exit_price = 45;
  auto long_trade = graded(2.0);
  long_trade.average_entry_price = 10;
  long_trade.average_exit_price = 9;
  auto zero_entry = graded(1.0);
  zero_entry.average_entry_price = 0;
  zero_entry.average_exit_price = 5;
  auto no_exit = graded(1.0);
  no_exit.average_entry_price = 10;

  // The short gains when the price falls: (50 - 45) / 50 = 10%. The long below it loses (10 - 9) /
  // 10 = 10%.
  EXPECT_EQ(trade_metric(short_trade, true), 10.0);
  EXPECT_EQ(trade_metric(long_trade, true), -10.0);
  // A zero entry price would be a division by zero, so the trade has no metric and counts as
  // ungraded.
  EXPECT_EQ(trade_metric(zero_entry, true), std::nullopt);
  EXPECT_EQ(trade_metric(no_exit, true), std::nullopt);

  const auto r = report({short_trade, long_trade, zero_entry, no_exit}, 1.0, "PCT");
  EXPECT_EQ(r.mode, "pct");
  EXPECT_EQ(r.unit, "%");
  EXPECT_EQ(r.totals.graded_trade_count, 2);
  EXPECT_EQ(r.totals.ungraded_trade_count, 2);
  EXPECT_EQ(r.bins.front().label, "-10 to -9%");
  EXPECT_EQ(r.bins.back().label, "10 to 11%");

  // An unknown mode falls back to "r". There the short trade is the ungraded one, since it has
  // prices but no R.
  const auto by_r = report({short_trade, long_trade, zero_entry, no_exit}, 1.0, "other");
  EXPECT_EQ(by_r.mode, "r");
  EXPECT_EQ(by_r.totals.graded_trade_count, 3);
}

TEST(RDistribution, NoGradedTradeGivesNoBinsAndNullTotals) {
  const auto r = report({graded(std::nullopt, 50)});
  EXPECT_TRUE(r.bins.empty());
  // With nothing graded the averages are null rather than 0, so they cannot be mistaken for a real
  // result.
  EXPECT_EQ(to_json_text(r.totals),
            R"({"closed_trade_count":1,"graded_trade_count":0,"ungraded_trade_count":1,"avg":null,"total":null,)"
            R"("win_rate":null,"best":null,"worst":null})");
}

}  // namespace
}  // namespace lw::r_distribution
