/*
 * Checks the trade listing against a journal database: the tests write fills, stops, quotes and
 * mistakes as rows, let the rebuild turn fills into trades, then read the result back through
 * `trade_summaries` and its sibling calls. Figures that a summary derives, such as average entry,
 * R, open risk and profit at the stop, are compared with values worked out by hand. Shapes the
 * rebuild is not asked to produce are inserted straight into the trade and assignment tables.
 * Later tests compare the figures-only listing with the full one, pin the JSON field order, and
 * check that the number of SQL statements does not grow with the number of trades. Rows must be in
 * place before a summary is read, and fills need a rebuild before they show up as trades.
 */
#include "app/services/trades.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/json_writer.hpp"
#include "app/services/matching.hpp"
#include "support/journal.hpp"

namespace {

using lw::testing::expect_opt;

using lw::trades::TradeFilters;
using lw::trades::TradeSummary;

// A fresh journal with one account "Main" (display name "Main account"). Fills are written as rows
// and turned into trades by the rebuild; odd shapes are written directly.
class TradeSummariesTest : public lw::testing::JournalTest {
 protected:
  // Inserts a trade row directly, bypassing the rebuild, so it starts with no assignments and no
  // close time, even when the status passed is "Closed".
  int64_t add_trade(const std::string& ticker, const std::string& direction, const std::string& open_datetime,
                    const std::string& status = "Open") {
    conn().execute(
        "INSERT INTO trades (account_id, ticker, direction, open_datetime, status) VALUES (?, ?, ?, ?, ?)",
        account(), ticker, direction, open_datetime, status);
    // The row id belongs to the latest insert on this connection, so it has to be read before
    // anything else is inserted.
    return conn().last_insert_rowid();
  }

  // Links a fill to a trade by hand. The side, price and P/L stored here are the caller's and are
  // not checked against the fill, which lets a test build contradictory rows. An empty
  // `realized_pl` stands for a reduce whose P/L is still unknown. The position after the
  // assignment is written as 0 throughout, so tests using this helper must not rely on it.
  void assign(int64_t raw_execution_id, int64_t trade_id, double shares, const std::string& side, double price,
              std::optional<double> realized_pl, int64_t order) {
    conn().execute(
        "INSERT INTO execution_assignments (raw_execution_id, trade_id, assigned_shares, side, price, realized_pl, "
        "position_after_assignment, assignment_order) VALUES (?, ?, ?, ?, ?, ?, 0, ?)",
        raw_execution_id, trade_id, shares, side, price, realized_pl, order);
  }

  // Keeps the listing's order, so comparing the result checks both which trades were returned and
  // how they were sorted.
  static std::vector<int64_t> ids_of(const std::vector<TradeSummary>& list) {
    std::vector<int64_t> out;
    for (const auto& s : list) out.push_back(s.trade_id);
    return out;
  }

  // Reads the listing and expects exactly one trade in it. The check is a non-fatal EXPECT because
  // gtest's ASSERT macros need a function returning void; on an empty list a default summary is
  // returned, so the caller's checks fail instead of reading past the end.
  TradeSummary only(const TradeFilters& filters = {}) {
    auto list = lw::trades::trade_summaries(db(), filters);
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? TradeSummary{} : list.front();
  }
};

// Walks one open long through the whole set of figures. Entry cost is 100 * 50 + 50 * 53 = 7650
// over 150 shares, an average of 51. Selling 50 at 55 realizes 200 and leaves 100 shares open.
TEST_F(TradeSummariesTest, OpenLongWithPartialExitStopsAndQuote) {
  add_fill("2024-03-04T09:45:00", "Buy", 100, 50);
  add_fill("2024-03-04T10:15:00", "Buy", 50, 53, "ABC", "Manual");
  add_fill("2024-03-05T11:00:00", "Sell", 50, 55);
  rebuild();
  // `at` throws when the rebuild produced no trade, which gtest reports as a failure of this test;
  // `[0]` would be undefined behaviour.
  const int64_t id = trade_ids().at(0);
  add_stop(id, "initial", 49);
  add_stop(id, "current", 52);
  // An inactive row on the same role and leg. If it were counted, there would be two current legs
  // and the status, display and leg count below would change.
  add_stop(id, "current", 40, std::nullopt, 1, /*active=*/0);
  // The quote is stored under a lower-case ticker while the fills use "ABC", so the price is found
  // only if the lookup ignores case.
  add_quote("abc", 54, "2024-03-05T15:00:00");
  conn().execute("UPDATE trades SET setup_id = 1, notes = 'n', review_notes = 'looked fine' WHERE trade_id = ?", id);

  const TradeSummary s = only();
  EXPECT_EQ(s.trade_id, id);
  EXPECT_EQ(s.account_name, "Main");
  EXPECT_EQ(s.account_display_name, "Main account");
  EXPECT_EQ(s.direction, "Long");
  EXPECT_EQ(s.status, "Open");
  EXPECT_EQ(s.open_datetime, "2024-03-04T09:45:00");
  EXPECT_EQ(s.close_datetime, std::nullopt);
  EXPECT_EQ(s.setup, "Breakout");
  EXPECT_EQ(s.notes, "n");
  EXPECT_EQ(s.review_notes, "looked fine");
  EXPECT_EQ(s.review_status, "needs_review");
  EXPECT_DOUBLE_EQ(s.total_added_shares, 150);
  EXPECT_DOUBLE_EQ(s.total_reduced_shares, 50);
  EXPECT_DOUBLE_EQ(s.open_shares, 100);
  expect_opt(s.average_entry_price, 51.0, "average entry");
  expect_opt(s.average_exit_price, 55.0, "average exit");
  EXPECT_DOUBLE_EQ(s.realized_pl, 200);  // (55 - 51) * 50; fees are never part of it
  // The gain already taken lowers the price at which the rest breaks even: 51 - 200 / 100 open
  // shares = 49.
  expect_opt(s.breakeven_price, 49.0, "breakeven");
  expect_opt(s.breakeven_stop_price, 49.0, "breakeven stop");
  expect_opt(s.current_price, 54.0, "current price from a lower-case quote");
  EXPECT_EQ(s.current_price_updated_at, "2024-03-05T15:00:00");
  // 1R uses the initial stop, not the current one, and the shares ever added, not those still
  // open: (51 - 49) * 150 = 300.
  expect_opt(s.initial_risk_dollars, 300.0, "1R over all 150 added shares");
  expect_opt(s.r_multiple, 200.0 / 300, "R of the partial exit");
  // Measured from the quote down to the current stop on the open shares: (54 - 52) * 100 = 200.
  expect_opt(s.current_open_risk, 200.0, "open risk");
  EXPECT_EQ(s.stop_source, "Current Stop");
  EXPECT_EQ(s.stop_status, "Current Stop");
  EXPECT_EQ(s.active_stop_display, "52.00");
  expect_opt(s.active_stop_price, 52.0, "active stop");
  expect_opt(s.initial_stop_price, 49.0, "initial stop");
  // The stop was added without a share count, so the lone leg is taken to cover the 100 open
  // shares and there is no coverage mismatch.
  expect_opt(s.stop_shares_covered, 100.0, "covered");
  EXPECT_FALSE(s.stop_coverage_mismatch);
  // Realized plus unrealized at the quote: 200 + (54 - 51) * 100 = 500. The percentage below
  // divides this by the full entry cost of 7650, not by the cost of the shares still held.
  expect_opt(s.now_pl_dollars, 500.0, "now");
  expect_opt(s.now_pl_percent, 500.0 / 7650, "now percent");
  expect_opt(s.now_r_multiple, 500.0 / 300, "now R");
  // The same sum with the stop in place of the quote: 200 + (52 - 51) * 100 = 300, which is
  // exactly 1R. Giveback is the distance between the two results, 500 - 300 = 200.
  expect_opt(s.stop_pl_dollars, 300.0, "at stop");
  expect_opt(s.stop_r_multiple, 1.0, "stop R");
  expect_opt(s.giveback_to_stop_dollars, 200.0, "giveback");
  expect_opt(s.current_risk_to_stop_dollars, 200.0, "risk to stop");
  EXPECT_FALSE(s.past_stop);
  EXPECT_EQ(s.assignment_count, 3);
  // Two of the three fills come from the broker source and one is manual; a single broker fill is
  // enough to set the flag.
  EXPECT_TRUE(s.has_broker_fill);
  // Fatal on purpose: the lines after it index into the list, which must not happen if it is
  // empty.
  ASSERT_EQ(s.active_stop_legs.size(), 1u);
  EXPECT_DOUBLE_EQ(s.active_stop_legs[0].stop_price, 52);
  EXPECT_EQ(s.active_stop_legs[0].shares_covered, 100.0);
  EXPECT_EQ(s.active_stop_legs[0].leg_number, 1);
  ASSERT_EQ(s.scale_out_assignments.size(), 1u);
  const auto& exit = s.scale_out_assignments[0];
  EXPECT_DOUBLE_EQ(exit.shares, 50);
  EXPECT_DOUBLE_EQ(exit.price, 55);
  EXPECT_EQ(exit.execution_datetime, "2024-03-05T11:00:00");
  EXPECT_EQ(exit.realized_pl, 200.0);
  EXPECT_EQ(exit.source, "TOS");
  EXPECT_TRUE(exit.raw_execution_id.has_value());
  EXPECT_TRUE(exit.assignment_id.has_value());
}

// For a short the signs flip: risk is (21 - 20) * 100 = 100 and the gain is (20 - 18) * 100 = 200,
// hence an R of 2. Once the trade is flat, the quote no longer moves any figure.
TEST_F(TradeSummariesTest, ClosedShortGivesItsRAndNoOpenFigures) {
  add_fill("2024-03-04T09:45:00", "Sell Short", 100, 20);
  add_fill("2024-03-04T10:45:00", "Buy to Cover", 100, 18);
  rebuild();
  const int64_t id = trade_ids().at(0);
  add_stop(id, "initial", 21);
  add_quote("ABC", 25, "2024-03-05T15:00:00");

  const TradeSummary s = only();
  EXPECT_EQ(s.status, "Closed");
  EXPECT_DOUBLE_EQ(s.open_shares, 0);
  EXPECT_DOUBLE_EQ(s.realized_pl, 200);
  expect_opt(s.initial_risk_dollars, 100.0, "1R");
  expect_opt(s.r_multiple, 2.0, "R");
  expect_opt(s.breakeven_price, std::nullopt, "breakeven");
  // A flat trade has a known open risk of zero, whereas breakeven, giveback and risk to stop have
  // no meaning without open shares and stay empty.
  expect_opt(s.current_open_risk, 0.0, "open risk");
  expect_opt(s.now_pl_dollars, 200.0, "now");
  // With no shares left, the profit now and the profit at the stop both collapse to the realized
  // 200.
  expect_opt(s.stop_pl_dollars, 200.0, "at stop");
  expect_opt(s.giveback_to_stop_dollars, std::nullopt, "giveback");
  expect_opt(s.current_risk_to_stop_dollars, std::nullopt, "risk to stop");
  EXPECT_FALSE(s.past_stop);  // the quote is above the stop, but the trade is flat
  EXPECT_EQ(s.stop_source, "Initial Stop");
  expect_opt(s.stop_shares_covered, 0.0, "a lone leg covers the open shares");
}

// A trade row with nothing behind it must still be listed. Sums come out as zero, while averages
// and ratios that would divide by zero shares, zero cost or an unknown risk come out empty.
TEST_F(TradeSummariesTest, TradeWithoutAssignments) {
  add_trade("ABC", "Long", "2024-03-04T09:45:00");
  const TradeSummary s = only();
  EXPECT_DOUBLE_EQ(s.total_added_shares, 0);
  EXPECT_DOUBLE_EQ(s.total_reduced_shares, 0);
  EXPECT_DOUBLE_EQ(s.open_shares, 0);
  expect_opt(s.average_entry_price, std::nullopt, "average entry");
  expect_opt(s.average_exit_price, std::nullopt, "average exit");
  EXPECT_DOUBLE_EQ(s.realized_pl, 0);
  expect_opt(s.initial_risk_dollars, std::nullopt, "1R");
  expect_opt(s.r_multiple, std::nullopt, "R");
  EXPECT_EQ(s.assignment_count, 0);
  EXPECT_FALSE(s.has_broker_fill);
  EXPECT_TRUE(s.scale_out_assignments.empty());
  // The profit now is a plain sum and is therefore 0, but its percentage would need an entry cost
  // to divide by, so the next line expects no value.
  expect_opt(s.now_pl_dollars, 0.0, "now");
  expect_opt(s.now_pl_percent, std::nullopt, "now percent");
  EXPECT_EQ(s.stop_source, "No Stop");
  EXPECT_EQ(s.active_stop_display, std::nullopt);
  expect_opt(s.stop_shares_covered, std::nullopt, "covered");
}

TEST_F(TradeSummariesTest, OddAssignmentShapes) {
  // Over-reduced, a reduce still waiting for its P/L (a trade in "Review"), a side that belongs to
  // neither role of the trade, and only manual fills.
  const int64_t trade = add_trade("ABC", "Long", "2024-03-04T09:45:00", "Review");
  const int64_t buy = add_fill("2024-03-04T09:45:00", "Buy", 100, 10, "ABC", "Manual");
  const int64_t sell1 = add_fill("2024-03-04T10:00:00", "Sell", 80, 12, "ABC", "Manual");
  const int64_t sell2 = add_fill("2024-03-04T11:00:00", "Sell", 40, 13, "ABC", "Manual");
  const int64_t odd = add_fill("2024-03-04T12:00:00", "Sell Short", 10, 14, "ABC", "Manual");
  assign(buy, trade, 100, "Buy", 10, 0.0, 1);
  assign(sell1, trade, 80, "Sell", 12, 160.0, 2);
  // No P/L is given, so this reduce counts towards shares and the exit average but adds nothing to
  // the realized total.
  assign(sell2, trade, 40, "Sell", 13, std::nullopt, 3);
  // On a long, "Sell Short" neither adds nor reduces. Its 99 must stay out of the realized P/L and
  // its 10 shares out of both totals, although the row still counts as an assignment.
  assign(odd, trade, 10, "Sell Short", 14, 99.0, 4);

  const TradeSummary s = only();
  EXPECT_DOUBLE_EQ(s.total_added_shares, 100);
  EXPECT_DOUBLE_EQ(s.total_reduced_shares, 120);
  // 100 added less 120 reduced would be -20; the summary floors it at 0.
  EXPECT_DOUBLE_EQ(s.open_shares, 0);  // never negative
  expect_opt(s.average_exit_price, (80.0 * 12 + 40.0 * 13) / 120, "exit average counts the null-P/L reduce");
  // Only the first sell contributes: (12 - 10) * 80 = 160. Neither the unknown P/L nor the 99 of
  // the odd side is in it.
  EXPECT_DOUBLE_EQ(s.realized_pl, 160);
  EXPECT_EQ(s.assignment_count, 4);
  EXPECT_FALSE(s.has_broker_fill);
  // Just the two sells are scale-outs. They are listed in assignment order, and the one without
  // P/L is kept with an empty value.
  ASSERT_EQ(s.scale_out_assignments.size(), 2u);
  EXPECT_EQ(s.scale_out_assignments[0].raw_execution_id, sell1);
  EXPECT_EQ(s.scale_out_assignments[1].raw_execution_id, sell2);
  EXPECT_EQ(s.scale_out_assignments[1].realized_pl, std::nullopt);
}

TEST_F(TradeSummariesTest, FractionalRemainderOfAClosedTradeIsFlat) {
  // 0.1 + 0.2 - 0.3 leaves 5.6e-17 shares in floating point; the rebuild closes the trade.
  add_fill("2024-03-04T09:45:00", "Buy", 0.1, 50);
  add_fill("2024-03-04T09:46:00", "Buy", 0.2, 50);
  add_fill("2024-03-04T10:00:00", "Sell", 0.3, 52);
  rebuild();
  add_stop(trade_ids().at(0), "current", 51);
  // The quote is far below the stop at 51. If the leftover fraction of a share counted as a
  // position, the trade would show as past its stop and carry open risk.
  add_quote("ABC", 40, "2024-03-05T15:00:00");

  const TradeSummary s = only();
  EXPECT_EQ(s.status, "Closed");
  // An exact comparison, deliberately: a remainder of 5.6e-17 would pass a check with a tolerance
  // but still act as an open position in the figures that follow.
  EXPECT_EQ(s.open_shares, 0.0);
  expect_opt(s.breakeven_price, std::nullopt, "breakeven");
  expect_opt(s.current_open_risk, 0.0, "open risk");
  EXPECT_FALSE(s.past_stop);
}

// Covers several stop rows per role. Legs sort by leg number, and rows sharing a number sort
// newest first, which decides the price shown as the stop.
TEST_F(TradeSummariesTest, SplitStopAndNewestLegAmongEquals) {
  add_fill("2024-03-04T09:45:00", "Buy", 100, 50);
  rebuild();
  const int64_t id = trade_ids().at(0);
  add_stop(id, "initial", 46, 100.0, 1);
  add_stop(id, "initial", 47, 100.0, 1);  // newer row of the same leg number comes first
  // Leg 2 is inserted before leg 1, so the expected order below can come only from the leg numbers
  // and not from the order of insertion.
  add_stop(id, "current", 48, 50.0, 2);
  add_stop(id, "current", 48.5, 30.0, 1);
  // 47.5 lies under both current legs, 48.5 and 48, so the long is past its stop.
  add_quote("ABC", 47.5, "2024-03-05T15:00:00");

  const TradeSummary s = only();
  expect_opt(s.initial_stop_price, 47.0, "first initial leg, newest among equals");
  EXPECT_EQ(s.stop_status, "Split Current Stop");
  EXPECT_EQ(s.active_stop_display, "30 @ 48.50 / 50 @ 48.00");
  expect_opt(s.active_stop_price, 48.5, "lowest leg number");
  // The legs cover 30 + 50 = 80 shares while 100 are open, and that gap is what the flag reports.
  EXPECT_TRUE(s.stop_coverage_mismatch);
  EXPECT_TRUE(s.past_stop);
  ASSERT_EQ(s.active_stop_legs.size(), 2u);
  EXPECT_EQ(s.active_stop_legs[1].leg_number, 2);
  EXPECT_EQ(s.active_stop_legs[1].shares_covered, 50.0);
  // Two initial legs of leg number 1 are split legs: 3 * 100 + 4 * 100.
  expect_opt(s.initial_risk_dollars, 700.0, "1R");
  // Through both legs: 2.5 below the entry for 80 covered shares.
  expect_opt(s.current_open_risk, 200.0, "open risk");
}

// A trade holds one primary mistake in its own column and an ordered set in a separate table. The
// summary and the two direct readers must agree on the set and on its order.
TEST_F(TradeSummariesTest, MistakeSetAndPrimaryMistake) {
  add_fill("2024-03-04T09:45:00", "Buy", 100, 50);
  rebuild();
  const int64_t id = trade_ids().at(0);
  const int64_t chased = mistake_id("Chased");
  const int64_t oversized = mistake_id("Oversized");
  const int64_t other = mistake_id("Other");
  conn().execute("UPDATE trades SET mistake_id = ? WHERE trade_id = ?", oversized, id);
  conn().execute("INSERT INTO trade_mistakes (trade_id, mistake_id, sort_order) VALUES (?, ?, 0)", id, oversized);
  // Both of the following rows get sort order 1, and "Other" goes in first, so the tie has to be
  // broken by something other than the list order, namely the mistake id.
  conn().execute("INSERT INTO trade_mistakes (trade_id, mistake_id, sort_order) VALUES (?, ?, 1)", id, other);
  conn().execute("INSERT INTO trade_mistakes (trade_id, mistake_id, sort_order) VALUES (?, ?, 1)", id, chased);

  const TradeSummary s = only();
  EXPECT_EQ(s.mistake, "Oversized");
  // Sort order first, then id. `min` and `max` spare the test from assuming which of the two
  // mistakes has the lower id.
  const std::vector<int64_t> expected_ids = {oversized, std::min(chased, other), std::max(chased, other)};
  EXPECT_EQ(s.mistake_ids, expected_ids);
  ASSERT_EQ(s.mistake_names.size(), 3u);
  EXPECT_EQ(s.mistake_names[0], "Oversized");
  EXPECT_EQ(lw::trades::get_trade_mistake_ids(db(), id), expected_ids);
  EXPECT_EQ(lw::trades::get_trade_mistake_rows(db(), id).size(), 3u);
}

// Checks each filter alone and combined, along with the newest-first order. The data holds two ABC
// trades and one XYZ trade in the main account, plus one ABC trade in a second account.
TEST_F(TradeSummariesTest, FiltersAndOrder) {
  add_fill("2024-03-04T09:45:00", "Buy", 100, 50);
  add_fill("2024-03-04T10:00:00", "Sell", 100, 51);
  add_fill("2024-03-05T09:45:00", "Buy", 10, 50);
  // Opens on the same day as the first ABC trade but fifteen minutes earlier, so it lands last in
  // the newest-first listing although its fill was inserted later.
  add_fill("2024-03-04T09:30:00", "Buy", 10, 5, "XYZ");
  rebuild({"ABC", "XYZ"});
  conn().execute("INSERT INTO accounts (name) VALUES ('Other')");
  const int64_t other = conn().last_insert_rowid();
  add_fill("2024-03-06T09:30:00", "Buy", 10, 5, "ABC", "TOS", other);
  // The first rebuild did not cover this account; its fill becomes a trade only through a rebuild
  // of its own.
  rebuild({"ABC"}, other);

  const auto abc = trade_ids("ABC");  // by open time: first ABC trade, second, the other account's
  const auto xyz = trade_ids("XYZ");
  ASSERT_EQ(abc.size(), 3u);
  ASSERT_EQ(xyz.size(), 1u);

  struct Case {
    const char* name;
    TradeFilters filters;
    std::vector<int64_t> expected;
  };
  const auto filters = [](std::optional<int64_t> account_id, std::optional<std::string> ticker,
                          std::optional<int64_t> trade_id) {
    TradeFilters f;
    f.account_id = account_id;
    f.ticker = std::move(ticker);
    f.trade_id = trade_id;
    return f;
  };
  // The expected ids are given in listing order, so a wrong sort fails as well as a wrong
  // selection. An empty ticker acts as if none were given, but " ABC" is compared as it stands and
  // matches nothing, and combined filters must hold at once.
  const Case cases[] = {
      {"no filter, newest first", filters(std::nullopt, std::nullopt, std::nullopt), {abc[2], abc[1], abc[0], xyz[0]}},
      {"account", filters(account(), std::nullopt, std::nullopt), {abc[1], abc[0], xyz[0]}},
      {"ticker in lower case", filters(std::nullopt, "abc", std::nullopt), {abc[2], abc[1], abc[0]}},
      {"ticker with a blank is not trimmed", filters(std::nullopt, " ABC", std::nullopt), {}},
      {"empty ticker is no filter", filters(account(), "", std::nullopt), {abc[1], abc[0], xyz[0]}},
      {"account and ticker", filters(other, "ABC", std::nullopt), {abc[2]}},
      {"trade id", filters(std::nullopt, std::nullopt, xyz[0]), {xyz[0]}},
      {"trade id of another ticker", filters(std::nullopt, "ABC", xyz[0]), {}},
      {"unknown trade", filters(std::nullopt, std::nullopt, 999999), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(lw::trades::trade_summaries(db(), c.filters)), c.expected);
  }
  EXPECT_EQ(lw::trades::get_trade_summary(db(), 999999), std::nullopt);
  // Fatal, because the next line dereferences the optional.
  ASSERT_TRUE(lw::trades::get_trade_summary(db(), abc[0]).has_value());
  EXPECT_EQ(lw::trades::get_trade_summary(db(), abc[0])->status, "Closed");
}

// The figures-only listing (what the performance reports read) must give every trade exactly the
// figures of its full summary, bit for bit, in both listing orders and under filters: scale-ins at
// uneven prices, partial and full exits, a short, fractional shares, a reduce without its P/L, a
// trade without assignments, split and inactive stops, a mistake set.
TEST_F(TradeSummariesTest, FiguresOnlyListingGivesTheFullSummarysFigures) {
  add_fill("2024-03-04T09:45:00", "Buy", 100, 50.13);
  add_fill("2024-03-04T10:15:00", "Buy", 37, 50.71, "ABC", "Manual");
  add_fill("2024-03-04T11:00:00", "Sell", 60, 51.07);
  add_fill("2024-03-05T11:00:00", "Sell", 77, 49.93);
  // Fractional sizes at different prices make the sums depend on the order of addition, so a
  // figures-only path that added in another order could differ in the last bits.
  add_fill("2024-03-06T09:45:00", "Buy", 0.1, 10.1);
  add_fill("2024-03-06T09:46:00", "Buy", 0.2, 10.3);
  add_fill("2024-03-06T10:00:00", "Sell", 0.3, 10.7);
  add_fill("2024-03-07T09:45:00", "Buy", 300, 12.37);
  add_fill("2024-03-07T10:45:00", "Sell", 100, 12.91);
  rebuild();
  add_fill("2024-03-04T09:50:00", "Sell Short", 200, 20.17, "XYZ");
  add_fill("2024-03-04T10:50:00", "Buy to Cover", 130, 19.33, "XYZ");
  add_fill("2024-03-04T11:50:00", "Buy to Cover", 70, 20.41, "XYZ");
  rebuild({"XYZ"});
  const std::vector<int64_t> abc = trade_ids("ABC");
  ASSERT_EQ(abc.size(), 3u);
  add_stop(abc[0], "initial", 49.37);
  // Two active legs covering the 300 added shares between them. By the split-leg rule, risk at the
  // 12.37 entry is 0.47 * 200 + 0.87 * 100 = 181. The inactive third leg must not enter it in
  // either listing.
  add_stop(abc[2], "initial", 11.9, 200, 1);
  add_stop(abc[2], "initial", 11.5, 100, 2);
  add_stop(abc[2], "initial", 9.0, std::nullopt, 3, /*active=*/false);
  add_stop(trade_ids("XYZ").at(0), "initial", 21.03);
  conn().execute("UPDATE trades SET setup_id = 1, notes = 'n', review_notes = 'r' WHERE trade_id = ?", abc[0]);
  conn().execute("UPDATE trades SET mistake_id = ? WHERE trade_id = ?", mistake_id("Chased"), abc[0]);
  conn().execute("INSERT INTO trade_mistakes (trade_id, mistake_id, sort_order) VALUES (?, ?, 0)", abc[0],
                 mistake_id("Chased"));
  conn().execute("INSERT INTO trade_mistakes (trade_id, mistake_id, sort_order) VALUES (?, ?, 1)", abc[0],
                 mistake_id("Oversized"));
  // A reduce still waiting for its P/L, and a trade without assignments.
  conn().execute("UPDATE execution_assignments SET realized_pl = NULL WHERE trade_id = ? AND price = 12.91", abc[2]);
  // Marked closed but without a close time. Together with the still open ABC trade, it makes the
  // by-close listings place rows that have no close time the same way.
  add_trade("QQQ", "Long", "2024-03-08T09:45:00", "Closed");

  TradeFilters by_close;
  by_close.by_close = true;
  TradeFilters closed_of_abc;
  closed_of_abc.ticker = "abc";
  closed_of_abc.closed_only = true;
  closed_of_abc.by_close = true;
  // Each base filter is run twice, differing only in `figures_only`, so a mismatch can be put down
  // to that flag.
  for (const TradeFilters& base : {TradeFilters{}, by_close, closed_of_abc}) {
    TradeFilters light = base;
    light.figures_only = true;
    const auto full = lw::trades::trade_summaries(db(), base);
    const auto figures = lw::trades::trade_summaries(db(), light);
    // The loop below pairs the two lists by index, so equal ids in equal order are a precondition
    // and the check is fatal.
    ASSERT_EQ(ids_of(figures), ids_of(full));
    // Without this, a filter that matched nothing would let the loop pass without comparing a
    // single trade.
    ASSERT_FALSE(full.empty());
    for (size_t i = 0; i < full.size(); ++i) {
      const TradeSummary& f = full[i];
      const TradeSummary& g = figures[i];
      SCOPED_TRACE(f.ticker + " " + f.open_datetime);
      EXPECT_EQ(g.account_id, f.account_id);
      EXPECT_EQ(g.account_display_name, f.account_display_name);
      EXPECT_EQ(g.ticker, f.ticker);
      EXPECT_EQ(g.direction, f.direction);
      EXPECT_EQ(g.status, f.status);
      EXPECT_EQ(g.open_datetime, f.open_datetime);
      EXPECT_EQ(g.close_datetime, f.close_datetime);
      EXPECT_EQ(g.setup, f.setup);
      EXPECT_EQ(g.mistake, f.mistake);
      EXPECT_EQ(g.mistake_ids, f.mistake_ids);
      EXPECT_EQ(g.mistake_names, f.mistake_names);
      EXPECT_EQ(g.review_status, f.review_status);
      // Exact equality: the same additions in the same order.
      EXPECT_EQ(g.total_added_shares, f.total_added_shares);
      EXPECT_EQ(g.total_reduced_shares, f.total_reduced_shares);
      EXPECT_EQ(g.open_shares, f.open_shares);
      EXPECT_EQ(g.average_entry_price, f.average_entry_price);
      EXPECT_EQ(g.average_exit_price, f.average_exit_price);
      EXPECT_EQ(g.realized_pl, f.realized_pl);
      EXPECT_EQ(g.initial_risk_dollars, f.initial_risk_dollars);
      EXPECT_EQ(g.r_multiple, f.r_multiple);
      EXPECT_EQ(g.assignment_count, f.assignment_count);
      // What it leaves out.
      EXPECT_EQ(g.notes, std::nullopt);
      EXPECT_TRUE(g.scale_out_assignments.empty());
      EXPECT_FALSE(g.current_open_risk);
    }
  }
}

// The two counts are tied to a trade through its assignments: matched counts come from broker
// fills with a linked manual fill, potential ones from open flags on its manual fills that name a
// candidate.
TEST_F(TradeSummariesTest, MatchCountsArePerTradeWhateverTheFilter) {
  // Broker fill B is split over two trades; manual fill M1 is matched to it. Manual fill M2 is
  // flagged with a mis-dated candidate, M3 with a flag without candidate.
  const int64_t t1 = add_trade("ABC", "Long", "2024-03-04T09:45:00");
  const int64_t t2 = add_trade("ABC", "Long", "2024-03-05T09:45:00");
  const int64_t t3 = add_trade("XYZ", "Long", "2024-03-05T09:45:00");
  const int64_t b = add_fill("2024-03-04T09:45:00", "Buy", 100, 10);
  const int64_t m1 = add_fill("2024-03-04T09:40:00", "Buy", 100, 10, "ABC", "Manual");
  const int64_t m2 = add_fill("2024-03-05T09:45:00", "Buy", 10, 10, "ABC", "Manual");
  const int64_t m3 = add_fill("2024-03-05T09:45:00", "Buy", 10, 10, "XYZ", "Manual");
  // The broker fill's 100 shares are split 60 and 40, so its one match has to show up on both
  // trades.
  assign(b, t1, 60, "Buy", 10, 0.0, 1);
  assign(b, t2, 40, "Buy", 10, 0.0, 2);
  assign(m2, t2, 10, "Buy", 10, 0.0, 3);
  assign(m3, t3, 10, "Buy", 10, 0.0, 1);
  conn().execute(
      "INSERT INTO execution_matches (account_id, manual_raw_execution_id, broker_raw_execution_id) VALUES (?, ?, ?)",
      account(), m1, b);
  // Writes a review item for a manual fill. Payload and status vary because both decide whether
  // the item counts.
  const auto flag = [&](int64_t manual, const std::optional<std::string>& payload, const std::string& status) {
    conn().execute(
        "INSERT INTO import_review_items (account_id, review_type, status, existing_raw_execution_id, "
        "candidate_payload) VALUES (?, 'manual_possible_duplicate', ?, ?, ?)",
        account(), status, manual, payload);
  };
  // Of the four items only this one counts: the second has the same payload but is resolved, the
  // third has no payload, and the fourth has a payload without a candidate. That gives the second
  // trade 1 and the third trade 0.
  flag(m2, R"({"misdated_candidate": {"raw_execution_id": 1}})", "open");
  flag(m2, R"({"misdated_candidate": {"raw_execution_id": 1}})", "resolved");
  flag(m3, std::nullopt, "open");
  flag(m3, R"({"superseded_manual": {}})", "open");

  struct Expected {
    int64_t trade_id;
    int64_t matched;
    int64_t potential;
  };
  const Expected expected[] = {{t1, 1, 0}, {t2, 1, 1}, {t3, 0, 0}};
  const auto all = lw::trades::trade_summaries(db());
  ASSERT_EQ(all.size(), 3u);
  for (const auto& e : expected) {
    SCOPED_TRACE(e.trade_id);
    const auto it = std::find_if(all.begin(), all.end(), [&](const auto& s) { return s.trade_id == e.trade_id; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->matched_execution_count, e.matched);
    EXPECT_EQ(it->potential_match_count, e.potential);
    // Reading one trade by id must give the same counts as the full listing, so the filter may not
    // narrow what is counted.
    TradeFilters by_id;
    by_id.trade_id = e.trade_id;
    const TradeSummary one = only(by_id);
    EXPECT_EQ(one.matched_execution_count, e.matched);
    EXPECT_EQ(one.potential_match_count, e.potential);
  }
}

// Pins the JSON layout for its consumers: adding, dropping or moving a field in the summary's
// output fails here and needs a matching change to the list.
TEST_F(TradeSummariesTest, JsonFormHasExactlyTheSummaryFieldsInOrder) {
  add_fill("2024-03-04T09:45:00", "Buy", 100, 50);
  add_fill("2024-03-04T10:00:00", "Sell", 100, 51);
  rebuild();
  // Sets review fields to recognizable values so that a leak of either the keys or the contents
  // would be caught by the text search at the end.
  conn().execute("UPDATE trades SET review_status = 'reviewed', lesson_learned = 'x'");
  const TradeSummary s = only();
  EXPECT_FALSE(s.past_stop);

  const std::string json = lw::to_json_text(s);
  // `ordered_json` keeps the keys as they appear in the text; the default `json` type sorts them
  // and would hide a change of order.
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(json);
  std::vector<std::string> keys;
  for (const auto& [k, v] : parsed.items()) keys.push_back(k);
  const std::vector<std::string> expected = {
      "trade_id", "account_id", "account_name", "account_display_name", "ticker", "direction", "open_datetime",
      "close_datetime", "status", "setup_id", "setup", "mistake", "mistake_ids", "mistake_names", "notes",
      "total_added_shares", "total_reduced_shares", "open_shares", "average_entry_price", "average_exit_price",
      "breakeven_price", "breakeven_stop_price", "current_price", "current_price_updated_at", "realized_pl",
      "initial_risk_dollars", "r_multiple", "current_open_risk", "stop_source", "stop_status", "active_stop_display",
      "active_stop_price", "stop_shares_covered", "stop_coverage_mismatch", "now_pl_dollars", "now_pl_percent",
      "now_r_multiple", "giveback_to_stop_dollars", "stop_pl_dollars", "stop_r_multiple",
      "current_risk_to_stop_dollars", "assignment_count", "potential_match_count", "matched_execution_count",
      "has_broker_fill", "past_stop", "initial_stop_price", "active_stop_legs", "scale_out_assignments"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(parsed["past_stop"], false);
  EXPECT_TRUE(parsed["close_datetime"].is_string());
  const auto& exit = parsed["scale_out_assignments"].at(0);
  std::vector<std::string> exit_keys;
  for (const auto& [k, v] : exit.items()) exit_keys.push_back(k);
  // The extra parentheses keep the preprocessor from splitting the macro argument at the commas
  // inside the braces.
  EXPECT_EQ(exit_keys, (std::vector<std::string>{"raw_execution_id", "assignment_id", "shares", "price",
                                                 "execution_datetime", "realized_pl", "source"}));
  // Searches the whole text, values included, so the data of this test must not contain the word
  // "review" anywhere that is serialized.
  EXPECT_EQ(json.find("review"), std::string::npos);
  EXPECT_EQ(json.find("lesson_learned"), std::string::npos);
}

// Calls the enrichment of a single row directly. Assignments, stops and mistakes that are not
// handed in are read from the database, and the result is compared with the listing's summary of
// the same trade.
TEST_F(TradeSummariesTest, LoneEnrichmentReadsWhatItIsNotGiven) {
  add_fill("2024-03-04T09:45:00", "Buy", 100, 50);
  add_fill("2024-03-04T10:00:00", "Sell", 40, 53);
  rebuild();
  const int64_t id = trade_ids().at(0);
  add_stop(id, "initial", 48);
  conn().execute("INSERT INTO trade_mistakes (trade_id, mistake_id) VALUES (?, ?)", id, mistake_id("Chased"));
  add_quote("ABC", 52, "2024-03-05T15:00:00");

  const TradeSummary listed = only();
  lw::trades::TradeRow row;
  row.trade_id = id;
  row.account_id = account();
  row.account_name = "Main";
  row.ticker = "ABC";
  row.direction = "Long";
  row.open_datetime = listed.open_datetime;
  row.status = "Open";
  const TradeSummary alone = lw::trades::enrich_trade_summary(db(), row);
  EXPECT_EQ(alone.account_display_name, "Main");  // the name stands in for a missing display name
  EXPECT_EQ(alone.mistake_names, listed.mistake_names);
  EXPECT_DOUBLE_EQ(alone.realized_pl, listed.realized_pl);
  EXPECT_EQ(alone.initial_risk_dollars, listed.initial_risk_dollars);
  // The stop figure needs no quote, so it agrees even though the lone call has no price: 40 * (53
  // - 50) = 120 realized, less (50 - 48) * 60 = 120 on the rest, gives 0.
  EXPECT_EQ(alone.stop_pl_dollars, listed.stop_pl_dollars);
  EXPECT_EQ(alone.current_price, std::nullopt);  // no quote map given: no current price
  expect_opt(listed.current_price, 52.0, "listed price");

  // Given empty lists mean "none": nothing is read.
  const std::vector<lw::trades::Assignment> no_assignments;
  const std::vector<lw::risk_metrics::StopLeg> no_stops;
  const std::vector<lw::trades::TradeMistake> no_mistakes;
  lw::trades::EnrichInputs inputs;
  // The inputs hold pointers, so a null one means "not given, read it" and one to an empty list
  // means "there are none". The lists must outlive the call.
  inputs.assignments = &no_assignments;
  inputs.active_stops = &no_stops;
  inputs.mistakes = &no_mistakes;
  const TradeSummary empty = lw::trades::enrich_trade_summary(db(), row, inputs);
  EXPECT_EQ(empty.assignment_count, 0);
  EXPECT_EQ(empty.stop_source, "No Stop");
  EXPECT_TRUE(empty.mistake_ids.empty());
}

// ---------------------------------------------------------------------------------------------
// Execution list

TEST_F(TradeSummariesTest, AssignmentsCarryMatchedManualsAndLiveProposals) {
  // M1 is covered by broker fill B (active link); M2 is flagged and a broker fill C a day later
  // matches its shares; M3 is flagged without any candidate; M4's link was rejected.
  const int64_t m1 = add_fill("2024-03-04T09:40:00", "Buy", 100, 10, "ABC", "Manual");
  const int64_t b = add_fill("2024-03-04T09:45:00", "Buy", 100, 10.02);
  const int64_t m4 = add_fill("2024-03-04T09:50:00", "Buy", 5, 10, "ABC", "Manual");
  conn().execute(
      "INSERT INTO execution_matches (account_id, manual_raw_execution_id, broker_raw_execution_id, matched_by) "
      "VALUES (?, ?, ?, 'user')",
      account(), m1, b);
  // Rejected links have no effect: this manual fill remains in the trade as a row of its own and
  // is not shown under the broker fill.
  conn().execute(
      "INSERT INTO execution_matches (account_id, manual_raw_execution_id, broker_raw_execution_id, status) "
      "VALUES (?, ?, ?, 'rejected')",
      account(), m4, b);
  const int64_t m2 = add_fill("2024-03-04T10:00:00", "Buy", 30, 3.0, "ABC", "Manual");
  const int64_t m3 = add_fill("2024-03-04T10:05:00", "Buy", 7, 3.0, "ABC", "Manual");
  const int64_t sell = add_fill("2024-03-04T11:00:00", "Sell", 50, 12);
  // A day later: it opens a trade of its own.
  const int64_t c = add_fill("2024-03-05T10:00:00", "Buy", 30, 3.01);
  rebuild();
  // Both flags are stored with a NULL payload, so the proposal expected below cannot come from the
  // stored item. The broker fill of 30 shares fits the first manual fill; none has the second
  // one's 7 shares.
  for (int64_t manual : {m2, m3}) {
    conn().execute(
        "INSERT INTO import_review_items (account_id, review_type, status, ticker, trade_day, side, shares, "
        "existing_raw_execution_id, candidate_payload) "
        "VALUES (?, 'manual_possible_duplicate', 'open', 'ABC', '2024-03-04', 'Buy', ?, ?, NULL)",
        account(), manual == m2 ? 30.0 : 7.0, manual);
  }

  const int64_t id = trade_ids().at(0);
  const auto rows = lw::trades::get_trade_assignments(db(), id);
  std::vector<int64_t> order;
  // Five rows for six fills up to the sell: the matched manual fill is represented by its broker
  // fill, and listing both would count the same 100 shares twice.
  for (const auto& a : rows) order.push_back(a.raw_execution_id);
  // By execution time (M1 is out of the walk).
  EXPECT_EQ(order, (std::vector<int64_t>{b, m4, m2, m3, sell}));
  ASSERT_EQ(rows.size(), 5u);

  const auto& broker = rows[0];
  EXPECT_EQ(broker.trade_id, id);
  EXPECT_EQ(broker.trade_day, "2024-03-04");
  EXPECT_EQ(broker.ticker, "ABC");
  EXPECT_EQ(broker.side, "Buy");
  EXPECT_EQ(broker.raw_side, "Buy");
  EXPECT_DOUBLE_EQ(broker.raw_shares, 100);
  EXPECT_EQ(broker.raw_fees, 1.5);
  EXPECT_EQ(broker.raw_source, "TOS");
  ASSERT_EQ(broker.matched_manuals.size(), 1u);
  const auto& manual = broker.matched_manuals[0];
  EXPECT_EQ(manual.raw_execution_id, m1);
  EXPECT_EQ(manual.execution_datetime, "2024-03-04T09:40:00");
  EXPECT_EQ(manual.side, "Buy");
  EXPECT_DOUBLE_EQ(manual.shares, 100);
  EXPECT_DOUBLE_EQ(manual.price, 10);
  EXPECT_EQ(manual.matched_by, "user");
  EXPECT_EQ(broker.potential_match, std::nullopt);

  EXPECT_TRUE(rows[1].matched_manuals.empty());  // the rejected link shows nowhere
  // Fatal, because the optional is dereferenced on the next line.
  ASSERT_TRUE(rows[2].potential_match.has_value());
  const auto& proposal = *rows[2].potential_match;
  EXPECT_EQ(proposal.candidate.raw_execution_id, c);
  EXPECT_EQ(proposal.candidate.trade_day, "2024-03-05");
  EXPECT_EQ(proposal.candidate.execution_datetime, "2024-03-05T10:00:00");
  EXPECT_DOUBLE_EQ(proposal.candidate.shares, 30);
  EXPECT_DOUBLE_EQ(proposal.candidate.price, 3.01);
  EXPECT_EQ(proposal.candidate.source, "TOS");
  // 3.01 against 3.00 is a difference of 0.333 percent, reported as 0.33. The unit is percent, not
  // a fraction.
  expect_opt(proposal.price_delta_pct, 0.33, "price delta rounded to 2 decimals");
  EXPECT_EQ(rows[3].potential_match, std::nullopt);  // flagged, but no candidate

  // The JSON form keeps its fields, without the execution side.
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(lw::to_json_text(rows[0]));
  std::vector<std::string> keys;
  for (const auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"assignment_id", "raw_execution_id", "trade_id", "execution_datetime",
                                            "trade_day", "ticker", "side", "raw_shares", "raw_price", "raw_fees",
                                            "raw_source", "raw_notes", "assigned_shares", "price", "realized_pl",
                                            "position_after_assignment", "assignment_note", "matched_manuals",
                                            "potential_match"}));
  EXPECT_EQ(parsed["matched_manuals"][0]["matched_by"], "user");
  EXPECT_TRUE(parsed["potential_match"].is_null());
  EXPECT_TRUE(parsed["realized_pl"].is_number());

  EXPECT_TRUE(lw::trades::get_trade_assignments(db(), 999999).empty());
}

// ---------------------------------------------------------------------------------------------
// Cost of a listing

// Counts the statements a connection starts and the most parameters any of them declares.
struct StatementTrace {
  int selects = 0;
  int max_parameters = 0;

  // Callback for `sqlite3_trace_v2`. For a statement event SQLite passes the prepared statement as
  // the third argument, and the second is the context pointer given at registration.
  static int on_event(unsigned, void* context, void* p, void*) {
    auto* self = static_cast<StatementTrace*>(context);
    auto* stmt = static_cast<sqlite3_stmt*>(p);
    const std::string sql = sqlite3_sql(stmt);
    // Counts a statement once however many subqueries it holds. The match is case-sensitive, so a
    // query written with a lower-case "select" would not be counted.
    if (sql.find("SELECT") != std::string::npos) ++self->selects;
    self->max_parameters = std::max(self->max_parameters, sqlite3_bind_parameter_count(stmt));
    return 0;
  }
};

// Guards against one query per trade: the listing is traced with 2 trades and again with 28, and
// the number of SELECT statements has to stay the same.
TEST_F(TradeSummariesTest, ListingCostsAFixedNumberOfStatements) {
  const auto listing_trace = [&](const TradeFilters& filters) {
    // A connection of its own, so that the trace sees the listing's statements and not those of
    // the test's setup.
    auto traced = db().connect();
    StatementTrace trace;
    sqlite3_trace_v2(traced.handle(), SQLITE_TRACE_STMT, &StatementTrace::on_event, &trace);
    lw::trades::trade_summaries(traced, filters);
    // The trace is switched off before returning because SQLite holds the address of the local
    // `trace`, which the return leaves behind.
    sqlite3_trace_v2(traced.handle(), 0, nullptr, nullptr);
    return trace;
  };
  const auto add_round_trip = [&](int day) {
    // Days below 10 are padded with a zero to keep the dates in ISO form, in which text order
    // equals time order.
    const std::string date = "2024-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
    add_fill(date + "T09:45:00", "Buy", 100, 50);
    add_fill(date + "T10:45:00", "Sell", 100, 51);
  };
  add_round_trip(1);
  add_round_trip(2);
  rebuild();
  for (int64_t id : trade_ids()) add_stop(id, "initial", 48);
  const StatementTrace small = listing_trace({});

  for (int day = 3; day <= 28; ++day) add_round_trip(day);
  rebuild();
  for (int64_t id : trade_ids()) add_stop(id, "initial", 48);
  const StatementTrace large = listing_trace({});

  EXPECT_EQ(small.selects, large.selects);
  EXPECT_LE(large.selects, 7);  // trades, assignments, stops, mistakes, two counts, quotes
  // Nothing is bound in an unfiltered listing, so trade ids are not passed as parameters, whose
  // number SQLite limits per statement.
  EXPECT_EQ(large.max_parameters, 0);

  TradeFilters filtered;
  filtered.account_id = account();
  filtered.ticker = "abc";
  const StatementTrace with_filters = listing_trace(filtered);
  EXPECT_EQ(with_filters.selects, large.selects);
  // With filters, a small fixed number of parameters is allowed; what matters is that it does not
  // follow the number of trades.
  EXPECT_LE(with_filters.max_parameters, 3);

  TradeFilters nothing;
  nothing.ticker = "NONE";
  // When no trade matches, the listing stops after the first read and does not go on to
  // assignments, stops or quotes.
  EXPECT_EQ(listing_trace(nothing).selects, 1);  // the trade read alone
}

TEST_F(TradeSummariesTest, ListsAJournalOfMoreTradesThanSqliteTakesParameters) {
  // Just above 32766, SQLite's usual default limit on parameters in one statement, so a listing
  // that bound one parameter per trade id would fail here.
  constexpr int kTrades = 33000;
  // Per trade one buy fill, one assignment and one initial stop; every tenth trade is closed by a sell.
  conn().exec("BEGIN");
  // The recursive query counts from 1 to `kTrades` inside SQLite, which avoids 33000 separate
  // inserts. Each fill gets a ticker of its own, T1, T2 and so on, and a distinct import hash.
  conn().execute(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)
    INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, source,
                                import_hash)
    SELECT ?, 'T' || i, '2024-03-04T09:45:00', '2024-03-04', 'Buy', 100, 50, 'TOS', 'bulk-buy-' || i FROM n)sql",
                 kTrades, account());
  conn().execute(R"sql(
    INSERT INTO trades (account_id, ticker, direction, open_datetime, status)
    SELECT account_id, ticker, 'Long', execution_datetime, 'Open' FROM raw_executions
    WHERE import_hash LIKE 'bulk-buy-%' ORDER BY raw_execution_id)sql");
  // The join relies on the tickers being unique per fill: each fill meets exactly one trade,
  // giving one assignment apiece.
  conn().execute(R"sql(
    INSERT INTO execution_assignments (raw_execution_id, trade_id, assigned_shares, side, price, realized_pl,
                                       position_after_assignment)
    SELECT r.raw_execution_id, t.trade_id, 100, 'Buy', 50, 0, 100
    FROM raw_executions r JOIN trades t ON t.ticker = r.ticker AND t.account_id = r.account_id)sql");
  conn().execute(R"sql(
    INSERT INTO trade_stop_history (trade_id, stop_role, stop_date, stop_price)
    SELECT trade_id, 'initial', '2024-03-04', 48 FROM trades)sql");
  conn().exec("COMMIT");

  const auto all = lw::trades::trade_summaries(db());
  ASSERT_EQ(all.size(), static_cast<size_t>(kTrades));
  int64_t with_risk = 0;
  for (const auto& s : all) {
    // Entry 50 with a stop at 48 on 100 shares gives a 1R of 200. Both conditions together show
    // that assignments and stops reached the right trade, and a single miss leaves the count below
    // `kTrades`.
    if (s.initial_risk_dollars == 200.0 && s.assignment_count == 1) ++with_risk;
  }
  EXPECT_EQ(with_risk, kTrades);
  // Newest first: equal open times fall back to the highest trade id.
  EXPECT_GT(all.front().trade_id, all.back().trade_id);
}

}  // namespace
