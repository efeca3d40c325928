/*
 * Checks the route that refreshes the prices of open positions, with a fake quote service and then
 * with one that can't be reached. Positions are created through the manual execution route, the
 * update is triggered by a POST, and the new price is followed into the trade list and the
 * dashboard. A ticker without a quote must show up in the reply as failed while the request itself
 * still succeeds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_yahoo.hpp"
#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;

// 2024-03-07 14:59 New York.
constexpr long long kMinute1459 = 1709841540;

// Builds a chart reply with a single one-minute bar, using the same number for open and close, so
// the price a test expects is the one it passes in.
FakeReply minute_close(double close) {
  json result = {{"meta", {{"exchangeTimezoneName", "America/New_York"}, {"dataGranularity", "1m"}}},
                 {"timestamp", {kMinute1459}},
                 {"indicators", {{"quote", {{{"open", {close}}, {"close", {close}}}}}}}};
  return {200, json{{"chart", {{"result", {result}}, {"error", nullptr}}}}.dump()};
}

// Books a purchase on account 1, so the caller has to insert that account first. A failed ASSERT
// leaves only this helper; the calling test carries on.
void buy(const TestServer& server, const std::string& ticker, double shares, double price) {
  auto res = server.post_json("/api/manual-executions", {{"account_id", 1},
                                                        {"ticker", ticker},
                                                        {"execution_date", "2024-03-04"},
                                                        {"execution_time", "10:30"},
                                                        {"side", "Buy"},
                                                        {"shares", shares},
                                                        {"price", price}});
  ASSERT_EQ(res->status, 200) << res->body;
}

// Returns the first listed trade of the ticker. If there is none the test is marked as failed and
// gets an empty object, so a null price read from it can't pass unnoticed.
json trade_of(const TestServer& server, const std::string& ticker) {
  for (const auto& t : json_of(server.get("/api/trades"))) {
    if (t["ticker"] == ticker) return t;
  }
  ADD_FAILURE() << "no trade of " << ticker;
  return json::object();
}

TEST(QuoteRoutesTest, UpdateFeedsTheTradeListAndTheDashboard) {
  // Declared before the server, which is built from its settings; locals are destroyed in reverse
  // order, so the fake outlives the server.
  FakeYahoo fake;
  fake.set_chart("NEW", minute_close(6.0));
  TestServer server(market_env(fake));
  server.db().connect().execute("INSERT INTO accounts (account_id, name) VALUES (1, 'Main')");
  buy(server, "NEW", 10, 5.25);
  buy(server, "DEAD", 5, 20);  // the service has no such symbol
  EXPECT_TRUE(trade_of(server, "NEW")["current_price"].is_null());

  auto res = server.send("POST", "/api/quotes/update-open", "", "application/json");
  ASSERT_EQ(res->status, 200) << res->body;
  const nlohmann::ordered_json body = nlohmann::ordered_json::parse(res->body);
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"requested_tickers", "updated_tickers", "failed_tickers",
                                                     "source", "updated_at", "message"}));
  // NEW was bought first but DEAD is listed first: the tickers come back in alphabetical order.
  EXPECT_EQ(body["requested_tickers"], json({"DEAD", "NEW"}));
  EXPECT_EQ(body["updated_tickers"], json({"NEW"}));
  EXPECT_EQ(body["failed_tickers"], json({"DEAD"}));
  EXPECT_EQ(body["source"], "yfinance");
  EXPECT_EQ(body["message"], "Updated 1 of 2 position prices.");

  const json trade = trade_of(server, "NEW");
  EXPECT_EQ(trade["current_price"], 6.0);
  // The stored price carries the same timestamp as the reply.
  EXPECT_EQ(trade["current_price_updated_at"], body["updated_at"]);
  EXPECT_DOUBLE_EQ(trade["now_pl_dollars"].get<double>(), 7.5);  // (6.00 - 5.25) x 10
  EXPECT_TRUE(trade_of(server, "DEAD")["current_price"].is_null());

  const json dashboard = json_of(server.get("/api/dashboard/bootstrap"));
  bool seen = false;
  for (const auto& t : dashboard["open_trades"]) {
    if (t["ticker"] != "NEW") continue;
    seen = true;
    EXPECT_EQ(t["current_price"], 6.0);
  }
  EXPECT_TRUE(seen);
  // DEAD has no price and adds nothing to the total, which is therefore the 7.5 of NEW alone.
  EXPECT_DOUBLE_EQ(dashboard["summary"]["open_now_pl_dollars"].get<double>(), 7.5);
}

TEST(QuoteRoutesTest, AnUnreachableServiceIsAResultNotAnError) {
  // Nothing listens on port 1 of the loopback address: every connection is refused.
  TestServer server({{"LW_MARKET_DATA_URL", "http://127.0.0.1:1"}, {"LW_MARKET_COOKIE_URL", "http://127.0.0.1:1/c"}});
  server.db().connect().execute("INSERT INTO accounts (account_id, name) VALUES (1, 'Main')");

  // No trades exist yet, so the update has nothing to ask for and says so in a message of its own.
  auto none = json_of(server.send("POST", "/api/quotes/update-open", "", "application/json"));
  EXPECT_EQ(none["message"], "No open-trade or active-position tickers found.");
  EXPECT_EQ(none["requested_tickers"], json::array());

  // With one position the refused connection puts its ticker in the failed list, and the status
  // remains 200.
  buy(server, "ABC", 1, 1);
  auto res = server.send("POST", "/api/quotes/update-open", "", "application/json");
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(json_of(res)["failed_tickers"], json({"ABC"}));
  EXPECT_EQ(json_of(res)["message"], "Updated 0 of 1 position prices.");
  EXPECT_EQ(server.get("/api/quotes/update-open")->status, 405);
}

}  // namespace
}  // namespace lw::testing
