/*
 * Checks the dollar and R figures of a single trade, computed from its direction, average entry,
 * share counts, stop legs and an optional quote. The first tests take breakeven, initial risk and
 * the working stop one at a time. OpenTradeScenarios then chains them: the initial risk and the
 * working stop are computed first and passed on to the management metrics, so one row shows
 * whether the figures agree. An empty optional means that a figure can't be known, which the tests
 * keep apart from a known 0.
 */
#include "app/services/risk_metrics.hpp"
#include "support/journal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using lw::testing::expect_opt;

using lw::risk_metrics::StopLeg;

// Stands for a missing number, both as input (no quote, no average entry) and as an expected
// result that can't be computed.
constexpr std::optional<double> kNull = std::nullopt;

// A leg of the stop set at the start, which the initial risk is measured from. Shares may be left
// out because a lone leg applies to the whole position anyway; split legs have to state theirs to
// count.
StopLeg initial(double price, std::optional<double> shares = std::nullopt, std::optional<int64_t> leg = 1) {
  return {"initial", price, shares, leg};
}
// A leg of the stop in force now. Once a trade has such legs they replace the initial ones as the
// working stop, but they never enter the initial risk.
StopLeg current(double price, std::optional<double> shares = std::nullopt, std::optional<int64_t> leg = 1) {
  return {"current", price, shares, leg};
}

TEST(RiskMetricsTest, BreakevenFoldsTheRealizedPlIntoTheOpenShares) {
  // The average entry is optional and the open shares may be 0; in both cases there is no
  // breakeven price, so the result is empty.
  struct Case {
    const char* name;
    const char* direction;
    std::optional<double> avg_entry;
    double open_shares;
    double realized_pl;
    std::optional<double> expected;
  };
  // Realized profit is spread over the open shares: 200 / 100 = 2 dollars a share, which lowers a
  // long's breakeven from 50 to 48 and raises a short's from 20 to 22. A loss moves it the other
  // way, 50 + 1 = 51. With no open shares there is nothing to divide by.
  const Case cases[] = {
      {"long that banked 200 with 100 open at 50", "Long", 50.0, 100, 200, 48.0},
      {"long that lost 100 so far", "Long", 50.0, 100, -100, 51.0},
      {"short that banked 200 with 100 open at 20", "Short", 20.0, 100, 200, 22.0},
      {"flat trade", "Long", 50.0, 0, 400, kNull},
      {"nothing added", "Long", kNull, 100, 0, kNull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_opt(lw::risk_metrics::calculate_breakeven_price(c.direction, c.avg_entry, c.open_shares, c.realized_pl),
               c.expected, "breakeven");
  }
}

TEST(RiskMetricsTest, InitialRiskUsesOneLegForAllAddedSharesAndSplitLegsForTheirOwnShares) {
  // The shares are all those ever added, not those still open, so the figure doesn't shrink as the
  // trade is sold off.
  struct Case {
    const char* name;
    const char* direction;
    std::optional<double> avg_entry;
    double total_added;
    std::vector<StopLeg> legs;
    std::optional<double> expected;
  };
  // One leg risks its distance from the entry on all added shares: (50 - 48) * 100 = 200, even if
  // it stores 30 shares. Split legs use their own shares, and a leg on the profitable side counts
  // 0 instead of reducing the sum: 2 * 60 = 120, with nothing taken off for the leg at 51. A total
  // of 0 comes back as empty, which later prevents a division by zero risk.
  const Case cases[] = {
      {"one leg below a long entry", "Long", 50.0, 100, {initial(48)}, 200.0},
      {"one leg ignores its stored shares", "Long", 50.0, 100, {initial(48, 30.0)}, 200.0},
      {"one leg above a short entry", "Short", 20.0, 100, {initial(21.5)}, 150.0},
      {"split legs, one above the long entry adds nothing", "Long", 50.0, 100,
       {initial(48, 60.0, 1), initial(51, 40.0, 2)}, 120.0},
      {"split legs of a short", "Short", 20.0, 100, {initial(21, 50.0, 1), initial(22, 50.0, 2)}, 150.0},
      {"split leg without shares counts 0", "Long", 50.0, 100, {initial(48, 60.0, 1), initial(47, kNull, 2)}, 120.0},
      {"split legs all on the wrong side", "Long", 50.0, 100, {initial(51, 60.0, 1), initial(52, 40.0, 2)}, kNull},
      {"one leg above the long entry", "Long", 50.0, 100, {initial(52)}, kNull},
      {"one leg at the entry", "Long", 50.0, 100, {initial(50)}, kNull},
      {"current legs are not the initial risk", "Long", 50.0, 100, {current(48)}, kNull},
      {"no legs", "Long", 50.0, 100, {}, kNull},
      {"nothing added", "Long", kNull, 0, {initial(48)}, kNull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_opt(lw::risk_metrics::calculate_initial_risk_dollars(c.direction, c.avg_entry, c.total_added, c.legs),
               c.expected, "initial risk");
  }
}

TEST(RiskMetricsTest, WorkingStopNormalisesLegsAndWordsTheDisplay) {
  // The source tells which kind of leg is in use; the status also says whether the stop is split.
  // Covered is empty without legs, not 0.
  struct Case {
    const char* name;
    double open_shares;
    std::vector<StopLeg> legs;
    const char* source;
    const char* status;
    std::optional<std::string> display;
    std::vector<lw::risk_metrics::WorkingLeg> working;
    std::optional<double> covered;
    bool mismatch;
  };
  // A lone leg is rewritten to cover the open shares as leg 1, so it can't mismatch. Split legs
  // keep their shares, and their sum is compared with the open shares: 80 of 100 is a mismatch,
  // 100.00005 of 100 is within the tolerance. A missing leg number becomes the count of legs
  // before it plus one, so the third leg gets 3 even though the second already stores 3. Rounding
  // touches the display alone: 9.999 reads "10.00" but stays 9.999 in the leg.
  const Case cases[] = {
      {"no legs", 100, {}, "No Stop", "No Stop", std::nullopt, {}, kNull, false},
      {"initial leg stands in without current legs", 100, {initial(48.5)}, "Initial Stop", "Initial Stop", "48.50",
       {{48.5, 100, 1}}, 100.0, false},
      {"current legs win over initial legs", 100, {initial(45), current(48)}, "Current Stop", "Current Stop",
       "48.00", {{48, 100, 1}}, 100.0, false},
      {"a lone leg covers the open shares whatever it stores", 100, {current(48, 30.0, 2)}, "Current Stop",
       "Current Stop", "48.00", {{48, 100, 1}}, 100.0, false},
      {"split legs keep their own shares", 150, {current(48.5, 100.0, 1), current(47, 50.0, 2)}, "Current Stop",
       "Split Current Stop", "100 @ 48.50 / 50 @ 47.00", {{48.5, 100, 1}, {47, 50, 2}}, 150.0, false},
      {"split stop saved for 80 shares after the position grew to 100", 100,
       {current(48, 50.0, 1), current(47, 30.0, 2)}, "Current Stop", "Split Current Stop", "50 @ 48.00 / 30 @ 47.00",
       {{48, 50, 1}, {47, 30, 2}}, 80.0, true},
      {"missing shares read 0 and missing leg numbers count the legs before", 100,
       {current(48, 60.0, kNull), current(47, kNull, 3), current(46, 40.0, kNull)}, "Current Stop",
       "Split Current Stop", "60 @ 48.00 / 0 @ 47.00 / 40 @ 46.00", {{48, 60, 1}, {47, 0, 3}, {46, 40, 3}}, 100.0,
       false},
      {"shares in general format", 1234667.3333333, {initial(9.999, 1234567.0, 1), initial(9.5, 100.3333333, 2)},
       "Initial Stop", "Split Initial Stop", "1.23457e+06 @ 10.00 / 100.333 @ 9.50",
       {{9.999, 1234567, 1}, {9.5, 100.3333333, 2}}, 1234667.3333333, false},
      {"coverage within the tolerance", 100, {initial(48, 60.0, 1), initial(47, 40.00005, 2)}, "Initial Stop",
       "Split Initial Stop", "60 @ 48.00 / 40.0001 @ 47.00", {{48, 60, 1}, {47, 40.00005, 2}}, 100.00005, false},
      {"a flat trade never mismatches", 0, {current(48, 50.0, 1), current(47, 30.0, 2)}, "Current Stop",
       "Split Current Stop", "50 @ 48.00 / 30 @ 47.00", {{48, 50, 1}, {47, 30, 2}}, 80.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = lw::risk_metrics::get_active_working_stop_info(c.open_shares, c.legs);
    EXPECT_EQ(info.stop_source, c.source);
    EXPECT_EQ(info.stop_status, c.status);
    EXPECT_EQ(info.active_stop_display, c.display);
    // Stops the test on a different count, because the loop below indexes both vectors with the
    // same i.
    ASSERT_EQ(info.active_stop_legs.size(), c.working.size());
    for (size_t i = 0; i < c.working.size(); ++i) {
      EXPECT_DOUBLE_EQ(info.active_stop_legs[i].stop_price, c.working[i].stop_price);
      EXPECT_DOUBLE_EQ(info.active_stop_legs[i].shares_covered, c.working[i].shares_covered);
      EXPECT_EQ(info.active_stop_legs[i].leg_number, c.working[i].leg_number);
    }
    expect_opt(info.stop_shares_covered, c.covered, "covered");
    EXPECT_EQ(info.stop_coverage_mismatch, c.mismatch);
  }
}

// Every figure of one trade, computed the way a summary does: initial risk from the legs, the
// working stop, the open risk and the management metrics.
TEST(RiskMetricsTest, OpenTradeScenarios) {
  // The inputs come first and the expected results after them, in the order in which the loop
  // checks them. Rows are filled by position, so a new member needs a value in each row.
  struct Case {
    const char* name;
    // inputs
    const char* direction;
    std::optional<double> avg_entry;
    // Open shares decide whether a trade is live. At 0 the open risk is 0, the result at the stop
    // equals the realized one, and the giveback, the risk to the stop and past_stop are empty.
    double open_shares;
    double realized_pl;
    double total_added;
    double entry_dollars;
    std::optional<double> price;
    std::vector<StopLeg> legs;
    // expected
    std::optional<double> initial_risk;
    // Measured from the quote to the stop, or from the entry when there is no quote. Without any
    // stop a long can fall to zero, 45 * 100 = 4500, while a short has no upper bound and its risk
    // stays empty.
    std::optional<double> open_risk;
    // Realized result plus the open shares at the quote: 150 + (45 - 50) * 100 = -350. The
    // percentage divides it by the entry dollars and the R multiple by the initial risk, so each
    // is empty when its divisor is missing or 0.
    std::optional<double> now_pl;
    std::optional<double> now_pct;
    std::optional<double> now_r;
    // The result if each leg filled at its stop price, realized amounts included. Legs in profit
    // count in full here, unlike in the initial risk: legs at 48 and 51 give -120 + 40 = -80,
    // where the initial risk is 120.
    std::optional<double> stop_pl;
    std::optional<double> stop_r;
    // The result now minus the result at the stop. It turns negative once the price is through the
    // stop: -300 - (-200) = -100 for the long at 47 with its stop at 48.
    std::optional<double> giveback;
    // Once the price has passed a leg, the loss from entry to quote is used for it, (50 - 47) *
    // 100 = 300, and not the distance to a stop already behind. Split legs are judged one by one:
    // at 49 the leg at 48 gives 60 and the passed leg at 51 gives 40, in total 100.
    std::optional<double> risk_to_stop;
    // Empty for a trade with no open shares, false for an open one that has no stop or no quote.
    // With split legs, one passed leg is enough to make it true.
    std::optional<bool> past_stop;
  };
  // The split stop that covers 80 of 100 shares shows why the giveback and the risk to the stop
  // can differ. The result now counts all 100 shares, -100, while the result at the stop counts
  // only the covered 80, -190. That leaves a giveback of 90, against a risk of 50 * 1 + 30 * 2 =
  // 110.
  const Case cases[] = {
      {"long at 50 with initial stop 48, no quote: the entry is the reference", "Long", 50.0, 100, 0, 100, 5000,
       kNull, {initial(48)},
       200.0, 200.0, kNull, kNull, kNull, -200.0, -1.0, kNull, 200.0, false},
      {"long at 50 exited in full at 54", "Long", 50.0, 0, 400, 100, 5000, kNull, {initial(48)},
       200.0, 0.0, 400.0, 0.08, 2.0, 400.0, 2.0, kNull, kNull, std::nullopt},
      {"closed trade with a quote and a current stop", "Long", 50.0, 0, -150, 100, 5000, 60.0,
       {initial(48), current(49)},
       200.0, 0.0, -150.0, -0.03, -0.75, -150.0, -0.75, kNull, kNull, std::nullopt},
      {"split initial legs with one above the entry", "Long", 50.0, 100, 0, 100, 5000, 49.0,
       {initial(48, 60.0, 1), initial(51, 40.0, 2)},
       120.0, 100.0, -100.0, -0.02, -100.0 / 120, -80.0, -80.0 / 120, -20.0, 100.0, true},
      {"one initial leg above the entry: no R anywhere", "Long", 50.0, 100, 0, 100, 5000, 55.0, {initial(52)},
       kNull, 300.0, 500.0, 0.1, kNull, 200.0, kNull, 300.0, 300.0, false},
      {"short with no stop and no quote", "Short", 20.0, 100, 0, 100, 2000, kNull, {},
       kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, false},
      {"short with no stop and a quote", "Short", 20.0, 100, 0, 100, 2000, 19.0, {},
       kNull, kNull, 100.0, 0.05, kNull, kNull, kNull, kNull, kNull, false},
      {"long with no stop, quote 45: risk to zero", "Long", 50.0, 100, 150, 150, 7500, 45.0, {},
       kNull, 4500.0, -350.0, -350.0 / 7500, kNull, -4850.0, kNull, 4500.0, 4500.0, false},
      {"long with no stop and no quote: entry to zero", "Long", 50.0, 100, 0, 100, 5000, kNull, {},
       kNull, 5000.0, kNull, kNull, kNull, -5000.0, kNull, kNull, 5000.0, false},
      {"long through its current stop", "Long", 50.0, 100, 0, 100, 5000, 47.0, {initial(45), current(48)},
       500.0, 300.0, -300.0, -0.06, -0.6, -200.0, -0.4, -100.0, 300.0, true},
      {"long with a stop trailed into profit", "Long", 50.0, 100, 0, 100, 5000, 55.0, {initial(48), current(52)},
       200.0, 300.0, 500.0, 0.1, 2.5, 200.0, 1.0, 300.0, 300.0, false},
      {"split current stop covering 80 of 100 open shares", "Long", 50.0, 100, 0, 100, 5000, 49.0,
       {initial(47), current(48, 50.0, 1), current(47, 30.0, 2)},
       300.0, 110.0, -100.0, -0.02, -100.0 / 300, -190.0, -190.0 / 300, 90.0, 110.0, false},
      {"short with its initial stop as the working stop", "Short", 20.0, 100, 0, 100, 2000, 21.0, {initial(21.5)},
       150.0, 50.0, -100.0, -0.05, -100.0 / 150, -150.0, -1.0, 50.0, 50.0, false},
      {"short through its stop", "Short", 20.0, 100, 0, 100, 2000, 22.0, {initial(21.5)},
       150.0, 200.0, -200.0, -0.1, -200.0 / 150, -150.0, -1.0, -50.0, 200.0, true},
      {"short with split current legs after a partial cover", "Short", 20.0, 60, 80, 100, 2000, 19.0,
       {initial(21), current(20.5, 30.0, 1), current(19.5, 30.0, 2)},
       100.0, 60.0, 140.0, 0.07, 1.4, 80.0 + -15.0 + 15.0, 0.8, 60.0, 60.0, false},
      {"trade without assignments", "Long", kNull, 0, 0, 0, 0, kNull, {},
       kNull, 0.0, 0.0, kNull, kNull, 0.0, kNull, kNull, kNull, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    namespace rm = lw::risk_metrics;
    // Computed first because it is the divisor of both R multiples below; when it is empty, so are
    // they.
    const auto initial_risk = rm::calculate_initial_risk_dollars(c.direction, c.avg_entry, c.total_added, c.legs);
    expect_opt(initial_risk, c.initial_risk, "initial risk");
    expect_opt(rm::calculate_current_open_risk(c.direction, c.avg_entry, c.open_shares, c.price, c.legs), c.open_risk,
               "current open risk");
    // Built from the same open shares and legs as the metrics, which take both this result and the
    // raw legs, so the two must describe the same trade.
    const auto info = rm::get_active_working_stop_info(c.open_shares, c.legs);
    const auto m = rm::calculate_open_trade_management_metrics(c.direction, c.avg_entry, c.open_shares, c.realized_pl,
                                                               initial_risk, c.entry_dollars, c.price, info, c.legs);
    expect_opt(m.now_pl_dollars, c.now_pl, "now_pl_dollars");
    expect_opt(m.now_pl_percent, c.now_pct, "now_pl_percent");
    expect_opt(m.now_r_multiple, c.now_r, "now_r_multiple");
    expect_opt(m.stop_pl_dollars, c.stop_pl, "stop_pl_dollars");
    expect_opt(m.stop_r_multiple, c.stop_r, "stop_r_multiple");
    expect_opt(m.giveback_to_stop_dollars, c.giveback, "giveback_to_stop_dollars");
    expect_opt(m.current_risk_to_stop_dollars, c.risk_to_stop, "current_risk_to_stop_dollars");
    // Compared as optionals, so an empty value where false is expected, or the reverse, fails the
    // test.
    EXPECT_EQ(m.past_stop, c.past_stop);
    // The working-stop fields travel with the metrics unchanged.
    EXPECT_EQ(m.stop_source, info.stop_source);
    EXPECT_EQ(m.stop_status, info.stop_status);
    EXPECT_EQ(m.active_stop_display, info.active_stop_display);
    EXPECT_EQ(m.stop_shares_covered, info.stop_shares_covered);
    EXPECT_EQ(m.stop_coverage_mismatch, info.stop_coverage_mismatch);
  }
}

TEST(RiskMetricsTest, OpenRiskWithoutAnyReferencePriceIsUnknown) {
  // Open shares but neither a quote nor an average entry (a hand-edited trade without adds).
  EXPECT_FALSE(lw::risk_metrics::calculate_current_open_risk("Long", kNull, 100, kNull, {}).has_value());
  // A long through its stop without an average entry risks nothing more below the entry.
  const std::vector<StopLeg> legs{current(48)};
  // Comparing with 0.0 also requires a value to be present. With the quote at 47 and the stop at
  // 48, the answer is a known zero, while the call without quote and entry has to stay empty.
  EXPECT_EQ(lw::risk_metrics::calculate_current_open_risk("Long", kNull, 100, 47.0, legs), 0.0);
}

}  // namespace
