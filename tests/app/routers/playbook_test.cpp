/*
 * Drives the playbook routes over HTTP against a test server: the rules attached to a setup, and
 * the answers a trade gives to those rules. The fixture first writes an account and one trade on
 * the Breakout setup directly into the database, because the rule paths are built from the setup
 * id and the checklist paths from the trade id. The tests then go through the routes and read the
 * results back the same way, so a refused request is also checked for what it left behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/database.hpp"
#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;

class PlaybookRoutes : public ::testing::Test {
 protected:
  // Rows go in through SQL, so these tests don't depend on the routes that create accounts and
  // trades. Each id is read on the connection that did the insert, directly after it, since a
  // later insert would replace the value.
  void SetUp() override {
    auto conn = m_server.db().connect();
    conn.execute("INSERT INTO accounts (name) VALUES ('Main')");
    const int64_t account = conn.last_insert_rowid();
    // The fixture doesn't insert this setup, so the server's database must already hold one named
    // Breakout.
    m_setup = conn.query_int("SELECT setup_id FROM setups WHERE name = 'Breakout'").value();
    conn.execute(
        "INSERT INTO trades (account_id, ticker, direction, open_datetime, setup_id) "
        "VALUES (?, 'ABC', 'Long', '2024-03-04T10:00:00', ?)",
        account, m_setup);
    m_trade = conn.last_insert_rowid();
  }

  std::string rules_path() const { return "/api/playbook/setups/" + std::to_string(m_setup) + "/rules"; }
  std::string trade_path(const std::string& tail) const {
    return "/api/playbook/trades/" + std::to_string(m_trade) + tail;
  }

  // Posts a rule that is expected to succeed and returns its id. EXPECT is used since the fatal
  // ASSERT macros only compile in functions returning void.
  int64_t add_rule(const json& body) {
    auto res = m_server.post_json(rules_path(), body);
    EXPECT_EQ(res->status, 200) << res->body;
    return json_of(res)["rule_id"].get<int64_t>();
  }

  httplib::Result del(const std::string& path) const { return m_server.send("DELETE", path, "", "application/json"); }

  TestServer m_server;
  int64_t m_setup = 0;
  int64_t m_trade = 0;
};

TEST_F(PlaybookRoutes, RulesAreCreatedListedChangedAndDeactivated) {
  // The padding and the capitals matter: the reply must hold the trimmed text and the kind in
  // lower case, so " EXIT " comes back as "exit".
  auto res = m_server.post_json(rules_path(), {{"rule_text", " Volume above average "}, {"rule_type", " EXIT "}});
  ASSERT_EQ(res->status, 200) << res->body;
  // Parsed a second time as ordered_json because plain json sorts its keys, which would hide the
  // order in which the server wrote the fields.
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(res->body)),
            (std::vector<std::string>{"rule_id", "setup_id", "rule_text", "rule_type", "sort_order", "is_active"}));
  const json created = json_of(res);
  EXPECT_EQ(created["rule_text"], "Volume above average");
  EXPECT_EQ(created["rule_type"], "exit");
  EXPECT_EQ(created["sort_order"], 0);
  // No sort order is sent. The first rule got 0, so this one is placed after it with 1, which the
  // reply to the update below confirms.
  const int64_t second = add_rule({{"rule_text", "Stop under the base"}});
  const std::string second_path = "/api/playbook/rules/" + std::to_string(second);

  // In an update a null field means "leave as it is", so the text and the sort order 1 survive.
  res = m_server.put_json(second_path, {{"rule_text", nullptr}, {"rule_type", nullptr}, {"sort_order", nullptr}});
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(json_of(res)["rule_text"], "Stop under the base");
  EXPECT_EQ(json_of(res)["sort_order"], 1);
  // Negative sort orders are accepted. With -2 this rule moves ahead of the first one, which stays
  // at 0.
  res = m_server.put_json(second_path, {{"sort_order", -2}, {"rule_type", "stop"}});
  EXPECT_EQ(json_of(res)["sort_order"], -2);
  EXPECT_EQ(json_of(res)["rule_type"], "stop");

  // Deleting only switches the rule off, and doing it twice gives the same successful reply, not a
  // 404.
  for (int i = 0; i < 2; ++i) {
    res = del(second_path);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(json_of(res)["is_active"], 0);
  }
  EXPECT_EQ(json_of(m_server.get(rules_path())).size(), 1u);
  // The default list above drops the inactive rule, while this one shows that its row still
  // exists.
  const json all = json_of(m_server.get(rules_path() + "?include_inactive=true"));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["rule_id"], second);  // sort order -2 first
  // Listing the rules of an unknown setup gives an empty array; posting a rule to the same setup
  // is a 404 in the next test.
  EXPECT_EQ(json_of(m_server.get("/api/playbook/setups/999/rules")), json::array());
}

TEST_F(PlaybookRoutes, RuleMistakesAndWrongTypes) {
  const int64_t rule = add_rule({{"rule_text", "x"}});
  const std::string path = "/api/playbook/rules/" + std::to_string(rule);
  expect_detail(m_server.post_json(rules_path(), {{"rule_text", "  "}}), 400, "Rule text cannot be blank.");
  expect_detail(m_server.post_json(rules_path(), {{"rule_text", "x"}, {"rule_type", "entries"}}), 400,
                "rule_type must be one of entry, exit, other, risk, stop, target.");
  expect_detail(m_server.post_json("/api/playbook/setups/999/rules", {{"rule_text", "x"}}), 404, "Setup not found.");
  expect_detail(m_server.put_json("/api/playbook/rules/999", {{"rule_text", "y"}}), 404, "Rule not found.");
  // An empty update changes nothing, yet the rule must still exist for it to succeed.
  expect_detail(m_server.put_json("/api/playbook/rules/999", json::object()), 404, "Rule not found.");
  expect_detail(del("/api/playbook/rules/999"), 404, "Rule not found.");
  expect_detail(m_server.put_json(path, {{"rule_text", ""}}), 400, "Rule text cannot be blank.");

  struct Case {
    const char* name;
    std::string method;
    std::string path;
    json body;
  };
  // Missing fields and wrong types give 422, whereas the well-typed but unacceptable values above
  // give 400. A null kind is refused on create although an update takes it as "unchanged".
  const std::vector<Case> cases = {
      {"text missing", "POST", rules_path(), {{"rule_type", "entry"}}},
      {"kind null on create", "POST", rules_path(), {{"rule_text", "x"}, {"rule_type", nullptr}}},
      {"sort order as text", "POST", rules_path(), {{"rule_text", "x"}, {"sort_order", "first"}}},
      {"active as text", "PUT", path, {{"is_active", "yes"}}},
      {"text as number", "PUT", path, {{"rule_text", 5}}},
      {"setup id not a number", "POST", "/api/playbook/setups/abc/rules", {{"rule_text", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = m_server.send(c.method, c.path, c.body.dump(), "application/json");
    EXPECT_EQ(res->status, 422) << res->body;
  }
  // Just the rule made at the start of the test is there, even with inactive ones included, so
  // none of the refused creates left a row.
  EXPECT_EQ(json_of(m_server.get(rules_path() + "?include_inactive=true")).size(), 1u);
}

TEST_F(PlaybookRoutes, ChecklistAnswersAndAdherence) {
  const int64_t a = add_rule({{"rule_text", "a"}});
  const int64_t b = add_rule({{"rule_text", "b"}});
  const int64_t c = add_rule({{"rule_text", "c"}});

  auto res = m_server.get(trade_path("/checklist"));
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(res->body)),
            (std::vector<std::string>{"trade_id", "setup_id", "setup_name", "rules", "adherence"}));
  json list = json_of(res);
  EXPECT_EQ(list["setup_name"], "Breakout");
  // With no answers stored adherence is null, which keeps "not answered" apart from a score of 0.
  EXPECT_EQ(list["adherence"], nullptr);
  ASSERT_EQ(list["rules"].size(), 3u);
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(res->body)["rules"][0]),
            (std::vector<std::string>{"rule_id", "rule_text", "rule_type", "followed", "note"}));

  // A check may omit its note, and a followed value of 3 is read back as 1. The answers then count
  // as 1, 0 and 1, giving an adherence of 2/3.
  res = m_server.put_json(trade_path("/checks"), {{"checks",
                                                   {{{"rule_id", a}, {"followed", 1}, {"note", "clean"}},
                                                    {{"rule_id", b}, {"followed", 0}},
                                                    {{"rule_id", c}, {"followed", 3}}}}});
  ASSERT_EQ(res->status, 200) << res->body;
  list = json_of(res);
  EXPECT_EQ(list["rules"][0]["note"], "clean");
  EXPECT_EQ(list["rules"][2]["followed"], 1);
  EXPECT_DOUBLE_EQ(list["adherence"].get<double>(), 2.0 / 3.0);

  // Bodies of the wrong shape: no list, a null list, a check without a rule id, a text answer and
  // a null check.
  const std::vector<json> invalid = {
      json::object(),
      {{"checks", nullptr}},
      {{"checks", {{{"followed", 1}}}}},
      {{"checks", {{{"rule_id", a}, {"followed", "often"}}}}},
      {{"checks", {nullptr}}},
  };
  for (const auto& body : invalid) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(m_server.put_json(trade_path("/checks"), body)->status, 422);
  }
  // The first check is valid and would turn rule b from 0 to 1. The unknown rule beside it must
  // stop the whole request, so b still reads 0 afterwards.
  expect_detail(m_server.put_json(trade_path("/checks"), {{"checks", {{{"rule_id", b}, {"followed", 1}},
                                                                      {{"rule_id", 999}, {"followed", 1}}}}}),
                404, "Rule not found.");
  EXPECT_EQ(json_of(m_server.get(trade_path("/checklist")))["rules"][1]["followed"], 0);  // nothing stored
  expect_detail(m_server.get("/api/playbook/trades/999/checklist"), 404, "Trade not found.");
  // The empty list gives the route nothing to store, but the trade is still looked up.
  expect_detail(m_server.put_json("/api/playbook/trades/999/checks", {{"checks", json::array()}}), 404,
                "Trade not found.");
}

}  // namespace
}  // namespace lw::testing
