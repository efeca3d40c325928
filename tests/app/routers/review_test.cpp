/*
 * Runs the trade review queue through a real server: what a row contains, which trades each filter
 * lets in, how saving a review changes the queue, and how the queue is cut into pages. The fixture
 * posts fills, reads back the trades built from them, then adds stops and labels, and the tests
 * compare the listing with those trade ids. Listings are compared in order, newest trade first.
 * Each test has its own server, so a saved review does not reach the next test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/json_writer.hpp"
#include "app/schemas/trades.hpp"
#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;

// Keeps the order of the rows, so comparing the result with a list of ids checks the sorting along
// with the filter.
std::vector<int64_t> ids_of(const json& rows) {
  std::vector<int64_t> ids;
  for (const auto& row : rows) ids.push_back(row["trade_id"].get<int64_t>());
  return ids;
}

// A server whose journal is built from hand-typed fills over HTTP:
//   ABC: bought 100 at 50 on 4 March, sold at 50.50 on 5 March; initial stop 49, setup, mistake and
//        notes set, so +0.5R with nothing missing.
//   LOS: bought 100 at 20 on 6 March, sold at 17 on 7 March; initial stop 19 (-3R), nothing else.
//   OPN: bought 10 at 5 on 8 March, still open.
class ReviewRoutes : public ::testing::Test {
 protected:
  // The fills come first and the ids are read after the last of them, because the stops and the
  // labels are attached by trade id.
  void SetUp() override {
    auto conn = m_server.db().connect();
    conn.execute("INSERT INTO accounts (name) VALUES ('Main')");
    m_account = conn.last_insert_rowid();
    add_fill("ABC", "2024-03-04", "Buy", 100, 50);
    add_fill("ABC", "2024-03-05", "Sell", 100, 50.5);
    add_fill("LOS", "2024-03-06", "Buy", 100, 20);
    add_fill("LOS", "2024-03-07", "Sell", 100, 17);
    add_fill("OPN", "2024-03-08", "Buy", 10, 5);
    m_abc = trade_of("ABC");
    m_los = trade_of("LOS");
    m_opn = trade_of("OPN");
    // The stops set the risk that R is measured by. ABC risks (50 - 49) * 100 = 100 and LOS risks
    // (20 - 19) * 100 = 100. OPN gets no stop, which the missing_initial_stop filter relies on.
    stop(m_abc, 49);
    stop(m_los, 19);
    // Written straight to the database, so no review is saved and the status stays as it was. The
    // setup and the mistake are looked up by name among those a new database has; an unknown name
    // would store null.
    conn.execute(
        "UPDATE trades SET setup_id = (SELECT setup_id FROM setups WHERE name = 'Breakout'), "
        "mistake_id = (SELECT mistake_id FROM mistakes WHERE name = 'Chased'), notes = 'patient' WHERE trade_id = ?",
        m_abc);
  }

  // Every fill is timed at 10:00, so the date alone decides the order of the fills.
  void add_fill(const std::string& ticker, const std::string& date, const std::string& side, double shares,
                double price) {
    auto res = m_server.post_json("/api/manual-executions", {{"account_id", m_account},
                                                             {"ticker", ticker},
                                                             {"execution_date", date},
                                                             {"execution_time", "10:00"},
                                                             {"side", side},
                                                             {"shares", shares},
                                                             {"price", price}});
    ASSERT_EQ(res->status, 200) << res->body;
  }

  // value() throws when the ticker has no trade, so a failed setup stops here instead of going on
  // with a wrong id. Each ticker looked up has one trade.
  int64_t trade_of(const std::string& ticker) {
    return m_server.db().connect().query_int("SELECT trade_id FROM trades WHERE ticker = ?", ticker).value();
  }

  void stop(int64_t trade_id, double price) {
    auto res = m_server.post_json("/api/trades/" + std::to_string(trade_id) + "/stops",
                                  {{"legs", {{{"stop_role", "initial"}, {"stop_price", price}}}}});
    ASSERT_EQ(res->status, 200) << res->body;
  }

  // Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
  // function that returns one.
  json list(const std::string& query = "") {
    auto res = m_server.get("/api/review/trades" + query);
    EXPECT_EQ(res->status, 200) << res->body;
    return json_of(res);
  }

  // Hands back the raw result without checking it, since some callers expect the save to be
  // refused.
  httplib::Result save(int64_t trade_id, const json& body) {
    return m_server.put_json("/api/review/trades/" + std::to_string(trade_id), body);
  }

  TestServer m_server;
  int64_t m_account = 0;
  int64_t m_abc = 0;
  int64_t m_los = 0;
  int64_t m_opn = 0;
};

TEST_F(ReviewRoutes, RowIsTheSummaryFollowedByTheReviewFields) {
  auto res = m_server.get("/api/review/trades?ticker=abc");
  ASSERT_EQ(res->status, 200) << res->body;
  const auto rows = nlohmann::ordered_json::parse(res->body);
  ASSERT_EQ(rows.size(), 1u);

  // The first keys are taken from an empty TradeSummary written by the program's own writer, so a
  // field added there needs no change here. ordered_json keeps the order of the keys, while plain
  // json would sort them and hide a wrong order.
  std::vector<std::string> expected = keys_of(nlohmann::ordered_json::parse(to_json_text(schemas::TradeSummary{})));
  for (const char* key : {"review_status", "review_notes", "lesson_learned", "what_went_well", "what_went_wrong",
                          "what_to_do_next_time", "reviewed_at", "review_reasons"}) {
    expected.emplace_back(key);
  }
  EXPECT_EQ(keys_of(rows[0]), expected);

  const auto& row = rows[0];
  EXPECT_EQ(row["trade_id"], m_abc);
  EXPECT_EQ(row["setup"], "Breakout");
  EXPECT_EQ(row["mistake"], "Chased");
  // (50.5 - 50) * 100 shares = 50 gained, against a risk of 100, gives 0.5R.
  EXPECT_EQ(row["realized_pl"], 50.0);
  EXPECT_EQ(row["initial_risk_dollars"], 100.0);
  EXPECT_EQ(row["r_multiple"], 0.5);
  EXPECT_EQ(row["review_status"], "needs_review");
  EXPECT_EQ(row["reviewed_at"], nullptr);
  // ABC has a setup, a mistake, notes, a stop and a gain, so none of the usual reasons applies. A
  // trade that still needs review then gets this one, so the list is not empty.
  EXPECT_EQ(row["review_reasons"], json::array({"Manually flagged"}));
}

TEST_F(ReviewRoutes, ListingFilters) {
  struct Case {
    std::string query;
    std::vector<int64_t> expected;
  };
  // Open trades appear only with include_open, which is why OPN is missing from the plain listing.
  // An unknown issue filters nothing and gives the same rows as no issue. The account id one above
  // the only account matches no trade, and no trade has been reviewed yet.
  const Case cases[] = {
      {"", {m_los, m_abc}},
      {"?include_open=true", {m_opn, m_los, m_abc}},
      {"?issue=large_loss", {m_los}},
      {"?issue=missing_setup&include_open=true", {m_opn, m_los}},
      {"?issue=missing_mistake", {m_los}},
      {"?issue=missing_notes", {m_los}},
      {"?issue=missing_initial_stop&include_open=true", {m_opn}},
      {"?issue=whatever", {m_los, m_abc}},
      {"?date_from=2024-03-06", {m_los}},
      {"?date_to=2024-03-05", {m_abc}},
      {"?date_from=2024-03-08&include_open=true", {m_opn}},
      {"?account_id=" + std::to_string(m_account + 1), {}},
      {"?review_status=reviewed", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(ids_of(list(c.query)), c.expected);
  }

  const json losing = list("?issue=large_loss");
  // (17 - 20) * 100 = -300 against a risk of 100 is -3R, well past the -1R limit. The missing stop
  // is not among the reasons, because LOS has one.
  EXPECT_EQ(losing[0]["r_multiple"], -3.0);
  EXPECT_EQ(losing[0]["review_reasons"], json::array({"No setup", "No mistake / behavior tag", "No review notes",
                                                      "Large loss <= -1R"}));
}

TEST_F(ReviewRoutes, SavingAReviewMovesTheTradeOutOfTheQueue) {
  // Sends a null mistake_id on purpose: this route does not take that field, so the trade must
  // keep its mistake.
  auto res = save(m_abc, {{"review_status", "reviewed"}, {"lesson_learned", "let it work"}, {"mistake_id", nullptr}});
  ASSERT_EQ(res->status, 200) << res->body;
  const json row = json_of(res);
  EXPECT_EQ(row["trade_id"], m_abc);
  EXPECT_EQ(row["review_status"], "reviewed");
  EXPECT_EQ(row["lesson_learned"], "let it work");
  EXPECT_EQ(row["mistake"], "Chased");  // mistake_id is ignored
  EXPECT_EQ(row["review_reasons"], json::array());
  // get() throws if the stamp is still null. The form is a date and a time joined by "T", as in
  // 2024-03-05T10:00:00: 19 characters, with no fraction or zone.
  const std::string stamp = row["reviewed_at"].get<std::string>();
  ASSERT_EQ(stamp.size(), 19u) << stamp;
  EXPECT_EQ(stamp[10], 'T');

  // Without a status the listing shows only trades that still need review, so ABC is gone from it.
  // It is still found under its own status and under "all".
  EXPECT_EQ(ids_of(list()), std::vector<int64_t>{m_los});
  EXPECT_EQ(ids_of(list("?review_status=reviewed")), std::vector<int64_t>{m_abc});
  EXPECT_EQ(ids_of(list("?review_status=all")), (std::vector<int64_t>{m_los, m_abc}));

  // Setting the setup and notes of the losing trade takes those reasons away.
  res = save(m_los, {{"setup_id", 1}, {"notes", "cut it late"}, {"review_status", "ignored"}});
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(json_of(res)["review_reasons"], json::array({"No mistake / behavior tag", "Large loss <= -1R"}));
  // Only "reviewed" sets the time. Ignoring a trade leaves it null.
  EXPECT_EQ(json_of(res)["reviewed_at"], nullptr);
  EXPECT_EQ(ids_of(list("?review_status=ignored")), std::vector<int64_t>{m_los});
}

TEST_F(ReviewRoutes, SaveFailures) {
  // The body is raw text, so a row can send an empty body as well as a value of the wrong type.
  struct Case {
    const char* name;
    int64_t trade_id;
    std::string body;
    int status;
  };
  // A value of the wrong type or outside the allowed ones gives 422, and an id that names nothing
  // gives 404. The last row pairs a good status with an unknown setup, so it would leave
  // "reviewed" behind if the save were done in parts.
  const Case cases[] = {
      {"unknown trade", m_abc + 1000, R"({"review_status": "reviewed"})", 404},
      {"status outside the three", m_abc, R"({"review_status": "done"})", 422},
      {"setup id not an integer", m_abc, R"({"setup_id": "x"})", 422},
      {"mistake id not an integer", m_abc, R"({"mistake_id": "x"})", 422},
      {"notes not text", m_abc, R"({"notes": 5})", 422},
      {"no body", m_abc, "", 422},
      {"setup id naming no setup", m_abc, R"({"setup_id": 9999, "review_status": "reviewed"})", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = m_server.send("PUT", "/api/review/trades/" + std::to_string(c.trade_id), c.body, "application/json");
    EXPECT_EQ(res->status, c.status) << res->body;
  }
  // An empty object is a valid body, so the unknown trade is the only thing left to refuse.
  EXPECT_EQ(json_of(save(m_abc + 1000, json::object()))["detail"], "Trade not found");
  // Nothing of the refused saves was stored.
  EXPECT_EQ(m_server.db().connect().query_text("SELECT review_status FROM trades WHERE trade_id = ?", m_abc),
            "needs_review");
}

TEST_F(ReviewRoutes, QueryTypesAreChecked) {
  // Each request has one bad parameter. The limit of -1 is a whole number and is refused for its
  // range, the others for their type.
  EXPECT_EQ(m_server.get("/api/review/trades?account_id=main")->status, 422);
  EXPECT_EQ(m_server.get("/api/review/trades?include_open=maybe")->status, 422);
  EXPECT_EQ(m_server.get("/api/review/trades?limit=-1")->status, 422);
  EXPECT_EQ(m_server.get("/api/review/trades?offset=two")->status, 422);
}

// A page is the same rows as the slice of the whole filtered queue, with and without the issue
// filter (counted among the rows that pass it) and with the date and status filters.
TEST_F(ReviewRoutes, PagesAreSlicesOfTheWholeQueue) {
  // A fourth trade, closed at a loss and without stop or setup, so that the wider filters have
  // enough rows for several pages.
  add_fill("NEW", "2024-03-09", "Buy", 5, 8);
  add_fill("NEW", "2024-03-11", "Sell", 5, 7);
  const std::string filters[] = {"?include_open=true", "?issue=missing_setup&include_open=true",
                                 "?date_from=2024-03-05&include_open=true", "?review_status=all", "?issue=large_loss"};
  // Pairs of limit and offset. With four rows, {2, 2} gives the last two, {10, 3} only the last,
  // {5, 10} starts past the end and {0, 0} asks for none; the last two must answer an empty list,
  // not an error.
  const std::pair<int, int> pages[] = {{1, 0}, {2, 0}, {1, 1}, {2, 2}, {0, 0}, {10, 3}, {5, 10}};
  for (const std::string& filter : filters) {
    const json whole = list(filter);
    ASSERT_GE(whole.size(), 1u) << filter;
    for (const auto& [limit, offset] : pages) {
      const std::string query =
          filter + "&limit=" + std::to_string(limit) + "&offset=" + std::to_string(offset);
      SCOPED_TRACE(query);
      json expected = json::array();
      // Stops at the end of the queue or of the page, whichever comes first: limit 10 and offset 3
      // over four rows take row 3 alone.
      for (size_t i = offset; i < whole.size() && i < static_cast<size_t>(offset + limit); ++i) {
        expected.push_back(whole[i]);
      }
      EXPECT_EQ(list(query), expected);
    }
    // An offset without a limit must give all the remaining rows, which is an empty list when the
    // queue holds one row.
    json skipped = json::array();
    for (size_t i = 1; i < whole.size(); ++i) skipped.push_back(whole[i]);
    EXPECT_EQ(list(filter + "&offset=1"), skipped) << filter;
  }
}

}  // namespace
}  // namespace lw::testing
