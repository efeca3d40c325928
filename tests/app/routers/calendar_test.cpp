/*
 * Checks the calendar's month view against a few fills whose profit can be worked out by hand.
 * Profit counts on the day of the exit, so one position sold in two parts gives a winning and a
 * losing day, and an exit on a Saturday shows what a Monday-to-Friday week leaves out. The main
 * test compares totals, days, weeks and details within one answer; the others cover the account
 * filter, an empty month, the default month and the limits of the query values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/local_clock.hpp"
#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;

// A server whose journal is built from hand-typed fills over HTTP (March 2024):
//   Main: ABC bought 100 at 10 on Monday 4, 50 sold at 12 on Tuesday 5 (+100), 50 sold at 9 on
//         Wednesday 6 (-50).
//   Side: XYZ bought 10 at 20 on Friday 8 and sold at 25 on Saturday 9 (+50, never shown).
class CalendarRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = m_server.db().connect();
    conn.execute("INSERT INTO accounts (name, display_name) VALUES ('Main', 'Main account')");
    // Has to be read before the next insert, which overwrites the connection's last row id.
    m_main = conn.last_insert_rowid();
    conn.execute("INSERT INTO accounts (name) VALUES ('Side')");
    m_side = conn.last_insert_rowid();
    // Main realizes 50 × (12 − 10) = 100 on Tuesday and 50 × (9 − 10) = −50 on Wednesday, 50 in
    // all. Side's 10 × (25 − 20) = 50 falls on the Saturday.
    add_fill(m_main, "ABC", "2024-03-04", "09:45", "Buy", 100, 10);
    add_fill(m_main, "ABC", "2024-03-05", "10:00", "Sell", 50, 12);
    add_fill(m_main, "ABC", "2024-03-06", "15:30", "Sell", 50, 9);
    add_fill(m_side, "XYZ", "2024-03-08", "10:00", "Buy", 10, 20);
    add_fill(m_side, "XYZ", "2024-03-09", "10:00", "Sell", 10, 25);
  }

  void add_fill(int64_t account, const std::string& ticker, const std::string& date, const std::string& time,
                const std::string& side, double shares, double price) {
    auto res = m_server.post_json("/api/manual-executions", {{"account_id", account},
                                                             {"ticker", ticker},
                                                             {"execution_date", date},
                                                             {"execution_time", time},
                                                             {"side", side},
                                                             {"shares", shares},
                                                             {"price", price}});
    // A fatal failure ends this call alone and SetUp goes on with the next fill, but GoogleTest
    // then skips the test body.
    ASSERT_EQ(res->status, 200) << res->body;
  }

  // Takes the query with its question mark, or an empty string for none. The answer stays an
  // ordered_json because the tests check the order of its keys.
  nlohmann::ordered_json month(const std::string& query) {
    auto res = m_server.get("/api/calendar/month" + query);
    EXPECT_EQ(res->status, 200) << res->body;
    return nlohmann::ordered_json::parse(res->body);
  }

  TestServer m_server;
  int64_t m_main = 0;
  int64_t m_side = 0;
};

TEST_F(CalendarRoutes, MonthOfAScaledOutTrade) {
  const auto m = month("?year=2024&month=3");
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{"year", "month", "account_id", "month_realized_pl", "trade_days",
                                                  "green_days", "red_days", "best_day", "worst_day", "days", "weeks",
                                                  "details_by_date"}));
  EXPECT_EQ(m["year"], 2024);
  EXPECT_EQ(m["month"], 3);
  EXPECT_EQ(m["account_id"], nullptr);
  EXPECT_EQ(m["month_realized_pl"], 50.0);  // the Saturday exit is not in the total
  // Days with fills are counted: 4, 5, 6 and 8 March. Monday and Friday have buys alone and a
  // profit of 0, so they are neither green nor red.
  EXPECT_EQ(m["trade_days"], 4);
  EXPECT_EQ(m["green_days"], 1);
  EXPECT_EQ(m["red_days"], 1);

  // Weekdays count from Monday as 0, which makes Tuesday 1. The day's single sell is one
  // assignment of one trade, and a win.
  const json tuesday = {{"date", "2024-03-05"}, {"weekday", 1},        {"realized_pl", 100.0}, {"trade_count", 1},
                        {"assignment_count", 1}, {"win_count", 1},       {"loss_count", 0}};
  EXPECT_EQ(keys_of(m["best_day"]), (std::vector<std::string>{"date", "weekday", "realized_pl", "trade_count",
                                                              "assignment_count", "win_count", "loss_count"}));
  // Converted to plain json so that key order does not matter here; the check above has covered
  // it.
  EXPECT_EQ(json(m["best_day"]), tuesday);
  EXPECT_EQ(m["worst_day"]["date"], "2024-03-06");
  EXPECT_EQ(m["worst_day"]["realized_pl"], -50.0);

  std::vector<std::string> dates;
  for (const auto& day : m["days"]) dates.push_back(day["date"]);
  // Saturday 9 March has a fill but no entry, and Thursday 7 March has no fill and so no entry
  // either.
  EXPECT_EQ(dates, (std::vector<std::string>{"2024-03-04", "2024-03-05", "2024-03-06", "2024-03-08"}));
  // A day on which a position is merely opened is listed with zero profit and its one assignment.
  EXPECT_EQ(m["days"][0]["realized_pl"], 0.0);
  EXPECT_EQ(m["days"][0]["assignment_count"], 1);

  // Weeks: 26 Feb (only Friday 1 March in the month) to 25 March.
  ASSERT_EQ(m["weeks"].size(), 5u);
  EXPECT_EQ(keys_of(m["weeks"][0]), (std::vector<std::string>{"week_start", "days", "week_realized_pl"}));
  EXPECT_EQ(m["weeks"][0]["week_start"], "2024-02-26");
  // The five slots run from Monday to Friday. Slot 0 is 26 February, outside the month and
  // therefore null, while slot 4 is 1 March, inside the month but without fills, and so an object
  // with zero counts.
  EXPECT_EQ(m["weeks"][0]["days"][0], nullptr);
  EXPECT_EQ(m["weeks"][0]["days"][4]["date"], "2024-03-01");
  EXPECT_EQ(m["weeks"][0]["days"][4]["assignment_count"], 0);
  // Monday to Friday of this week add up to 0 + 100 − 50 + 0 + 0 = 50.
  EXPECT_EQ(m["weeks"][1]["week_realized_pl"], 50.0);
  EXPECT_EQ(json(m["weeks"][1]["days"][1]), tuesday);
  EXPECT_EQ(m["weeks"][4]["week_start"], "2024-03-25");
  // The last week has all its weekdays in the month, since 30 and 31 March fall on the weekend.
  EXPECT_EQ(m["weeks"][4]["days"][4]["date"], "2024-03-29");

  EXPECT_EQ(keys_of(m["details_by_date"]),
            (std::vector<std::string>{"2024-03-04", "2024-03-05", "2024-03-06", "2024-03-08"}));
  // The sell of 50 ABC at 12. Of the 100 shares bought 50 remain, so the position after it is 50
  // and the direction is still Long.
  const auto& exit = m["details_by_date"]["2024-03-05"][0];
  EXPECT_EQ(keys_of(exit), (std::vector<std::string>{"assignment_id", "raw_execution_id", "trade_id",
                                                     "execution_datetime", "trade_day", "ticker", "side",
                                                     "assigned_shares", "price", "realized_pl",
                                                     "position_after_assignment", "direction", "account_id",
                                                     "account_name", "account_display_name", "setup"}));
  EXPECT_EQ(exit["execution_datetime"], "2024-03-05T10:00:00");
  EXPECT_EQ(exit["trade_day"], "2024-03-05");
  EXPECT_EQ(exit["ticker"], "ABC");
  EXPECT_EQ(exit["side"], "Sell");
  EXPECT_EQ(exit["assigned_shares"], 50.0);
  EXPECT_EQ(exit["price"], 12.0);
  EXPECT_EQ(exit["realized_pl"], 100.0);
  EXPECT_EQ(exit["position_after_assignment"], 50.0);
  EXPECT_EQ(exit["direction"], "Long");
  EXPECT_EQ(exit["account_id"], m_main);
  EXPECT_EQ(exit["account_name"], "Main");
  EXPECT_EQ(exit["account_display_name"], "Main account");
  EXPECT_EQ(exit["setup"], nullptr);
}

TEST_F(CalendarRoutes, AccountFilter) {
  const auto side = month("?year=2024&month=3&account_id=" + std::to_string(m_side));
  EXPECT_EQ(side["account_id"], m_side);
  // Side's profit belongs to the Saturday exit and is left out, so what remains is Friday's buy
  // with a profit of 0.
  EXPECT_EQ(side["month_realized_pl"], 0.0);
  ASSERT_EQ(side["days"].size(), 1u);
  EXPECT_EQ(side["days"][0]["date"], "2024-03-08");
  // A single listed day is the best day even at zero profit; null is kept for a month with no
  // listed days.
  EXPECT_EQ(side["best_day"]["date"], "2024-03-08");
  // Side has no display name, so the plain account name takes its place.
  EXPECT_EQ(side["details_by_date"]["2024-03-08"][0]["account_display_name"], "Side");
}

// 1 March 2025 is a Saturday, so the weekdays of the first calendar week all lie in February. That
// week is still listed, as five nulls, which gives six weeks: 24 February, then 3, 10, 17, 24 and
// 31 March.
TEST_F(CalendarRoutes, EmptyMonthStartingOnASaturday) {
  const auto m = month("?year=2025&month=3");
  EXPECT_EQ(m["month_realized_pl"], 0.0);
  EXPECT_EQ(m["trade_days"], 0);
  EXPECT_EQ(m["best_day"], nullptr);
  EXPECT_EQ(m["worst_day"], nullptr);
  EXPECT_EQ(m["days"], json::array());
  EXPECT_EQ(m["details_by_date"], json::object());
  ASSERT_EQ(m["weeks"].size(), 6u);
  EXPECT_EQ(m["weeks"][0]["week_start"], "2025-02-24");
  EXPECT_EQ(json(m["weeks"][0]["days"]), json::array({nullptr, nullptr, nullptr, nullptr, nullptr}));
  EXPECT_EQ(m["weeks"][1]["week_start"], "2025-03-03");
  // A weekday inside the month is a full object of zeros even without fills, so null marks a day
  // of another month.
  EXPECT_EQ(json(m["weeks"][1]["days"][0]), (json{{"date", "2025-03-03"},
                                                  {"weekday", 0},
                                                  {"realized_pl", 0.0},
                                                  {"trade_count", 0},
                                                  {"assignment_count", 0},
                                                  {"win_count", 0},
                                                  {"loss_count", 0}}));
}

TEST_F(CalendarRoutes, MissingYearAndMonthMeanTheCurrentLocalMonth) {
  // Read from the application's own clock, so that test and route agree on the local date. In
  // 2024-03-05 the year is the first four characters and the month the two from index 5; stoi
  // turns 03 into 3.
  const std::string today = local_clock::today();
  const auto m = month("");
  EXPECT_EQ(m["year"], std::stoi(today.substr(0, 4)));
  EXPECT_EQ(m["month"], std::stoi(today.substr(5, 2)));
  // The two defaults are independent: the month comes from today even if the given year is another
  // one.
  const auto only_year = month("?year=2024");
  EXPECT_EQ(only_year["year"], 2024);
  EXPECT_EQ(only_year["month"], std::stoi(today.substr(5, 2)));
}

TEST_F(CalendarRoutes, RangeChecks) {
  struct Case {
    std::string query;
    int status;
  };
  // Both ends of each range are accepted: years 2000 to 2100 and months 1 to 12. Text in place of
  // a number gets the same 422 as a number out of range.
  const Case cases[] = {
      {"?year=1999&month=3", 422}, {"?year=2101&month=3", 422}, {"?year=2000&month=1", 200},
      {"?year=2100&month=12", 200}, {"?year=2024&month=0", 422}, {"?year=2024&month=13", 422},
      {"?year=2024&month=march", 422}, {"?year=2024&month=3&account_id=main", 422},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto res = m_server.get("/api/calendar/month" + c.query);
    EXPECT_EQ(res->status, c.status) << res->body;
  }
}

}  // namespace
}  // namespace lw::testing
