/*
 * Tests the routes under /api/trades over HTTP: stops, the notes log, listing with filters and
 * pages, CSV export, classification, mistakes and the executions of a trade. The fixture writes
 * raw executions and lets the matching service build one partly sold long trade, whose id the path
 * helpers put into each URL. Tests change data through one route and check it through another or
 * directly in SQL, and after refused requests they often check that nothing was stored. The two
 * tests at the end use a server of their own and bring in their fills through the import and
 * manual entry routes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/services/matching.hpp"
#include "support/fixtures.hpp"
#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;

// The fields of a stop row in the order they are sent. Both stop routes are held to it, so a field
// added to or moved in the answer must be changed here too.
const std::vector<std::string> kStopRowKeys{"stop_id",        "trade_id",   "stop_role", "stop_date",
                                            "stop_price",     "shares_covered", "leg_number", "reason",
                                            "notes",          "is_active"};

// A server whose journal holds one long trade: 300 shares bought at 20.00 on average, 100 sold.
class TradesRoutes : public ::testing::Test {
 protected:
  // The average entry is (100 * 19 + 200 * 20.5) / 300 = 20. Selling 100 at 22 realizes (22 - 20)
  // * 100 = 200 and leaves 200 shares open. Many expectations below rest on these numbers, so
  // changing a fill means working them out again.
  void SetUp() override {
    auto conn = m_server.db().connect();
    conn.execute("INSERT INTO accounts (name) VALUES ('Main')");
    const int64_t account = conn.last_insert_rowid();
    // Each row is datetime, side, shares and price. All are kept as text so that one array can
    // hold them; the numbers are converted when they are bound.
    const char* fills[][4] = {{"2024-03-01T10:00:00", "Buy", "100", "19"},
                              {"2024-03-01T11:00:00", "Buy", "200", "20.5"},
                              {"2024-03-05T11:00:00", "Sell", "100", "22"}};
    int hash = 0;
    for (const auto& f : fills) {
      conn.execute(
          "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, source, "
          "import_hash) VALUES (?, 'ABC', ?, ?, ?, ?, ?, 'TOS', ?)",
          account, f[0], std::string(f[0]).substr(0, 10), f[1], std::stod(f[2]), std::stod(f[3]),
          std::to_string(++hash) + "-hash");
    }
    // The inserts only store executions. The trade row that the next line looks up exists once
    // matching has run for this account and ticker.
    matching::rebuild_assignments_for_account_tickers(m_server.db(), account, {"ABC"});
    m_trade = conn.query_int("SELECT trade_id FROM trades WHERE ticker = 'ABC'").value();
  }

  std::string path(const std::string& tail) const { return "/api/trades/" + std::to_string(m_trade) + tail; }
  // An id far above the few that a test creates, so it belongs to no trade.
  std::string unknown_path(const std::string& tail) const {
    return "/api/trades/" + std::to_string(m_trade + 1000) + tail;
  }
  // Sends the request through the general send call, with the body dumped to text and the content
  // type given by hand.
  httplib::Result patch_json(const std::string& p, const json& body) const {
    return m_server.send("PATCH", p, body.dump(), "application/json");
  }

  TestServer m_server;
  int64_t m_trade = 0;
};

// ---------------------------------------------------------------------------------------------
// Stops

TEST_F(TradesRoutes, StopReplacementAndListing) {
  // A trade without stops answers 200 with an empty list, not 404.
  auto empty = m_server.get(path("/stops"));
  ASSERT_EQ(empty->status, 200) << empty->body;
  EXPECT_EQ(json_of(empty), json::array());

  // The two legs cover 50 + 150 = 200 shares, exactly what is open, as split current stops must.
  // Both prices lie above the average entry of 20, which is allowed for a current stop but not for
  // an initial one on a long trade.
  auto res = m_server.post_json(
      path("/stops"), {{"legs",
                        {{{"stop_role", "current"}, {"stop_price", 21}, {"shares_covered", 50}, {"leg_number", 1},
                          {"stop_date", "2024-03-06"}, {"reason", "trail"}},
                         {{"stop_role", "current"}, {"stop_price", 20.25}, {"shares_covered", 150}, {"leg_number", 2},
                          {"stop_date", "2024-03-06"}}}}});
  ASSERT_EQ(res->status, 200) << res->body;
  const auto rows = nlohmann::ordered_json::parse(res->body);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(keys_of(rows[0]), kStopRowKeys);
  EXPECT_EQ(rows[0]["trade_id"], m_trade);
  EXPECT_EQ(rows[0]["stop_role"], "current");
  EXPECT_EQ(rows[0]["stop_date"], "2024-03-06");
  EXPECT_EQ(rows[0]["stop_price"], 21.0);
  EXPECT_EQ(rows[0]["shares_covered"], 50.0);
  EXPECT_EQ(rows[0]["leg_number"], 1);
  EXPECT_EQ(rows[0]["reason"], "trail");
  // Optional fields that were not sent come back as null and are not left out of the row.
  EXPECT_EQ(rows[0]["notes"], nullptr);
  EXPECT_EQ(rows[0]["is_active"], 1);
  EXPECT_EQ(rows[1]["leg_number"], 2);
  EXPECT_EQ(rows[1]["reason"], nullptr);

  EXPECT_EQ(json_of(m_server.get(path("/stops"))), json::parse(res->body));
  // Reading the stops of an unknown trade gives an empty list, whereas writing to one answers 404,
  // as the next test shows.
  EXPECT_EQ(json_of(m_server.get(unknown_path("/stops"))), json::array());
}

// These bodies have the right shape but break a rule, so they answer 400, or 404 for an unknown
// trade. Bodies of a wrong shape are the subject of the test after this one.
TEST_F(TradesRoutes, StopRefusalsAnswer400Or404) {
  // Two legs without numbers both default to leg 1.
  expect_detail(m_server.post_json(path("/stops"), {{"legs",
                                                     {{{"stop_role", "current"}, {"stop_price", 21}},
                                                      {{"stop_role", "current"}, {"stop_price", 20}}}}}),
                400, "Stop leg numbers must be unique.");
  expect_detail(m_server.post_json(path("/stops"), {{"legs", json::array()}}), 400,
                "At least one stop leg is required.");
  // The price equals the average entry of 20.00 exactly, so this also fixes that "below" is meant
  // strictly.
  expect_detail(m_server.post_json(path("/stops"), {{"legs", {{{"stop_role", "initial"}, {"stop_price", 20}}}}}),
                400, "For a long trade, the initial stop should be below average entry price.");
  // The legs cover 100 + 150 = 250 shares while only 200 are open. The message names the open
  // shares, not the 300 bought.
  expect_detail(m_server.post_json(path("/stops"), {{"legs",
                                                     {{{"stop_role", "current"}, {"stop_price", 21}, {"leg_number", 1},
                                                       {"shares_covered", 100}},
                                                      {{"stop_role", "current"}, {"stop_price", 20}, {"leg_number", 2},
                                                       {"shares_covered", 150}}}}}),
                400, "For split current stops, shares covered must equal open shares (200).");
  expect_detail(m_server.post_json(unknown_path("/stops"), {{"legs", {{{"stop_role", "initial"}, {"stop_price", 1}}}}}),
                404, "Trade not found.");
  expect_detail(
      m_server.post_json(unknown_path("/smart-stop"), {{"legs", {{{"stop_role", "initial"}, {"stop_price", 1}}}}}),
      404, "Trade not found.");
  // None of the refused requests may leave a leg behind, not even those whose first leg was valid
  // by itself.
  EXPECT_EQ(json_of(m_server.get(path("/stops"))), json::array());
}

TEST_F(TradesRoutes, StopBodiesOfTheWrongShapeAnswer422) {
  struct Case {
    const char* name;
    json body;
  };
  // Each body breaks one thing only, so a case that passes by mistake points at a single check.
  // Leg numbers 0 and 4 are out of range and 1.5 is not whole; the other tests use 1 and 2.
  const Case cases[] = {
      {"no legs field", json::object()},
      {"legs not a list", {{"legs", "x"}}},
      {"leg not an object", {{"legs", {1}}}},
      {"unknown role", {{"legs", {{{"stop_role", "trailing"}, {"stop_price", 10}}}}}},
      {"missing role", {{"legs", {{{"stop_price", 10}}}}}},
      {"missing price", {{"legs", {{{"stop_role", "current"}}}}}},
      {"price not a number", {{"legs", {{{"stop_role", "current"}, {"stop_price", "abc"}}}}}},
      {"leg number 0", {{"legs", {{{"stop_role", "current"}, {"stop_price", 10}, {"leg_number", 0}}}}}},
      {"leg number 4", {{"legs", {{{"stop_role", "current"}, {"stop_price", 10}, {"leg_number", 4}}}}}},
      {"leg number 1.5", {{"legs", {{{"stop_role", "current"}, {"stop_price", 10}, {"leg_number", 1.5}}}}}},
      {"shares not a number", {{"legs", {{{"stop_role", "current"}, {"stop_price", 10}, {"shares_covered", "x"}}}}}},
  };
  for (const auto& c : cases) {
    // Adds the case name to any failure inside the loop; without it the failing line would be the
    // same for every case.
    SCOPED_TRACE(c.name);
    for (const char* route : {"/stops", "/smart-stop"}) {
      auto res = m_server.post_json(path(route), c.body);
      EXPECT_EQ(res->status, 422) << route << " " << res->body;
    }
  }
  auto bad_id = m_server.get("/api/trades/abc/stops");
  EXPECT_EQ(bad_id->status, 422) << bad_id->body;
  EXPECT_EQ(json_of(m_server.get(path("/stops"))), json::array());
}

// The first call finds no stops and writes an initial and a current set from the same legs. The
// second finds an initial stop and therefore only replaces the current one, whatever role the
// caller names.
TEST_F(TradesRoutes, SmartStopCreatesThenUpdates) {
  const json split = {{"legs",
                       {{{"stop_role", "current"}, {"stop_price", 19.5}, {"shares_covered", 120}, {"leg_number", 1}},
                        {{"stop_role", "current"}, {"stop_price", 18.5}, {"shares_covered", 180}, {"leg_number", 2}}}}};
  auto first = m_server.post_json(path("/smart-stop"), split);
  ASSERT_EQ(first->status, 200) << first->body;
  const auto created = nlohmann::ordered_json::parse(first->body);
  EXPECT_EQ(keys_of(created), (std::vector<std::string>{"mode", "message", "stops"}));
  EXPECT_EQ(created["mode"], "created_initial_and_current");
  EXPECT_EQ(created["message"], "Initial stop and current working stop saved.");
  ASSERT_EQ(created["stops"].size(), 4u);
  EXPECT_EQ(keys_of(created["stops"][0]), kStopRowKeys);
  // The split was entered for the 300 shares bought; the working stop covers the 200 still open.
  EXPECT_EQ(created["stops"][0]["stop_role"], "current");
  // The legs are scaled by open over bought shares: 120 * 200 / 300 = 80, and 180 * 200 / 300 =
  // 120 for the second leg. The initial legs further down keep the numbers as entered.
  EXPECT_EQ(created["stops"][0]["shares_covered"], 80.0);
  EXPECT_EQ(created["stops"][1]["shares_covered"], 120.0);
  EXPECT_EQ(created["stops"][0]["reason"], "Current stop");
  EXPECT_EQ(created["stops"][2]["stop_role"], "initial");
  EXPECT_EQ(created["stops"][2]["shares_covered"], 120.0);
  // No date was sent, so the initial stop is dated to the day the trade was opened.
  EXPECT_EQ(created["stops"][2]["stop_date"], "2024-03-01");
  EXPECT_EQ(created["stops"][2]["reason"], "Initial stop");

  // The leg says "initial", but the trade already has an initial stop, so it is saved as the
  // current one. A price of 21 would be refused as an initial stop, being above the average entry
  // of 20.
  auto second = m_server.post_json(path("/smart-stop"), {{"legs", {{{"stop_role", "initial"}, {"stop_price", 21.0}}}}});
  ASSERT_EQ(second->status, 200) << second->body;
  const json updated = json_of(second);
  EXPECT_EQ(updated["mode"], "updated_current");
  EXPECT_EQ(updated["message"], "Current stop updated.");
  // One new current leg, the two former current legs and the two initial legs. Replaced stops are
  // switched off and stay in the list, after the active one.
  ASSERT_EQ(updated["stops"].size(), 5u);
  EXPECT_EQ(updated["stops"][0]["stop_role"], "current");
  EXPECT_EQ(updated["stops"][0]["stop_price"], 21.0);
  // The leg named no share count, so it covers all 200 open shares.
  EXPECT_EQ(updated["stops"][0]["shares_covered"], 200.0);
  EXPECT_EQ(updated["stops"][0]["is_active"], 1);
  EXPECT_EQ(updated["stops"][1]["is_active"], 0);
  EXPECT_EQ(updated["stops"][3]["stop_role"], "initial");
  // The initial stop keeps its first price and stays active; moving the working stop does not
  // touch it.
  EXPECT_EQ(updated["stops"][3]["stop_price"], 19.5);
  EXPECT_EQ(updated["stops"][3]["is_active"], 1);
}

// ---------------------------------------------------------------------------------------------
// Notes log

TEST_F(TradesRoutes, NotesLogAppendListAndEdit) {
  EXPECT_EQ(json_of(m_server.get(path("/notes-log"))), json::array());

  // The spaces around the text are there to be trimmed, as the stored text below shows.
  auto added = m_server.post_json(path("/notes-log"), {{"text", "  watch the gap  "}, {"stage", "idea"}});
  ASSERT_EQ(added->status, 200) << added->body;
  const auto note = nlohmann::ordered_json::parse(added->body);
  EXPECT_EQ(keys_of(note), (std::vector<std::string>{"log_id", "trade_id", "stage", "text", "source", "created_at",
                                                     "updated_at"}));
  EXPECT_EQ(note["trade_id"], m_trade);
  EXPECT_EQ(note["stage"], "idea");
  EXPECT_EQ(note["text"], "watch the gap");
  EXPECT_EQ(note["source"], "manual");

  // A missing or null stage means "note".
  EXPECT_EQ(json_of(m_server.post_json(path("/notes-log"), {{"text", "b"}}))["stage"], "note");
  EXPECT_EQ(json_of(m_server.post_json(path("/notes-log"), {{"text", "c"}, {"stage", nullptr}}))["stage"], "note");

  const json listed = json_of(m_server.get(path("/notes-log")));
  ASSERT_EQ(listed.size(), 3u);
  // Notes are listed in the order they were added, and the first row equals the answer that its
  // own request got.
  EXPECT_EQ(listed[0], json::parse(added->body));
  EXPECT_EQ(listed[1]["text"], "b");
  EXPECT_EQ(listed[2]["text"], "c");

  // The note is found by its log id; the trade id of the path is not compared.
  const int64_t log_id = note["log_id"].get<int64_t>();
  auto edited = patch_json(unknown_path("/notes-log/" + std::to_string(log_id)), {{"text", " gap filled "}});
  ASSERT_EQ(edited->status, 200) << edited->body;
  const json e = json_of(edited);
  EXPECT_EQ(e["log_id"], log_id);
  EXPECT_EQ(e["trade_id"], m_trade);
  EXPECT_EQ(e["text"], "gap filled");
  // The edit sent only a text, so the stage stays as it was, and so does the creation time.
  EXPECT_EQ(e["stage"], "idea");
  EXPECT_EQ(e["created_at"], note["created_at"]);
  // An edited note keeps its place at the head of the list.
  EXPECT_EQ(json_of(m_server.get(path("/notes-log")))[0]["text"], "gap filled");
}

TEST_F(TradesRoutes, NotesLogRefusals) {
  expect_detail(m_server.post_json(path("/notes-log"), {{"text", "   "}}), 400, "Note text cannot be blank.");
  // Stage names are case-sensitive: "note" is the default stage, "Note" is refused.
  expect_detail(m_server.post_json(path("/notes-log"), {{"text", "x"}, {"stage", "Note"}}), 400,
                "Invalid note stage: Note");
  expect_detail(m_server.post_json(unknown_path("/notes-log"), {{"text", "x"}}), 404, "Trade not found.");
  expect_detail(patch_json(path("/notes-log/999"), {{"text", "x"}}), 404, "Note not found.");

  // The method and the path belong to the case because appending and editing use different ones.
  // The calls to path() in the table below are the fixture's helper, not this field.
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    json body;
  };
  // The log is empty during this loop, so the edit of note 1 without a text would be a 404 if the
  // note were looked up first. Answering 422 means that the body is checked before the note.
  const Case cases[] = {
      {"append without text", "POST", path("/notes-log"), {{"stage", "idea"}}},
      {"append with null text", "POST", path("/notes-log"), {{"text", nullptr}}},
      {"append with a number as text", "POST", path("/notes-log"), {{"text", 5}}},
      {"append with a number as stage", "POST", path("/notes-log"), {{"text", "x"}, {"stage", 5}}},
      {"append with a body that is a list", "POST", path("/notes-log"), json::array()},
      {"edit without text", "PATCH", path("/notes-log/1"), json::object()},
      {"edit with a log id that is no integer", "PATCH", path("/notes-log/abc"), {{"text", "x"}}},
      {"append with a trade id that is no integer", "POST", "/api/trades/abc/notes-log", {{"text", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = m_server.send(c.method, c.path, c.body.dump(), "application/json");
    EXPECT_EQ(res->status, 422) << res->body;
  }
  // Neither the refused rules above nor the malformed bodies may have added a note.
  EXPECT_EQ(json_of(m_server.get(path("/notes-log"))), json::array());
}

// ---------------------------------------------------------------------------------------------
// Listing, export and journal fields

// Adds a closed short trade of XYZ in a second account "Swing" (display name "Swing, taxable"),
// newer than the fixture's ABC trade. Answers its trade id.
int64_t add_closed_short(const TestServer& server) {
  auto conn = server.db().connect();
  conn.execute("INSERT INTO accounts (name, display_name) VALUES ('Swing', 'Swing, taxable')");
  const int64_t account = conn.last_insert_rowid();
  // Sold at 12.5 and bought back at 14.6875, the 40 shares lose 2.1875 each, 87.5 in all. The
  // prices are exact in binary, so tests can compare -87.5 without a tolerance.
  conn.execute(
      "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, source, "
      "import_hash) VALUES (?, 'XYZ', '2024-04-02T10:00:00', '2024-04-02', 'Sell Short', 40, 12.5, 'TOS', 'x1'), "
      "(?, 'XYZ', '2024-04-03T10:00:00', '2024-04-03', 'Buy to Cover', 40, 14.6875, 'TOS', 'x2')",
      account, account);
  matching::rebuild_assignments_for_account_tickers(server.db(), account, {"XYZ"});
  return conn.query_int("SELECT trade_id FROM trades WHERE ticker = 'XYZ'").value();
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// selection.
std::vector<int64_t> ids_in(const json& list) {
  std::vector<int64_t> ids;
  for (const auto& t : list) ids.push_back(t["trade_id"].get<int64_t>());
  return ids;
}

// XYZ was opened on 2 April and ABC on 1 March, so XYZ comes first although it is already closed.
TEST_F(TradesRoutes, ListingIsNewestFirstAndFilters) {
  const int64_t xyz = add_closed_short(m_server);
  const int64_t swing = m_server.db().connect().query_int("SELECT account_id FROM accounts WHERE name = 'Swing'").value();

  const json all = json_of(m_server.get("/api/trades"));
  EXPECT_EQ(ids_in(all), (std::vector<int64_t>{xyz, m_trade}));
  EXPECT_EQ(all[0]["status"], "Closed");
  EXPECT_EQ(all[0]["account_display_name"], "Swing, taxable");
  EXPECT_EQ(all[0]["realized_pl"], -87.5);
  EXPECT_EQ(all[1]["open_shares"], 200.0);

  struct Case {
    std::string query;
    std::vector<int64_t> ids;
  };
  // The ticker matches in either case and an empty one means no filter. Two filters must both
  // hold, so Swing together with ABC finds nothing. An unknown account gives an empty list, not an
  // error.
  const Case cases[] = {
      {"?ticker=xyz", {xyz}},
      {"?ticker=ABC", {m_trade}},
      {"?account_id=" + std::to_string(swing), {xyz}},
      {"?account_id=" + std::to_string(swing) + "&ticker=abc", {}},
      {"?ticker=", {xyz, m_trade}},
      {"?account_id=999", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto res = m_server.get("/api/trades" + c.query);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(ids_in(json_of(res)), c.ids);
  }
  EXPECT_EQ(m_server.get("/api/trades?account_id=abc")->status, 422);
  // The export checks its query in the same way as the listing does, here with a fraction as the
  // account id.
  EXPECT_EQ(m_server.get("/api/trades/export.csv?account_id=1.5")->status, 422);
}

// A page is the slice of the whole listing, each trade with its own assignments, stops and
// mistakes: trades opened at the same time (ordered by id), a stop and a mistake set on trades of
// different pages, two accounts.
TEST_F(TradesRoutes, PagesAreSlicesOfTheWholeListing) {
  const int64_t xyz = add_closed_short(m_server);
  {
    auto conn = m_server.db().connect();
    const int64_t account = conn.query_int("SELECT account_id FROM accounts WHERE name = 'Main'").value();
    // DEF, GHI and JKL open at the same second to force a tie. DEF is closed in full, JKL only by
    // a third, and MNO is older than the fixture's ABC trade and must come last. The price is 10
    // for all of them.
    const char* fills[][4] = {{"DEF", "2024-03-10T10:00:00", "Buy", "50"},   {"DEF", "2024-03-12T10:00:00", "Sell", "50"},
                              {"GHI", "2024-03-10T10:00:00", "Buy", "10"},   {"JKL", "2024-03-10T10:00:00", "Buy", "30"},
                              {"JKL", "2024-03-11T10:00:00", "Sell", "10"}, {"MNO", "2024-02-01T09:30:00", "Buy", "5"}};
    // The hashes become 101 to 106, which cannot meet the fixture's, as those end in "-hash".
    int hash = 100;
    for (const auto& f : fills) {
      conn.execute(
          "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, "
          "source, import_hash) VALUES (?, ?, ?, ?, ?, ?, 10, 'TOS', ?)",
          account, f[0], f[1], std::string(f[1]).substr(0, 10), f[2], std::stod(f[3]), std::to_string(++hash));
    }
    matching::rebuild_assignments_for_account_tickers(m_server.db(), account, {"DEF", "GHI", "JKL", "MNO"});
  }
  // Matching hands out the ids, so they are looked up by ticker and not assumed to follow the
  // order of the fills.
  const auto trade_of = [&](const char* ticker) {
    return m_server.db().connect().query_int("SELECT trade_id FROM trades WHERE ticker = ?", ticker).value();
  };
  // Puts a stop on one of the trades that share an opening time, so that a page handing it to a
  // neighbour would differ from the whole listing.
  ASSERT_EQ(m_server
                .post_json("/api/trades/" + std::to_string(trade_of("GHI")) + "/stops",
                           {{"legs", {{{"stop_role", "initial"}, {"stop_price", 9}}}}})
                ->status,
            200);
  const int64_t mistake = m_server.db().connect().query_int("SELECT MIN(mistake_id) FROM mistakes").value();
  // The mistake goes on ABC, which lies on another page than GHI in the cases with a limit of two.
  ASSERT_EQ(m_server.put_json(path("/mistakes"), {{"mistake_ids", {mistake}}})->status, 200);

  const json whole = json_of(m_server.get("/api/trades"));
  ASSERT_EQ(whole.size(), 6u);
  std::vector<int64_t> same_time{trade_of("DEF"), trade_of("GHI"), trade_of("JKL")};
  // Sorting through reverse iterators gives descending ids: of trades opened at the same time, the
  // one with the highest id is listed first.
  std::sort(same_time.rbegin(), same_time.rend());
  EXPECT_EQ(ids_in(whole),
            (std::vector<int64_t>{xyz, same_time[0], same_time[1], same_time[2], m_trade, trade_of("MNO")}));
  const std::string main_account =
      std::to_string(m_server.db().connect().query_int("SELECT account_id FROM accounts WHERE name = 'Main'").value());
  // The filtered listings are fetched whole as well, because the offset counts within the filtered
  // rows and not within all trades.
  const json main_only = json_of(m_server.get("/api/trades?account_id=" + main_account));
  const json one_ticker = json_of(m_server.get("/api/trades?ticker=ghi"));

  struct Case {
    std::string query;
    // A reference to one of the three listings above, which therefore have to outlive the table of
    // cases.
    const json& listing;
    size_t offset, count;
  };
  // The edges are a limit beyond the end, which gives what is there, a limit of 0, which gives no
  // rows and does not mean "no limit", and an offset equal to the number of rows, which gives an
  // empty list.
  const Case cases[] = {
      {"?limit=2", whole, 0, 2},          {"?limit=2&offset=2", whole, 2, 2},
      {"?limit=2&offset=4", whole, 4, 2}, {"?offset=3", whole, 3, 3},
      {"?limit=1&offset=5", whole, 5, 1}, {"?limit=100", whole, 0, 6},
      {"?limit=0", whole, 0, 0},          {"?offset=6", whole, 6, 0},
      {"?offset=0", whole, 0, 6},         {"?account_id=" + main_account + "&limit=2&offset=1", main_only, 1, 2},
      {"?ticker=ghi&limit=1", one_ticker, 0, 1}, {"?ticker=ghi&offset=1", one_ticker, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto res = m_server.get("/api/trades" + c.query);
    ASSERT_EQ(res->status, 200) << res->body;
    json expected = json::array();
    // Cuts the expected page out of the full listing, stopping at its end. Offset 4 with count 2,
    // for example, takes rows 4 and 5 of the six.
    for (size_t i = c.offset; i < c.listing.size() && i < c.offset + c.count; ++i) expected.push_back(c.listing[i]);
    EXPECT_EQ(json_of(res), expected);
  }
  for (const char* query : {"?limit=-1", "?offset=-2", "?limit=two", "?offset=1.5"}) {
    EXPECT_EQ(m_server.get(std::string("/api/trades") + query)->status, 422) << query;
  }
}

TEST_F(TradesRoutes, ExportWritesTheCsvFile) {
  const int64_t xyz = add_closed_short(m_server);
  const int64_t setup = m_server.db().connect().query_int("SELECT MIN(setup_id) FROM setups").value();
  const std::string setup_name =
      m_server.db().connect().query_text("SELECT name FROM setups WHERE setup_id = ?", setup).value();
  // These notes sit on the trade itself. The notes column of the export is filled from the notes
  // log, so this text must not show up in the file.
  ASSERT_EQ(m_server.put_json(path("/classification"), {{"setup_id", setup}, {"notes", "not exported"}})->status, 200);
  ASSERT_EQ(m_server.post_json(path("/notes-log"), {{"text", "bought \"the\" dip, early"}, {"stage", "entered"}})->status,
            200);
  // The line break has to survive inside the quoted field, and the missing stage shows as "note"
  // in the export.
  ASSERT_EQ(m_server.post_json(path("/notes-log"), {{"text", "line one\nline two"}})->status, 200);

  auto res = m_server.get("/api/trades/export.csv");
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=\"trades.csv\"");
  const std::string header =
      "trade_id,account,ticker,direction,status,open_datetime,close_datetime,shares,avg_entry,realized_pl,r_multiple,"
      "setup,notes\r\n";
  // The account name holds a comma and is therefore quoted. The shares column shows the open
  // shares, 0.0 for a closed trade. The last three fields, R multiple, setup and notes, are empty.
  const std::string xyz_row =
      std::to_string(xyz) +
      ",\"Swing, taxable\",XYZ,Short,Closed,2024-04-02T10:00:00,2024-04-03T10:00:00,0.0,12.5,-87.5,,,\r\n";
  // An open trade leaves close_datetime empty. The log entries are joined with " | ", each led by
  // its stage, and quotes inside the field are doubled. Rows end in CRLF, while the break within
  // the note stays a bare LF.
  const std::string abc_row = std::to_string(m_trade) + ",Main,ABC,Long,Open,2024-03-01T10:00:00,,200.0,20.0,200.0,," +
                              setup_name + ",\"entered: bought \"\"the\"\" dip, early | note: line one\nline two\"\r\n";
  // Compares the whole body, which fixes the row order, newest first as in the listing, and leaves
  // no room for extra bytes before the header.
  EXPECT_EQ(res->body, header + xyz_row + abc_row);

  // The ticker filter ignores case, as the listing's does; a filter matching nothing leaves the header.
  EXPECT_EQ(m_server.get("/api/trades/export.csv?ticker=xyz")->body, header + xyz_row);
  auto none = m_server.get("/api/trades/export.csv?ticker=NOPE");
  ASSERT_EQ(none->status, 200);
  EXPECT_EQ(none->body, header);
}

TEST_F(TradesRoutes, ClassificationOverwritesSetupAndNotes) {
  auto conn = m_server.db().connect();
  const int64_t setup = conn.query_int("SELECT MIN(setup_id) FROM setups").value();
  const int64_t mistake = conn.query_int("SELECT MIN(mistake_id) FROM mistakes").value();
  // Set beforehand so that the steps below can show that classification leaves the mistakes alone.
  ASSERT_EQ(m_server.put_json(path("/mistakes"), {{"mistake_ids", {mistake}}})->status, 200);

  auto res = m_server.put_json(path("/classification"), {{"setup_id", setup}, {"notes", "clean base"}});
  ASSERT_EQ(res->status, 200) << res->body;
  json s = json_of(res);
  EXPECT_EQ(s["trade_id"], m_trade);
  EXPECT_EQ(s["setup_id"], setup);
  EXPECT_EQ(s["notes"], "clean base");
  // The answer is the same trade object that the listing gives; index 0 is right because the
  // fixture holds a single trade.
  EXPECT_EQ(s, json_of(m_server.get("/api/trades"))[0]);

  // A field left out clears its column; mistake_id is ignored and the mistake set stays.
  s = json_of(m_server.put_json(path("/classification"), {{"mistake_id", mistake + 1}}));
  EXPECT_EQ(s["setup_id"], nullptr);
  EXPECT_EQ(s["setup"], nullptr);
  EXPECT_EQ(s["notes"], nullptr);
  EXPECT_EQ(s["mistake_ids"], json::array({mistake}));

  // An empty object is a valid body, as both fields are optional, so the 404 comes from the trade
  // id alone.
  expect_detail(m_server.put_json(unknown_path("/classification"), json::object()), 404, "Trade not found.");
  // A setup that does not exist is the user's mistake; nothing is written.
  ASSERT_EQ(m_server.put_json(path("/classification"), {{"notes", "kept"}})->status, 200);
  expect_detail(m_server.put_json(path("/classification"), {{"setup_id", 9999}, {"notes", "lost"}}), 404,
                "Setup not found.");
  // Still the earlier text: the valid notes sent along with the unknown setup were not written by
  // themselves.
  EXPECT_EQ(conn.query_text("SELECT notes FROM trades WHERE trade_id = ?", m_trade), "kept");
  EXPECT_EQ(m_server.put_json(path("/classification"), {{"setup_id", "x"}})->status, 422);
}

TEST_F(TradesRoutes, MistakeSetReplacement) {
  auto conn = m_server.db().connect();
  std::vector<int64_t> ids;
  std::vector<std::string> names;
  {
    // Takes ids and names from the table instead of fixing them in the test. The inner block ends
    // the statement before the connection goes on to the update.
    auto st = conn.prepare("SELECT mistake_id, name FROM mistakes ORDER BY mistake_id LIMIT 3");
    while (st.step()) {
      ids.push_back(st.get_int(0));
      names.push_back(st.get_text(1));
    }
  }
  // Must be an ASSERT, as the code below indexes up to ids[2].
  ASSERT_EQ(ids.size(), 3u);
  // An inactive mistake is accepted.
  conn.execute("UPDATE mistakes SET is_active = 0 WHERE mistake_id = ?", ids[1]);
  // Reads the link table directly, because the sort order is stored there and is not part of the
  // trade that the route answers.
  auto stored = [&] {
    std::vector<std::pair<int64_t, int64_t>> rows;
    auto st = conn.prepare("SELECT mistake_id, sort_order FROM trade_mistakes WHERE trade_id = ? ORDER BY sort_order");
    st.bind(1, m_trade);
    while (st.step()) rows.emplace_back(st.get_int(0), st.get_int(1));
    return rows;
  };

  // A repeat is stored once, at its first place; the first id is the primary mistake.
  auto res = m_server.put_json(path("/mistakes"), {{"mistake_ids", {ids[2], ids[1], ids[2]}}});
  ASSERT_EQ(res->status, 200) << res->body;
  json s = json_of(res);
  EXPECT_EQ(s["mistake_ids"], json::array({ids[2], ids[1]}));
  EXPECT_EQ(s["mistake_names"], json::array({names[2], names[1]}));
  EXPECT_EQ(s["mistake"], names[2]);
  // Positions are numbered after the repeat is dropped: third, second, third becomes third at 0
  // and second at 1.
  EXPECT_EQ(stored(), (std::vector<std::pair<int64_t, int64_t>>{{ids[2], 0}, {ids[1], 1}}));
  // The primary mistake is also kept in a column of the trade itself, which has to follow the
  // first entry of the set.
  EXPECT_EQ(conn.query_int("SELECT mistake_id FROM trades WHERE trade_id = ?", m_trade), ids[2]);

  // Unknown ids are named in list order and nothing changes.
  expect_detail(m_server.put_json(path("/mistakes"), {{"mistake_ids", {9001, ids[0], 9000}}}), 400,
                "Unknown mistake id(s): [9001, 9000]");
  // ids[0] was a known id in the refused list and was not stored either; a list is taken as a
  // whole or not at all.
  EXPECT_EQ(stored(), (std::vector<std::pair<int64_t, int64_t>>{{ids[2], 0}, {ids[1], 1}}));
  expect_detail(m_server.put_json(unknown_path("/mistakes"), {{"mistake_ids", {ids[0]}}}), 404, "Trade not found.");

  // An empty list (or a body without the field) clears the set and the primary mistake.
  s = json_of(m_server.put_json(path("/mistakes"), json::object()));
  EXPECT_EQ(s["mistake_ids"], json::array());
  EXPECT_EQ(s["mistake"], nullptr);
  EXPECT_TRUE(stored().empty());
  // Lets SQL test for NULL and counts the row, so the check does not depend on how a NULL column
  // would be read.
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM trades WHERE trade_id = ? AND mistake_id IS NULL", m_trade), 1);

  EXPECT_EQ(m_server.put_json(path("/mistakes"), {{"mistake_ids", {"a"}}})->status, 422);
  EXPECT_EQ(m_server.put_json(path("/mistakes"), {{"mistake_ids", 3}})->status, 422);
}

// The executions come in time order, and the profit of 200 stands on the sale that realized it. An
// unknown trade gives an empty list, as with stops.
TEST_F(TradesRoutes, ExecutionListOfATrade) {
  auto res = m_server.get(path("/assignments"));
  ASSERT_EQ(res->status, 200) << res->body;
  const json list = json_of(res);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["execution_datetime"], "2024-03-01T10:00:00");
  EXPECT_EQ(list[2]["side"], "Sell");
  EXPECT_EQ(list[2]["realized_pl"], 200.0);
  EXPECT_EQ(json_of(m_server.get(unknown_path("/assignments"))), json::array());
}

// A statement imported over HTTP and a fill typed by hand show in the listing and the export
// alike. Every trade of the statement stays open.
void expect_imported_and_typed_fills_listed(const fs::path& statement_file, size_t statement_trades) {
  TestServer server;
  const std::string statement = read_file(statement_file);
  // A file that is empty stops the helper here, before the import would fail for a less obvious
  // reason. The function returns void because the ASSERT macros need that.
  ASSERT_FALSE(statement.empty());
  auto client = server.client();
  auto imported = client.Post("/api/import/tos", httplib::MultipartFormDataItems{
                                                     {"file", statement, "statement.csv", "text/csv"}});
  // A result without a response must not be dereferenced, so this check comes before the one on
  // the status.
  ASSERT_TRUE(imported);
  ASSERT_EQ(imported->status, 200) << imported->body;
  // The import decides which account the statement belongs to; the typed fill then goes into the
  // same one.
  const int64_t account = json_of(imported)["account_id"].get<int64_t>();

  // Dated so that it becomes the newest trade and heads the listing. The time is given without
  // seconds and shows as 10:30:00 in the export.
  auto typed = server.post_json("/api/manual-executions", {{"account_id", account},
                                                          {"ticker", "NEW"},
                                                          {"execution_date", "2024-05-06"},
                                                          {"execution_time", "10:30"},
                                                          {"side", "Buy"},
                                                          {"shares", 10},
                                                          {"price", 5.25}});
  ASSERT_EQ(typed->status, 200) << typed->body;

  const json list = json_of(server.get("/api/trades?account_id=" + std::to_string(account)));
  ASSERT_EQ(list.size(), statement_trades + 1);  // the statement's open trades, then the typed one
  EXPECT_EQ(list[0]["ticker"], "NEW");
  EXPECT_EQ(list[0]["open_shares"], 10.0);
  EXPECT_EQ(list[0]["average_entry_price"], 5.25);
  for (const auto& t : list) EXPECT_EQ(t["status"], "Open") << t["ticker"];

  const std::string csv = server.get("/api/trades/export.csv")->body;
  // One line for the header, one per statement trade and one for the typed fill. Counting line
  // breaks works because none of these trades has a note that could contain one.
  EXPECT_EQ(static_cast<size_t>(std::count(csv.begin(), csv.end(), '\n')), statement_trades + 2);
  // The line break before the id ties it to the start of a row, so that 1 does not match the end
  // of 11.
  EXPECT_NE(csv.find("\r\n" + std::to_string(list[0]["trade_id"].get<int64_t>()) + ","), std::string::npos);
  // A fresh open trade has no close time, a realized result of 0.0 and three empty fields at the
  // end.
  EXPECT_NE(csv.find(",NEW,Long,Open,2024-05-06T10:30:00,,10.0,5.25,0.0,,,\r\n"), std::string::npos);
}

TEST(TradesRoutesOnImports, ImportedAndTypedFillsListAndExport) {
  // Five reinvested fractions, each on a day of its own: five open trades.
  expect_imported_and_typed_fills_listed(own_fixture("tos/legacy_2017_layout.csv"), 5);
}

TEST(TradesRoutesOnImports, RealStatementAndTypedFillsListAndExport) {
  // Stands first because the statement below is one of the shared fixtures, which the test cannot
  // do without.
  LW_SKIP_WITHOUT_SHARED_FIXTURES();
  expect_imported_and_typed_fills_listed(
      shared_fixture("tos/Kpatel6987_TDAmeritrade_Trade_History__2017-08-15-AccountStatement.csv"), 6);
}

}  // namespace
}  // namespace lw::testing
