/*
 * Uploads an account statement to its import route and checks the answer, the stored rows and the
 * saved file. Times in the statement are read in the zone sent with the form, or in Denver time if
 * none is given, and are stored in New York time, so one row gives different stored times in
 * different zones. Refused uploads must leave no account, and the zone refusal is also checked for
 * executions and a saved file. The last test looks at the registered route itself and not at an
 * answer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_server.hpp"
#include "support/fixtures.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;

// Holds what makes such files awkward to read: a byte order mark, numbers with thousands commas
// inside quotes, and reference numbers written as ="...". Only the two TRD rows are trades; the
// balance and total rows are not.
constexpr const char* kStatement =
    "\xEF\xBB\xBF"
    "Account Statement for 987654321 (margin) since 3/1/24 through 3/8/24\n"
    "\n"
    "Cash Balance\n"
    "DATE,TIME,TYPE,REF #,DESCRIPTION,Misc Fees,Commissions & Fees,AMOUNT,BALANCE\n"
    "3/7/24,01:00:00,BAL,,Cash balance at the start of business day 07.03 CST,,,,\"10,000.00\"\n"
    "3/7/24,07:30:00,TRD,=\"5319801833\",BOT +100 ABC @45.10,-0.01,,\"-4,510.00\",\"5,490.00\"\n"
    "3/7/24,07:45:00,TRD,=\"5319801834\",\"SOLD -1,200 XYZ @12.50\",,,\"15,000.00\",\"20,490.00\"\n"
    ",,,,TOTAL,,,,\n";

// Takes the whole form, so that a test can leave out or damage a part. A failed transfer is only
// recorded, which is why callers test the result before using it.
httplib::Result upload(const TestServer& server, httplib::MultipartFormDataItems items) {
  auto client = server.client();
  auto res = client.Post("/api/import/tos", items);
  if (!res) ADD_FAILURE() << "upload failed: " << httplib::to_string(res.error());
  return res;
}

httplib::MultipartFormData statement_item(const std::string& content, const std::string& filename = "statement.csv") {
  return {"file", content, filename, "text/csv"};
}

// The empty file name makes this an ordinary form value and not a file.
httplib::MultipartFormData zone_item(const std::string& zone) { return {"timestamp_timezone", zone, "", ""}; }

TEST(ImportsRoutes, TosUploadAnswersTheImportResult) {
  TestServer server;
  auto res = upload(server, {statement_item(kStatement), zone_item("America/Denver")});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;

  std::vector<std::string> keys;
  const auto ordered = nlohmann::ordered_json::parse(res->body);
  // Walks the ordered parse, so the list holds the keys in the order in which they were sent.
  for (const auto& [key, value] : ordered.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"account_id", "account_name", "source_file", "parsed_raw_executions",
                                            "inserted_raw_executions", "duplicate_raw_executions",
                                            "possible_duplicate_raw_executions", "affected_tickers", "rebuilt_trades",
                                            "rebuilt_assignments", "timestamp_timezone", "normalized_timezone",
                                            "warnings"}));
  const json body = json_of(res);
  // The account is named by the statement's first line, from the number up to the closing bracket.
  EXPECT_EQ(body["account_name"], "987654321 (margin)");
  EXPECT_EQ(body["source_file"], "statement.csv");
  EXPECT_EQ(body["parsed_raw_executions"], 2);
  EXPECT_EQ(body["inserted_raw_executions"], 2);
  EXPECT_EQ(body["duplicate_raw_executions"], 0);
  EXPECT_EQ(body["possible_duplicate_raw_executions"], 0);
  EXPECT_EQ(body["affected_tickers"], json::array({"ABC", "XYZ"}));
  // The ABC buy and the XYZ sale are different tickers, so each opens a trade.
  EXPECT_EQ(body["rebuilt_trades"], 2);
  EXPECT_EQ(body["timestamp_timezone"], "America/Denver");
  EXPECT_EQ(body["normalized_timezone"], "America/New_York");
  EXPECT_EQ(body["warnings"], json::array());

  // The saved copy equals the upload byte for byte, with the byte order mark still in front.
  EXPECT_EQ(read_file(server.paths().import_dir / "statement.csv"), kStatement);
  auto conn = server.db().connect();
  // Denver is two hours behind New York, so 07:30 in the file is stored as 09:30.
  EXPECT_EQ(conn.query_text("SELECT execution_datetime FROM raw_executions WHERE ticker = 'ABC'"),
            "2024-03-07T09:30:00");

  // The same upload again stores nothing.
  auto again = json_of(upload(server, {statement_item(kStatement), zone_item("America/Denver")}));
  EXPECT_EQ(again["account_id"], body["account_id"]);
  EXPECT_EQ(again["inserted_raw_executions"], 0);
  EXPECT_EQ(again["duplicate_raw_executions"], 2);
}

// A field that is absent and one that is empty take the same default.
TEST(ImportsRoutes, MissingOrEmptyZoneMeansDenver) {
  struct Case {
    const char* name;
    httplib::MultipartFormDataItems items;
  };
  const Case cases[] = {
      {"missing", {statement_item(kStatement)}},
      {"empty", {statement_item(kStatement), zone_item("")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server. On a shared one the second upload would be all duplicates,
    // and the query below would read the first case's row.
    TestServer server;
    auto res = upload(server, c.items);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(json_of(res)["timestamp_timezone"], "America/Denver");
    auto conn = server.db().connect();
    EXPECT_EQ(conn.query_text("SELECT execution_timezone FROM raw_executions WHERE ticker = 'ABC'"), "America/Denver");
  }
}

TEST(ImportsRoutes, OtherZoneIsUsed) {
  TestServer server;
  auto res = upload(server, {statement_item(kStatement), zone_item("America/Chicago")});
  ASSERT_EQ(res->status, 200) << res->body;
  auto conn = server.db().connect();
  // Chicago is one hour behind New York, so the same 07:30 becomes 08:30 here and not 09:30.
  EXPECT_EQ(conn.query_text("SELECT execution_datetime FROM raw_executions WHERE ticker = 'ABC'"),
            "2024-03-07T08:30:00");
}

TEST(ImportsRoutes, UnknownZoneIsRefusedBeforeAnythingIsStored) {
  TestServer server;
  auto res = upload(server, {statement_item(kStatement), zone_item("Mars/Base")});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(json_of(res), json({{"detail", "Unsupported timezone: Mars/Base"}}));
  // The statement itself is a good one, so only the zone can have kept the account, the fills and
  // the file from being stored.
  EXPECT_EQ(count(server, "SELECT COUNT(*) FROM accounts"), 0);
  EXPECT_EQ(count(server, "SELECT COUNT(*) FROM raw_executions"), 0);
  EXPECT_FALSE(std::filesystem::exists(server.paths().import_dir / "statement.csv"));
}

TEST(ImportsRoutes, MissingFileIsAValidationError) {
  TestServer server;
  // Content sent under the name "file" but without a file name counts as text, so it gets a
  // different message from a part that is absent.
  struct Case {
    const char* name;
    httplib::MultipartFormDataItems items;
    const char* msg;
  };
  const Case cases[] = {
      {"no file part", {zone_item("America/Denver")}, "Field required"},
      {"file part without a file name", {{"file", kStatement, "", ""}}, "Input should be an uploaded file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = upload(server, c.items);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 422) << res->body;
    // Validation errors come as a list, each with the path to the bad input, here the field "file"
    // in the body.
    const json detail = json_of(res)["detail"];
    ASSERT_EQ(detail.size(), 1u) << res->body;
    EXPECT_EQ(detail[0]["loc"], json::array({"body", "file"}));
    EXPECT_EQ(detail[0]["msg"], c.msg);
  }
  EXPECT_EQ(count(server, "SELECT COUNT(*) FROM accounts"), 0);
}

// Only the last part of the sent name is used, so "../../evil.csv" is saved as evil.csv inside the
// import folder.
TEST(ImportsRoutes, UploadNameCannotLeaveTheImportFolder) {
  TestServer server;
  auto res = upload(server, {statement_item(kStatement, "../../evil.csv")});
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(read_file(server.paths().import_dir / "evil.csv"), kStatement);
  // Two levels up is where the name would lead if it were joined to the folder as sent; one level
  // up is checked as well.
  EXPECT_FALSE(std::filesystem::exists(server.paths().import_dir.parent_path().parent_path() / "evil.csv"));
  EXPECT_FALSE(std::filesystem::exists(server.paths().import_dir.parent_path() / "evil.csv"));
}

// Concurrency is hard to show with requests, so the test reads the access mode the route was
// registered with.
TEST(ImportsRoutes, TosImportRunsAlone) {
  TestServer server({}, [](App& app) {
    bool found = false;
    for (const auto& route : app.router().routes()) {
      if (route.method == "POST" && route.pattern == "/api/import/tos") {
        found = true;
        EXPECT_EQ(route.access, http::Access::Exclusive);
      }
    }
    // Without this the test would also pass if no route matched and the check in the loop had
    // never run.
    EXPECT_TRUE(found);
  });
}

}  // namespace
}  // namespace lw::testing
