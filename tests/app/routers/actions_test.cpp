/*
 * Sends HTTP requests that change a trading journal to a test server, then checks both the answers
 * and the rows left in its database. The first fixture seeds one account and can insert raw
 * executions directly; a second builds on it with two closed trades that share one sell. A
 * separate fixture sends 32 requests in parallel and compares the resulting trades with those of
 * the same requests sent in turn. Rows inserted directly have no trades until a request in "auto"
 * mode rebuilds their ticker, so tests that need trades must trigger that rebuild first.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/database.hpp"
#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;

// gtest builds a new fixture object for each test, so each one starts with its own server and the
// single account Main. The inherited fixture further down relies on this same setup.
class ActionsRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = m_server.db().connect();
    conn.execute("INSERT INTO accounts (name) VALUES ('Main')");
    m_account = conn.last_insert_rowid();
  }

  // Builds a request body that passes validation, so a test can spoil one field and know what
  // caused the refusal. The ticker is lower case on purpose: answers name ABC, which shows that
  // the route normalizes it. The date is fixed at 2024-03-07, later than the fills of split_sell.
  json fill(const std::string& time, const std::string& side, double shares, double price) const {
    return {{"account_id", m_account}, {"ticker", "abc"},  {"execution_date", "2024-03-07"},
            {"execution_time", time},  {"side", side},     {"shares", shares},
            {"price", price}};
  }

  // Writes a row as an import would, bypassing the routes, so no trade or assignment is built for
  // it here. The trade day is the first ten characters of the datetime, "2024-03-07" from
  // "2024-03-07T09:30:00". The hash is made of datetime and side alone, so two fills that agree in
  // both would also share their import_hash.
  int64_t broker_fill(const std::string& datetime, const std::string& side, double shares, double price) {
    auto conn = m_server.db().connect();
    conn.execute(
        "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, source, "
        "import_hash) VALUES (?, 'ABC', ?, ?, ?, ?, ?, 'TOS', ?)",
        m_account, datetime, datetime.substr(0, 10), side, shares, price, "hash-" + datetime + side);
    return conn.last_insert_rowid();
  }

  // Reads one integer over a fresh connection. A query without a value gives -1, which no row
  // count can equal, so a missing row can't pass for an expected zero.
  int64_t scalar(const std::string& sql) { return m_server.db().connect().query_int(sql).value_or(-1); }

  TestServer m_server;
  int64_t m_account = 0;
};

TEST_F(ActionsRoutes, AddingAnswersAnActionResult) {
  auto res = m_server.post_json("/api/manual-executions", fill("10:00", "Buy", 100, 10));
  ASSERT_EQ(res->status, 200) << res->body;
  // The whole key list is compared, so a field that is added, dropped or moved in the answer fails
  // here even when the values checked below are right.
  EXPECT_EQ(keys_of(res), (std::vector<std::string>{"raw_execution_id", "trade_id", "assignment_id", "mode", "message",
                                                    "rebuilt_trades", "rebuilt_assignments"}));
  const json added = json_of(res);
  EXPECT_EQ(added["raw_execution_id"], scalar("SELECT MAX(raw_execution_id) FROM raw_executions"));
  // In "auto" mode the whole ticker is rebuilt, so the answer reports how much was rebuilt and
  // leaves the ids of a single trade and assignment null.
  EXPECT_EQ(added["trade_id"], nullptr);
  EXPECT_EQ(added["assignment_id"], nullptr);
  EXPECT_EQ(added["mode"], "auto");
  EXPECT_EQ(added["message"], "Manual execution added and ABC assignments rebuilt.");
  EXPECT_EQ(added["rebuilt_trades"], 1);
  EXPECT_EQ(added["rebuilt_assignments"], 1);

  // Fees and mode take their defaults when absent (a null fee is refused).
  json body = fill("10:30", "Buy", 10, 10.5);
  // Null and absent are different inputs: the null is refused with 422, while the same body
  // without the key is accepted further down.
  body["fees"] = nullptr;
  EXPECT_EQ(m_server.post_json("/api/manual-executions", body)->status, 422);
  body.erase("fees");
  body["assignment_mode"] = "new";
  res = m_server.post_json("/api/manual-executions", body);
  ASSERT_EQ(res->status, 200) << res->body;
  const json opened = json_of(res);
  EXPECT_EQ(opened["mode"], "new");
  EXPECT_EQ(opened["message"], "Manual execution added.");
  // Mode "new" opens a trade for this one fill, so here the answer can name its trade and
  // assignment. Both are the newest rows, hence the MAX queries.
  EXPECT_EQ(opened["trade_id"], scalar("SELECT MAX(trade_id) FROM trades"));
  EXPECT_EQ(opened["assignment_id"], scalar("SELECT MAX(assignment_id) FROM execution_assignments"));
  // Both accepted fills left out the fees and were stored with 0.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM raw_executions WHERE fees = 0"), 2);
}

TEST_F(ActionsRoutes, TheTradePathOverridesModeAndTarget) {
  broker_fill("2024-03-07T09:30:00", "Buy", 100, 10);
  // The imported buy has no trade yet. This extra share makes the server build one from both rows,
  // giving 101 shares at a total cost of 100 * 10 + 1 * 1 = 1001.
  m_server.post_json("/api/manual-executions", fill("09:31", "Buy", 1, 1));  // "auto": rebuild the ticker
  const int64_t trade_id = scalar("SELECT MAX(trade_id) FROM trades");

  json body = fill("11:00", "Sell", 150, 12);
  // Both fields contradict the path, and the target is an id that this test never creates. The
  // request must still succeed, with mode "existing" and the trade of the path.
  body["assignment_mode"] = "new";
  body["target_trade_id"] = 424242;
  auto res = m_server.post_json("/api/trades/" + std::to_string(trade_id) + "/manual-executions", body);
  ASSERT_EQ(res->status, 200) << res->body;
  const json r = json_of(res);
  EXPECT_EQ(r["mode"], "existing");
  EXPECT_EQ(r["trade_id"], trade_id);
  // The sell is attached to the trade directly and no ticker rebuild runs, so the counter stays at
  // zero.
  EXPECT_EQ(r["rebuilt_trades"], 0);
  // 101 open, 150 sold: realized on 101 only, and the trade needs review.
  auto conn = m_server.db().connect();
  EXPECT_EQ(*conn.query_text("SELECT status FROM trades WHERE trade_id = ?", trade_id), "Review");
  // The average cost is 1001 / 101, about 9.91 a share, so 101 shares sold at 12 realize 1212 -
  // 1001 = 211. The 49 shares sold beyond the position add nothing to this figure.
  EXPECT_DOUBLE_EQ(*conn.query_double("SELECT realized_pl FROM execution_assignments WHERE assignment_id = ?",
                                      r["assignment_id"].get<int64_t>()),
                   (12.0 - 1001.0 / 101.0) * 101.0);
}

TEST_F(ActionsRoutes, EditAndRetimeAnswerTheirModes) {
  const int64_t id =
      json_of(m_server.post_json("/api/manual-executions", fill("10:00", "Buy", 100, 10)))["raw_execution_id"].get<int64_t>();
  json edit = fill("10:15", "Buy", 100, 10);
  // Changing the ticker touches two histories: ABC loses the fill and XYZ gains it. Both must be
  // rebuilt, which is why the message names both.
  edit["ticker"] = "xyz";
  auto res = m_server.put_json("/api/raw-executions/" + std::to_string(id), edit);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(json_of(res)["mode"], "manual_update");
  EXPECT_EQ(json_of(res)["message"], "Manual execution updated and ABC, XYZ assignments rebuilt.");

  // The edited fill now belongs to XYZ, so this imported row is the only one left under ABC. That
  // is why the rebuild below counts one trade and one assignment.
  const int64_t broker = broker_fill("2024-03-07T16:00:00", "Buy", 5, 10);
  // An imported fill may be given another time, although a full edit of it is refused. The time is
  // typed as "9:45 am" and must be stored as 09:45:00 with the date left as it was.
  res = m_server.put_json("/api/raw-executions/" + std::to_string(broker) + "/time", {{"execution_time", "9:45 am"}});
  ASSERT_EQ(res->status, 200) << res->body;
  // Comparing the whole object also rules out extra fields. Key order plays no part, because
  // nlohmann::json keeps its object keys sorted.
  EXPECT_EQ(json_of(res),
            json({{"raw_execution_id", broker},
                  {"trade_id", nullptr},
                  {"assignment_id", nullptr},
                  {"mode", "execution_time_update"},
                  {"message", "Execution time updated."},
                  {"rebuilt_trades", 1},
                  {"rebuilt_assignments", 1}}));
  EXPECT_EQ(*m_server.db().connect().query_text(
                "SELECT execution_datetime FROM raw_executions WHERE raw_execution_id = ?", broker),
            "2024-03-07T09:45:00");
}

TEST_F(ActionsRoutes, FailuresAnswerTheirStatusAndWriteNothing) {
  // This is the only row in the table for the whole test. Its 100 shares differ from the amounts
  // the cases send, so a refused edit that still wrote something would show.
  const int64_t broker = broker_fill("2024-03-07T09:30:00", "Buy", 100, 10);
  // Returns a valid body with one field replaced, such as "shares", or added, such as
  // "assignment_mode". It can't remove a field, so the body without a ticker is made separately.
  auto with = [&](const char* key, json value) {
    json body = fill("10:00", "Buy", 1, 1);
    body[key] = std::move(value);
    return body;
  };
  json no_ticker = fill("10:00", "Buy", 1, 1);
  no_ticker.erase("ticker");

  // Which of the last two fields is used depends on the status: a 422 is matched by the location
  // of the bad field, any other status by its detail text.
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    json body;
    int status;
    std::string detail;                 // checked for 400 and 404 answers
    std::vector<std::string> error_loc;  // checked for 422 answers
  };
  const std::string broker_path = "/api/raw-executions/" + std::to_string(broker);
  // Some cases also fix the order of the checks. The imported fill answers 400 to a valid edit but
  // 422 to one with zero shares, so the body is validated before the source of the row is looked
  // at. Likewise trade 1 does not exist here, yet a bad mode on its path gives 422 and not 404.
  // Sides are case-sensitive: "sell" is refused.
  const Case cases[] = {
      {"unknown trade in the path", "POST", "/api/trades/999/manual-executions", fill("10:00", "Buy", 1, 1), 404,
       "Trade 999 not found", {}},
      {"unknown execution to edit", "PUT", "/api/raw-executions/999", fill("10:00", "Buy", 1, 1), 404,
       "Raw execution 999 not found", {}},
      {"unknown execution to re-time", "PUT", "/api/raw-executions/999/time", {{"execution_time", "10:00"}}, 404,
       "Raw execution 999 not found", {}},
      {"editing a broker fill", "PUT", broker_path, fill("10:00", "Buy", 1, 1), 400,
       "Only manual executions can be edited.", {}},
      {"existing mode without a target", "POST", "/api/manual-executions", with("assignment_mode", "existing"), 400,
       "target_trade_id is required for existing-trade assignment", {}},
      {"unreadable time", "POST", "/api/manual-executions", with("execution_time", "25:00"), 400,
       "Unrecognized time value: '25:00'", {}},
      {"zero shares", "POST", "/api/manual-executions", with("shares", 0), 422, "", {"body", "shares"}},
      {"negative shares", "POST", "/api/manual-executions", with("shares", -5), 422, "", {"body", "shares"}},
      {"zero price", "POST", "/api/manual-executions", with("price", 0), 422, "", {"body", "price"}},
      {"unknown side", "POST", "/api/manual-executions", with("side", "Hold"), 422, "", {"body", "side"}},
      {"unknown mode", "POST", "/api/manual-executions", with("assignment_mode", "later"), 422, "",
       {"body", "assignment_mode"}},
      {"missing ticker", "POST", "/api/manual-executions", no_ticker, 422, "", {"body", "ticker"}},
      {"mode checked on the trade path too", "POST", "/api/trades/1/manual-executions",
       with("assignment_mode", "later"), 422, "", {"body", "assignment_mode"}},
      {"edit with zero shares", "PUT", broker_path, with("shares", 0), 422, "", {"body", "shares"}},
      {"edit with an unknown side", "PUT", broker_path, with("side", "sell"), 422, "", {"body", "side"}},
      {"re-time without a time", "PUT", broker_path + "/time", json::object(), 422, "",
       {"body", "execution_time"}},
      {"account that names no account", "POST", "/api/manual-executions", with("account_id", 999), 404,
       "Account not found.", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = m_server.send(c.method, c.path, c.body.dump(), "application/json");
    // The result is empty when no answer arrived at all, and reading its status would then be
    // invalid, so the test stops here.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    const json answer = json_of(res);
    if (c.status == 422) {
      // Each of these bodies has one bad field, so exactly one error is expected. The size must be
      // checked before element 0 is read.
      ASSERT_EQ(answer["detail"].size(), 1u) << res->body;
      EXPECT_EQ(answer["detail"][0]["loc"], json(c.error_loc));
    } else {
      EXPECT_EQ(answer, json({{"detail", c.detail}}));
    }
    // Checked after every case and not once at the end, so the trace names the request that wrote
    // something. The count catches an added row, the shares catch a changed one.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM raw_executions"), 1);
    EXPECT_EQ(scalar("SELECT shares FROM raw_executions"), 100);
  }
}

// Many clients typing fills on one busy ticker at once: every request waits its turn to write
// (none fails with "database is locked"), and the trades are those of the same fills typed one by
// one.
class ActionsConcurrency : public ::testing::Test {
 protected:
  // The writer index becomes the minute in typed_fill, so this number must not exceed 60. With 32
  // writers the times run from 10:00 to 10:31.
  static constexpr int kWriters = 32;

  // An account whose ticker ABC has a long history, so that every rebuild of it takes a while.
  static void busy_ticker(const TestServer& server) {
    // Needs a server without accounts: the rows below use account id 1, which is the id the first
    // inserted account gets.
    auto conn = server.db().connect();
    // One transaction around all 3000 inserts avoids a separate commit for each row, which would
    // slow the setup down considerably.
    db::Transaction tx(conn);
    conn.execute("INSERT INTO accounts (name) VALUES ('Main')");
    auto insert = conn.prepare(
        "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, source, "
        "import_hash) VALUES (1, 'ABC', ?, ?, ?, 10, ?, 'TOS', ?)");
    for (int i = 0; i < 3000; ++i) {
      char day[11];
      char at[20];
      // Ten fills share a day and 28 days fill a month, since 280 = 10 * 28, so no month gets a
      // day it doesn't have. The last fill, i = 2999, falls in month 1 + 10 = 11 on day 1 + 299 %
      // 28 = 20, giving 2023-11-20. All of the history therefore lies before the fills typed in
      // 2024.
      std::snprintf(day, sizeof day, "2023-%02d-%02d", 1 + i / 280, 1 + (i / 10) % 28);
      // The last digit of i is the minute, so the times rise with i and no two rows share one. The
      // text is 19 characters long, which with the terminator fills the buffer of 20 exactly.
      std::snprintf(at, sizeof at, "%sT10:%02d:00", day, i % 10);
      // Buys and sells of 10 shares alternate, so the position is back at zero after every pair
      // and the history ends flat. The index in the hash keeps the hashes distinct.
      insert.run_with(at, day, i % 2 == 0 ? "Buy" : "Sell", 10.0 + i % 7, "busy-" + std::to_string(i));
    }
    tx.commit();
  }

  // Each index gets its own minute, so the order of the fills by time is settled whatever order
  // the requests arrive in. Every third fill is a sell smaller than the two buys before it
  // together: 10 + 11 bought, then 12 sold, leaves 9. The position therefore stays long
  // throughout.
  static json typed_fill(int i) {
    char time[9];
    std::snprintf(time, sizeof time, "10:%02d:00", i);
    return {{"account_id", 1},
            {"ticker", "abc"},
            {"execution_date", "2024-03-07"},
            {"execution_time", time},
            {"side", i % 3 == 2 ? "Sell" : "Buy"},
            {"shares", 10 + i},
            {"price", 20.0 + i % 5}};
  }

  // Trades with their assignments as comparable text (ids depend on the order of the requests).
  static std::vector<std::string> trade_rows(const TestServer& server) {
    auto conn = server.db().connect();
    // In SQL, joining text with a null gives null, so without the COALESCE an open trade would
    // lose its whole row text. Sorting by execution time and not by id lets the rows of two
    // servers be compared one to one.
    auto st = conn.prepare(
        "SELECT t.direction || '|' || t.status || '|' || t.open_datetime || '|' || COALESCE(t.close_datetime, '-') || "
        "'|' || r.execution_datetime || '|' || a.side || '|' || a.assigned_shares || '|' || a.realized_pl || '|' || "
        "a.position_after_assignment "
        "FROM trades t JOIN execution_assignments a ON a.trade_id = t.trade_id "
        "JOIN raw_executions r ON r.raw_execution_id = a.raw_execution_id "
        "ORDER BY r.execution_datetime, r.side, a.assignment_order");
    std::vector<std::string> rows;
    while (st.step()) rows.push_back(st.get_text(0));
    return rows;
  }
};

TEST_F(ActionsConcurrency, SimultaneousFillsOnABusyTickerAllSucceedLikeSerialOnes) {
  // This server is the reference: it gets the same history and the same fills, but each request is
  // answered before the next is sent.
  TestServer serial;
  busy_ticker(serial);
  for (int i = 0; i < kWriters; ++i) {
    ASSERT_EQ(serial.post_json("/api/manual-executions", typed_fill(i))->status, 200);
  }

  TestServer together;
  busy_ticker(together);
  // Both vectors get their full size before the threads start, and each thread writes only to its
  // own index. No lock is needed as long as nothing resizes them meanwhile.
  std::vector<int> statuses(kWriters, 0);
  std::vector<std::string> bodies(kWriters);
  {
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
      // The index is captured by value because the loop goes on changing it while the threads run.
      // Everything else is captured by reference and outlives the threads, which are joined inside
      // this block.
      writers.emplace_back([&, i] {
        auto client = together.client();
        // Writers queue behind one another, so the last one may wait for the rebuilds of all the
        // others. The long timeout keeps that wait from being taken for a failure.
        client.set_read_timeout(120, 0);
        const auto res = client.Post("/api/manual-executions", typed_fill(i).dump(), "application/json");
        // A request without an answer is recorded as -1 with the transport error as its body, so
        // the check after the join can report it like any other failure.
        statuses[i] = res ? res->status : -1;
        bodies[i] = res ? res->body : "no answer: " + httplib::to_string(res.error());
      });
    }
    // Joining must come before the results are read. It is also required before the vector is
    // destroyed, since destroying a thread that is still joinable ends the program.
    for (auto& w : writers) w.join();
  }
  for (int i = 0; i < kWriters; ++i) EXPECT_EQ(statuses[i], 200) << bodies[i];
  EXPECT_EQ(trade_rows(together), trade_rows(serial));
  // Two empty lists would also be equal, so this makes sure that the comparison above had
  // something to compare.
  EXPECT_FALSE(trade_rows(together).empty());
}

// ---- regrouping, deletions, reset, audit ----

class TradeActionRoutes : public ActionsRoutes {
 protected:
  // Two buys on different days and one sell of 200 that closes both: trades share the sell.
  std::vector<int64_t> split_sell() {
    // The imports alone create no trades. After the rebuild, the sell of 200 is split into 100 for
    // each buy, so three executions give two trades and four assignments.
    broker_fill("2024-03-04T10:00:00", "Buy", 100, 10);
    broker_fill("2024-03-05T10:00:00", "Buy", 100, 11);
    broker_fill("2024-03-06T10:00:00", "Sell", 200, 12);
    rebuild_by_hand();
    // Sorted by id, the first entry is the trade opened on 2024-03-04 and the second the one
    // opened on 2024-03-05. The tests rely on these positions.
    return ids("SELECT trade_id FROM trades ORDER BY trade_id");
  }

  void rebuild_by_hand() {
    // A hand-typed fill in "auto" mode rebuilds the ticker; deleting it again leaves the rebuilt trades.
    const int64_t id = json_of(m_server.post_json("/api/manual-executions", fill("15:00", "Buy", 1, 1)))
                           ["raw_execution_id"].get<int64_t>();
    // The helper fill comes after the closing sell, so it forms a trade of its own and removing it
    // doesn't disturb the others. A failed ASSERT only leaves this function, not the calling test,
    // so callers that depend on the trades check their number.
    ASSERT_EQ(del("/api/raw-executions", {{"raw_execution_ids", {id}}})->status, 200);
  }

  std::vector<int64_t> ids(const std::string& sql) {
    auto conn = m_server.db().connect();
    auto st = conn.prepare(sql);
    std::vector<int64_t> out;
    while (st.step()) out.push_back(st.get_int(0));
    return out;
  }

  // Deletions carry their ids in a JSON body, so this goes through the general send call with an
  // explicit content type.
  httplib::Result del(const std::string& path, const json& body) const {
    return m_server.send("DELETE", path, body.dump(), "application/json");
  }
};

TEST_F(TradeActionRoutes, MovesAndMergesAnswerTheirRecords) {
  const std::vector<int64_t> trades = split_sell();
  ASSERT_EQ(trades.size(), 2u);
  // These are the second trade's buy and its half of the shared sell. Moving all of them leaves
  // that trade without assignments.
  const std::vector<int64_t> on_second =
      ids("SELECT assignment_id FROM execution_assignments WHERE trade_id = " + std::to_string(trades[1]));

  auto res = m_server.post_json("/api/assignments/move-to-new-trade", {{"assignment_ids", on_second}});
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(keys_of(res), (std::vector<std::string>{"new_trade_id", "affected_trade_ids", "message"}));
  const int64_t moved_to = json_of(res)["new_trade_id"].get<int64_t>();
  // The trade that was emptied comes first, the new one second.
  EXPECT_EQ(json_of(res)["affected_trade_ids"], json({trades[1], moved_to}));
  EXPECT_EQ(json_of(res)["message"], "Assignments moved to new trade.");

  res = m_server.post_json("/api/assignments/move-to-existing-trade",
                           {{"assignment_ids", on_second}, {"target_trade_id", trades[0]}});
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(json_of(res), json({{"target_trade_id", trades[0]},
                                {"affected_trade_ids", {moved_to, trades[0]}},
                                {"message", "Assignments moved."}}));
  // Only the first trade is left, so both trades emptied by the two moves have been removed.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trades"), 1);

  // Split them off again, then merge them back.
  res = m_server.post_json("/api/assignments/move-to-new-trade", {{"assignment_ids", on_second}});
  const int64_t split_off = json_of(res)["new_trade_id"].get<int64_t>();
  // The target is listed among its own sources on purpose. The merge must leave it out, so only
  // the split-off trade is reported as merged.
  res = m_server.post_json("/api/trades/merge",
                           {{"target_trade_id", trades[0]}, {"source_trade_ids", {split_off, trades[0]}}});
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(keys_of(res), (std::vector<std::string>{"target_trade_id", "merged_trade_ids", "message"}));
  EXPECT_EQ(json_of(res)["merged_trade_ids"], json({split_off}));
  EXPECT_EQ(json_of(res)["message"], "Trades merged.");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trades"), 1);
}

TEST_F(TradeActionRoutes, DeletionsAnswerTheirRecordsAndRefuseEntangledSelections) {
  const std::vector<int64_t> trades = split_sell();
  ASSERT_EQ(trades.size(), 2u);

  // The sell also belongs to the second trade, so deleting the first trade alone is refused. The
  // message must name the other trade by id, ticker and opening day.
  auto res = del("/api/trades", {{"trade_ids", {trades[0]}}});
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(json_of(res)["detail"].get<std::string>().find("#" + std::to_string(trades[1]) + " (ABC, opened 2024-03-05)"),
            std::string::npos);
  expect_detail(del("/api/trades", {{"trade_ids", {trades[0], 777}}}), 404, "Trade(s) not found: [777]");

  // With both trades selected, nothing outside the selection uses the sell, so the three
  // executions are deleted along with them.
  res = del("/api/trades", {{"trade_ids", trades}});
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(keys_of(res), (std::vector<std::string>{"deleted_trade_ids", "deleted_raw_execution_ids", "message"}));
  EXPECT_EQ(json_of(res)["message"], "2 trade(s) deleted along with 3 raw execution(s).");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM raw_executions"), 0);

  // The table is empty by now, so neither id exists. The route still answers 200 and returns the
  // ids in the order they were sent, not sorted.
  res = del("/api/raw-executions", {{"raw_execution_ids", {5, 3}}});
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(json_of(res), json({{"deleted_raw_execution_ids", {5, 3}},
                                {"affected_trade_ids", json::array()},
                                {"message", "Raw execution(s) deleted."}}));
  expect_detail(del("/api/raw-executions", {{"raw_execution_ids", json::array()}}), 400, "No raw executions selected");
}

TEST_F(TradeActionRoutes, RequestsOfTheWrongShapeAnswer422AndUnknownIds404) {
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    json body;
    int status;
  };
  // The statuses separate three kinds of failure: 422 for a missing or wrongly typed field, 404
  // for a well-formed id that names nothing, 400 for an empty list. The reset case sends the
  // correct confirmation, so only the missing mode can be what is refused.
  const std::vector<Case> cases{
      {"ids not a list", "POST", "/api/assignments/move-to-new-trade", {{"assignment_ids", 5}}, 422},
      {"ids null", "POST", "/api/assignments/move-to-new-trade", {{"assignment_ids", nullptr}}, 422},
      {"id not an integer", "POST", "/api/assignments/move-to-new-trade", {{"assignment_ids", {"a"}}}, 422},
      {"ids missing", "DELETE", "/api/trades", json::object(), 422},
      {"target missing", "POST", "/api/assignments/move-to-existing-trade", {{"assignment_ids", {1}}}, 422},
      {"target null", "POST", "/api/trades/merge", {{"target_trade_id", nullptr}, {"source_trade_ids", {1}}}, 422},
      {"mode missing", "POST", "/api/accounts/1/reset", {{"confirmation", "RESET Main"}}, 422},
      {"unknown assignments", "POST", "/api/assignments/move-to-new-trade", {{"assignment_ids", {41}}}, 404},
      {"unknown target", "POST", "/api/assignments/move-to-existing-trade",
       {{"assignment_ids", {41}}, {"target_trade_id", 41}}, 404},
      {"unknown merge target", "POST", "/api/trades/merge", {{"target_trade_id", 41}, {"source_trade_ids", {2}}}, 404},
      {"empty selection", "POST", "/api/assignments/move-to-new-trade", {{"assignment_ids", json::array()}}, 400},
      {"no trades", "DELETE", "/api/trades", {{"trade_ids", json::array()}}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto res = m_server.send(c.method, c.path, c.body.dump(), "application/json");
    EXPECT_EQ(res->status, c.status) << res->body;
  }
}

TEST_F(TradeActionRoutes, ResetPreviewResetAndAudit) {
  split_sell();
  const std::string account = std::to_string(m_account);
  auto res = m_server.get("/api/accounts/" + account + "/reset-preview");
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(json_of(res), json({{"account_id", m_account},
                                {"account_name", "Main"},
                                {"account_display_name", "Main"},
                                {"raw_executions", 3},
                                {"trades", 2},
                                {"assignments", 4},
                                {"stop_rows", 0},
                                {"open_trades", 0},
                                {"closed_trades", 2},
                                {"review_trades", 0}}));
  // The object comparison above ignores key order, so the position of the first key is checked
  // separately.
  EXPECT_EQ(keys_of(res).front(), "account_id");
  expect_detail(m_server.get("/api/accounts/999/reset-preview"), 404, "Account 999 not found");

  // The confirmation is case-sensitive: "main" does not match the account name Main.
  expect_detail(m_server.post_json("/api/accounts/" + account + "/reset",
                                   {{"mode", "trading_data"}, {"confirmation", "RESET main"}}),
                400, "Confirmation must exactly match: RESET Main");
  // An unknown mode is answered with 400 and a text, whereas leaving the mode out gives 422.
  expect_detail(m_server.post_json("/api/accounts/" + account + "/reset",
                                   {{"mode", "all"}, {"confirmation", "RESET Main"}}),
                400, "mode must be 'trading_data' or 'account'");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trades"), 2);

  res = m_server.get("/api/audit");
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(json_of(res), json({{"ok", true}, {"problem_count", 0}, {"problems", json::array()}}));
  EXPECT_EQ(keys_of(res), (std::vector<std::string>{"ok", "problem_count", "problems"}));
  // Deletes the first trade's assignments behind the server's back, since the test needs a damaged
  // journal. Two rows go, but the audit counts the damaged trade as one problem.
  m_server.db().connect().execute("DELETE FROM execution_assignments WHERE trade_id = (SELECT MIN(trade_id) FROM trades)");
  res = m_server.get("/api/audit");
  EXPECT_EQ(json_of(res)["problem_count"], 1);
}

TEST_F(TradeActionRoutes, AResetKeepsABackupOfWhatItDeletes) {
  split_sell();
  const std::string reset_path = "/api/accounts/" + std::to_string(m_account) + "/reset";

  // With no usable backup folder nothing is deleted.
  const fs::path backup_dir = m_server.paths().backup_dir;
  // A plain file is put where the folder was, so the server can neither write into the folder nor
  // create it again.
  fs::remove_all(backup_dir);
  { std::FILE* blocker = std::fopen(backup_dir.c_str(), "w"); ASSERT_NE(blocker, nullptr); std::fclose(blocker); }
  auto res = m_server.post_json(reset_path, {{"mode", "trading_data"}, {"confirmation", "RESET Main"}});
  EXPECT_EQ(res->status, 400);
  // rfind with position 0 tests for a prefix only. What follows the prefix is left open and is
  // printed if the check fails.
  EXPECT_EQ(json_of(res)["detail"].get<std::string>().rfind("Pre-delete backup failed, nothing was deleted: ", 0), 0u)
      << res->body;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trades"), 2);
  // Removes only the blocking file. The next reset has to create the folder itself, as its backup
  // is opened from there below.
  fs::remove(backup_dir);

  res = m_server.post_json(reset_path, {{"mode", "trading_data"}, {"confirmation", "RESET Main"}});
  ASSERT_EQ(res->status, 200) << res->body;
  const json reset = json_of(res);
  EXPECT_EQ(keys_of(res), (std::vector<std::string>{"account_id", "account_name", "account_display_name", "mode",
                                                    "deleted_raw_executions", "deleted_trades", "deleted_assignments",
                                                    "deleted_stop_rows", "deleted_account", "backup_filename",
                                                    "message"}));
  const std::string backup = reset["backup_filename"].get<std::string>();
  EXPECT_EQ(backup.rfind("pre_reset_", 0), 0u);
  EXPECT_EQ(reset["message"], "Reset trading data for account: Main. Backup saved first: " + backup + ".");
  EXPECT_EQ(reset["deleted_trades"], 2);
  EXPECT_EQ(reset["deleted_account"], false);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trades"), 0);
  // Mode "trading_data" keeps the account row, which the next reset needs.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM accounts"), 1);
  // The backup holds the journal as it was before the reset.
  EXPECT_EQ(db::Connection::open((backup_dir / backup).string()).query_int("SELECT COUNT(*) FROM trades"), 2);

  // Mode "account" wants a different word, DELETE instead of RESET, and its backup gets a
  // different prefix. It works on an account whose trades are already gone.
  res = m_server.post_json(reset_path, {{"mode", "account"}, {"confirmation", "DELETE Main"}});
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(json_of(res)["deleted_account"], true);
  EXPECT_EQ(json_of(res)["backup_filename"].get<std::string>().rfind("pre_delete_", 0), 0u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM accounts"), 0);
  expect_detail(m_server.get("/api/accounts/" + std::to_string(m_account) + "/reset-preview"), 404,
                "Account " + std::to_string(m_account) + " not found");
}

}  // namespace
}  // namespace lw::testing
