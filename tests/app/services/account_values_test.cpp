/*
 * Checks how account values, returns and risk budgets are derived from settings, dated adjustments
 * and trade summaries, and how settings and adjustments are stored. The first tests feed
 * hand-built structs straight into the calculations, from realized events through time-weighted
 * returns to summary rows and the portfolio figure. Each stage uses the one before it, so a wrong
 * event date also shows up in the returns and limits further down. The last group works on a
 * journal database, where fills must be rebuilt into trades before a summary can count them. Dates
 * are ISO text, and expected amounts can be worked out by hand from the inputs.
 */
#include "app/services/account_values.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/local_clock.hpp"
#include "app/services/risk_limits.hpp"
#include "app/services/trades.hpp"
#include "support/journal.hpp"

namespace lw::testing {
namespace {

using account_values::AccountEquitySettings;
using account_values::AccountRiskLimit;
using account_values::AccountRiskSummary;
using account_values::AccountValueAdjustment;
using account_values::DatedAmount;
using account_values::TradeSummary;
using schemas::ScaleOutAssignment;

// Compares by position, so the order in which events are produced is part of what is checked, not
// just their content.
void expect_events(const std::vector<DatedAmount>& got, const std::vector<DatedAmount>& want) {
  // A failed size check returns from this helper before the loop could index past the end of the
  // shorter list. The calling test carries on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].date, want[i].date) << "event " << i;
    EXPECT_DOUBLE_EQ(got[i].amount, want[i].amount) << "event " << i;
  }
}

// An exit can lack a date in two ways, a null datetime or an empty string, and the cases below use
// both. A null P/L differs from 0: such an exit is skipped.
ScaleOutAssignment exit_at(std::optional<std::string> datetime, std::optional<double> realized_pl) {
  ScaleOutAssignment e;
  e.execution_datetime = std::move(datetime);
  e.realized_pl = realized_pl;
  return e;
}

// The trade's realized P/L and its exits are set independently and nothing here makes them agree.
// Cases rely on that to show which of the two figures is used. Without further arguments the trade
// opened on 2024-03-01 and has no close date.
TradeSummary trade(int64_t account_id, const std::string& status, double realized_pl,
                   std::vector<ScaleOutAssignment> exits = {}, const std::string& open = "2024-03-01T09:30:00",
                   std::optional<std::string> close = std::nullopt) {
  TradeSummary t;
  t.account_id = account_id;
  t.status = status;
  t.realized_pl = realized_pl;
  t.scale_out_assignments = std::move(exits);
  t.open_datetime = open;
  t.close_datetime = std::move(close);
  return t;
}

// The result points into the argument, so that vector must outlive the pointers and must not grow
// or be reassigned while they are in use.
std::vector<const TradeSummary*> pointers(const std::vector<TradeSummary>& trades) {
  std::vector<const TradeSummary*> out;
  for (const auto& t : trades) out.push_back(&t);
  return out;
}

// The sign carries the direction: a positive amount is a deposit and a negative one a withdrawal.
AccountValueAdjustment adjustment(int64_t account_id, const std::string& date, double amount) {
  AccountValueAdjustment a;
  a.account_id = account_id;
  a.adjustment_date = date;
  a.amount = amount;
  return a;
}

// Fields not set here keep the struct's defaults, so budgets come from 0.5, 1.0 and 4.0 percent
// unless a test changes them.
AccountEquitySettings settings_of(int64_t account_id, double starting_value,
                                  std::optional<std::string> starting_date = std::nullopt) {
  AccountEquitySettings s;
  s.account_id = account_id;
  s.starting_value = starting_value;
  s.starting_date = std::move(starting_date);
  return s;
}

// ---- realized events ----

TEST(RealizedEvents, ExitsCountOnTheirOwnDays) {
  struct Case {
    const char* name;
    TradeSummary trade;
    std::vector<DatedAmount> want;
  };
  // In the mixed case the dated 20 stays on its own day, while the undated 10 and 20 become one
  // event of 30 on the close date. In the last case 10 and -10 sum to 0, which counts as nothing
  // found, so the trade's own 15 is used.
  const std::vector<Case> cases{
      {"closed trade: one event per exit, not on the close date",
       trade(1, "Closed", 40, {exit_at("2024-03-05T10:00:00", -80), exit_at("2024-03-20T15:00:00", 120)},
             "2024-03-01T09:30:00", "2024-03-20T15:00:00"),
       {{"2024-03-05", -80}, {"2024-03-20", 120}}},
      {"no exit entries: the trade's realized P/L on its close date",
       trade(1, "Closed", -80, {}, "2024-03-01T09:30:00", "2024-03-20T15:00:00"), {{"2024-03-20", -80}}},
      {"no exit entries and nothing realized: no event",
       trade(1, "Closed", 0, {}, "2024-03-01T09:30:00", "2024-03-20T15:00:00"), {}},
      {"open trade: a banked scale-out on the day it was banked",
       trade(1, "Open", -25, {exit_at("2024-02-25T11:00:00", -25)}), {{"2024-02-25", -25}}},
      {"undated exits add up to one event on the close date",
       trade(1, "Closed", 50, {exit_at("2024-03-05T10:00:00", 20), exit_at(std::nullopt, 10), exit_at("", 20)},
             "2024-03-01T09:30:00", "2024-03-21T10:00:00"),
       {{"2024-03-05", 20}, {"2024-03-21", 30}}},
      {"exits without realized P/L are skipped; fallback to the open date",
       trade(1, "Review", 40, {exit_at("2024-03-05T10:00:00", std::nullopt)}, "2024-03-02T09:30:00"),
       {{"2024-03-02", 40}}},
      {"undated exits that cancel out leave the trade's own figure",
       trade(1, "Closed", 15, {exit_at(std::nullopt, 10), exit_at(std::nullopt, -10)}, "2024-03-01T09:30:00",
             "2024-03-09T10:00:00"),
       {{"2024-03-09", 15}}},
  };
  for (const auto& c : cases) {
    // Puts the case name into failures raised inside the helper, which would otherwise show only
    // the helper's own line.
    SCOPED_TRACE(c.name);
    expect_events(account_values::realized_events(c.trade), c.want);
  }
}

// ---- time-weighted return ----

TEST(TimeWeightedReturn, ChainsSubPeriodsOpenedByFlows) {
  // The base is the value held before the first flow, flows are money moved in or out, and events
  // are profit or loss. A null expectation means there is no return, which is not the same as a
  // return of 0.
  struct Case {
    const char* name;
    double base;
    std::vector<DatedAmount> flows;
    std::vector<DatedAmount> events;
    std::string end;
    std::optional<double> want;
  };
  // Worked example: 10000 grows to 10500, a factor of 1.05. The deposit lifts the value to 15500,
  // which grows to 15800, a factor of about 1.01935. Their product less 1 is about 0.0703. In the
  // flow-date case the 200 is measured against 2000, giving 0.1; placed before the flow it would
  // be measured against 1000 and give 0.2. In the zero-start case the early 200 joins the deposit,
  // so the period starts at 1200.
  const std::vector<Case> cases{
      {"worked example: start, deposit, two gains",
       0,
       {{"2024-01-01", 10000}, {"2024-01-15", 5000}},
       {{"2024-01-10", 500}, {"2024-01-20", 300}},
       "2024-01-31",
       10500.0 / 10000.0 * (15800.0 / 15500.0) - 1},
      {"flows of one date add up",
       0,
       {{"2024-01-01", 10000}, {"2024-01-15", 2000}, {"2024-01-15", 3000}},
       {{"2024-01-10", 500}, {"2024-01-20", 300}},
       "2024-01-31",
       10500.0 / 10000.0 * (15800.0 / 15500.0) - 1},
      {"no flows: one period from the base", 10000, {}, {{"2024-01-05", 500}}, "2024-01-31", 0.05},
      {"nothing above zero ever: null", 0, {}, {{"2024-01-05", 500}}, "2024-01-31", std::nullopt},
      {"an event on a flow's date belongs to the period the flow opens",
       0,
       {{"2024-01-01", 1000}, {"2024-01-10", 1000}},
       {{"2024-01-10", 200}},
       "2024-01-31",
       0.1},
      {"P/L of a period that starts at zero passes into the next start",
       0,
       {{"2024-01-01", 1000}},
       {{"2023-12-30", 200}, {"2024-01-10", 100}},
       "2024-01-31",
       1300.0 / 1200.0 - 1},
      {"events after the end date are left out", 1000, {}, {{"2024-01-05", 100}, {"2024-02-05", 500}}, "2024-01-31",
       0.1},
      {"an event on the end date counts", 1000, {}, {{"2024-01-31", 100}}, "2024-01-31", 0.1},
      {"entries without a date are ignored",
       1000,
       {{"", 5000}},
       {{"", 700}, {"2024-01-05", 100}},
       "2024-01-31",
       0.1},
      // A sub-period that ends below zero counts as a total loss; without that, two negative
      // factors (-1 and -1 here) would multiply into a return of 0.
      {"losing more than the value twice is a total loss, not a gain",
       0,
       {{"2024-01-01", 1000}, {"2024-01-15", 2000}},
       {{"2024-01-10", -2000}, {"2024-01-20", -2000}},
       "2024-01-31",
       -1.0},
      {"a total loss stays -100 % whatever follows",
       0,
       {{"2024-01-01", 1000}, {"2024-01-15", 1000}},
       {{"2024-01-10", -1500}, {"2024-01-20", 500}},
       "2024-01-31",
       -1.0},
      {"a loss of exactly the value is -100 %", 1000, {}, {{"2024-01-05", -1000}}, "2024-01-31", -1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_opt(account_values::time_weighted_return(c.base, c.flows, c.events, c.end), c.want, "twr");
  }
}

// The starting date decides where the starting value goes: into a flow on that date, or into the
// base when there is no date. Only the dated form cuts off earlier events.
TEST(ReturnInputs, StartingDateTurnsTheStartIntoAFlowAndDropsEarlierEvents) {
  // The second trade has an undated exit and an empty close date, so its 7 falls back to the open
  // date, 2024-03-01. That is also the starting date, which shows that the cutoff keeps events on
  // the day itself.
  const std::vector<TradeSummary> trades{
      trade(1, "Closed", 30, {exit_at("2024-02-25T10:00:00", -20), exit_at("2024-03-05T10:00:00", 50)}),
      trade(1, "Closed", 7, {exit_at(std::nullopt, 7)}, "2024-03-01T09:30:00", ""),  // undated, no close date
  };
  const std::vector<AccountValueAdjustment> adjustments{adjustment(1, "2024-03-10", 500)};

  // With a date the base must be 0, or the 10000 would count twice, once as base and once as flow.
  const auto dated = account_values::return_inputs(10000, "2024-03-01", adjustments, pointers(trades));
  EXPECT_EQ(dated.base, 0);
  expect_events(dated.flows, {{"2024-03-01", 10000}, {"2024-03-10", 500}});
  // Events follow the order of the trades and are not sorted by date: 2024-03-05 comes before
  // 2024-03-01. The exit of -20 on 2024-02-25 is gone.
  expect_events(dated.events, {{"2024-03-05", 50}, {"2024-03-01", 7}});

  // Without a date the 10000 is held from the beginning, so the only flow is the adjustment and
  // the February loss stays in.
  const auto undated = account_values::return_inputs(10000, "", adjustments, pointers(trades));
  EXPECT_EQ(undated.base, 10000);
  expect_events(undated.flows, {{"2024-03-10", 500}});
  expect_events(undated.events, {{"2024-02-25", -20}, {"2024-03-05", 50}, {"2024-03-01", 7}});
}

// ---- risk summary row ----

class RiskSummaryRow : public ::testing::Test {
 protected:
  // Reads the fixture's lists afresh on each call, so a test can change them and build again. The
  // pointers refer to m_trades and are needed only during the call.
  AccountRiskSummary build(const AccountEquitySettings& settings, const std::string& today = "2024-03-31") {
    return account_values::build_account_risk_summary(settings, m_adjustments, pointers(m_trades), m_limits, today);
  }

  std::vector<AccountValueAdjustment> m_adjustments;
  std::vector<TradeSummary> m_trades;
  std::vector<AccountRiskLimit> m_limits;
};

// A settings object holding nothing but an account id must still give a usable row.
TEST_F(RiskSummaryRow, DefaultsWithoutSettingsRow) {
  m_trades.push_back(trade(1, "Closed", 400, {exit_at("2024-03-05T10:00:00", 400)}));
  AccountEquitySettings defaults;
  defaults.account_id = 1;
  const auto row = build(defaults);
  EXPECT_EQ(row.starting_value, 0);
  EXPECT_EQ(row.sizing_equity_mode, "realized");
  EXPECT_EQ(row.default_risk_pct, 0.5);
  EXPECT_EQ(row.max_risk_pct, 1.0);
  EXPECT_EQ(row.max_total_open_risk_pct, 4.0);
  EXPECT_EQ(row.trading_style, "custom");
  // Start 0 plus no adjustments plus 400 realized gives 400, so profit alone can form the sizing
  // equity.
  EXPECT_EQ(row.sizing_equity_value, 400);
  // The 400 never meets a positive starting value, so there is nothing to measure it against. The
  // simple return would divide by a starting value of 0, hence null as well.
  expect_opt(row.twr_return, std::nullopt, "twr without any flow");
  expect_opt(row.simple_return, std::nullopt, "simple with a zero start");

  // A deposit gives the return a positive start.
  m_adjustments.push_back(adjustment(1, "2024-03-01", 10000));
  // The deposit precedes the gain of 2024-03-05, so the return is 400 / 10000 = 0.04 and the
  // equity 10000 + 400.
  const auto funded = build(defaults);
  EXPECT_EQ(funded.sizing_equity_value, 10400);
  expect_opt(funded.twr_return, 0.04, "twr after a deposit");
}

// Traces one row through its figures: adjustments and realized P/L give the estimated value, that
// value gives the risk budgets, and the open trades use up part of them.
TEST_F(RiskSummaryRow, ValuesBudgetsAndOpenRisk) {
  m_adjustments = {adjustment(1, "2024-03-02", 5000), adjustment(1, "2024-03-03", -1000)};
  auto closed = trade(1, "Closed", 1000, {exit_at("2024-03-04T10:00:00", 1000)});
  // Open, 200 banked, 300 up now: 100 unrealized; its stop risk 0 falls back to the open risk.
  auto open_a = trade(1, "Open", 200, {exit_at("2024-03-05T10:00:00", 200)});
  // The current P/L of 300 includes the 200 already banked. Taking all of it as unrealized would
  // count the 200 twice in the mark-to-market value.
  open_a.now_pl_dollars = 300;
  open_a.current_risk_to_stop_dollars = 0;
  open_a.current_open_risk = 120;
  // Open without a quote: no unrealized figure, stop risk counts.
  auto open_b = trade(1, "Open", 0);
  // A positive stop risk wins over the open risk, so this trade adds 75 and not 999.
  open_b.current_risk_to_stop_dollars = 75;
  open_b.current_open_risk = 999;
  // Open with neither risk figure.
  auto open_c = trade(1, "Open", 0);
  // Nothing is banked here, so the whole -50 is unrealized. With neither risk figure the trade
  // adds 0 to the open risk but still counts as open.
  open_c.now_pl_dollars = -50;
  // A Review trade is not open.
  auto review = trade(1, "Review", 0);
  // Both figures are large enough to show up at once in the unrealized P/L or the open risk if a
  // Review trade were included.
  review.now_pl_dollars = 1000;
  review.current_open_risk = 1000;
  m_trades = {closed, open_a, open_b, open_c, review};

  // 46000 + 4000 + 1200 = 51200. The default 0.5, 1 and 4 percent of that are 256, 512 and 2048.
  auto settings = settings_of(1, 46000);
  const auto realized = build(settings);
  EXPECT_EQ(realized.manual_adjustments_total, 4000);
  EXPECT_EQ(realized.realized_pl_since_start, 1200);
  EXPECT_EQ(realized.open_unrealized_pl, 100 - 50);
  EXPECT_EQ(realized.estimated_value_realized, 51200);
  EXPECT_EQ(realized.estimated_value_mark_to_market, 51250);
  EXPECT_EQ(realized.sizing_equity_value, 51200);
  EXPECT_DOUBLE_EQ(realized.default_trade_risk_dollars, 256);
  EXPECT_DOUBLE_EQ(realized.max_trade_risk_dollars, 512);
  EXPECT_DOUBLE_EQ(realized.max_total_open_risk_dollars, 2048);
  // 120 from the first open trade, 75 from the second and nothing from the third.
  EXPECT_EQ(realized.current_open_risk_dollars, 195);
  expect_opt(realized.risk_budget_remaining_dollars, 2048 - 195, "budget");
  EXPECT_EQ(realized.open_trade_count, 3);
  // The simple return divides by the starting value alone; the net deposit of 4000 is not part of
  // the denominator.
  expect_opt(realized.simple_return, 1200.0 / 46000.0, "simple");

  // This mode adds the unrealized 50 to the sizing equity, which the percentage budgets are then
  // taken from.
  settings.sizing_equity_mode = "mark_to_market";
  EXPECT_EQ(build(settings).sizing_equity_value, 51250);
}

TEST_F(RiskSummaryRow, FixedDefaultRiskAndZeroBudget) {
  // The starting value is 0, so the equity of 50000 comes from the deposit, and 0.5 percent of it
  // is 250.
  m_adjustments = {adjustment(1, "2024-03-01", 50000)};
  auto settings = settings_of(1, 0);
  EXPECT_DOUBLE_EQ(build(settings).default_trade_risk_dollars, 250);
  // A fixed dollar amount takes precedence over the percentage, which is still set to 0.5 here.
  settings.default_risk_dollars = 300;
  EXPECT_DOUBLE_EQ(build(settings).default_trade_risk_dollars, 300);

  // A limit of zero means there is no budget to measure against, so the remainder is null and not
  // 0.
  settings.max_total_open_risk_pct = 0;
  const auto row = build(settings);
  EXPECT_EQ(row.max_total_open_risk_dollars, 0);
  expect_opt(row.risk_budget_remaining_dollars, std::nullopt, "no budget");
}

TEST_F(RiskSummaryRow, WorkedExampleReturns) {
  // The same deposit and gains as the worked example of the time-weighted return, here passed
  // through settings and trades. The starting date turns the 10000 into the first flow.
  m_adjustments = {adjustment(1, "2024-01-15", 5000)};
  m_trades = {trade(1, "Closed", 500, {exit_at("2024-01-10T10:00:00", 500)}),
              trade(1, "Closed", 300, {exit_at("2024-01-20T10:00:00", 300)})};
  const auto row = build(settings_of(1, 10000, "2024-01-01"), "2024-01-31");
  expect_opt(row.twr_return, 0.07032258064516128, "twr");
  // 800 / 10000. The two returns differ because the simple one ignores that 5000 more was at work
  // during the second gain.
  expect_opt(row.simple_return, 0.08, "simple");
  EXPECT_EQ(row.estimated_value_realized, 15800);
}

// The starting date limits the account's value and return, but a risk limit looks at its own
// period whether or not that began earlier.
TEST_F(RiskSummaryRow, StartingDateLeavesEarlierFiguresOutButNotOutOfLimits) {
  m_adjustments = {adjustment(1, "2024-02-20", 3000), adjustment(1, "2024-03-02", 1000)};
  // The trade is still open, yet its banked loss of 400 is realized on 2024-02-25, before the
  // account's start on 2024-03-01.
  m_trades = {trade(1, "Open", -400, {exit_at("2024-02-25T10:00:00", -400)}, "2024-02-20T09:30:00")};
  AccountRiskLimit monthly;
  monthly.account_id = 1;
  monthly.period = "month";
  monthly.metric = "realized_loss";
  monthly.limit_value = 1;
  monthly.unit = "pct";
  m_limits = {monthly};

  // Today lies before the starting date, which makes February the current month and brings the
  // loss into the limit. The adjustment of 2024-03-02 counts although it is later than today.
  const auto row = build(settings_of(1, 20000, "2024-03-01"), "2024-02-27");
  EXPECT_EQ(row.manual_adjustments_total, 1000);
  EXPECT_EQ(row.realized_pl_since_start, 0);
  // 20000 + 1000. Neither the earlier deposit of 3000 nor the loss of 400 takes part.
  EXPECT_EQ(row.estimated_value_realized, 21000);
  // Must stop the test on failure, since the next lines index the first element.
  ASSERT_EQ(row.risk_limits.size(), 1u);
  EXPECT_EQ(row.risk_limits[0].period_start, "2024-02-01");
  // Used loss is reported as a positive amount. 400 exceeds 1 percent of 21000, which is 210, so
  // the limit is breached.
  EXPECT_EQ(row.risk_limits[0].used_dollars, 400);
  expect_opt(row.risk_limits[0].limit_dollars, 210, "1 % of the sizing equity");
  EXPECT_TRUE(row.risk_limits[0].breached);
}

// ---- portfolio ----

TEST(PortfolioReturn, OneAccountKeepsItsOwnReturnTwoAreChained) {
  const std::vector<TradeSummary> trades{trade(1, "Closed", 500, {exit_at("2024-01-10T10:00:00", 500)}),
                                         trade(2, "Closed", 300, {exit_at("2024-01-20T10:00:00", 300)})};
  const std::vector<AccountValueAdjustment> none;
  // A summary row takes the trades it is handed, so each account gets a list with only its own.
  // The combined call below takes the full list.
  const std::vector<const TradeSummary*> first{&trades[0]};
  const std::vector<const TradeSummary*> second{&trades[1]};
  const auto a = account_values::build_account_risk_summary(settings_of(1, 10000, "2024-01-01"), none, first, {},
                                                            "2024-01-31");
  const auto b = account_values::build_account_risk_summary(settings_of(2, 5000, "2024-01-15"), none, second, {},
                                                            "2024-01-31");

  auto only_a = a;
  only_a.twr_return = 0.5;  // the single-account answer is the row's own figure, not recomputed
  // The trades passed in include account 2, but only account 1 has a row, so its 300 stays out of
  // the net P/L.
  const auto single = account_values::combine_portfolio_return({only_a}, none, trades, "2024-01-31");
  expect_opt(single.twr_return, 0.5, "single");
  expect_opt(single.simple_return, 0.05, "single simple");
  EXPECT_EQ(single.net_pl, 500);
  EXPECT_EQ(single.starting_value, 10000);

  // Account 2's start is a deposit into the combined account on 2024-01-15: the worked example.
  const auto both = account_values::combine_portfolio_return({a, b}, none, trades, "2024-01-31");
  expect_opt(both.twr_return, 0.07032258064516128, "both");
  // Both starting values form the denominator, 10000 + 5000, whatever their dates.
  expect_opt(both.simple_return, 800.0 / 15000.0, "both simple");
  EXPECT_EQ(both.net_pl, 800);
  EXPECT_EQ(both.starting_value, 15000);

  // Without rows there are no accounts to count, so the net P/L is 0 even though trades are passed
  // in.
  const auto empty = account_values::combine_portfolio_return({}, none, trades, "2024-01-31");
  expect_opt(empty.twr_return, std::nullopt, "empty");
  expect_opt(empty.simple_return, std::nullopt, "empty simple");
  EXPECT_EQ(empty.net_pl, 0);
}

TEST(PortfolioReturn, AdjustmentsBeforeAnAccountsStartAreLeftOut) {
  const std::vector<TradeSummary> trades{trade(1, "Closed", 500, {exit_at("2024-01-10T10:00:00", 500)})};
  // Taken as a flow, the early withdrawal would leave no positive start and the return would be null.
  const std::vector<AccountValueAdjustment> adjustments{adjustment(1, "2023-12-01", -10000)};
  // The start of 2024-01-01 must hold in two places, in the account's own row and again when the
  // portfolio gathers raw adjustments. The test checks both.
  const std::vector<const TradeSummary*> first{&trades[0]};
  const auto a = account_values::build_account_risk_summary(settings_of(1, 10000, "2024-01-01"), adjustments, first,
                                                            {}, "2024-01-31");
  // An account with no money or trades makes this a portfolio of two. With one row the result
  // would be copied from that row and the combined calculation would not run.
  const auto b = account_values::build_account_risk_summary(settings_of(2, 0), {}, {}, {}, "2024-01-31");
  EXPECT_EQ(a.manual_adjustments_total, 0);
  const auto both = account_values::combine_portfolio_return({a, b}, adjustments, trades, "2024-01-31");
  // 500 / 10000, the same as if the withdrawal did not exist.
  expect_opt(both.twr_return, 0.05, "portfolio");
}

// ---- settings and adjustments on a journal ----

class AccountValuesJournal : public JournalTest {};

TEST_F(AccountValuesJournal, SettingsDefaultUpsertAndMessages) {
  // Reading settings that were never saved gives the defaults together with the account's names.
  // The empty creation time shows that they do not come from a stored row.
  const auto defaults = account_values::account_equity_settings(db(), account());
  EXPECT_EQ(defaults.account_name, "Main");
  EXPECT_EQ(defaults.account_display_name, "Main account");
  EXPECT_EQ(defaults.starting_value, 0);
  EXPECT_EQ(defaults.trading_style, "custom");
  EXPECT_FALSE(defaults.created_at.has_value());

  // Mixes valid values with blank and unusable ones: a blank date is stored as no date, and a
  // blank mode becomes the default mode. The total open risk percentage is not set at all and
  // comes back as 4.
  schemas::EquitySettingsIn in;
  in.starting_value = 25000;
  in.starting_date = "";
  in.sizing_equity_mode = "";
  in.default_risk_pct = std::numeric_limits<double>::quiet_NaN();  // not a number: the default
  in.default_risk_dollars = 150;
  in.max_risk_pct = 2;
  in.rounding_mode = "nearest_5";
  const auto stored = account_values::upsert_account_equity_settings(db(), account(), in);
  EXPECT_EQ(stored.starting_value, 25000);
  EXPECT_FALSE(stored.starting_date.has_value());
  EXPECT_EQ(stored.sizing_equity_mode, "realized");
  EXPECT_EQ(stored.default_risk_pct, 0.5);
  EXPECT_EQ(stored.default_risk_dollars, 150);
  EXPECT_EQ(stored.max_risk_pct, 2);
  EXPECT_EQ(stored.max_total_open_risk_pct, 4);
  EXPECT_EQ(stored.rounding_mode, "nearest_5");
  EXPECT_TRUE(stored.created_at.has_value());

  struct Case {
    const char* mode;
    const char* rounding;
    int64_t account_id;
    const char* message;
  };
  // The first case has a bad mode and a bad rounding value, and the message about the mode shows
  // which is checked first. The third is otherwise valid, so it gets as far as the account check.
  const Case cases[]{
      {"leveraged", "bogus", account(), "Sizing equity mode must be realized or mark_to_market."},
      {"mark_to_market", "nearest_1", account(), "Rounding mode is invalid."},
      {"mark_to_market", "none", 9999, "Account not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    schemas::EquitySettingsIn bad;
    bad.sizing_equity_mode = c.mode;
    bad.rounding_mode = c.rounding;
    EXPECT_EQ(request_error_of([&] { account_values::upsert_account_equity_settings(db(), c.account_id, bad); }),
              c.message);
  }
  // The refused calls must leave the earlier row as it was.
  EXPECT_EQ(account_values::account_equity_settings(db(), account()).starting_value, 25000);
  EXPECT_EQ(request_error_of([&] { account_values::account_equity_settings(db(), 9999); }), "Account not found");
}

TEST_F(AccountValuesJournal, UpsertKeepsStyleAndThrottle) {
  // The preset writes the style and the throttle fields of the account. The upsert's input is
  // empty, so it must leave them alone and not reset the style to custom.
  risk_limits::apply_style_preset(db(), account(), "position");
  const auto stored = account_values::upsert_account_equity_settings(db(), account(), {});
  EXPECT_EQ(stored.trading_style, "position");
  EXPECT_EQ(stored.r_window, 6);
  EXPECT_EQ(stored.cool_r, -3.0);
  EXPECT_EQ(stored.starting_value, 0);
}

// Reuses one input struct throughout, so each step inherits the fields it does not set again.
TEST_F(AccountValuesJournal, AdjustmentsCreateListDelete) {
  const int64_t other = add_account("Second");
  schemas::NewAdjustment in;
  in.account_id = account();
  in.adjustment_date = "2024-03-01";
  in.amount = 1000;
  in.notes = "wire";
  const auto first = account_values::create_account_value_adjustment(db(), in);
  // The type was not given and falls back to this text.
  EXPECT_EQ(first.adjustment_type, "Adjustment");
  EXPECT_EQ(first.account_display_name, "Main account");
  EXPECT_EQ(first.notes, "wire");

  // A blank date is taken as today's local date.
  in.adjustment_date = "";
  in.adjustment_type = "Withdrawal";
  in.amount = -200;  // the sign is the amount's, whatever the type
  const auto today = account_values::create_account_value_adjustment(db(), in);
  EXPECT_EQ(today.adjustment_date, local_clock::today());
  EXPECT_EQ(today.amount, -200);

  // Type and amount are still those of the withdrawal; only the account and the date change.
  in.account_id = other;
  in.adjustment_date = "2024-03-01";
  const auto second = account_values::create_account_value_adjustment(db(), in);
  EXPECT_EQ(second.account_display_name, "Second");

  auto ids = [](const std::vector<AccountValueAdjustment>& list) {
    std::vector<int64_t> out;
    for (const auto& a : list) out.push_back(a.adjustment_id);
    return out;
  };
  // Latest date first. The other two share 2024-03-01, and there the one created later comes
  // first.
  EXPECT_EQ(ids(account_values::list_account_value_adjustments(db())),
            (std::vector<int64_t>{today.adjustment_id, second.adjustment_id, first.adjustment_id}));
  EXPECT_EQ(ids(account_values::list_account_value_adjustments(db(), other)),
            (std::vector<int64_t>{second.adjustment_id}));

  // The account is valid at this point, so the missing amount is the sole reason for the refusal.
  // Below, the amount is back and only the account is wrong.
  in.amount.reset();
  EXPECT_EQ(request_error_of([&] { account_values::create_account_value_adjustment(db(), in); }),
            "Adjustment amount is required.");
  in.amount = 5;
  in.account_id = 9999;
  EXPECT_EQ(request_error_of([&] { account_values::create_account_value_adjustment(db(), in); }), "Account not found");

  const auto deleted = account_values::delete_account_value_adjustment(db(), first.adjustment_id);
  EXPECT_EQ(deleted.message, "Account adjustment deleted.");
  // Deleting an id that is already gone gives the same answer and no error, so a repeated request
  // does no harm.
  EXPECT_EQ(account_values::delete_account_value_adjustment(db(), first.adjustment_id).message,
            "Account adjustment deleted.");
  // Three were created and one was deleted; the two refused inputs added nothing.
  EXPECT_EQ(account_values::list_account_value_adjustments(db()).size(), 2u);
}

TEST_F(AccountValuesJournal, SummaryCoversActiveAccountsInDisplayOrder) {
  // By its name this account would sort after Main. It is expected first, so the order follows the
  // display name Alpha.
  const int64_t zed = add_account("Zed", "Alpha");
  const int64_t gone = add_account("Gone");
  conn().execute("UPDATE accounts SET is_active = 0 WHERE account_id = ?", gone);
  add_fill("2024-03-04T09:45:00", "Buy", 100, 50, "ABC", "TOS", zed);
  add_fill("2024-03-05T10:00:00", "Sell", 100, 52, "ABC", "TOS", zed);
  // Fills alone do not count. The rebuild pairs them into a trade with (52 - 50) * 100 = 200
  // realized.
  rebuild({"ABC"}, zed);

  const auto rows = account_values::account_risk_summary(db());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].account_id, zed);
  EXPECT_EQ(rows[0].realized_pl_since_start, 200);  // fees are never counted
  EXPECT_EQ(rows[1].account_id, account());
  EXPECT_EQ(rows[1].realized_pl_since_start, 0);
  // An inactive account gives an empty list even when asked for by id, not an error.
  EXPECT_TRUE(account_values::account_risk_summary(db(), gone).empty());

  // Given summaries are used as they are: other accounts' trades are ignored.
  const auto given = lw::trades::trade_summaries(db());
  const auto one = account_values::account_risk_summary(db(), account(), given);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].realized_pl_since_start, 0);
  // Passing in trades and rows must give the same result as letting the call load them itself,
  // which the last line does.
  const auto portfolio = account_values::portfolio_return(db(), std::nullopt, given, rows);
  EXPECT_EQ(portfolio.net_pl, 200);
  EXPECT_EQ(account_values::portfolio_return(db()).net_pl, 200);
}

}  // namespace
}  // namespace lw::testing
