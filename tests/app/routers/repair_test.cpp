/*
 * Exercises the repair routes that handle one problem at a time: matching a manual fill with the
 * broker's, settling held fills, rebuilding trades, turning a provisional short into a covered one
 * and retiming executions. The fixture writes raw executions and a held review item straight into
 * the database, then uses the rebuild and scan routes to derive the trades and the duplicate flag
 * from them. The tests work with the ids gathered on the way and check repeated calls too, as most
 * of these actions report "Already resolved." the second time.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/database.hpp"
#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;

// A server whose journal holds, on account "Main":
//   ABC: a hand-typed Buy of 100 on 4 March flagged against the broker's Buy of 100 on 6 March;
//   SHT: a Sell of 100 with no earlier Buy (a provisional short) and a later Buy of 100;
//   HLD: a held broker fill beside a booked one.
class RepairRoutes : public ::testing::Test {
 protected:
  // The order is fixed: executions first, then the rebuild that turns them into trades, then the
  // scan that raises the flag, and last the queries for the ids those two steps created. A failed
  // ASSERT here keeps the test body from running.
  void SetUp() override {
    auto conn = m_server.db().connect();
    conn.execute("INSERT INTO accounts (name) VALUES ('Main')");
    m_account = conn.last_insert_rowid();
    m_manual = fill(conn, "ABC", "2024-03-04T10:00:00", "Buy", "Manual");
    m_broker = fill(conn, "ABC", "2024-03-06T10:00:00", "Buy", "TOS");
    m_sell = fill(conn, "SHT", "2024-03-04T10:00:00", "Sell", "TOS");
    m_cover = fill(conn, "SHT", "2024-03-05T10:00:00", "Buy", "TOS");
    m_booked = fill(conn, "HLD", "2024-03-05T16:00:00", "Buy", "Fidelity");
    // The held fill exists as JSON inside the review item and not as an execution row. Its figures
    // equal those of the booked HLD fill it points to, but it has an import hash of its own.
    conn.execute(
        "INSERT INTO import_review_items (account_id, review_type, ticker, trade_day, existing_raw_execution_id, "
        "candidate_payload) VALUES (?, 'fidelity_history_possible_duplicate', 'HLD', '2024-03-05', ?, ?)",
        m_account, m_booked,
        R"({"account_id": )" + std::to_string(m_account) +
            R"(, "ticker": "HLD", "execution_datetime": "2024-03-05T16:00:00", "trade_day": "2024-03-05", )"
            R"("side": "Buy", "shares": 100, "price": 10, "source": "Fidelity", "import_hash": "held-1"})");
    m_held = conn.last_insert_rowid();
    // fill() writes to raw_executions alone, so without this rebuild there would be no SHT trade
    // to find below.
    ASSERT_EQ(m_server.post_json("/api/repair/rebuild/account/" + std::to_string(m_account), json::object())->status,
              200);
    auto scan = m_server.post_json("/api/repair/manual-duplicates/scan?account_id=" + std::to_string(m_account),
                                   json::object());
    ASSERT_EQ(scan->status, 200) << scan->body;
    // Throws if the scan flagged nothing, since the later tests would have no item to work on.
    m_flag = conn.query_int("SELECT review_id FROM import_review_items WHERE review_type = 'manual_possible_duplicate' "
                            "AND status = 'open'")
                 .value();
    m_short = conn.query_int("SELECT trade_id FROM trades WHERE ticker = 'SHT' AND direction = 'Short'").value();
  }

  // Inserts one execution of 100 shares at 10. The trade day is the first ten characters of the
  // time, so "2024-03-04T10:00:00" gives "2024-03-04". The counter makes the hashes "route-1",
  // "route-2" and so on, keeping them distinct. m_account must be set before the first call.
  int64_t fill(db::Connection& conn, const std::string& ticker, const std::string& at, const std::string& side,
               const std::string& source) {
    conn.execute(
        "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, source, "
        "import_hash) VALUES (?, ?, ?, ?, ?, 100, 10, ?, ?)",
        m_account, ticker, at, at.substr(0, 10), side, source, "route-" + std::to_string(++m_hash));
    return conn.last_insert_rowid();
  }
  std::string id(int64_t v) { return std::to_string(v); }

  TestServer m_server;
  int64_t m_account = 0, m_manual = 0, m_broker = 0, m_sell = 0, m_cover = 0, m_booked = 0, m_held = 0, m_flag = 0,
          m_short = 0;
  int m_hash = 0;
};

TEST_F(RepairRoutes, PotentialMatchMatchUnmatchAndDismiss) {
  auto list = m_server.get("/api/repair/potential-matches?account_id=" + id(m_account));
  ASSERT_EQ(list->status, 200) << list->body;
  const json rows = json_of(list);
  // The two ABC buys are two days apart and still form a pair; both cost 10, so the price
  // difference is 0.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["candidate"]["raw_execution_id"], m_broker);
  EXPECT_EQ(rows[0]["price_delta_pct"], 0.0);

  auto match = m_server.post_json("/api/repair/potential-matches/" + id(m_flag) + "/match", json::object());
  ASSERT_EQ(match->status, 200) << match->body;
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(match->body)),
            (std::vector<std::string>{"review_id", "status", "manual_raw_execution_id", "broker_raw_execution_id",
                                      "account_id", "ticker", "rebuilt_trades", "message"}));
  EXPECT_EQ(json_of(match)["message"], "Matched — the broker fill is now the record for ABC.");
  // The repeated call sends an empty body where the first sent an empty object; both are accepted.
  auto again = m_server.send("POST", "/api/repair/potential-matches/" + id(m_flag) + "/match", "", "application/json");
  ASSERT_EQ(again->status, 200) << again->body;
  EXPECT_EQ(json_of(again)["message"], "Already resolved.");
  expect_detail(m_server.post_json("/api/repair/potential-matches/999/match", json::object()), 404,
                "Potential-match review item 999 not found");
  // The item is settled by now, yet a broker id of the wrong type still gives 422: the body is
  // checked before the item's state.
  EXPECT_EQ(m_server.post_json("/api/repair/potential-matches/" + id(m_flag) + "/match",
                               {{"broker_raw_execution_id", "x"}})
                ->status,
            422);

  // Undoing a match is addressed by the manual execution's id, not by the review item's.
  auto unmatch = m_server.post_json("/api/repair/executions/" + id(m_manual) + "/unmatch", json::object());
  ASSERT_EQ(unmatch->status, 200) << unmatch->body;
  EXPECT_EQ(json_of(unmatch)["message"], "Unmatched — your manual fill is back in the ABC position.");
  // The first call ended the match, so a repeat is an error here, unlike a repeated match.
  expect_detail(m_server.post_json("/api/repair/executions/" + id(m_manual) + "/unmatch", json::object()), 400,
                "No active match for execution " + id(m_manual));

  // Unmatching brought the fill back but did not reopen the flag, so dismissing it finds the item
  // already settled.
  auto dismiss = m_server.post_json("/api/repair/potential-matches/" + id(m_flag) + "/dismiss", json::object());
  ASSERT_EQ(dismiss->status, 200) << dismiss->body;
  EXPECT_EQ(json_of(dismiss)["message"], "Already resolved.");
  EXPECT_EQ(json_of(dismiss)["action"], "keep");
}

TEST_F(RepairRoutes, ResolutionsAndTheirValidation) {
  auto keep = m_server.post_json("/api/repair/manual-duplicate/" + id(m_flag) + "/resolve", {{"action", "keep"}});
  ASSERT_EQ(keep->status, 200) << keep->body;
  // Compares the whole reply. Keeping the manual fill leaves the executions as they were, so no
  // trade is rebuilt.
  EXPECT_EQ(json_of(keep), json({{"review_id", m_flag},
                                 {"action", "keep"},
                                 {"status", "resolved"},
                                 {"rebuilt_trades", 0},
                                 {"message", "Resolved — kept the manual fill."}}));
  expect_detail(m_server.post_json("/api/repair/manual-duplicate/999/resolve", {{"action", "keep"}}), 404,
                "Manual-duplicate review item 999 not found");

  // Importing books the held fill beside the existing one, which changes the HLD position and
  // rebuilds its one trade.
  auto held = m_server.post_json("/api/repair/possible-duplicate/" + id(m_held) + "/resolve", {{"action", "import"}});
  ASSERT_EQ(held->status, 200) << held->body;
  EXPECT_EQ(json_of(held)["rebuilt_trades"], 1);
  EXPECT_EQ(json_of(held)["message"], "Possible duplicate imported as a separate fill.");
  // A different decision on a settled item doesn't reverse the first one.
  auto held_again =
      m_server.post_json("/api/repair/possible-duplicate/" + id(m_held) + "/resolve", {{"action", "discard"}});
  EXPECT_EQ(json_of(held_again)["message"], "Already resolved.");
  expect_detail(m_server.post_json("/api/repair/possible-duplicate/999/resolve", {{"action", "discard"}}), 404,
                "Possible-duplicate review item 999 not found");

  // The general review route still relabels the held item although it was resolved above, where
  // the possible-duplicate route just reports that it is settled.
  auto generic = m_server.post_json("/api/repair/import-review/" + id(m_held) + "/resolve", {{"status", "reviewed"}});
  ASSERT_EQ(generic->status, 200) << generic->body;
  EXPECT_EQ(json_of(generic)["message"], "Review item marked reviewed.");
  expect_detail(m_server.post_json("/api/repair/import-review/999/resolve", {{"status", "ignored"}}), 404,
                "Review item 999 not found");

  // Bodies outside the choices are refused before anything runs.
  for (const auto& [path, body] :
       {std::pair{"/api/repair/manual-duplicate/" + id(m_flag) + "/resolve", json{{"action", "discard"}}},
        std::pair{"/api/repair/possible-duplicate/" + id(m_held) + "/resolve", json{{"action", "keep"}}},
        std::pair{"/api/repair/import-review/" + id(m_held) + "/resolve", json{{"status", "resolved"}}},
        std::pair{"/api/repair/import-review/" + id(m_held) + "/resolve", json{{"status", nullptr}}},
        std::pair{"/api/repair/opening-balance/" + id(m_short) + "/convert-short-cover",
                  json{{"cover_raw_execution_ids", nullptr}}},
        std::pair{std::string("/api/repair/normalize-execution-timezones"), json{{"rebuild", false}}}}) {
    // The first two bodies swap the choices of the sibling routes: "discard" belongs to possible
    // duplicates and "keep" to manual ones. The last lacks assumed_timezone, which the retiming
    // route needs.
    SCOPED_TRACE(path + " " + body.dump());
    EXPECT_EQ(m_server.post_json(path, body)->status, 422);
  }
}

TEST_F(RepairRoutes, RebuildsOpeningBalancesAndRetiming) {
  // The ticker is sent in lower case and comes back as SHT. Its two executions are the sale and
  // the later purchase.
  auto ticker = m_server.post_json("/api/repair/rebuild/account/" + id(m_account) + "/ticker/sht", json::object());
  ASSERT_EQ(ticker->status, 200) << ticker->body;
  EXPECT_EQ(json_of(ticker)["ticker"], "SHT");
  EXPECT_EQ(json_of(ticker)["raw_executions"], 2);
  expect_detail(m_server.post_json("/api/repair/rebuild/account/999", json::object()), 404, "Account 999 not found");
  expect_detail(m_server.post_json("/api/repair/rebuild/account/999/ticker/ABC", json::object()), 404,
                "Account 999 not found");

  // Read again, not taken from m_short, because the rebuild above may have given the trade a new
  // id.
  const int64_t short_trade =
      m_server.db().connect().query_int("SELECT trade_id FROM trades WHERE ticker = 'SHT' AND direction = 'Short'").value();
  auto preview = m_server.get("/api/repair/opening-balance/" + id(short_trade) + "/short-cover-preview");
  ASSERT_EQ(preview->status, 200) << preview->body;
  // The 100 shares bought on 5 March cover the 100 sold on 4 March, so that single fill is
  // suggested and nothing stays open.
  EXPECT_EQ(json_of(preview)["suggested_cover_ids"], json::array({m_cover}));
  EXPECT_EQ(json_of(preview)["fully_covered"], true);
  expect_detail(m_server.get("/api/repair/opening-balance/999/short-cover-preview"), 404, "Trade 999 not found");

  auto convert = m_server.post_json("/api/repair/opening-balance/" + id(short_trade) + "/convert-short-cover",
                                    {{"cover_raw_execution_ids", {m_cover}}});
  ASSERT_EQ(convert->status, 200) << convert->body;
  EXPECT_EQ(json_of(convert)["resulting_status"], "Closed");
  // The conversion replaced the provisional trade, so its old id is no longer found.
  expect_detail(m_server.post_json("/api/repair/opening-balance/" + id(short_trade) + "/mark-true-position",
                                   json::object()),
                404, "Trade " + id(short_trade) + " not found");

  auto times = m_server.post_json("/api/repair/normalize-execution-timezones",
                                  {{"account_id", m_account}, {"source", "TOS"}, {"assumed_timezone", "UTC"},
                                   {"rebuild", false}});
  ASSERT_EQ(times->status, 200) << times->body;
  // Three fills have the source TOS: the broker's ABC purchase and both SHT fills. The manual ABC
  // fill and the Fidelity one are left alone, and SHT is listed once despite its two fills.
  EXPECT_EQ(json_of(times)["updated_raw_executions"], 3);
  EXPECT_EQ(json_of(times)["affected_tickers"], json::array({"ABC", "SHT"}));
  // An unknown zone name is well-formed text, so it gets a 400 with a message and not the 422 of a
  // malformed body.
  expect_detail(m_server.post_json("/api/repair/normalize-execution-timezones", {{"assumed_timezone", "Mars/Olympus"}}),
                400, "Unsupported timezone: Mars/Olympus");
}

}  // namespace
}  // namespace lw::testing
