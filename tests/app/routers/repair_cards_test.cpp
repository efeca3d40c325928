/*
 * Follows one purchase that reaches the journal three ways, as a hand-typed fill, a broker history
 * row and a broker order, until the repair routes show it as a single review card. The first test
 * builds that situation through the import and journal routes, settles the card with the broker's
 * fill, and checks that the trade's journal moved along and that a repeated decision does nothing.
 * The second inserts a review item directly and tries request shapes, refusals and bulk decisions.
 * The order of the steps in the first test matters, because the later imports are judged against
 * what is already booked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;

// Two history downloads of one account: the first opens the account, the second brings the broker's
// AAA fill (held: a hand-typed fill has the same figures) and a later BBB sale; then the orders file
// with the AAA order's time.
constexpr const char* kHistoryHead =
    "\n\nBrokerage\n\n"
    "Run Date,Action,Symbol,Security Description,Security Type,Quantity,Price ($),Commission ($),Fees ($),"
    "Accrued Interest ($),Amount ($),Settlement Date\n";
// A purchase in another ticker, so the account comes into being while AAA is still free for the
// hand-typed fill.
constexpr const char* kHistoryFirst =
    " 03/04/2025, YOU BOUGHT BETA CORP (BBB) (Margin), BBB, BETA CORP,Margin,10,20,,,,-200.00,03/06/2025\n";
// The AAA row has the day, side, quantity and price of the hand-typed fill. A sale has a negative
// quantity and a positive amount, as in -10 at 21 for 210.00.
constexpr const char* kHistorySecond =
    " 03/05/2025, YOU BOUGHT ALPHA CORP (AAA) (Margin), AAA, ALPHA CORP,Margin,100,10,,,,-1000.00,03/07/2025\n"
    " 03/06/2025, YOU SOLD BETA CORP (BBB) (Margin), BBB, BETA CORP,Margin,-10,21,,,,210.00,03/10/2025\n";
// The Account column holds the number found in the history file names, and the row describes the
// same 100 AAA at 10.00. Its seconds make the applied order time recognisable later, as the
// hand-typed fill says just 10:15.
constexpr const char* kOrdersFile =
    "Symbol,Account,Status,Action,Order Time,Filled,Amount,Order Number,CUSIP,Security Description\n"
    "AAA,X61231234,Filled at $10.00,Buy,10:15:30 AM ET Mar-05-2025,100/100,100,A1,000000AA1,ALPHA CORP\n";

class RepairCardRoutes : public ::testing::Test {
 protected:
  // Sends a file as the multipart field "file" and returns the parsed reply. The filename is a
  // parameter because the history downloads carry the account number in theirs. A request without
  // a response gives a null json and a recorded failure.
  json upload(const std::string& route, const std::string& content, const std::string& filename) {
    auto client = m_server.client();
    httplib::MultipartFormDataItems items{{"file", content, filename, "text/csv"}};
    auto res = client.Post(route, items);
    if (!res) {
      ADD_FAILURE() << "upload failed";
      return json();
    }
    EXPECT_EQ(res->status, 200) << res->body;
    return json_of(res);
  }
  // Checks for status 200 without ending the test and returns the body, so a call can be nested
  // inside a larger expression.
  json ok(const httplib::Result& res) {
    EXPECT_EQ(res->status, 200) << res->body;
    return json_of(res);
  }
  // No result becomes -1, which can't be mistaken for a count of 0.
  int64_t scalar(const std::string& sql) { return m_server.db().connect().query_int(sql).value_or(-1); }
  std::string text(const std::string& sql) { return m_server.db().connect().query_text(sql).value_or("<null>"); }

  TestServer m_server;
};

TEST_F(RepairCardRoutes, OneCardForAHeldFillItsManualTwinAndItsOrderSettledByUsingTheBrokerFill) {
  const json first = upload("/api/import/fidelity-history", std::string(kHistoryHead) + kHistoryFirst,
                            "History_for_Account_X61231234_a.csv");
  const int64_t account = first["account_id"];

  // The hand-typed fill and its trade's journal.
  ok(m_server.post_json("/api/manual-executions", {{"account_id", account},
                                                   {"ticker", "AAA"},
                                                   {"execution_date", "2025-03-05"},
                                                   {"execution_time", "10:15"},
                                                   {"side", "Buy"},
                                                   {"shares", 100},
                                                   {"price", 10}}));
  const json before = ok(m_server.get("/api/trades?ticker=AAA"));
  ASSERT_EQ(before.size(), 1u);
  const int64_t manual_trade = before[0]["trade_id"];
  const std::string trade_path = "/api/trades/" + std::to_string(manual_trade);
  // Which setup and mistake are used doesn't matter, so the first of each lookup list is taken;
  // the ids are compared again after the repair.
  const int64_t setup = ok(m_server.get("/api/lookups/setups"))[0]["id"];
  const int64_t mistake = ok(m_server.get("/api/lookups/mistakes"))[0]["id"];
  ok(m_server.put_json("/api/review/trades/" + std::to_string(manual_trade),
                       {{"review_status", "reviewed"}, {"setup_id", setup}, {"notes", "Gap and go"},
                        {"lesson_learned", "Wait for the pullback"}}));
  ok(m_server.put_json(trade_path + "/mistakes", {{"mistake_ids", {mistake}}}));
  ok(m_server.post_json(trade_path + "/notes-log", {{"text", "Bought the open"}}));
  // An initial stop at 9.5 covering all 100 shares, the last piece of the journal that has to
  // survive the switch to the broker's fill.
  ok(m_server.post_json(trade_path + "/stops",
                        {{"legs", {{{"stop_role", "initial"}, {"stop_date", "2025-03-05"}, {"stop_price", 9.5},
                                    {"shares_covered", 100}}}}}));

  // The broker's fill is held; the scan flags the hand-typed fill; the order finds no booked fill.
  const json second = upload("/api/import/fidelity-history", std::string(kHistoryHead) + kHistorySecond,
                             "History_for_Account_X61231234_b.csv");
  ASSERT_EQ(second["account_id"], account);
  // Held means the AAA row waits as a review item and isn't booked yet, which is also why the
  // order file finds no partner below.
  EXPECT_EQ(second["possible_duplicate_raw_executions"], 1);
  // The scan is a request of its own: the import reports the held fill, and this call is what
  // flags the hand-typed one.
  EXPECT_EQ(ok(m_server.post_json("/api/repair/manual-duplicates/scan?account_id=" + std::to_string(account),
                                  json::object()))["flagged"],
            1);
  const json orders = upload("/api/import/fidelity-atp", kOrdersFile, "orders_2025.csv");
  EXPECT_EQ(orders["unmatched_orders"], 1);

  const std::string acct = std::to_string(account);
  const json attention = ok(m_server.get("/api/repair/attention?account_id=" + acct));
  // Three open items: the held fill counts as held, while the flagged manual fill and the
  // unmatched order make up the two others.
  EXPECT_EQ(attention, (json{{"open_review_items", 3}, {"held", 1}, {"other", 2}}));
  const json by_account = ok(m_server.get("/api/repair/attention/by-account"));
  // The same numbers grouped by account, with the account id as a text key because JSON object
  // keys are strings.
  EXPECT_EQ(by_account, (json{{"counts", {{acct, 3}}}, {"held", {{acct, 1}}}, {"other", {{acct, 2}}}}));

  const auto summary_res = m_server.get("/api/repair/summary?account_id=" + acct);
  ASSERT_EQ(summary_res->status, 200) << summary_res->body;
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(summary_res->body)),
            (std::vector<std::string>{"opening_balance_reviews", "unassigned_raw_executions",
                                      "unmatched_fidelity_atp_rows", "possible_duplicate_rows",
                                      "manual_duplicate_rows", "unified_review_cards", "counts"}));
  const json summary = json_of(summary_res);
  // The counts are per review row, so one purchase appears in three of them even though it makes a
  // single card.
  EXPECT_EQ(summary["counts"], (json{{"opening_balance_reviews", 0},
                                     {"unassigned_raw_executions", 0},
                                     {"unmatched_fidelity_atp_rows", 1},
                                     {"possible_duplicate_rows", 1},
                                     {"manual_duplicate_rows", 1}}));
  ASSERT_EQ(summary["unified_review_cards"].size(), 1u);
  const json card = summary["unified_review_cards"][0];
  // The key joins account, day, ticker, side, shares and price. Whole numbers are written with a
  // decimal, so 100 shares at 10 end in "100.0|10.0".
  EXPECT_EQ(card["card_key"], acct + "|2025-03-05|AAA|Buy|100.0|10.0");
  EXPECT_EQ(card["account_name"], "Fidelity *1234");
  // The card must point at the review rows listed in the same summary, since the decision below
  // sends these ids back.
  EXPECT_EQ(card["possible_duplicate_review_id"], summary["possible_duplicate_rows"][0]["review_id"]);
  EXPECT_EQ(card["manual_duplicate_review_id"], summary["manual_duplicate_rows"][0]["review_id"]);
  EXPECT_EQ(card["atp_review_id"], summary["unmatched_fidelity_atp_rows"][0]["review_id"]);
  EXPECT_EQ(card["broker_amount"], -1000.0);
  EXPECT_EQ(card["existing_source"], "Manual");
  // The order file's "10:15:30 AM ET Mar-05-2025" turned into an ISO date and time, still on the
  // New York clock.
  EXPECT_EQ(card["atp_execution_datetime"], "2025-03-05T10:15:30");
  EXPECT_EQ(card["available_actions"], json::array({"use_broker", "keep_manual", "keep_both"}));

  // Kept in a variable because the identical decision is sent again at the end of the test.
  const json decision = {{"action", "use_broker"},
                         {"possible_duplicate_review_id", card["possible_duplicate_review_id"]},
                         {"manual_duplicate_review_id", card["manual_duplicate_review_id"]},
                         {"atp_review_id", card["atp_review_id"]}};
  const auto res = m_server.post_json("/api/repair/unified-review/resolve", decision);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(res->body)),
            (std::vector<std::string>{"action", "resolved_review_ids", "rebuilt_trades", "message"}));
  const json resolved = json_of(res);
  EXPECT_EQ(resolved["message"], "Resolved — used the broker fill (ATP time applied).");
  // The ids are compared as an array, so their order counts: possible duplicate, manual duplicate,
  // then order.
  EXPECT_EQ(resolved["resolved_review_ids"],
            json::array({card["possible_duplicate_review_id"], card["manual_duplicate_review_id"],
                         card["atp_review_id"]}));
  EXPECT_EQ(resolved["rebuilt_trades"], 1);

  // The broker fill is the record, at the order's time, and the trade kept every piece of the journal.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM raw_executions WHERE ticker = 'AAA' AND source = 'Manual'"), 0);
  EXPECT_EQ(text("SELECT execution_datetime FROM raw_executions WHERE ticker = 'AAA'"), "2025-03-05T10:15:30");
  const json after = ok(m_server.get("/api/trades?ticker=AAA"));
  ASSERT_EQ(after.size(), 1u);
  // The trade id is read afresh, not assumed to equal the manual trade's, and the journal checks
  // below use this one.
  const int64_t broker_trade = after[0]["trade_id"];
  const std::string broker_path = "/api/trades/" + std::to_string(broker_trade);
  EXPECT_EQ(after[0]["setup_id"], setup);
  EXPECT_EQ(after[0]["mistake_ids"], json::array({mistake}));
  // Searches for the text instead of comparing the whole field, so other text in the notes doesn't
  // matter.
  EXPECT_NE(after[0]["notes"].get<std::string>().find("Gap and go"), std::string::npos);
  // Joins both fields into one value. In SQL a null on either side makes the whole result null, so
  // losing either one fails the check.
  EXPECT_EQ(text("SELECT review_status || '/' || lesson_learned FROM trades WHERE trade_id = " +
                 std::to_string(broker_trade)),
            "reviewed/Wait for the pullback");
  const json log = ok(m_server.get(broker_path + "/notes-log"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["text"], "Bought the open");
  // Exactly one active stop: zero would mean it was lost in the move, two that it was copied
  // twice.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trade_stop_history WHERE is_active = 1 AND stop_price = 9.5 AND trade_id = " +
                   std::to_string(broker_trade)),
            1);

  EXPECT_EQ(ok(m_server.get("/api/repair/attention?account_id=" + acct)),
            (json{{"open_review_items", 0}, {"held", 0}, {"other", 0}}));
  // Accounts with nothing open are left out, so the maps are empty and don't hold zeros.
  EXPECT_EQ(ok(m_server.get("/api/repair/attention/by-account")),
            (json{{"counts", json::object()}, {"held", json::object()}, {"other", json::object()}}));

  // Once more: nothing left to do.
  const json again = ok(m_server.post_json("/api/repair/unified-review/resolve", decision));
  EXPECT_EQ(again["message"], "Already resolved.");
  EXPECT_EQ(again["rebuilt_trades"], 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM raw_executions WHERE ticker = 'AAA'"), 1);
  EXPECT_EQ(ok(m_server.get("/api/trades?ticker=AAA"))[0]["trade_id"], broker_trade);
}

TEST_F(RepairCardRoutes, RequestRulesRefusalsAndBulk) {
  // Declared outside the block so the ids outlive the connection, which is closed before the first
  // request.
  int64_t account = 0, held = 0;
  {
    auto conn = m_server.db().connect();
    conn.execute("INSERT INTO accounts (name) VALUES ('Main')");
    account = conn.last_insert_rowid();
    conn.execute(
        "INSERT INTO import_review_items (account_id, review_type, status, ticker, trade_day, side, shares, price) "
        "VALUES (?, 'fidelity_history_possible_duplicate', 'open', 'ABC', '2025-03-05', 'Buy', 100, 10)",
        account);
    held = conn.last_insert_rowid();
  }
  // Request shapes and their statuses. A null id counts as absent, as the last case shows:
  // keep_manual without any review id is accepted and has nothing to do.
  struct Case {
    json body;
    int status;
  } shapes[] = {
      {{{"action", "merge"}}, 422},
      {json::object(), 422},
      {{{"action", nullptr}}, 422},
      {{{"action", "keep_manual"}, {"atp_review_id", "x"}}, 422},
      {{{"action", "keep_manual"}, {"atp_review_id", nullptr}}, 200},
  };
  for (const auto& c : shapes) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(m_server.post_json("/api/repair/unified-review/resolve", c.body)->status, c.status);
  }
  // No item 5 was inserted, yet the answer is about the missing possible duplicate: what an action
  // requires is checked before the ids are looked up.
  expect_detail(m_server.post_json("/api/repair/unified-review/resolve",
                                   {{"action", "keep_both"}, {"manual_duplicate_review_id", 5}}),
                400, "action 'keep_both' requires a possible-duplicate review item");
  expect_detail(m_server.post_json("/api/repair/unified-review/resolve",
                                   {{"action", "keep_manual"}, {"possible_duplicate_review_id", 999}}),
                404, "Possible-duplicate review item 999 not found");
  // An unknown action in one item refuses the whole bulk request, whereas an unknown id further
  // down merely adds an error to the result.
  EXPECT_EQ(m_server.post_json("/api/repair/unified-review/resolve-bulk", {{"items", {{{"action", "x"}}}}})->status,
            422);
  EXPECT_EQ(m_server.get("/api/repair/attention?account_id=x")->status, 422);

  // Leaving out the list is the same as sending an empty one.
  const json empty = ok(m_server.post_json("/api/repair/unified-review/resolve-bulk", json::object()));
  EXPECT_EQ(empty, (json{{"resolved_count", 0},
                         {"resolved_review_ids", json::array()},
                         {"rebuilt_trades", 0},
                         {"errors", json::array()},
                         {"message", "Bulk review — resolved 0 fills."}}));

  // One item can be settled, one names an unknown id and one names no id at all. The last counts
  // neither as resolved nor as an error, so the totals are 1 and 1, and the message says "1 fill"
  // in the singular.
  const json bulk = ok(m_server.post_json(
      "/api/repair/unified-review/resolve-bulk",
      {{"items", {{{"action", "keep_manual"}, {"possible_duplicate_review_id", held}},
                  {{"action", "use_broker"}, {"possible_duplicate_review_id", 999}},
                  {{"action", "keep_manual"}}}}}));
  EXPECT_EQ(bulk["resolved_count"], 1);
  EXPECT_EQ(bulk["resolved_review_ids"], json::array({held}));
  EXPECT_EQ(bulk["errors"], json::array({"Possible-duplicate review item 999 not found"}));
  EXPECT_EQ(bulk["message"], "Bulk review — resolved 1 fill, 1 could not be resolved.");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM import_review_items WHERE status = 'open'"), 0);
  // Keeping the manual side closes the held item without booking the broker's fill.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM raw_executions"), 0);
}

}  // namespace
}  // namespace lw::testing
