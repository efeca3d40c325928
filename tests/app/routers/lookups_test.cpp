/*
 * Calls the account, setup, mistake and defaults routes on a TestServer and checks status, JSON
 * content and, in places, key order. googletest builds a new fixture, and with it a new m_server,
 * for each test, and the tests count on starting with no accounts and with the seeded setups and
 * mistakes. Creates and updates answer with the whole list rather than one row, so tests compare
 * lists or pick a row out by name. Setups and mistakes share their tests through a table that is
 * looped over. Refused requests are followed in several tests by a fresh read, which must equal
 * the list taken before them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "app/services/lookups.hpp"
#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;

// Keeps the order of the list, so callers can check sorting by comparing the result with a vector.
// A row whose name is not text makes get throw.
std::vector<std::string> names_of(const json& list) {
  std::vector<std::string> names;
  for (const auto& row : list) names.push_back(row["name"].get<std::string>());
  return names;
}

// Returns a copy of the first match, so the result may outlive the list. Without a match the test
// is marked failed but goes on with an empty object, and a caller that then converts a field of it
// to a number gets an exception.
json row_named(const json& list, const std::string& name) {
  for (const auto& row : list) {
    if (row["name"] == name) return row;
  }
  ADD_FAILURE() << "no row named " << name << " in " << list.dump();
  return json::object();
}

// The keys of the first row, in the order the server wrote them.
std::vector<std::string> first_row_keys(const httplib::Result& res) {
  std::vector<std::string> keys;
  // nlohmann::json sorts object keys, so the body has to be parsed as ordered_json for the written
  // order to survive.
  const auto list = nlohmann::ordered_json::parse(res->body);
  // front() on an empty array is undefined, so an empty list gives no keys and the caller's
  // comparison fails instead.
  if (list.empty()) return keys;
  for (const auto& [key, value] : list.front().items()) keys.push_back(key);
  return keys;
}

class LookupRoutes : public ::testing::Test {
 protected:
  // Reads the list from the server on every call, so a result held by a test is a snapshot that
  // later requests do not change.
  json accounts() { return json_of(m_server.get("/api/lookups/accounts")); }
  // Answers the full account list after the create, not the new account. The status check does not
  // stop the test, so the body is still parsed after a failure.
  json create_account(const json& body) {
    auto res = m_server.post_json("/api/lookups/accounts", body);
    EXPECT_EQ(res->status, 200) << res->body;
    return json_of(res);
  }
  // Goes through the list because a create does not hand back a single id. The name must be the
  // current one: after a rename the old name finds no row, although it is still the import key.
  int64_t account_id(const std::string& name) { return row_named(accounts(), name)["id"].get<int64_t>(); }

  TestServer m_server;
};

// ---------------------------------------------------------------------------------------------
// Accounts

TEST_F(LookupRoutes, AccountCreateTrimsAndFillsDisplayNameAndImportKey) {
  auto res = m_server.post_json("/api/lookups/accounts", {{"name", "  Main  "}, {"broker", "thinkorswim"}});
  ASSERT_EQ(res->status, 200) << res->body;
  // Compares vectors, so a moved key fails as well as an added or dropped one.
  EXPECT_EQ(first_row_keys(res),
            (std::vector<std::string>{"id", "name", "display_name", "broker", "import_account_key", "is_active"}));
  const json list = json_of(res);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Main");
  EXPECT_EQ(list[0]["display_name"], "Main");
  EXPECT_EQ(list[0]["broker"], "thinkorswim");
  // The import key is taken from the trimmed name, without the spaces that were sent.
  EXPECT_EQ(list[0]["import_account_key"], "Main");
  EXPECT_EQ(list[0]["is_active"], 1);

  // A blank display name falls back to the name too; a given one is trimmed.
  create_account({{"name", "Second"}, {"display_name", "   "}});
  create_account({{"name", "Third"}, {"display_name", "  IRA  "}});
  const json after = accounts();
  EXPECT_EQ(row_named(after, "Second")["display_name"], "Second");
  // A broker that was not sent is listed as null, not as empty text.
  EXPECT_EQ(row_named(after, "Second")["broker"], nullptr);
  EXPECT_EQ(row_named(after, "Third")["display_name"], "IRA");
}

TEST_F(LookupRoutes, AccountCreateOfExistingNameOrImportKeyChangesNothing) {
  const json before = create_account({{"name", "Main"}, {"broker", "thinkorswim"}});

  // The second create differs in broker and display name, so the equality below shows that it
  // neither adds a row nor updates the existing one.
  auto again = m_server.post_json("/api/lookups/accounts",
                                  {{"name", "Main"}, {"broker", "Fidelity"}, {"display_name", "Other"}});
  ASSERT_EQ(again->status, 200);
  EXPECT_EQ(json_of(again), before);

  // After a rename the old name still lives on as the import key, so it is not a new account.
  const int64_t id = before[0]["id"].get<int64_t>();
  // Changes the name to Renamed while the import key stays Main, which leaves the key as the sole
  // match for the next create.
  ASSERT_EQ(m_server.put_json("/api/lookups/accounts/" + std::to_string(id), {{"name", "Renamed"}})->status, 200);
  const json renamed = accounts();
  EXPECT_EQ(create_account({{"name", "Main"}}), renamed);
  EXPECT_EQ(renamed.size(), 1u);
}

TEST_F(LookupRoutes, AccountListShowsNameWhenDisplayNameIsNull) {
  // Inserts directly because the create route fills in the display name from the name, so a
  // request could not produce a row without one.
  db::execute(m_server.db(), "INSERT INTO accounts (name, import_account_key) VALUES ('Raw', 'Raw')");
  const json list = accounts();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["display_name"], "Raw");
}

TEST_F(LookupRoutes, AccountListOrdersActiveFirstThenDisplayNameThenNameByExactText) {
  // Two accounts share a display name and are created in reverse name order, so creation order
  // cannot pass for the tie-break by name.
  create_account({{"name", "b-acct"}, {"display_name", "Same"}});
  create_account({{"name", "a-acct"}, {"display_name", "Same"}});
  create_account({{"name", "alpha"}});
  create_account({{"name", "Zeta"}});
  // By text this name would come before all the others, so its place at the end can come only from
  // is_active being 0.
  create_account({{"name", "Archived"}});
  const std::string path = "/api/lookups/accounts/" + std::to_string(account_id("Archived"));
  auto res = m_server.put_json(path, {{"is_active", 0}});
  ASSERT_EQ(res->status, 200);
  // Upper case sorts before lower case in exact text order.
  EXPECT_EQ(names_of(json_of(res)), (std::vector<std::string>{"a-acct", "b-acct", "Zeta", "alpha", "Archived"}));
}

TEST_F(LookupRoutes, AccountUpdateAppliesGivenFieldsAndKeepsImportKey) {
  create_account({{"name", "Main"}, {"broker", "thinkorswim"}});
  const std::string path = "/api/lookups/accounts/" + std::to_string(account_id("Main"));

  auto res = m_server.put_json(path, {{"name", "  Swing  "}});
  ASSERT_EQ(res->status, 200) << res->body;
  json row = json_of(res)[0];
  EXPECT_EQ(row["name"], "Swing");
  // The display name was filled from the name at creation but is a value of its own afterwards, so
  // a rename does not carry over to it.
  EXPECT_EQ(row["display_name"], "Main");
  EXPECT_EQ(row["broker"], "thinkorswim");
  EXPECT_EQ(row["import_account_key"], "Main");

  // Taking element 0 is enough because this test has a single account.
  row = json_of(m_server.put_json(path, {{"display_name", " Swing IRA "}, {"broker", "Fidelity"}, {"is_active", 2}}))[0];
  EXPECT_EQ(row["name"], "Swing");
  EXPECT_EQ(row["display_name"], "Swing IRA");
  EXPECT_EQ(row["broker"], "Fidelity");
  EXPECT_EQ(row["is_active"], 2);  // accounts keep the integer as given
  EXPECT_EQ(row["import_account_key"], "Main");

  // Null fields are left alone; renaming to its own name is not a conflict.
  row = json_of(m_server.put_json(path, {{"name", "Swing"}, {"broker", nullptr}}))[0];
  EXPECT_EQ(row["broker"], "Fidelity");
}

TEST_F(LookupRoutes, AccountRequestErrors) {
  create_account({{"name", "Main"}});
  create_account({{"name", "Other"}});
  const std::string main_path = "/api/lookups/accounts/" + std::to_string(account_id("Main"));
  const json before = accounts();

  // One refused request with the answer it must get. The path is a std::string because some paths
  // contain an id known only at run time.
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    json body;
    int status;
    const char* detail;
  };
  // The rows also fix the order of the checks: for id 999 a blank name answers 400, while a valid
  // field answers 404, so the name is checked before the row is looked up. The name " Other "
  // clashes only once it is trimmed.
  const Case cases[] = {
      {"blank create", "POST", "/api/lookups/accounts", {{"name", "   "}}, 400, "Account name cannot be blank."},
      {"blank rename", "PUT", main_path, {{"name", " "}}, 400, "Account name cannot be blank."},
      {"blank rename of missing id", "PUT", "/api/lookups/accounts/999", {{"name", ""}}, 400,
       "Account name cannot be blank."},
      {"blank display name", "PUT", main_path, {{"display_name", "  "}}, 400, "Account display name cannot be blank."},
      {"missing id", "PUT", "/api/lookups/accounts/999", {{"is_active", 0}}, 404, "Account not found."},
      {"name of another account", "PUT", main_path, {{"name", " Other "}}, 400,
       "Account name already exists. The import match key remains locked separately."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_detail(m_server.send(c.method, c.path, c.body.dump(), "application/json"), c.status, c.detail);
  }
  // Compared once after the loop, so a change made by any of the refused requests shows up here.
  EXPECT_EQ(accounts(), before);
}

TEST_F(LookupRoutes, AccountUpdateWithEmptyBodyAnswersListEvenForMissingId) {
  create_account({{"name", "Main"}});
  // With no field to apply the route answers 200 and the list, whereas the same id with is_active
  // set gets 404 in the error table above.
  auto res = m_server.put_json("/api/lookups/accounts/999", json::object());
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(json_of(res), accounts());
}

TEST_F(LookupRoutes, MalformedInputsAre422) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    // Raw text rather than json, so that a request with no body at all can be expressed.
    std::string body;
    // The place of the error as a JSON array. Plain strings in braces become an array here, since
    // an object would need key and value pairs.
    json loc;
  };
  // No account exists in this test, so the 422 for accounts/1 also shows that the body is checked
  // before the row is looked up. For an integer field 0.5 is refused rather than rounded, and an
  // absent body is located at the body itself, without a field name.
  const Case cases[] = {
      {"account name not text", "POST", "/api/lookups/accounts", R"({"name": 5})", {"body", "name"}},
      {"account name missing", "POST", "/api/lookups/accounts", "{}", {"body", "name"}},
      {"account is_active not integer", "PUT", "/api/lookups/accounts/1", R"({"is_active": "yes"})",
       {"body", "is_active"}},
      {"account id not integer", "PUT", "/api/lookups/accounts/abc", "{}", {"path", "account_id"}},
      {"setup name not text", "POST", "/api/lookups/setups", R"({"name": 5})", {"body", "name"}},
      {"mistake is_active fractional", "PUT", "/api/lookups/mistakes/1", R"({"is_active": 0.5})",
       {"body", "is_active"}},
      {"update without body", "PUT", "/api/lookups/setups/1", "", {"body"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = m_server.send(c.method, c.path, c.body, "application/json");
    // The result is false when no response arrived, and reading the status through it would then
    // be invalid.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 422) << res->body;
    const json detail = json_of(res)["detail"];
    // Each request breaks one rule, so a single entry is expected. Stopping here also guards the
    // access to entry 0 below.
    ASSERT_EQ(detail.size(), 1u) << res->body;
    EXPECT_EQ(detail[0]["loc"], c.loc);
  }
}

// ---------------------------------------------------------------------------------------------
// Setups and mistakes: the same behaviour over both lists.

struct NameList {
  // Names the list in failure messages, since one test runs over both lists.
  const char* label;
  std::string path;
  // Rows present before a test adds its own; the size checks build on it.
  size_t seeded;
  std::vector<std::string> row_keys;
};

// An entry here passes through every test that loops over the table. A pass changes rows of its
// own list and leaves the other list as seeded.
const NameList kNameLists[] = {
    {"setups", "/api/lookups/setups", 6, {"id", "name", "is_active", "rule_count"}},
    {"mistakes", "/api/lookups/mistakes", 9, {"id", "name", "is_active"}},
};

TEST_F(LookupRoutes, NameListsStartSeededAndOrderedIgnoringCase) {
  for (const auto& l : kNameLists) {
    SCOPED_TRACE(l.label);
    // A lower-case name is needed to tell the orders apart: by exact text, as for accounts, it
    // would land behind the names that start in upper case.
    auto res = m_server.post_json(l.path, {{"name", "  alpha  "}});
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(first_row_keys(res), l.row_keys);
    const json list = json_of(res);
    ASSERT_EQ(list.size(), l.seeded + 1);
    const auto names = names_of(list);
    EXPECT_NE(std::find(names.begin(), names.end(), "alpha"), names.end());
    // Sorting a copy gives the expected order without fixing the seed names here. std::sort is not
    // stable, so this relies on no two names differing only in case.
    auto sorted = names;
    // Takes both strings by value because it lowers them in place. The inner unsigned char
    // parameter matters, since tolower is undefined for negative values.
    std::sort(sorted.begin(), sorted.end(), [](std::string a, std::string b) {
      std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      std::transform(b.begin(), b.end(), b.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return a < b;
    });
    EXPECT_EQ(names, sorted);
    EXPECT_EQ(names.front(), "alpha");  // before the upper-case seeds
  }
}

TEST_F(LookupRoutes, DeactivatedRowMovesBehindActiveAndCreateReactivates) {
  for (const auto& l : kNameLists) {
    SCOPED_TRACE(l.label);
    const json start = json_of(m_server.get(l.path));
    const json first = start[0];
    const std::string row_path = l.path + "/" + std::to_string(first["id"].get<int64_t>());

    json list = json_of(m_server.put_json(row_path, {{"is_active", 0}}));
    // The row can be expected last because it is the one inactive row at this point.
    EXPECT_EQ(list.back()["name"], first["name"]);
    EXPECT_EQ(list.back()["is_active"], 0);
    EXPECT_EQ(list[0]["is_active"], 1);

    // Any non-zero value means active.
    list = json_of(m_server.put_json(row_path, {{"is_active", 7}}));
    // Equality with the first snapshot means the row is back in its place and 7 is reported as the
    // flag it had before, unlike accounts, which give back the integer as sent.
    EXPECT_EQ(list, start);

    // Switches the row off again so that the create below has something to reactivate.
    m_server.put_json(row_path, {{"is_active", 0}});
    // The spaces around the name show that it is trimmed before the existing row is looked for.
    const std::string padded = std::string(" ").append(first["name"].get<std::string>()).append(" ");
    auto res = m_server.post_json(l.path, {{"name", padded}});
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(json_of(res), start);  // same row, active again, nothing added
  }
}

TEST_F(LookupRoutes, RenameTrimsAndRefusesNameOfAnotherRow) {
  for (const auto& l : kNameLists) {
    SCOPED_TRACE(l.label);
    const json start = json_of(m_server.get(l.path));
    const std::string first_path = l.path + "/" + std::to_string(start[0]["id"].get<int64_t>());
    const std::string other_name = start[1]["name"];

    expect_detail(m_server.put_json(first_path, {{"name", other_name}}), 400,
                  "A lookup item with that name already exists.");
    EXPECT_EQ(json_of(m_server.get(l.path)), start);

    auto res = m_server.put_json(first_path, {{"name", "  Zz renamed  "}});
    ASSERT_EQ(res->status, 200) << res->body;
    // Looked up by name because the new name can move the row within the sorted list.
    const json row = row_named(json_of(res), "Zz renamed");
    // The id is unchanged, so the row was renamed in place and not replaced by a new one.
    EXPECT_EQ(row["id"], start[0]["id"]);
    EXPECT_EQ(json_of(res).size(), start.size());
  }
}

TEST_F(LookupRoutes, NameListRequestErrors) {
  for (const auto& l : kNameLists) {
    SCOPED_TRACE(l.label);
    const json start = json_of(m_server.get(l.path));
    const std::string first_path = l.path + "/" + std::to_string(start[0]["id"].get<int64_t>());
    // The id lies far above the seeded rows, so nothing is stored under it.
    const std::string missing_path = l.path + "/999";

    expect_detail(m_server.post_json(l.path, {{"name", "  "}}), 400, "Name cannot be blank.");
    // A tab counts as blank just like spaces.
    expect_detail(m_server.put_json(first_path, {{"name", "\t"}}), 400, "Name cannot be blank.");
    expect_detail(m_server.put_json(missing_path, {{"name", "New"}}), 404, "Lookup row not found.");
    expect_detail(m_server.put_json(missing_path, {{"is_active", 0}}), 404, "Lookup row not found.");

    // An update without fields answers the list even for an unknown id, as it does for accounts.
    auto res = m_server.put_json(missing_path, json::object());
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(json_of(res), start);
    EXPECT_EQ(json_of(m_server.get(l.path)), start);
  }
}

TEST_F(LookupRoutes, SetupRuleCountCountsActivePlaybookRules) {
  const json start = json_of(m_server.get("/api/lookups/setups"));
  const int64_t breakout = row_named(start, "Breakout")["id"];
  const int64_t pullback = row_named(start, "Pullback")["id"];
  const auto& db = m_server.db();
  const char* insert = "INSERT INTO playbook_rules (setup_id, rule_text, is_active) VALUES (?, ?, ?)";
  db::execute(db, insert, breakout, "Volume above average", 1);
  db::execute(db, insert, breakout, "Tight base", 1);
  // Breakout gets three rules, one of them inactive, so its count must be 2 and not 3.
  db::execute(db, insert, breakout, "Retired rule", 0);
  // A setup whose one rule is inactive must stay in the list with a count of 0.
  db::execute(db, insert, pullback, "Retired too", 0);

  const json list = json_of(m_server.get("/api/lookups/setups"));
  for (const auto& row : list) {
    SCOPED_TRACE(row.dump());
    const int expected = row["id"] == breakout ? 2 : 0;
    EXPECT_EQ(row["rule_count"], expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Defaults

TEST_F(LookupRoutes, RestoreDefaultsAddsMissingAndReactivatesWithFixedCounts) {
  EXPECT_EQ(json_of(m_server.get("/api/lookups/setups")).size(), 6u);
  EXPECT_EQ(json_of(m_server.get("/api/lookups/mistakes")).size(), 9u);

  auto res = m_server.post_json("/api/lookups/defaults", json::object());
  ASSERT_EQ(res->status, 200) << res->body;
  {
    // A second parse that keeps the key order; the values are checked on the sorted form below.
    const auto ordered = nlohmann::ordered_json::parse(res->body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"setups", "mistakes", "inserted_or_restored_setups",
                                              "inserted_or_restored_mistakes"}));
  }
  json result = json_of(res);
  // Six setups and nine mistakes were there already, so 15 and 9 rows are new. The figures still
  // say 21 and 18, because they count the defaults and not the rows that changed.
  EXPECT_EQ(result["inserted_or_restored_setups"], 21);
  EXPECT_EQ(result["inserted_or_restored_mistakes"], 18);
  const auto setup_names = names_of(result["setups"]);
  const auto mistake_names = names_of(result["mistakes"]);
  // Sets leave the order out of the comparison but also hide duplicates, which the size checks
  // further down rule out.
  EXPECT_EQ(std::set<std::string>(setup_names.begin(), setup_names.end()),
            std::set<std::string>(lookups::kDemoSetupNames.begin(), lookups::kDemoSetupNames.end()));
  EXPECT_EQ(std::set<std::string>(mistake_names.begin(), mistake_names.end()),
            std::set<std::string>(lookups::kDemoMistakeNames.begin(), lookups::kDemoMistakeNames.end()));
  EXPECT_EQ(setup_names.size(), 21u);
  EXPECT_EQ(mistake_names.size(), 18u);
  EXPECT_EQ(result["setups"], json_of(m_server.get("/api/lookups/setups")));
  EXPECT_EQ(result["mistakes"], json_of(m_server.get("/api/lookups/mistakes")));

  // A second run reactivates a deactivated default, keeps the user's own rows and reports the
  // same fixed counts.
  const int64_t chased = row_named(result["mistakes"], "Chased")["id"];
  m_server.put_json("/api/lookups/mistakes/" + std::to_string(chased), {{"is_active", 0}});
  m_server.post_json("/api/lookups/setups", {{"name", "My own setup"}});
  // Sent with no body and no content type, while the first run sent an empty object; both are
  // accepted.
  result = json_of(m_server.send("POST", "/api/lookups/defaults", "", ""));
  EXPECT_EQ(result["inserted_or_restored_setups"], 21);
  EXPECT_EQ(result["inserted_or_restored_mistakes"], 18);
  // The 21 defaults and the one setup added above.
  EXPECT_EQ(result["setups"].size(), 22u);
  EXPECT_EQ(row_named(result["mistakes"], "Chased")["is_active"], 1);
  for (const auto& row : result["mistakes"]) EXPECT_EQ(row["is_active"], 1);
}

}  // namespace
}  // namespace lw::testing
