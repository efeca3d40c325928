/*
 * Uploads a brokerage history file and an orders file and checks what the two imports store. The
 * history brings fills that have a date but no time of day, and the orders file then supplies the
 * times of fills already stored, so the history has to be uploaded first. New times can change the
 * order of the fills within a day and with it the trades built from them. The tests also upload
 * each file a second time and send content that fits neither layout, to show that nothing is
 * doubled or left behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;

// A history download and an orders file made for these tests (the orders in the layout the
// orders export is read in; no public one exists).
constexpr const char* kHistory =
    "\n\nBrokerage\n\n"
    "Run Date,Action,Symbol,Security Description,Security Type,Quantity,Price ($),Commission ($),Fees ($),"
    "Accrued Interest ($),Amount ($),Settlement Date\n"
    " 03/07/2024, YOU BOUGHT ACME CORP (ACM) (Margin), ACM, ACME CORP,Margin,100,50,,,,-5000.00,03/11/2024\n"
    " 03/07/2024, YOU SOLD ACME CORP (ACM) (Margin), ACM, ACME CORP,Margin,-100,51,,,,5100.00,03/11/2024\n"
    " 03/07/2024, YOU SOLD ACME CORP (ACM) (Margin), ACM, ACME CORP,Margin,-100,51,,,,5099.99,03/11/2024\n"
    " 03/07/2024, DIVIDEND RECEIVED, ZZZ, ZZZ FUND,Cash,0.000,,,,,1.00,\n"
    "\n\"The data and information in this spreadsheet is provided to you solely for your use.\"\n"
    "\"Date downloaded 03/08/2024 5:00 PM\"\n";

// The sale is timed before the buy, the reverse of the row order in the history. The canceled
// order has 0 of 100 shares filled and must not count as an order to match.
constexpr const char* kOrders =
    "Symbol,Account,Status,Action,Order Time,Filled,Amount,Order Number,CUSIP,Security Description\n"
    "ACM,X61231234,Filled at $51.00,Sell,09:31:05 AM ET Mar-07-2024,100/100,100,B2,000000AB1,ACME CORP\n"
    "ACM,X61231234,Filled at $50.00,Buy,10:02:00 AM ET Mar-07-2024,100/100,100,B1,000000AB1,ACME CORP\n"
    "ACM,X61231234,Verified Canceled,Buy,10:05:00 AM ET Mar-07-2024,0/100,100,B3,000000AB1,ACME CORP\n"
    "\"Disclosure: for information only.\"\n";

// The function returns a value, so it reports a failed transfer with ADD_FAILURE; the ASSERT
// macros work only in void functions. An HTTP error status is no failure here and is left to the
// caller.
httplib::Result upload(const TestServer& server, const std::string& route, const std::string& content,
                       const std::string& filename) {
  auto client = server.client();
  httplib::MultipartFormDataItems items{{"file", content, filename, "text/csv"}};
  auto res = client.Post(route, items);
  if (!res) ADD_FAILURE() << "upload failed: " << httplib::to_string(res.error());
  return res;
}

// The two sale rows differ by one cent in the amount, 5100.00 against 5099.99. That is too much
// for an exact duplicate and too little to store without asking, so the second is held for review.
TEST(FidelityImportRoutes, HistoryHoldsALookalikeRowAndReimportsWithoutDoubling) {
  TestServer server;
  auto res = upload(server, "/api/import/fidelity-history", kHistory, "History_for_Account_X61231234.csv");
  ASSERT_EQ(res->status, 200) << res->body;
  const json body = json_of(res);
  // The rows carry no account number, so the name is made from the last four digits in the file
  // name.
  EXPECT_EQ(body["account_name"], "Fidelity *1234");
  // The dividend row is no execution. The other three split into two stored and one held back.
  EXPECT_EQ(body["parsed_raw_executions"], 3);
  EXPECT_EQ(body["inserted_raw_executions"], 2);
  EXPECT_EQ(body["possible_duplicate_raw_executions"], 1);
  EXPECT_EQ(body["affected_tickers"], json::array({"ACM"}));
  EXPECT_EQ(body["timestamp_timezone"], "America/New_York");
  EXPECT_EQ(body["rebuilt_trades"], 1);
  // Fill 1 is the buy and fill 2 the first sale, so the review item must point at the row that the
  // held one resembles.
  EXPECT_EQ(count(server, "SELECT COUNT(*) FROM import_review_items WHERE review_type = "
                          "'fidelity_history_possible_duplicate' AND status = 'open' AND existing_raw_execution_id = 2"),
            1);
  EXPECT_TRUE(std::filesystem::exists(server.paths().import_dir / "History_for_Account_X61231234.csv"));

  // The file name leads to the same account again. Of the three executions two are now exact
  // duplicates, and the lookalike is still reported as possible.
  auto again = upload(server, "/api/import/fidelity-history", kHistory, "History_for_Account_X61231234.csv");
  ASSERT_EQ(again->status, 200) << again->body;
  const json second = json_of(again);
  EXPECT_EQ(second["account_id"], body["account_id"]);
  EXPECT_EQ(second["inserted_raw_executions"], 0);
  EXPECT_EQ(second["duplicate_raw_executions"], 2);
  EXPECT_EQ(second["possible_duplicate_raw_executions"], 1);
  // The held row was counted again but did not open a second review item.
  EXPECT_EQ(count(server, "SELECT COUNT(*) FROM import_review_items"), 1);
  EXPECT_EQ(count(server, "SELECT COUNT(*) FROM raw_executions"), 2);
}

TEST(FidelityImportRoutes, OrderTimesReorderTheTrades) {
  TestServer server;
  // Puts the two fills in place that the orders are matched against.
  ASSERT_EQ(upload(server, "/api/import/fidelity-history", kHistory, "History_for_Account_X61231234.csv")->status,
            200);
  // Both fills sit at the 16:00 placeholder, the buy first: one long trade.
  auto before = json_of(server.get("/api/trades"));
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0]["direction"], "Long");

  auto res = upload(server, "/api/import/fidelity-atp", kOrders, "orders_today.csv");
  ASSERT_EQ(res->status, 200) << res->body;
  // Parsed with ordered_json, since the comparison covers the order of the keys too.
  std::vector<std::string> keys = keys_of(nlohmann::ordered_json::parse(res->body));
  EXPECT_EQ(keys, (std::vector<std::string>{"account_id", "account_name", "source_file", "parsed_orders",
                                            "matched_orders", "already_enriched", "ambiguous_orders",
                                            "unmatched_orders", "locked_orders", "affected_tickers", "rebuilt_trades",
                                            "rebuilt_assignments", "timestamp_timezone", "normalized_timezone",
                                            "warnings"}));
  const json body = json_of(res);
  // This file's name has no account number, so the account comes from the Account column and must
  // be the one the history made.
  EXPECT_EQ(body["account_name"], "Fidelity *1234");
  // Two of the three rows: the canceled order is left out and gives no warning.
  EXPECT_EQ(body["parsed_orders"], 2);
  EXPECT_EQ(body["matched_orders"], 2);
  EXPECT_EQ(body["affected_tickers"], json::array({"ACM"}));
  EXPECT_EQ(body["rebuilt_trades"], 2);
  EXPECT_EQ(body["rebuilt_assignments"], 2);
  EXPECT_EQ(body["warnings"], json::array());

  // The sale now comes first in the day: with nothing open it opens a provisional short at
  // 09:31:05, and the buy at 10:02 opens a long of its own (newest first).
  auto after = json_of(server.get("/api/trades"));
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]["direction"], "Long");
  EXPECT_EQ(after[0]["open_datetime"], "2024-03-07T10:02:00");
  EXPECT_EQ(after[1]["direction"], "Short");
  EXPECT_EQ(after[1]["open_datetime"], "2024-03-07T09:31:05");

  // Both fills already have their order times, so the second upload finds nothing to change and
  // rebuilds no trade.
  auto again = upload(server, "/api/import/fidelity-atp", kOrders, "orders_today.csv");
  ASSERT_EQ(again->status, 200) << again->body;
  EXPECT_EQ(json_of(again)["already_enriched"], 2);
  EXPECT_EQ(json_of(again)["rebuilt_trades"], 0);
}

TEST(FidelityImportRoutes, AFileThatIsNeitherIsRefusedAndStoresNothing) {
  TestServer server;
  // The baseline is read, not assumed to be zero, so the check below holds whatever a new database
  // contains.
  const int64_t accounts = count(server, "SELECT COUNT(*) FROM accounts");
  // Each file is sent to the other's route, next to binary and empty content. The binary case
  // gives its length explicitly, because its first byte is zero and would otherwise end the string
  // at once.
  struct Case {
    const char* route;
    std::string content;
    const char* detail;
  } cases[] = {
      {"/api/import/fidelity-history", kOrders, "Could not find Run Date header row"},
      {"/api/import/fidelity-history", std::string("\x00\xFF\xFE garbage", 12), "Could not find Run Date header row"},
      {"/api/import/fidelity-atp", kHistory, "Could not find Symbol header row"},
      {"/api/import/fidelity-atp", "", "Could not find Symbol header row"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.detail);
    // The file name carries digits like an account number, so an account made from the name before
    // the content was checked would show in the count below.
    expect_detail(upload(server, c.route, c.content, "neither_61231234.csv"), 400, c.detail);
  }
  EXPECT_EQ(count(server, "SELECT COUNT(*) FROM accounts"), accounts);
  EXPECT_EQ(count(server, "SELECT COUNT(*) FROM raw_executions"), 0);
  EXPECT_FALSE(std::filesystem::exists(server.paths().import_dir / "neither_61231234.csv"));

  // Form fields without a file name are plain values. A zone that cannot be used answers 400 with
  // a message, a form without the file 422.
  auto client = server.client();
  httplib::MultipartFormDataItems bad_zone{{"file", kHistory, "h.csv", "text/csv"},
                                           {"timestamp_timezone", "Mars/Olympus", "", ""}};
  expect_detail(client.Post("/api/import/fidelity-history", bad_zone), 400, "Unsupported timezone: Mars/Olympus");
  httplib::MultipartFormDataItems no_file{{"timestamp_timezone", "America/New_York", "", ""}};
  EXPECT_EQ(client.Post("/api/import/fidelity-atp", no_file)->status, 422);
}

}  // namespace
}  // namespace lw::testing
