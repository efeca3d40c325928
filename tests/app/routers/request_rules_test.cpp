// Request rules every route keeps: null only where a field may be null, dates that are real days.
// Each table sends one bad field per row through a real server and expects the 422 that names
// it; the journal is checked afterwards to hold nothing the refused requests meant to change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;

// Builds the whole detail array of a refusal, which holds a single entry. Callers compare it for
// equality, so an answer that reports a second bad field, or words the same one differently, fails
// too.
json error(const json& loc, const std::string& msg, const std::string& type) {
  return json::array({{{"loc", loc}, {"msg", msg}, {"type", type}}});
}

// These texts are matched word for word. Each goes with one type code in the tables below, such as
// kNumber with "float_type" and kInteger with "int_type".
const std::string kText = "Input should be a valid string";
const std::string kNumber = "Input should be a valid number";
const std::string kInteger = "Input should be a valid integer";
const std::string kBoolean = "Input should be a valid boolean";
const std::string kList = "Input should be a valid list";
const std::string kDate = "Input should be a valid date or datetime, invalid date format";

// One account with a trade opened by a typed fill; the trade carries a mistake, two active stop
// legs, a risk rule and a custom sizing mode, so a refused request that cleared any of them shows.
class RequestRules : public ::testing::Test {
 protected:
  // Order matters here: fill() reads m_account, and the trade paths read m_trade, which exists
  // only after the fill has been posted. A failed ASSERT leaves SetUp early, and gtest then skips
  // the test body.
  void SetUp() override {
    // The row id belongs to the connection that did the insert, so the insert and
    // last_insert_rowid() share this one.
    auto conn = m_server.db().connect();
    conn.execute("INSERT INTO accounts (name) VALUES ('Main')");
    m_account = conn.last_insert_rowid();
    auto res = m_server.post_json("/api/manual-executions", fill());
    ASSERT_EQ(res->status, 200) << res->body;
    // The database holds just the fill posted above, so MAX picks that fill and the trade built
    // from it.
    m_fill = scalar("SELECT MAX(raw_execution_id) FROM raw_executions");
    m_trade = scalar("SELECT MAX(trade_id) FROM trades");
    // The test inserts no mistakes itself and takes the lowest id among those a new database
    // already has.
    m_mistake = scalar("SELECT MIN(mistake_id) FROM mistakes");
    res = m_server.put_json(trade_path("/mistakes"), {{"mistake_ids", {m_mistake}}});
    ASSERT_EQ(res->status, 200) << res->body;
    res = m_server.post_json(trade_path("/stops"), {{"legs", {leg(9.5)}}});
    ASSERT_EQ(res->status, 200) << res->body;
    res = m_server.put_json(limits_path(), {{"limits", {rule()}}});
    ASSERT_EQ(res->status, 200) << res->body;
    // journal_state() looks for exactly these two values, so changing them here means changing its
    // query as well.
    res = m_server.put_json(settings_path(), {{"sizing_equity_mode", "mark_to_market"}, {"default_risk_pct", 0.8}});
    ASSERT_EQ(res->status, 200) << res->body;
  }

  // Opens a new connection for each query. A query without a value gives -1, which no count or row
  // id here equals, so a comparison fails instead of passing by chance.
  int64_t scalar(const std::string& sql) { return m_server.db().connect().query_int(sql).value_or(-1); }
  std::string trade_path(const std::string& tail) const { return "/api/trades/" + std::to_string(m_trade) + tail; }
  std::string limits_path() const { return "/api/account-values/limits/" + std::to_string(m_account); }
  std::string settings_path() const { return "/api/account-values/settings/" + std::to_string(m_account); }
  std::string fill_path() const { return "/api/raw-executions/" + std::to_string(m_fill); }

  // Gives a valid fill with the named fields replaced or added. json::update() stores a null as a
  // value, where merge_patch() would drop the key, so fill({{"fees", nullptr}}) sends the seven
  // base fields plus "fees": null.
  json fill(json changes = json::object()) const {
    json body = {{"account_id", m_account}, {"ticker", "abc"}, {"execution_date", "2024-03-07"},
                 {"execution_time", "10:00"}, {"side", "Buy"}, {"shares", 100}, {"price", 10}};
    body.update(changes);
    return body;
  }
  // The prices passed in this suite (9, 9.25 and 9.5) lie below the entry price of 10, as the
  // initial stop of a bought position does.
  static json leg(double price, json changes = json::object()) {
    json body = {{"stop_role", "initial"}, {"stop_price", price}};
    body.update(changes);
    return body;
  }
  // Leaves out unit, action and enabled, so SetUp's rule relies on the server's defaults for them
  // and the null rows below can add them one at a time.
  static json rule(json changes = json::object()) {
    json body = {{"period", "day"}, {"metric", "realized_loss"}, {"limit_value", 2}};
    body.update(changes);
    return body;
  }
  // The amount of 1000 is what the summary check later adds up: two accepted adjustments make
  // 2000.
  json adjustment(json changes = json::object()) const {
    json body = {{"account_id", m_account}, {"adjustment_date", "2024-03-01"}, {"amount", 1000}};
    body.update(changes);
    return body;
  }

  // What the refused requests must leave as it was.
  std::string journal_state() {
    // Returns the figures as one string, so a test takes it before and after its requests and
    // compares the two. It sees row counts, the sum of the fees and the settings from SetUp, but
    // no other value changed inside a row.
    auto conn = m_server.db().connect();
    std::string out;
    // Active stops are counted beside all stops, so a leg that was only switched off shows as well
    // as one added. The settings query counts 1 only while the mode, the 0.8 and the null starting
    // date all hold, so a refused date that was stored turns it to 0. Fees are summed in cents
    // because query_int reads whole numbers.
    for (const char* sql : {
             "SELECT COUNT(*) FROM raw_executions",
             "SELECT COUNT(*) FROM trades",
             "SELECT COUNT(*) FROM trade_mistakes",
             "SELECT COUNT(*) FROM trade_stop_history WHERE is_active = 1",
             "SELECT COUNT(*) FROM trade_stop_history",
             "SELECT COUNT(*) FROM account_risk_limits",
             "SELECT COUNT(*) FROM account_value_adjustments",
             "SELECT COUNT(*) FROM trade_notes_log",
             "SELECT COUNT(*) FROM account_equity_settings WHERE sizing_equity_mode = 'mark_to_market' "
             "AND default_risk_pct = 0.8 AND starting_date IS NULL",
             "SELECT CAST(SUM(fees) * 100 AS INTEGER) FROM raw_executions",
         }) {
      // The space keeps neighbouring figures apart: 1 and 12 give "1 12 ", while 11 and 2 give "11
      // 2 ".
      out += std::to_string(conn.query_int(sql).value_or(-1)) + " ";
    }
    return out;
  }

  // gtest builds a new fixture for each test, so each one starts with its own server and nothing
  // carries over between them.
  TestServer m_server;
  // The ids are 0 until SetUp fills them, and the path helpers read them at the moment they are
  // called. A path built earlier keeps the id it was built with.
  int64_t m_account = 0;
  int64_t m_fill = 0;
  int64_t m_trade = 0;
  int64_t m_mistake = 0;
};

// One refused request and the full detail array it must answer with. Rows are filled by position,
// so the order of the members matters.
struct Case {
  std::string method, path;
  json body;  // null: no body (query routes)
  json detail;
};

// An ASSERT in here leaves only this helper, so the remaining rows of a table still run after a
// failure. All rows share these lines, and the trace tells which request failed.
void expect_422(const TestServer& server, const Case& c) {
  SCOPED_TRACE(c.method + " " + c.path + " " + c.body.dump());
  // Dumping a null json gives the four letters "null", which would be sent as a body. The check
  // sends an empty one instead.
  auto res = server.send(c.method, c.path, c.body.is_null() ? "" : c.body.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 422) << res->body;
  EXPECT_EQ(json_of(res)["detail"], c.detail);
}

// Checks the status alone. What an accepted request stored or answered is for the calling test to
// verify.
void expect_200(const TestServer& server, const std::string& method, const std::string& path, const json& body) {
  SCOPED_TRACE(method + " " + path + " " + body.dump());
  auto res = server.send(method, path, body.is_null() ? "" : body.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
}

// ---------------------------------------------------------------------------------------------
// null

TEST_F(RequestRules, NullIsRefusedWhereAFieldMayNotBeNull) {
  // These paths carry the trade id, so they can be built only after SetUp has run.
  const std::string stops = trade_path("/stops");
  const std::string smart = trade_path("/smart-stop");
  const std::string notes = trade_path("/notes-log");
  // Each row is a request with a single null in it, so the null is the one thing to refuse. Inside
  // a list the location carries the position: a null unit in the first rule is expected at
  // ["body", "limits", 0, "unit"].
  const std::vector<Case> cases{
      // Equity settings: the modes and the three percentages with a default are never null.
      {"PUT", settings_path(), {{"sizing_equity_mode", nullptr}}, error({"body", "sizing_equity_mode"}, kText, "string_type")},
      {"PUT", settings_path(), {{"rounding_mode", nullptr}}, error({"body", "rounding_mode"}, kText, "string_type")},
      {"PUT", settings_path(), {{"default_risk_pct", nullptr}}, error({"body", "default_risk_pct"}, kNumber, "float_type")},
      {"PUT", settings_path(), {{"max_risk_pct", nullptr}}, error({"body", "max_risk_pct"}, kNumber, "float_type")},
      {"PUT", settings_path(), {{"max_total_open_risk_pct", nullptr}},
       error({"body", "max_total_open_risk_pct"}, kNumber, "float_type")},
      // Adjustments.
      {"POST", "/api/account-values/adjustments", adjustment({{"adjustment_type", nullptr}}),
       error({"body", "adjustment_type"}, kText, "string_type")},
      {"POST", "/api/account-values/adjustments", adjustment({{"adjustment_date", nullptr}}),
       error({"body", "adjustment_date"}, kText, "string_type")},
      // Risk rules: a null list would delete every rule.
      {"PUT", limits_path(), {{"limits", nullptr}}, error({"body", "limits"}, kList, "list_type")},
      {"PUT", limits_path(), {{"limits", {rule({{"unit", nullptr}})}}}, error({"body", "limits", 0, "unit"}, kText, "string_type")},
      {"PUT", limits_path(), {{"limits", {rule({{"action", nullptr}})}}},
       error({"body", "limits", 0, "action"}, kText, "string_type")},
      {"PUT", limits_path(), {{"limits", {rule({{"enabled", nullptr}})}}},
       error({"body", "limits", 0, "enabled"}, kBoolean, "bool_type")},
      // Typed fills.
      {"POST", "/api/manual-executions", fill({{"fees", nullptr}}), error({"body", "fees"}, kNumber, "float_type")},
      {"POST", "/api/manual-executions", fill({{"assignment_mode", nullptr}}),
       error({"body", "assignment_mode"}, kText, "string_type")},
      {"POST", trade_path("/manual-executions"), fill({{"assignment_mode", nullptr}}),
       error({"body", "assignment_mode"}, kText, "string_type")},
      {"PUT", fill_path(), fill({{"fees", nullptr}}), error({"body", "fees"}, kNumber, "float_type")},
      {"PUT", fill_path() + "/time", {{"execution_time", nullptr}}, error({"body", "execution_time"}, kText, "string_type")},
      // A trade's mistakes: a null list would clear them.
      {"PUT", trade_path("/mistakes"), {{"mistake_ids", nullptr}}, error({"body", "mistake_ids"}, kList, "list_type")},
      // Stops.
      {"POST", stops, {{"legs", nullptr}}, error({"body", "legs"}, kList, "list_type")},
      {"POST", stops, {{"legs", {leg(9, {{"leg_number", nullptr}})}}}, error({"body", "legs", 0, "leg_number"}, kInteger, "int_type")},
      {"POST", smart, {{"legs", nullptr}}, error({"body", "legs"}, kList, "list_type")},
      {"POST", smart, {{"legs", {leg(9, {{"leg_number", nullptr}})}}}, error({"body", "legs", 0, "leg_number"}, kInteger, "int_type")},
      // Notes log.
      {"POST", notes, {{"text", nullptr}}, error({"body", "text"}, kText, "string_type")},
  };
  // Taken after SetUp and before the first refused request. All rows run against the same journal
  // and are compared once at the end, so a difference here means that some row wrote, not which
  // one.
  const std::string before = journal_state();
  for (const auto& c : cases) expect_422(m_server, c);
  EXPECT_EQ(journal_state(), before);
  // The rule count stays 1 even if the null had switched the rule off, so the flag itself is read.
  // SetUp never sent it, which makes 1 the default.
  EXPECT_EQ(scalar("SELECT enabled FROM account_risk_limits"), 1);
  // The trade row has a mistake column of its own that journal_state() does not cover. It must
  // still hold the mistake set through the /mistakes route.
  EXPECT_EQ(scalar("SELECT mistake_id FROM trades WHERE trade_id = " + std::to_string(m_trade)), m_mistake);
}

// The counterpart of the test above: here null is a legal value and each request must answer 200.
// Several nulls share a request, since one wrongly refused field is enough to fail it.
TEST_F(RequestRules, NullIsTakenWhereAFieldMayBeNull) {
  const std::string review = "/api/review/trades/" + std::to_string(m_trade);
  const std::string throttle = "/api/account-values/throttle/" + std::to_string(m_account);
  // Needs no expected detail, because only the status is checked for these rows.
  const struct {
    std::string method, path;
    json body;
  } cases[] = {
      {"PUT", settings_path(),
       {{"starting_value", nullptr}, {"starting_date", nullptr}, {"default_risk_dollars", nullptr},
        {"max_position_size_pct", nullptr}}},
      {"POST", "/api/account-values/adjustments", adjustment({{"notes", nullptr}})},
      {"PUT", throttle, {{"streak_caution", nullptr}, {"cool_r", nullptr}}},
      {"POST", trade_path("/stops"),
       {{"legs", {leg(9.25, {{"stop_date", nullptr}, {"shares_covered", nullptr}, {"reason", nullptr}, {"notes", nullptr}})}}}},
      {"PUT", trade_path("/classification"), {{"setup_id", nullptr}, {"mistake_id", nullptr}, {"notes", nullptr}}},
      {"PUT", review, {{"review_status", nullptr}, {"setup_id", nullptr}, {"lesson_learned", nullptr}}},
      {"PUT", "/api/lookups/accounts/" + std::to_string(m_account), {{"broker", nullptr}, {"is_active", nullptr}}},
      // Last: a typed fill rebuilds the ticker, so the trade gets a new id.
      {"PUT", fill_path(), fill({{"execution_time", nullptr}, {"notes", nullptr}})},
      {"POST", "/api/manual-executions", fill({{"execution_time", nullptr}, {"notes", nullptr}, {"target_trade_id", nullptr}})},
  };
  // A null stage is a plain note; an absent one too.
  auto res = m_server.post_json(trade_path("/notes-log"), {{"text", "held the gap"}, {"stage", nullptr}});
  // Both notes are posted before the table runs, while m_trade still names the trade.
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(json_of(res)["stage"], "note");
  res = m_server.post_json(trade_path("/notes-log"), {{"text", "sized up"}});
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(json_of(res)["stage"], "note");
  // The rows run in the order written. Their paths were turned into text when the table was built,
  // so a row with the old trade id placed after the fill rows would ask for a trade that is gone.
  for (const auto& c : cases) expect_200(m_server, c.method, c.path, c.body);
}

// ---------------------------------------------------------------------------------------------
// dates

TEST_F(RequestRules, DateFieldsTakeOnlyRealCalendarDays) {
  // Covers 39 requests: 11 bad dates on two routes, one for each stop route, three review filters
  // and two for each of the six report routes.
  const std::string stops = trade_path("/stops");
  const std::string smart = trade_path("/smart-stop");
  std::vector<Case> cases;
  // Fields that hold a calendar date YYYY-MM-DD.
  for (const char* bad : {"garbage", "2025-02-30", "2023-02-29", "2024-13-01", "2024-00-10", "2024-3-1",
                          "2024/03/01", "03/01/2024", "2024-03-01T09:30:00", " 2024-03-01", "0000-01-01"}) {
    // The bad values cover different faults: no date at all, days and months that do not exist,
    // missing zeros, other separators, a time at the end, a leading space and the year 0.
    // 2023-02-29 fails because 2023 is no leap year, while 2024-02-29 is accepted in the next
    // test.
    cases.push_back({"PUT", settings_path(), {{"starting_date", bad}}, error({"body", "starting_date"}, kDate,
                                                                             "date_from_datetime_parsing")});
    cases.push_back({"POST", "/api/account-values/adjustments", adjustment({{"adjustment_date", bad}}),
                     error({"body", "adjustment_date"}, kDate, "date_from_datetime_parsing")});
  }
  // Both stop routes take the same legs, so one body and one expected location serve for both.
  for (const std::string& path : {stops, smart}) {
    cases.push_back({"POST", path, {{"legs", {leg(9, {{"stop_date", "2025-02-30"}})}}},
                     error({"body", "legs", 0, "stop_date"}, kDate, "date_from_datetime_parsing")});
  }
  // The location starts with "query" instead of "body", and the null body makes expect_422 send
  // none.
  cases.push_back({"GET", "/api/review/trades?date_from=garbage", nullptr,
                   error({"query", "date_from"}, kDate, "date_from_datetime_parsing")});
  cases.push_back({"GET", "/api/review/trades?date_to=2025-02-30", nullptr,
                   error({"query", "date_to"}, kDate, "date_from_datetime_parsing")});
  // The day is real, but this filter takes no time of day. The report filters below do take one.
  cases.push_back({"GET", "/api/review/trades?date_to=2024-03-01T10:00:00", nullptr,
                   error({"query", "date_to"}, kDate, "date_from_datetime_parsing")});
  // Report filters also read a date-time; anything else is refused.
  for (const char* route : {"/api/reports/symbols?", "/api/reports/symbols/ABC?", "/api/reports/setups?",
                                   "/api/reports/setups/detail?setup=Breakout&", "/api/reports/mistakes?",
                                   "/api/reports/mistakes/detail?mistake=Chased&"}) {
    // Each route ends in "?" or "&", so the date can be appended directly, also where a setup or
    // mistake name comes first.
    cases.push_back({"GET", std::string(route) + "date_from=abc", nullptr,
                     error({"query", "date_from"}, kDate, "date_from_datetime_parsing")});
    // The time is well formed and only the day is wrong, so reading a date-time must not skip the
    // check of the calendar.
    cases.push_back({"GET", std::string(route) + "date_to=2025-02-30T10:00:00", nullptr,
                     error({"query", "date_to"}, kDate, "date_from_datetime_parsing")});
  }
  // Nothing was sent while the table was built, so this still shows the state that SetUp left.
  const std::string before = journal_state();
  for (const auto& c : cases) expect_422(m_server, c);
  EXPECT_EQ(journal_state(), before);
}

TEST_F(RequestRules, DateFieldsKeepTheirDatesAndEmptyText) {
  // A leap day, and empty text where it means "no date" (none, today, the default date, no filter).
  expect_200(m_server, "PUT", settings_path(), {{"starting_date", "2024-02-29"}, {"starting_value", 5000}});
  // Both adjustments carry 1000, one dated on the leap day and one with empty text. The checks at
  // the end tell them apart.
  expect_200(m_server, "POST", "/api/account-values/adjustments", adjustment({{"adjustment_date", "2024-02-29"}}));
  expect_200(m_server, "POST", "/api/account-values/adjustments", adjustment({{"adjustment_date", ""}}));
  expect_200(m_server, "POST", trade_path("/stops"), {{"legs", {leg(9, {{"stop_date", "2024-03-07"}})}}});
  expect_200(m_server, "POST", trade_path("/stops"), {{"legs", {leg(9, {{"stop_date", ""}})}}});
  for (const char* query : {"date_from=2024-02-29&date_to=2024-12-31", "date_from=&date_to="}) {
    expect_200(m_server, "GET", std::string("/api/review/trades?") + query, nullptr);
  }
  // These are the date-time forms the report filters read: a plain day, a "T" or an encoded space
  // (%20) before the time, seconds or none, a fraction, and a zone given as Z or as an offset.
  for (const char* query : {"date_from=2024-03-01", "date_from=2024-03-01T09:30:00&date_to=2024-03-31T16:00:00Z",
                            "date_from=2024-03-01%2009:30", "date_to=2024-03-31T16:00:00.250-05:00",
                            "date_from=&date_to="}) {
    expect_200(m_server, "GET", std::string("/api/reports/symbols?") + query, nullptr);
  }

  // Dated from 2024-02-29, the starting value and both dated adjustments count in the summary.
  auto res = m_server.get("/api/account-values/summary?account_id=" + std::to_string(m_account));
  ASSERT_EQ(res->status, 200) << res->body;
  // at() throws when the summary is empty, which fails the test with a clear error instead of
  // reading past the end.
  const json row = json_of(res).at(0);
  EXPECT_EQ(row["starting_date"], "2024-02-29");
  // 1000 + 1000: the adjustment sent with an empty date counts as well.
  EXPECT_EQ(row["manual_adjustments_total"], 2000.0);
  // Only one of the two may bear the leap day. A count of 2 would mean that the empty date had
  // been stored under it too.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM account_value_adjustments WHERE adjustment_date = '2024-02-29'"), 1);
}

// A typed fill's date keeps the broker forms its parser reads; a day that does not exist is
// refused there (400) and nothing is stored.
TEST_F(RequestRules, ATypedFillDateIsReadByTheFillParser) {
  // Counted instead of written as a number, so the check holds however many fills SetUp makes.
  const int64_t fills = scalar("SELECT COUNT(*) FROM raw_executions");
  auto res = m_server.post_json("/api/manual-executions", fill({{"execution_date", "2025-02-30"}}));
  ASSERT_TRUE(res);
  // The status is 400 and not 422: the text passes the check of the request's shape and is turned
  // down when the date is parsed.
  EXPECT_EQ(res->status, 400) << res->body;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM raw_executions"), fills);
  res = m_server.post_json("/api/manual-executions", fill({{"execution_date", "3/8/24"}}));
  ASSERT_EQ(res->status, 200) << res->body;
  // The text is read month first with a two-digit year, so 3/8/24 becomes 8 March 2024. SetUp's
  // own fill is dated 7 March, so only the new one can match.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM raw_executions WHERE trade_day = '2024-03-08'"), 1);
}

}  // namespace
}  // namespace lw::testing
