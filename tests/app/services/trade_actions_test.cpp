/*
 * Exercises moving, merging and deleting trades and fills, resetting accounts and auditing, all
 * against a journal database. A test usually inserts fills, lets the rebuild group them into
 * trades, looks up the resulting ids, calls an action and then reads the tables back with SQL. Ids
 * can only be looked up after the rebuild, because that step creates the trades and assignments.
 * Refused requests are checked twice: by their exact message and by a text fingerprint of the
 * database taken before and after. The account tests add a seeded second account to show that its
 * rows stay untouched.
 */
#include "app/services/trade_actions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "support/journal.hpp"

namespace {

using lw::testing::request_error_of;

// A journal where fills become trades through the rebuild, then get regrouped by hand.
class TradeActionsTest : public lw::testing::JournalTest {
 protected:
  // A query without a value gives -1, so it cannot be mistaken for a real count of zero.
  int64_t count(const std::string& sql) { return conn().query_int(sql).value_or(-1); }

  // A trade that is gone reads as "(deleted)", which makes a failed comparison readable instead of
  // throwing.
  std::string status_of(int64_t trade_id) {
    return conn().query_text("SELECT status FROM trades WHERE trade_id = ?", trade_id).value_or("(deleted)");
  }

  bool trade_exists(int64_t trade_id) {
    return conn().query_int("SELECT 1 FROM trades WHERE trade_id = ?", trade_id).has_value();
  }

  // The assignment of a fill on a trade.
  int64_t assignment_of(int64_t raw_execution_id, std::optional<int64_t> trade_id = std::nullopt) {
    // The plain placeholder takes number 1 and ?2 appears twice, so two bound values are enough. A
    // null trade id switches the second condition off. A fill split over several trades has
    // several assignments, and then the lowest id wins unless a trade is named. A fill without any
    // makes value() throw.
    return conn()
        .query_int("SELECT assignment_id FROM execution_assignments WHERE raw_execution_id = ? "
                   "AND (?2 IS NULL OR trade_id = ?2) ORDER BY assignment_id",
                   raw_execution_id, trade_id)
        .value();
  }

  std::vector<int64_t> assignments_on(int64_t trade_id) {
    // Sorted by id so that the result can be compared with a literal list.
    auto st = conn().prepare("SELECT assignment_id FROM execution_assignments WHERE trade_id = ? ORDER BY assignment_id");
    st.bind_all(trade_id);
    std::vector<int64_t> out;
    while (st.step()) out.push_back(st.get_int(0));
    return out;
  }

  // A whole-database fingerprint: a refused request must leave it unchanged.
  std::string fingerprint() {
    // Covers the key columns of trades and assignments and the ids of fills, accounts and stops.
    // Columns not selected here, such as assigned shares, are not compared, so an action that
    // writes elsewhere needs its own check.
    std::string text;
    // Joining a null with || gives null, and group_concat skips nulls. Without COALESCE an open
    // trade, which has no close time, would drop out of the text and its changes would go unseen.
    for (const char* sql : {"SELECT group_concat(trade_id || ':' || status || ':' || open_datetime || ':' || "
                            "COALESCE(close_datetime, '-'), ';') FROM trades",
                            "SELECT group_concat(assignment_id || ':' || trade_id || ':' || COALESCE(realized_pl, '-') "
                            "|| ':' || COALESCE(assignment_note, '-'), ';') FROM execution_assignments",
                            "SELECT group_concat(raw_execution_id, ';') FROM raw_executions",
                            "SELECT group_concat(account_id, ';') FROM accounts",
                            "SELECT group_concat(stop_id, ';') FROM trade_stop_history"}) {
      // group_concat over an empty table gives null, read here as empty text. The bar keeps the
      // parts of different tables apart.
      text += conn().query_text(sql).value_or("") + "|";
    }
    return text;
  }
};

// ---------------------------------------------------------------------------------------------
// Moves

TEST_F(TradeActionsTest, MovingTheOnlyExitToANewTradeReopensTheSourceAndMarksTheNewTradeForReview) {
  add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
  const int64_t sell = add_fill("2024-03-05T11:00:00", "Sell", 100, 12);
  rebuild();
  const int64_t source = trade_ids().at(0);
  ASSERT_EQ(status_of(source), "Closed");
  const int64_t exit = assignment_of(sell);

  // The same assignment is passed twice and moved once: the new trade ends up with a single row
  // and its note with a single marker. The answer lists the source first, then the new trade.
  const auto result = lw::actions::move_assignments_to_new_trade(db(), {exit, exit});
  EXPECT_EQ(result.message, "Assignments moved to new trade.");
  EXPECT_EQ(result.affected_trade_ids, (std::vector<int64_t>{source, result.new_trade_id}));
  // The source is left with its buy of 100 and is open again. The new trade holds an exit with no
  // entry before it, which is why it needs review.
  EXPECT_EQ(status_of(source), "Open");
  EXPECT_EQ(status_of(result.new_trade_id), "Review");
  // The new trade takes its open time from the fill moved onto it, not from the source trade.
  EXPECT_EQ(conn().query_text("SELECT open_datetime FROM trades WHERE trade_id = ?", result.new_trade_id),
            "2024-03-05T11:00:00");
  // Reopening must also clear the close time that the rebuild had stored.
  EXPECT_EQ(conn().query_text("SELECT close_datetime FROM trades WHERE trade_id = ?", source), std::nullopt);
  // The row is the same assignment, moved, with the marker after its note.
  EXPECT_EQ(assignments_on(result.new_trade_id), (std::vector<int64_t>{exit}));
  EXPECT_EQ(conn().query_text("SELECT assignment_note FROM execution_assignments WHERE assignment_id = ?", exit),
            "LIFO reduce | moved to new trade");
}

TEST_F(TradeActionsTest, MovingEveryAssignmentOutDeletesTheEmptiedTrade) {
  const int64_t buy = add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
  const int64_t sell = add_fill("2024-03-04T11:00:00", "Sell", 100, 12);
  rebuild();
  const int64_t source = trade_ids().at(0);
  // Removes the note the rebuild wrote, to check how the marker is appended when there is none.
  conn().execute("UPDATE execution_assignments SET assignment_note = NULL WHERE raw_execution_id = ?", buy);

  // The exit is named before the entry on purpose. The new trade still opens at 10:00 and closes,
  // so the fills are walked by time and not in the order of the request.
  const auto result = lw::actions::move_assignments_to_new_trade(db(), {assignment_of(sell), assignment_of(buy)});
  EXPECT_FALSE(trade_exists(source));
  EXPECT_EQ(status_of(result.new_trade_id), "Closed");
  EXPECT_EQ(conn().query_text("SELECT open_datetime FROM trades WHERE trade_id = ?", result.new_trade_id),
            "2024-03-04T10:00:00");
  // A null note counts as empty text.
  EXPECT_EQ(conn().query_text("SELECT assignment_note FROM execution_assignments WHERE raw_execution_id = ?", buy),
            " | moved to new trade");
  // The full round trip is now on the new trade, so the exit keeps its result of (12 - 10) * 100 =
  // 200.
  EXPECT_EQ(conn().query_double("SELECT realized_pl FROM execution_assignments WHERE raw_execution_id = ?", sell),
            200.0);
}

TEST_F(TradeActionsTest, MovingToAnExistingTradeRewalksBothTrades) {
  // Two buys on different days make two trades; one sell of 200 closes both.
  const int64_t buy1 = add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
  const int64_t buy2 = add_fill("2024-03-05T10:00:00", "Buy", 100, 11);
  // This sell becomes two assignments of 100 shares, one on each trade, which is why the lookup
  // below has to name the trade whose half it wants.
  const int64_t sell = add_fill("2024-03-06T10:00:00", "Sell", 200, 12);
  rebuild();
  const std::vector<int64_t> trades = trade_ids();
  ASSERT_EQ(trades.size(), 2u);
  // Put the second day's buy and its exit onto the first trade; the first buy sits there already
  // and does not make the target a source of its own.
  const std::vector<int64_t> moved{assignment_of(buy2), assignment_of(sell, trades[1]), assignment_of(buy1)};

  const auto result = lw::actions::move_assignments_to_existing_trade(db(), moved, trades[0]);
  EXPECT_EQ(result.target_trade_id, trades[0]);
  // The target appears once, at the end, although one of the moved assignments was already on it.
  EXPECT_EQ(result.affected_trade_ids, (std::vector<int64_t>{trades[1], trades[0]}));
  EXPECT_EQ(result.message, "Assignments moved.");
  EXPECT_FALSE(trade_exists(trades[1]));
  EXPECT_EQ(status_of(trades[0]), "Closed");
  // Two buys and the two halves of the sell: moving does not join the halves into one row.
  EXPECT_EQ(assignments_on(trades[0]).size(), 4u);
  // All three selected assignments get the marker, including the first buy, which did not change
  // trades.
  EXPECT_EQ(count("SELECT COUNT(*) FROM execution_assignments WHERE assignment_note LIKE '% | moved to existing trade'"),
            3);
}

TEST_F(TradeActionsTest, RefusedMovesNameTheFaultAndChangeNothing) {
  const int64_t buy = add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
  // Each of these extra fills differs from the first buy in one grouping property: this one in
  // ticker, the next in account, and the short sale in direction. Each refusal below can therefore
  // come from that property alone.
  const int64_t other_ticker = add_fill("2024-03-04T10:00:00", "Buy", 100, 10, "XYZ");
  const int64_t second_account = add_account("Second");
  const int64_t other_account_fill = add_fill("2024-03-04T10:00:00", "Buy", 100, 10, "ABC", "TOS", second_account);
  const int64_t short_sale = add_fill("2024-03-05T10:00:00", "Sell Short", 50, 12);
  rebuild({"ABC", "XYZ"});
  rebuild({"ABC"}, second_account);
  // This account now has two ABC trades, one long and one short. The cases below need the long one
  // as the target.
  const int64_t long_trade = trade_ids("ABC", account()).at(0);
  const int64_t a = assignment_of(buy);
  // Taken after both rebuilds and before the first call, so that any difference later comes from a
  // refused action.
  const std::string before = fingerprint();

  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;
  };
  // The order of checks matters where a request has two faults: an unknown target with an empty
  // selection must report the target. In the case of the unknown assignment, one valid id in the
  // selection does not let the request through in part.
  const std::vector<Case> cases{
      {"empty selection", [&] { lw::actions::move_assignments_to_new_trade(db(), {}); }, "No assignments selected"},
      {"unknown assignment", [&] { lw::actions::move_assignments_to_new_trade(db(), {a, 9999}); },
       "One or more selected assignments were not found"},
      {"two tickers", [&] { lw::actions::move_assignments_to_new_trade(db(), {a, assignment_of(other_ticker)}); },
       "Selected assignments must all share the same account, ticker, and direction"},
      {"two accounts",
       [&] { lw::actions::move_assignments_to_new_trade(db(), {a, assignment_of(other_account_fill)}); },
       "Selected assignments must all share the same account, ticker, and direction"},
      {"two directions", [&] { lw::actions::move_assignments_to_new_trade(db(), {a, assignment_of(short_sale)}); },
       "Selected assignments must all share the same account, ticker, and direction"},
      {"unknown target checked first",
       [&] { lw::actions::move_assignments_to_existing_trade(db(), {}, 9999); }, "Trade 9999 not found"},
      {"empty selection onto a target", [&] { lw::actions::move_assignments_to_existing_trade(db(), {}, long_trade); },
       "No assignments selected"},
      {"target of another direction",
       [&] { lw::actions::move_assignments_to_existing_trade(db(), {assignment_of(short_sale)}, long_trade); },
       "Assignments can only move to a trade with the same account, ticker, and direction"},
      {"target of another ticker",
       [&] { lw::actions::move_assignments_to_existing_trade(db(), {assignment_of(other_ticker)}, long_trade); },
       "Assignments can only move to a trade with the same account, ticker, and direction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request_error_of(c.call), c.message);
    // Checked after each case, so a request that wrote something before being refused is caught
    // under its own name.
    EXPECT_EQ(fingerprint(), before);
  }
}

// ---------------------------------------------------------------------------------------------
// Merges

TEST_F(TradeActionsTest, MergingMovesTheSourcesFillsAndKeepsOnlyTheTargetsJournal) {
  add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
  add_fill("2024-03-05T10:00:00", "Buy", 100, 11);
  add_fill("2024-03-06T10:00:00", "Sell", 200, 12);
  rebuild();
  const std::vector<int64_t> trades = trade_ids();
  ASSERT_EQ(trades.size(), 2u);
  // Each trade gets a stop and a note with different content, so the rows left afterwards show
  // which trade's journal survived.
  add_stop(trades[0], "initial", 9.0);
  add_stop(trades[1], "initial", 10.0);
  conn().execute("INSERT INTO trade_notes_log (trade_id, text) VALUES (?, 'target note'), (?, 'source note')",
                 trades[0], trades[1]);

  // The target among the sources is dropped; repeats stay in the answer.
  const auto result = lw::actions::merge_trades(db(), trades[0], {trades[1], trades[0], trades[1]});
  EXPECT_EQ(result.target_trade_id, trades[0]);
  // The answer repeats the source as requested, but the merge itself happens once.
  EXPECT_EQ(result.merged_trade_ids, (std::vector<int64_t>{trades[1], trades[1]}));
  EXPECT_EQ(result.message, "Trades merged.");
  EXPECT_FALSE(trade_exists(trades[1]));
  EXPECT_EQ(status_of(trades[0]), "Closed");
  EXPECT_EQ(assignments_on(trades[0]).size(), 4u);
  // The source had two assignments, its buy and its half of the sell. Listing it twice must not
  // mark them twice, and the target's own rows stay unmarked.
  EXPECT_EQ(count("SELECT COUNT(*) FROM execution_assignments WHERE assignment_note LIKE '% | merged trade'"), 2);
  // Average cost 10.5 over 200 shares sold at 12.
  EXPECT_EQ(conn().query_double("SELECT SUM(realized_pl) FROM execution_assignments WHERE trade_id = ?", trades[0]),
            300.0);
  // The source's stop went with its trade. The remaining price of 9.0 is the target's.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trade_stop_history"), 1);
  EXPECT_EQ(conn().query_double("SELECT stop_price FROM trade_stop_history"), 9.0);
  EXPECT_EQ(conn().query_text("SELECT group_concat(text) FROM trade_notes_log"), "target note");
}

TEST_F(TradeActionsTest, RefusedMergesChangeNothing) {
  add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
  add_fill("2024-03-05T10:00:00", "Sell Short", 50, 12);
  add_fill("2024-03-05T10:00:00", "Buy", 50, 12, "XYZ");
  rebuild();
  rebuild({"XYZ"});
  const std::vector<int64_t> abc = trade_ids();
  // The long buy and the short sale must form separate trades, or the case of the other direction
  // would have no second trade to name.
  ASSERT_EQ(abc.size(), 2u);
  const int64_t xyz = trade_ids("XYZ").at(0);
  const std::string before = fingerprint();

  struct Case {
    const char* name;
    int64_t target;
    std::vector<int64_t> sources;
    std::string message;
  };
  // The target does not count as a source, so naming it alone is the same as naming none. The
  // unknown target and unknown source use different ids, so the message shows which of the two was
  // looked up.
  const std::vector<Case> cases{
      {"itself only", abc[0], {abc[0], abc[0]}, "Choose at least one source trade different from the target trade"},
      {"no sources", abc[0], {}, "Choose at least one source trade different from the target trade"},
      {"unknown target", 9999, {abc[0]}, "Trade 9999 not found"},
      {"unknown source", abc[0], {9998}, "Trade 9998 not found"},
      {"other direction", abc[0], {abc[1]}, "Can only merge trades with the same account, ticker, and direction"},
      {"other ticker", abc[0], {xyz}, "Can only merge trades with the same account, ticker, and direction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request_error_of([&] { lw::actions::merge_trades(db(), c.target, c.sources); }), c.message);
    EXPECT_EQ(fingerprint(), before);
  }
}

// ---------------------------------------------------------------------------------------------
// Deleting fills

TEST_F(TradeActionsTest, DeletingFillsRewalksTheirTradesAndKeepsLinksWhereTheFillWasTheBrokerSide) {
  const int64_t buy = add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
  const int64_t sell = add_fill("2024-03-05T10:00:00", "Sell", 100, 12);
  const int64_t manual = add_fill("2024-03-05T10:00:00", "Sell", 100, 12, "ABC", "Manual");
  const int64_t other_manual = add_fill("2024-03-06T10:00:00", "Buy", 10, 12, "ABC", "Manual");
  // Links the manual sell to the broker's sell as the same fill, so that the trade is not closed
  // twice.
  conn().execute(
      "INSERT INTO execution_matches (account_id, manual_raw_execution_id, broker_raw_execution_id) VALUES (?, ?, ?)",
      account(), manual, sell);
  // A rejected link between two different fills. It is here to show what happens to it when its
  // broker side is deleted later.
  conn().execute(
      "INSERT INTO execution_matches (account_id, manual_raw_execution_id, broker_raw_execution_id, status) "
      "VALUES (?, ?, ?, 'rejected')",
      account(), other_manual, buy);
  rebuild();
  const int64_t trade = trade_ids().at(0);
  ASSERT_EQ(status_of(trade), "Closed");

  // An unknown id does not refuse the request, and the answer repeats the ids just as they were
  // given.
  const auto result = lw::actions::delete_raw_executions(db(), {9999, sell, 9999});
  EXPECT_EQ(result.deleted_raw_execution_ids, (std::vector<int64_t>{9999, sell, 9999}));
  EXPECT_EQ(result.affected_trade_ids, (std::vector<int64_t>{trade}));
  EXPECT_EQ(result.message, "Raw execution(s) deleted.");
  // Only the buy is left on the trade. The manual sell that had been linked to the deleted fill is
  // not pulled in to take its place, or the trade would be closed again.
  EXPECT_EQ(status_of(trade), "Open");
  // The link whose broker fill went keeps its row without the broker reference.
  EXPECT_EQ(count("SELECT COUNT(*) FROM execution_matches WHERE broker_raw_execution_id IS NULL"), 1);

  // Each link now loses a different side: the first goes with its manual fill, while the rejected
  // one stays with its broker reference emptied. One row therefore remains.
  lw::actions::delete_raw_executions(db(), {manual, buy});
  EXPECT_FALSE(trade_exists(trade));
  EXPECT_EQ(count("SELECT COUNT(*) FROM execution_matches"), 1);  // the manual side took its link
  // Of the four fills, only the manual buy of 10 shares is left.
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions"), 1);

  EXPECT_EQ(request_error_of([&] { lw::actions::delete_raw_executions(db(), {}); }), "No raw executions selected");
}

// ---------------------------------------------------------------------------------------------
// Deleting trades

TEST_F(TradeActionsTest, DeletingOneTradeOfASplitSellIsRefusedNamingTheOther) {
  add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
  add_fill("2024-03-05T10:00:00", "Buy", 100, 11);
  add_fill("2024-03-06T10:00:00", "Sell", 200, 12);
  // A bystander with another ticker and no shared fill, which must survive the deletion of the
  // whole group.
  const int64_t unrelated = add_fill("2024-03-04T10:00:00", "Buy", 10, 5, "XYZ");
  rebuild();
  rebuild({"XYZ"});
  const std::vector<int64_t> trades = trade_ids();
  ASSERT_EQ(trades.size(), 2u);
  const std::string before = fingerprint();

  // The sell of 200 closes both trades, so deleting one of them would take away a fill the other
  // still needs. The refusal has to name that other trade.
  const std::string refused = request_error_of([&] { lw::actions::delete_trades(db(), {trades[1]}); });
  EXPECT_EQ(refused, "Cannot delete: trade(s) #" + std::to_string(trades[0]) +
                         " (ABC, opened 2024-03-04) share executions with the selection (one fill can close multiple "
                         "trades), and deleting a shared execution would rewrite the P/L of trades you did not "
                         "select. Select the listed trade(s) too and delete the whole group, or use Move/Merge to "
                         "separate them first.");
  EXPECT_EQ(fingerprint(), before);

  // Selecting the whole group lifts the refusal. The answer drops the repeated id and returns the
  // trades in ascending order.
  const auto result = lw::actions::delete_trades(db(), {trades[1], trades[0], trades[1]});
  EXPECT_EQ(result.deleted_trade_ids, trades);
  // The shared sell counts once although both trades used it: two buys and one sell.
  EXPECT_EQ(result.deleted_raw_execution_ids.size(), 3u);
  EXPECT_EQ(result.message, "2 trade(s) deleted along with 3 raw execution(s).");
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 1);
  EXPECT_EQ(conn().query_int("SELECT raw_execution_id FROM raw_executions"), unrelated);
}

TEST_F(TradeActionsTest, TheEntanglementListingGrowsThroughChainsOfSharedFills) {
  // XYZ: trade 1 (day 1) shares one sell with trade 2 (day 2) and another with trade 3 (day 4).
  add_fill("2024-03-01T10:00:00", "Buy", 100, 10, "XYZ");
  // The sells close the newest shares first. The first sell of 150 takes all 100 of day 2 and 50
  // of day 1; the second takes all 100 of day 4 and the last 50 of day 1. Trade 1 thus links the
  // other two, which share nothing with each other.
  add_fill("2024-03-02T10:00:00", "Buy", 100, 10, "XYZ");
  add_fill("2024-03-03T10:00:00", "Sell", 150, 11, "XYZ");
  add_fill("2024-03-04T10:00:00", "Buy", 100, 10, "XYZ");
  add_fill("2024-03-05T10:00:00", "Sell", 150, 11, "XYZ");
  add_fill("2024-03-04T10:00:00", "Buy", 10, 5, "ABC");
  rebuild({"XYZ", "ABC"});
  const std::vector<int64_t> xyz = trade_ids("XYZ");
  ASSERT_EQ(xyz.size(), 3u);
  const int64_t abc = trade_ids("ABC").at(0);

  // Selecting ABC's trade and XYZ's second: the first is tied directly, the third only through it.
  const std::string refused = request_error_of([&] { lw::actions::delete_trades(db(), {abc, xyz[1]}); });
  // Only the part before the fixed explanation is compared, since that is where the listed trades
  // stand.
  EXPECT_EQ(refused.substr(0, refused.find(" share executions")),
            "Cannot delete: trade(s) #" + std::to_string(xyz[0]) + " (XYZ, opened 2024-03-01), #" +
                std::to_string(xyz[2]) + " (XYZ, opened 2024-03-04)");
  // ABC's trade was free of shared fills but is kept too: a refusal covers the whole selection.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 4);

  // All three linked trades are selected now, so nothing outside the selection shares a fill. The
  // six fills are five of XYZ and one of ABC.
  const auto result = lw::actions::delete_trades(db(), {xyz[2], xyz[1], abc, xyz[0]});
  EXPECT_EQ(result.message, "4 trade(s) deleted along with 6 raw execution(s).");
  // Neither count can be negative, so a sum of zero means that both tables are empty.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades") + count("SELECT COUNT(*) FROM raw_executions"), 0);
}

TEST_F(TradeActionsTest, DeletingTradesWithoutFillsAndRefusals) {
  // Inserted directly, because the rebuild makes trades from fills and these must have none.
  conn().execute("INSERT INTO trades (account_id, ticker, direction, open_datetime) "
                 "VALUES (?, 'ABC', 'Long', '2024-03-04T10:00:00')",
                 account());
  // Has to be read before the next insert, which would replace the value.
  const int64_t first = conn().last_insert_rowid();
  conn().execute("INSERT INTO trades (account_id, ticker, direction, open_datetime) "
                 "VALUES (?, 'ABC', 'Long', '2024-03-05T10:00:00')",
                 account());
  const int64_t second = conn().last_insert_rowid();

  EXPECT_EQ(request_error_of([&] { lw::actions::delete_trades(db(), {}); }), "No trades selected.");
  // The missing ids are listed once each and in ascending order, and the trade that exists is not
  // named. It is not deleted either, as the count below shows.
  EXPECT_EQ(request_error_of([&] { lw::actions::delete_trades(db(), {9999, first, 42, 9999}); }),
            "Trade(s) not found: [42, 9999]");
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 2);

  const auto result = lw::actions::delete_trades(db(), {second, first});
  // Returned in ascending order although the selection named the later trade first.
  EXPECT_EQ(result.deleted_trade_ids, (std::vector<int64_t>{first, second}));
  EXPECT_TRUE(result.deleted_raw_execution_ids.empty());
  EXPECT_EQ(result.message, "2 trade(s) deleted (no raw executions found).");
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0);

  // A selected trade without fills goes too when the others of the selection have fills.
  add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
  rebuild();
  const int64_t filled = trade_ids().at(0);
  conn().execute("INSERT INTO trades (account_id, ticker, direction, open_datetime) "
                 "VALUES (?, 'ABC', 'Long', '2024-03-06T10:00:00')",
                 account());
  const int64_t empty = conn().last_insert_rowid();
  // The message counts both trades but only one fill, since the second trade has none to delete.
  EXPECT_EQ(lw::actions::delete_trades(db(), {empty, filled}).message,
            "2 trade(s) deleted along with 1 raw execution(s).");
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0);
}

// ---------------------------------------------------------------------------------------------
// Account reset

class AccountResetTest : public TradeActionsTest {
 protected:
  void SetUp() override {
    // Must come first: the inserts below need the database and the main account to be in place.
    TradeActionsTest::SetUp();
    // Main: one closed trade with two stop rows, one open trade with one, one review trade.
    add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
    add_fill("2024-03-04T11:00:00", "Sell", 100, 11);
    add_fill("2024-03-05T10:00:00", "Buy", 100, 10);
    add_fill("2024-03-05T10:00:00", "Buy", 5, 10, "XYZ");
    rebuild({"ABC", "XYZ"});
    const std::vector<int64_t> abc = trade_ids("ABC");
    add_stop(abc[0], "initial", 9.0);
    // An inactive stop on the same trade. It still counts as a stop row and has to be deleted with
    // the rest.
    add_stop(abc[0], "initial", 8.5, std::nullopt, 1, /*active=*/false);
    add_stop(abc[1], "initial", 9.5);
    // A lone buy would leave this trade open, so the status is set by hand to have one trade of
    // each kind.
    conn().execute("UPDATE trades SET status = 'Review' WHERE ticker = 'XYZ'");
    // These rows belong to the account itself rather than to its trades: resetting trading data
    // keeps them, and deleting the account removes them.
    conn().execute("INSERT INTO account_equity_settings (account_id, starting_value) VALUES (?, 5000)", account());
    conn().execute("INSERT INTO import_review_items (account_id, review_type) VALUES (?, 'x')", account());
    // Another account whose rows no reset of Main may touch.
    m_other = add_account("Other");
    add_fill("2024-03-04T10:00:00", "Buy", 10, 10, "ABC", "TOS", m_other);
    rebuild({"ABC"}, m_other);
    add_stop(trade_ids("ABC", m_other).at(0), "initial", 9.0);
  }

  // Stands in for the real backup: it notes what it was asked for and returns a fixed file name,
  // so result messages can be compared exactly. The returned function captures this and must not
  // be used after the fixture is gone.
  lw::actions::BackupMaker recording_backup() {
    return [this](const std::string& prefix, const std::string& note) {
      m_backups.push_back(prefix + ": " + note);
      // The backup sees the database before anything is deleted.
      m_trades_at_backup = count("SELECT COUNT(*) FROM trades");
      return prefix + "_20240307_101500.db";
    };
  }

  int64_t m_other = 0;
  std::vector<std::string> m_backups;
  // Stays at -1 until a backup runs, so a count taken at that moment cannot be confused with the
  // initial value.
  int64_t m_trades_at_backup = -1;
};

TEST_F(AccountResetTest, PreviewCountsTheAccountsRowsOnly) {
  const auto preview = lw::actions::preview_account_reset(db(), account());
  EXPECT_EQ(preview.account_id, account());
  EXPECT_EQ(preview.account_name, "Main");
  EXPECT_EQ(preview.account_display_name, "Main account");
  // The figures leave out the other account, whose rows would add one to fills, trades,
  // assignments, stops and open trades.
  EXPECT_EQ(preview.raw_executions, 4);
  EXPECT_EQ(preview.trades, 3);
  EXPECT_EQ(preview.assignments, 4);
  EXPECT_EQ(preview.stop_rows, 3);
  EXPECT_EQ(preview.open_trades, 1);
  EXPECT_EQ(preview.closed_trades, 1);
  EXPECT_EQ(preview.review_trades, 1);

  EXPECT_EQ(request_error_of([&] { lw::actions::preview_account_reset(db(), 9999); }), "Account 9999 not found");
}

TEST_F(AccountResetTest, TheDisplayNameIsTrimmedOrFallsBackToTheName) {
  struct Case {
    std::optional<std::string> display_name;
    std::string expected;
  };
  // Surrounding spaces are cut. A name of spaces alone counts as missing, just like null, and the
  // account's plain name is used instead.
  for (const Case& c : std::vector<Case>{{"  Swing  ", "Swing"}, {"   ", "Main"}, {std::nullopt, "Main"}}) {
    SCOPED_TRACE(c.expected);
    conn().execute("UPDATE accounts SET display_name = ? WHERE account_id = ?", c.display_name, account());
    EXPECT_EQ(lw::actions::preview_account_reset(db(), account()).account_display_name, c.expected);
  }
}

TEST_F(AccountResetTest, ResettingTradingDataKeepsTheAccountAndItsSettings) {
  // The confirmation is built from the display name, "Main account", and not from the account name
  // "Main".
  const auto result = lw::actions::reset_account(db(), account(), "trading_data", "RESET Main account",
                                                 recording_backup());
  EXPECT_EQ(m_backups, (std::vector<std::string>{
                           "pre_reset: Automatic backup before resetting trading data for Main account"}));
  // Four is three trades of Main plus one of the other account, which shows that the backup ran
  // before the first delete.
  EXPECT_EQ(m_trades_at_backup, 4);
  EXPECT_EQ(result.mode, "trading_data");
  EXPECT_EQ(result.deleted_raw_executions, 4);
  EXPECT_EQ(result.deleted_trades, 3);
  EXPECT_EQ(result.deleted_assignments, 4);
  EXPECT_EQ(result.deleted_stop_rows, 3);
  EXPECT_FALSE(result.deleted_account);
  EXPECT_EQ(result.backup_filename, "pre_reset_20240307_101500.db");
  EXPECT_EQ(result.message,
            "Reset trading data for account: Main account. Backup saved first: pre_reset_20240307_101500.db.");

  EXPECT_EQ(count("SELECT COUNT(*) FROM accounts"), 2);
  // The equity setting and the review item survive this mode.
  EXPECT_EQ(count("SELECT COUNT(*) FROM account_equity_settings"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM import_review_items"), 1);
  // Only the other account's rows are left.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trade_stop_history"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM execution_assignments"), 1);
}

TEST_F(AccountResetTest, DeletingTheAccountTakesWhatItOwns) {
  // This mode needs the word DELETE in the confirmation and gives the backup file another prefix,
  // so the two kinds of backup can be told apart.
  const auto result = lw::actions::reset_account(db(), account(), "account", "DELETE Main account",
                                                 recording_backup());
  EXPECT_EQ(m_backups, (std::vector<std::string>{"pre_delete: Automatic backup before deleting account Main account"}));
  EXPECT_TRUE(result.deleted_account);
  EXPECT_EQ(result.message,
            "Deleted account and trading data: Main account. Backup saved first: pre_delete_20240307_101500.db.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM accounts"), 1);
  // Both tables held rows of Main only, so deleting the account empties them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM account_equity_settings"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM import_review_items"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 1);
}

TEST_F(AccountResetTest, RefusedResetsDeleteNothingAndMakeNoBackup) {
  const std::string before = fingerprint();
  // The text of this exception has to reach the user inside the refusal message.
  const lw::actions::BackupMaker failing = [](const std::string&, const std::string&) -> std::string {
    throw std::runtime_error("disk full");
  };
  struct Case {
    const char* name;
    int64_t account_id;
    std::string mode;
    std::string confirmation;
    bool failing_backup;
    std::string message;
  };
  // The confirmation must match in case, in spacing and in the word of the chosen mode. A failed
  // backup gives the same message in both modes, and without a backup nothing may be deleted.
  const std::vector<Case> cases{
      {"wrong case", account(), "trading_data", "reset Main account", false,
       "Confirmation must exactly match: RESET Main account"},
      {"other mode's text", account(), "account", "RESET Main account", false,
       "Confirmation must exactly match: DELETE Main account"},
      {"trailing space", account(), "account", "DELETE Main account ", false,
       "Confirmation must exactly match: DELETE Main account"},
      {"unknown mode", account(), "everything", "RESET Main account", false,
       "mode must be 'trading_data' or 'account'"},
      {"unknown account", 9999, "account", "DELETE Main account", false, "Account 9999 not found"},
      {"backup fails", account(), "account", "DELETE Main account", true,
       "Pre-delete backup failed, nothing was deleted: disk full"},
      {"backup fails on a reset", account(), "trading_data", "RESET Main account", true,
       "Pre-delete backup failed, nothing was deleted: disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder writes to a member shared by all cases, so an entry from an earlier one would
    // spoil the check below.
    m_backups.clear();
    const auto maker = c.failing_backup ? failing : recording_backup();
    EXPECT_EQ(request_error_of([&] { lw::actions::reset_account(db(), c.account_id, c.mode, c.confirmation, maker); }),
              c.message);
    // For the cases with a working recorder this shows that the request was refused before a
    // backup was made, so a mistyped confirmation leaves no needless file behind.
    EXPECT_TRUE(m_backups.empty());
    EXPECT_EQ(fingerprint(), before);
  }
}

// ---------------------------------------------------------------------------------------------
// Audit

TEST_F(TradeActionsTest, AuditOfAConsistentJournalFindsNothing) {
  add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
  add_fill("2024-03-05T10:00:00", "Buy", 100, 11);
  // The sell is split into two assignments of 100 shares. Their sum equals the 200 of the fill, so
  // a split is not taken for over-assignment.
  const int64_t sell = add_fill("2024-03-06T10:00:00", "Sell", 200, 12);
  // A manual fill that a broker fill superseded is legitimately unassigned.
  const int64_t manual = add_fill("2024-03-06T10:00:00", "Sell", 200, 12, "ABC", "Manual");
  conn().execute(
      "INSERT INTO execution_matches (account_id, manual_raw_execution_id, broker_raw_execution_id) VALUES (?, ?, ?)",
      account(), manual, sell);
  rebuild();
  // Makes sure that the manual fill really has no assignment; otherwise the audit's exemption for
  // linked fills would not be tested.
  ASSERT_EQ(count("SELECT COUNT(*) FROM execution_assignments WHERE raw_execution_id = " + std::to_string(manual)), 0);

  const auto audit = lw::actions::audit_database(db());
  EXPECT_TRUE(audit.ok);
  EXPECT_EQ(audit.problem_count, 0);
  EXPECT_TRUE(audit.problems.empty());
}

TEST_F(TradeActionsTest, AuditReportsEachKindOfFaultInOrder) {
  const int64_t buy = add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
  // Its 50 shares are assigned in full by the rebuild, and a further 0.00005 is added below. That
  // excess is small enough to be taken as rounding, so this fill must not be reported.
  const int64_t within = add_fill("2024-03-04T11:00:00", "Buy", 50, 10);
  add_fill("2024-03-04T10:00:00", "Buy", 10, 10, "XYZ");
  rebuild({"ABC", "XYZ"});
  const int64_t abc = trade_ids("ABC").at(0);
  const int64_t xyz = trade_ids("XYZ").at(0);
  // The buy assigned once more (150 of 100 shares); the other buy just within the tolerance.
  conn().execute("INSERT INTO execution_assignments (raw_execution_id, trade_id, assigned_shares, side, price) "
                 "VALUES (?, ?, 50, 'Buy', 10), (?, ?, 0.00005, 'Buy', 10)",
                 buy, abc, within, abc);
  // An ABC fill placed on the XYZ trade, and a trade left without assignments.
  conn().execute("INSERT INTO execution_assignments (raw_execution_id, trade_id, assigned_shares, side, price) "
                 "VALUES (?, ?, 0, 'Buy', 10)",
                 within, xyz);
  conn().execute("INSERT INTO trades (account_id, ticker, direction, open_datetime) VALUES (?, 'ABC', 'Long', 'x')",
                 account());
  const int64_t empty = conn().last_insert_rowid();

  const auto audit = lw::actions::audit_database(db());
  EXPECT_FALSE(audit.ok);
  // Exactly three, one for each kind. The stray assignment on the XYZ trade has zero shares, so it
  // causes the mixed trade without also pushing its fill over the limit.
  EXPECT_EQ(audit.problem_count, 3);
  // Problems are grouped by kind: over-assigned fills first, then mixed trades, then trades
  // without assignments. The first figure is 100 shares from the rebuild plus the 50 added by
  // hand.
  EXPECT_EQ(audit.problems, (std::vector<std::string>{
                                "Raw execution " + std::to_string(buy) + " is over-assigned: 150.0 > 100.0",
                                "Trade " + std::to_string(xyz) + " mixes accounts or tickers",
                                "Trade " + std::to_string(empty) + " has no assignments",
                            }));
}

}  // namespace
