/*
 * Sends trade plans through the planner routes of a TestServer: creating, updating, listing,
 * deleting and buying. Setup stores an account and finds the id of a setup; plan() builds a small
 * valid body that tests alter and post, directly or through create(). Results are read back
 * through the routes, while scalar() counts table rows to show that refused requests stored
 * nothing. Values that break a field rule answer 422 with the place of the error, whereas a blank
 * symbol answers 400 and unknown accounts, setups and plans answer 404.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/database.hpp"
#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;

class PlannerRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The insert and the id query must share one connection, because SQLite keeps the last
    // inserted row id per connection.
    auto conn = m_server.db().connect();
    // No display name is given, so the display name seen in answers has to come from the name.
    conn.execute("INSERT INTO accounts (name) VALUES ('Main')");
    m_account = conn.last_insert_rowid();
    // This setup is not created here; the tests depend on the database starting out with one named
    // Breakout.
    m_setup = conn.query_int("SELECT setup_id FROM setups WHERE name = 'Breakout'").value();
  }

  // These four fields are enough for a plan to be accepted, so a test that changes one field knows
  // what caused a refusal. The ticker is lower case by default, while the server stores it in
  // upper case.
  json plan(const std::string& ticker = "abc") const {
    return {{"account_id", m_account}, {"ticker", ticker}, {"direction", "Long"}, {"plan_date", "2024-03-04"}};
  }

  // Returns the new plan's id for use in paths. A wrong status is recorded but does not stop the
  // test.
  int64_t create(const json& body) {
    auto res = m_server.post_json("/api/planner/plans", body);
    EXPECT_EQ(res->status, 200) << res->body;
    return json_of(res)["plan_id"].get<int64_t>();
  }

  httplib::Result del(const std::string& path) const { return m_server.send("DELETE", path, "", "application/json"); }

  // Yields -1 when the query gives no value, which cannot be confused with a row count.
  int64_t scalar(const std::string& sql) { return m_server.db().connect().query_int(sql).value_or(-1); }

  TestServer m_server;
  int64_t m_account = 0;
  int64_t m_setup = 0;
};

TEST_F(PlannerRoutes, CreatingAnswersThePlanRow) {
  // Spaces and lower case together: " abc " must come back as "ABC".
  json body = plan(" abc ");
  body["setup_id"] = m_setup;
  body["planned_entry"] = 45.5;
  body["planned_stop"] = "";  // an emptied box is no value
  // Unlike the emptied stop, which becomes null, an empty mode turns into custom_dollars.
  body["planned_risk_mode"] = "";
  // Passed as text and expected back as the same text, not as a JSON array.
  body["scale_out_legs"] = "[1,2]";
  auto res = m_server.post_json("/api/planner/plans", body);
  ASSERT_EQ(res->status, 200) << res->body;
  // Parsed as ordered_json because plain json would sort the keys and lose the order under test.
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(res->body)),
            (std::vector<std::string>{"account_id", "ticker", "direction", "plan_date", "status", "setup_id",
                                      "thesis_notes", "planned_entry", "planned_stop", "planned_target",
                                      "planned_risk_dollars", "planned_risk_pct", "planned_risk_mode",
                                      "actual_shares", "actual_entry_price", "actual_stop_price",
                                      "actual_risk_dollars", "actual_notes", "new_desired_stop", "scale_out_legs",
                                      "plan_id", "account_name", "account_display_name", "setup", "created_at",
                                      "updated_at"}));
  const json row = json_of(res);
  EXPECT_EQ(row["ticker"], "ABC");
  EXPECT_EQ(row["status"], "Draft");
  EXPECT_EQ(row["planned_entry"], 45.5);
  EXPECT_EQ(row["planned_stop"], nullptr);
  EXPECT_EQ(row["planned_risk_mode"], "custom_dollars");
  EXPECT_EQ(row["scale_out_legs"], "[1,2]");
  EXPECT_EQ(row["account_name"], "Main");
  EXPECT_EQ(row["account_display_name"], "Main");
  EXPECT_EQ(row["setup"], "Breakout");

  body = plan();
  // Empty text and 0 both mean that no setup was chosen. An unknown id such as 999 is refused with
  // 404 instead.
  body["setup_id"] = "";
  EXPECT_EQ(json_of(m_server.post_json("/api/planner/plans", body))["setup_id"], nullptr);
  body["setup_id"] = 0;
  EXPECT_EQ(json_of(m_server.post_json("/api/planner/plans", body))["setup_id"], nullptr);
}

TEST_F(PlannerRoutes, SizingInputsAreStoredAsTheFormSentThem) {
  struct Case {
    const char* name;
    json mode;  // null with `drop` leaves the field out
    const char* stored;
    // Needed because a null mode is a case of its own: it is sent as null, while a dropped one is
    // not sent at all. The default lets the other rows omit it.
    bool drop = false;
  };
  const std::vector<Case> cases = {
      {"account default", "account_default", "account_default"},
      {"account half", "account_half", "account_half"},
      {"custom percent", "custom_percent", "custom_percent"},
      {"custom dollars", "custom_dollars", "custom_dollars"},
      {"absent", nullptr, "custom_dollars", true},
      {"null", nullptr, "custom_dollars"},
      {"empty", "", "custom_dollars"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json body = plan();
    body["planned_risk_dollars"] = 250;
    body["planned_risk_pct"] = 0.5;
    // An absent mode and a null mode must both be stored as custom_dollars on create, although
    // they differ on update.
    if (!c.drop) body["planned_risk_mode"] = c.mode;
    auto res = m_server.post_json("/api/planner/plans", body);
    ASSERT_EQ(res->status, 200) << res->body;
    const json row = json_of(res);
    EXPECT_EQ(row["planned_risk_mode"], c.stored);
    EXPECT_EQ(row["planned_risk_dollars"], 250);
    EXPECT_EQ(row["planned_risk_pct"], 0.5);
    // An update without the mode keeps it; a null one resets it to the default.
    const std::string path = "/api/planner/plans/" + row["plan_id"].dump();
    // The order matters: the null update overwrites the mode, so the check that it was kept has to
    // come first. The three cases stored as something other than custom_dollars are the ones that
    // can show the reset.
    EXPECT_EQ(json_of(m_server.put_json(path, {{"planned_risk_dollars", 100}}))["planned_risk_mode"], c.stored);
    EXPECT_EQ(json_of(m_server.put_json(path, {{"planned_risk_mode", nullptr}}))["planned_risk_mode"],
              "custom_dollars");
  }
}

TEST_F(PlannerRoutes, PlanFieldsBreakingTheirRulesAnswer422) {
  struct Case {
    const char* name;
    const char* field;
    json value;  // null with `drop` removes the field
    bool drop = false;
  };
  // Some rows mark fine lines: "abc" is refused as a number while empty text means no value, an
  // empty date is refused because a plan needs one, and 2024-02-30 has the right shape but
  // February 2024 ends on the 29th.
  const std::vector<Case> cases = {
      {"account missing", "account_id", nullptr, true},
      {"ticker null", "ticker", nullptr},
      {"direction outside its list", "direction", "Sideways"},
      {"status outside its list", "status", "Open"},
      {"status null", "status", nullptr},
      {"risk mode outside its list", "planned_risk_mode", "half"},
      {"number as text", "planned_entry", "abc"},
      {"negative price", "planned_stop", -1},
      {"zero shares", "actual_shares", 0},
      {"impossible date", "plan_date", "2024-02-30"},
      {"empty date", "plan_date", ""},
      {"setup as text", "setup_id", "two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json body = plan();
    if (c.drop) {
      body.erase(c.field);
    } else {
      body[c.field] = c.value;
    }
    auto res = m_server.post_json("/api/planner/plans", body);
    ASSERT_EQ(res->status, 422) << res->body;
    // The rest of the body is valid, so the first error must point at the altered field.
    EXPECT_EQ(json_of(res)["detail"][0]["loc"], json::array({"body", c.field}));
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trade_plans"), 0);
}

TEST_F(PlannerRoutes, UserMistakesAnswer400And404) {
  // Blank text passes the field rules, so this answers 400 with a plain message and not 422 as a
  // null ticker does.
  json body = plan("   ");
  expect_detail(m_server.post_json("/api/planner/plans", body), 400, "Symbol is required");
  body = plan();
  body["account_id"] = 999;
  expect_detail(m_server.post_json("/api/planner/plans", body), 404, "Account not found.");
  body = plan();
  body["setup_id"] = 999;
  expect_detail(m_server.post_json("/api/planner/plans", body), 404, "Setup not found.");

  // An empty update of an unknown plan answers 404, unlike the lookup routes, which answer 200
  // with their list.
  expect_detail(m_server.put_json("/api/planner/plans/999", json::object()), 404, "Trade plan not found");
  // The purchase itself is valid, leaving the unknown plan as the reason for the refusal.
  expect_detail(m_server.post_json("/api/planner/plans/999/buy", {{"shares", 1}, {"price", 1}}), 404,
                "Trade plan not found");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trade_plans"), 0);
}

TEST_F(PlannerRoutes, UpdatingAppliesOnlySentFields) {
  json body = plan();
  body["thesis_notes"] = "keep me";
  body["planned_stop"] = 40;
  const int64_t id = create(body);
  const std::string path = "/api/planner/plans/" + std::to_string(id);

  // Null and empty text both clear a number: the stop goes from 40 to null. The notes are not sent
  // and must survive.
  auto res = m_server.put_json(path, {{"status", "Ready"}, {"planned_stop", nullptr}, {"planned_target", ""}});
  ASSERT_EQ(res->status, 200) << res->body;
  const json row = json_of(res);
  EXPECT_EQ(row["status"], "Ready");
  EXPECT_EQ(row["planned_stop"], nullptr);
  EXPECT_EQ(row["thesis_notes"], "keep me");
  EXPECT_EQ(row["plan_id"], id);

  // Null only where a plan may hold null; the plan stays as it was.
  for (const char* field : {"account_id", "ticker", "direction", "plan_date", "status"}) {
    SCOPED_TRACE(field);
    EXPECT_EQ(m_server.put_json(path, {{field, nullptr}})->status, 422);
  }
  expect_detail(m_server.put_json(path, {{"ticker", " "}}), 400, "Symbol is required");
  EXPECT_EQ(m_server.put_json(path, {{"direction", "Up"}})->status, 422);
  // A null status was among the refused updates, so reading Ready shows that it did not get
  // through.
  EXPECT_EQ(json_of(m_server.get("/api/planner/plans"))[0]["status"], "Ready");
}

TEST_F(PlannerRoutes, ListingReadsItsFiltersFromTheQuery) {
  // Creation order is abc, xyz, qqq, while the dates are 2024-03-04, 2024-01-02 and 2024-03-05, so
  // ordering by date cannot be mistaken for ordering by id.
  const int64_t abc = create(plan("ABC"));
  json other = plan("XYZ");
  other["plan_date"] = "2024-01-02";
  other["status"] = "Entered";
  const int64_t xyz = create(other);
  json later = plan("QQQ");
  later["plan_date"] = "2024-03-05";
  later["thesis_notes"] = "Gap fill";
  const int64_t qqq = create(later);

  // Collects ids in the order received, so the comparisons below check sorting as well as
  // filtering.
  const auto ids = [&](const std::string& query) {
    std::vector<int64_t> out;
    auto res = m_server.get("/api/planner/plans" + query);
    EXPECT_EQ(res->status, 200) << res->body;
    for (const auto& row : json_of(res)) out.push_back(row["plan_id"].get<int64_t>());
    return out;
  };
  // Latest plan date first.
  EXPECT_EQ(ids(""), (std::vector<int64_t>{qqq, abc, xyz}));
  // The date is not matched exactly: xyz from 2024-01-02 stays in, while qqq, one day after the
  // given date, drops out.
  EXPECT_EQ(ids("?plan_date=2024-03-04"), (std::vector<int64_t>{abc, xyz}));
  EXPECT_EQ(ids("?status=Entered"), (std::vector<int64_t>{xyz}));
  // All switches the status filter off, and the search finds "Gap fill" in the notes regardless of
  // case.
  EXPECT_EQ(ids("?status=All&search=gap"), (std::vector<int64_t>{qqq}));
  EXPECT_EQ(ids("?ticker=abc&account_id=" + std::to_string(m_account)), (std::vector<int64_t>{abc}));
  // An unknown account gives an empty list, not a 404 as it does when creating a plan.
  EXPECT_EQ(ids("?account_id=999"), (std::vector<int64_t>{}));
  EXPECT_EQ(m_server.get("/api/planner/plans?account_id=abc")->status, 422);
}

TEST_F(PlannerRoutes, DeletingAnswersThePathId) {
  const int64_t id = create(plan());
  // The second round deletes a plan that is already gone and must get the same answer, so the
  // request can be repeated.
  for (int i = 0; i < 2; ++i) {
    auto res = del("/api/planner/plans/" + std::to_string(id));
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(json_of(res), (json{{"plan_id", id}, {"message", "Trade plan deleted."}}));
  }
  EXPECT_EQ(del("/api/planner/plans/x")->status, 422);
}

TEST_F(PlannerRoutes, BuyingRecordsTheTradeAndCarriesThePlan) {
  json body = plan();
  body["setup_id"] = m_setup;
  body["thesis_notes"] = "Breakout over 45";
  // The buy below sends no stop of its own, so this value has to reach the trade from the plan.
  body["planned_stop"] = 44;
  const int64_t id = create(body);
  const std::string path = "/api/planner/plans/" + std::to_string(id) + "/buy";

  struct Case {
    const char* name;
    json body;
    const char* field;
  };
  // The stop may be left out, as the accepted purchase below does, but once sent it must not be
  // zero.
  const std::vector<Case> invalid = {
      {"zero shares", {{"shares", 0}, {"price", 45.5}}, "shares"},
      {"negative price", {{"shares", 100}, {"price", -1}}, "price"},
      {"zero stop", {{"shares", 100}, {"price", 45.5}, {"stop_price", 0}}, "stop_price"},
      {"price missing", {{"shares", 100}}, "price"},
  };
  for (const auto& c : invalid) {
    SCOPED_TRACE(c.name);
    auto res = m_server.post_json(path, c.body);
    ASSERT_EQ(res->status, 422) << res->body;
    EXPECT_EQ(json_of(res)["detail"][0]["loc"], json::array({"body", c.field}));
  }
  // Checked before the valid purchase, while the table can still be expected to be empty.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM raw_executions"), 0);

  auto res = m_server.post_json(
      path, {{"shares", 100}, {"price", 45.5}, {"execution_date", "2024-03-04"}, {"execution_time", "10:00"}});
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(res->body)),
            (std::vector<std::string>{"plan_id", "trade_id", "message"}));
  const json bought = json_of(res);
  EXPECT_EQ(bought["plan_id"], id);
  // The escape is a long dash, and the price is written as 45.5 without padding zeros.
  EXPECT_EQ(bought["message"], "Entered 100 ABC @ 45.5 \u2014 recorded as a manual trade.");
  const int64_t trade = bought["trade_id"].get<int64_t>();

  const json trades = json_of(m_server.get("/api/trades"));
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0]["trade_id"], trade);
  // Neither the setup nor the notes were part of the purchase, so both must have come from the
  // plan.
  EXPECT_EQ(trades[0]["setup_id"], m_setup);
  EXPECT_EQ(trades[0]["notes"], "Breakout over 45");
  EXPECT_EQ(trades[0]["open_shares"], 100);
  const json notes = json_of(m_server.get("/api/trades/" + std::to_string(trade) + "/notes-log"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["stage"], "entered");
  EXPECT_EQ(notes[0]["text"], "Breakout over 45");
  const json stops = json_of(m_server.get("/api/trades/" + std::to_string(trade) + "/stops"));
  // One purchase of 100 shares produces two stop legs, both at the plan's 44.
  ASSERT_EQ(stops.size(), 2u);
  for (const auto& leg : stops) EXPECT_EQ(leg["stop_price"], 44);
  // The plan started as Draft by default; buying moved it on without a separate update.
  EXPECT_EQ(json_of(m_server.get("/api/planner/plans"))[0]["status"], "Entered");
}

}  // namespace
}  // namespace lw::testing
