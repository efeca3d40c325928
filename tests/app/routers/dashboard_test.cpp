/*
 * Checks the one request that fills the dashboard, first on an empty journal and then on two
 * accounts with hand-typed fills. The fills pass through the manual-execution route, so the
 * figures come from trades the server built itself. The same data is then read twice, once for all
 * accounts and once for a single one, to show that the account filter reaches each part of the
 * answer checked here: summary, equity curve, risks and review counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/matching.hpp"
#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;

TEST(DashboardRoutes, EmptyJournal) {
  TestServer server;
  auto res = server.get("/api/dashboard/bootstrap");
  ASSERT_EQ(res->status, 200) << res->body;
  const auto body = nlohmann::ordered_json::parse(res->body);
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"summary", "open_trades", "equity_curve", "account_risks",
                                                     "review_counts", "portfolio_return"}));
  // Both sides are parsed into plain json, which sorts its keys, so this compares values only.
  // Sums are 0.0 with no trades, while averages and ratios are null because there is nothing to
  // divide by.
  EXPECT_EQ(json::parse(body["summary"].dump()),
            json::parse(R"({"open_trades":0,"closed_trades":0,"review_trades":0,"total_realized_pl":0.0,
              "total_r":null,"average_r":null,"win_rate":null,"profit_factor":null,"current_open_risk":0.0,
              "open_now_pl_dollars":null,"open_stop_pl_dollars":null,"open_giveback_to_stop_dollars":null,
              "current_win_streak":0,"current_loss_streak":0,"longest_win_streak":0,"longest_loss_streak":0})"));
  // The comparison above ignores order, so one key's position is checked on its own.
  EXPECT_EQ(keys_of(body["summary"])[3], "total_realized_pl");
  EXPECT_EQ(body["open_trades"], json::array());
  EXPECT_EQ(body["equity_curve"], json::array());
  EXPECT_EQ(json::parse(body["review_counts"].dump()),
            json({{"total", 0}, {"missing_setup", 0}, {"missing_initial_stop", 0}, {"large_loss", 0},
                  {"opening_balance", 0}}));
  EXPECT_EQ(keys_of(body["portfolio_return"]),
            (std::vector<std::string>{"twr_return", "simple_return", "net_pl", "starting_value"}));

  // An account id that is no number is refused and not treated as a missing filter.
  EXPECT_EQ(server.get("/api/dashboard/bootstrap?account_id=abc")->status, 422);
}

// Two accounts typed by hand: Main holds a closed winner and an open trade with a partial exit;
// Other holds a closed loser.
TEST(DashboardRoutes, OneRequestGathersEveryPiece) {
  TestServer server;
  auto conn = server.db().connect();
  conn.execute("INSERT INTO accounts (name) VALUES ('Main'), ('Other')");
  // The ids are looked up by name, so the test does not depend on how the database numbers its
  // accounts.
  const int64_t main_id = conn.query_int("SELECT account_id FROM accounts WHERE name = 'Main'").value();
  const int64_t other_id = conn.query_int("SELECT account_id FROM accounts WHERE name = 'Other'").value();
  // Returns nothing, as ASSERT_EQ requires, and posts one fill at a time, so the calls below also
  // set the order of entry.
  const auto type = [&](int64_t account, const char* ticker, const char* date, const char* time, const char* side,
                        double shares, double price) {
    auto res = server.post_json("/api/manual-executions", {{"account_id", account},
                                                          {"ticker", ticker},
                                                          {"execution_date", date},
                                                          {"execution_time", time},
                                                          {"side", side},
                                                          {"shares", shares},
                                                          {"price", price}});
    ASSERT_EQ(res->status, 200) << res->body;
  };
  // ABC earns 100 * (53 - 50) = 300. XYZ earns 40 * (21 - 20) = 40 and keeps 60 shares open. QRS
  // loses 10 * (30 - 25) = 50.
  type(main_id, "ABC", "2024-03-04", "09:45", "Buy", 100, 50);
  type(main_id, "ABC", "2024-03-05", "10:00", "Sell", 100, 53);
  type(main_id, "XYZ", "2024-03-04", "10:00", "Buy", 100, 20);
  type(main_id, "XYZ", "2024-03-05", "11:00", "Sell", 40, 21);
  type(other_id, "QRS", "2024-03-06", "10:00", "Buy", 10, 30);
  type(other_id, "QRS", "2024-03-07", "10:00", "Sell", 10, 25);

  const json all = json_of(server.get("/api/dashboard/bootstrap"));
  EXPECT_EQ(all["summary"]["closed_trades"], 2);
  EXPECT_EQ(all["summary"]["open_trades"], 1);
  // The 40 realized on the open XYZ trade counts here, although that trade is not among the two
  // closed ones.
  EXPECT_EQ(all["summary"]["total_realized_pl"], 300.0 + 40.0 - 50.0);
  // QRS closed last, on 7 March, and lost, so the current streak is one loss. ABC's win on 5 March
  // is the longest winning run.
  EXPECT_EQ(all["summary"]["current_loss_streak"], 1);
  EXPECT_EQ(all["summary"]["longest_win_streak"], 1);
  ASSERT_EQ(all["open_trades"].size(), 1u);
  EXPECT_EQ(all["open_trades"][0]["ticker"], "XYZ");
  EXPECT_EQ(all["open_trades"][0]["open_shares"], 60.0);
  // Three points for two closed trades: the partial exit from XYZ has one of its own. The last is
  // the QRS sale, at 300 + 40 - 50 = 290.
  ASSERT_EQ(all["equity_curve"].size(), 3u);
  EXPECT_EQ(all["equity_curve"][2]["cumulative_pl"], 290.0);
  EXPECT_EQ(all["equity_curve"][2]["account_name"], "Other");
  EXPECT_EQ(all["account_risks"].size(), 2u);
  // Each of the three trades lacks both a setup and an initial stop but counts once in the total,
  // and the open trade counts too.
  EXPECT_EQ(all["review_counts"]["total"], 3);
  EXPECT_EQ(all["review_counts"]["missing_setup"], 3);
  EXPECT_EQ(all["review_counts"]["missing_initial_stop"], 3);

  const json main = json_of(server.get("/api/dashboard/bootstrap?account_id=" + std::to_string(main_id)));
  EXPECT_EQ(main["summary"]["closed_trades"], 1);
  EXPECT_EQ(main["summary"]["total_realized_pl"], 340.0);
  // Without Other's loser the latest closed trade is ABC, so the streak turns from a loss into a
  // win.
  EXPECT_EQ(main["summary"]["current_loss_streak"], 0);
  EXPECT_EQ(main["summary"]["current_win_streak"], 1);
  ASSERT_EQ(main["equity_curve"].size(), 2u);
  EXPECT_EQ(main["equity_curve"][1]["cumulative_pl"], 340.0);
  ASSERT_EQ(main["account_risks"].size(), 1u);
  EXPECT_EQ(main["account_risks"][0]["account_id"], main_id);
  EXPECT_EQ(main["review_counts"]["total"], 2);
}

}  // namespace
}  // namespace lw::testing
