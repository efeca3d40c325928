/*
 * These tests send HTTP requests to a test server and check the account settings, adjustments,
 * summary, risk limits and throttle it returns. The fixture inserts two accounts directly into the
 * database, and the tests then address them by row id through small path builders. Settings,
 * adjustments, limits and throttle are written through the routes under test, while fills, stops
 * and quotes are written by SQL. The summary test needs a fixed order: fills first, then the
 * rebuild that derives trades from them, then stops that refer to those trades, and only then the
 * summary request. Expected figures are worked out by hand from the seeded rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/local_clock.hpp"
#include "app/services/matching.hpp"
#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;

// The body is printed when the status differs, so a validation message shows up in the test log.
// As this is a plain function, a failed ASSERT_TRUE returns from here only and the calling test
// carries on.
void expect_status(const httplib::Result& res, int status) {
  // A Result converts to false when the request got no response, and the next line may only
  // dereference it when there is one.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, status) << res->body;
}

// Order matters here: the settings and throttle responses are compared with this list as a
// sequence, and each summary row must start with the same keys before its own. A field added to
// the settings response has to be added here at the same position.
const std::vector<std::string> kSettingsKeys{
    "account_id",       "account_name",          "account_display_name",    "starting_value",
    "starting_date",    "sizing_equity_mode",    "default_risk_pct",        "default_risk_dollars",
    "max_risk_pct",     "max_total_open_risk_pct", "max_position_size_pct", "rounding_mode",
    "trading_style",    "streak_caution",        "streak_cooldown",         "r_window",
    "cool_r",           "clear_r",               "created_at",              "updated_at"};

// A server with two accounts: "Main" (display name "Main account") and "Day".
class AccountValuesRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // One connection serves both inserts because last_insert_rowid reports the latest insert of
    // its own connection. Each id must be read before the next insert replaces it.
    auto conn = m_server.db().connect();
    conn.execute("INSERT INTO accounts (name, display_name) VALUES ('Main', 'Main account')");
    m_main = conn.last_insert_rowid();
    // This account has no display name, which lets the tests check that responses fall back to the
    // plain name "Day".
    conn.execute("INSERT INTO accounts (name) VALUES ('Day')");
    m_day = conn.last_insert_rowid();
  }

  // Adds one execution as if it had been imported, always with fees of 1.5. The trade day is cut
  // from the first ten characters, so the datetime must start with YYYY-MM-DD:
  // "2024-01-08T10:00:00" gives "2024-01-08". This writes only the raw row; trades appear after
  // rebuild is called for the ticker.
  void fill(int64_t account, const std::string& ticker, const std::string& datetime, const std::string& side,
            double shares, double price) {
    m_server.db().connect().execute(
        "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, fees, "
        "source, import_hash) VALUES (?, ?, ?, ?, ?, ?, ?, 1.5, 'TOS', ?)",
        account, ticker, datetime, datetime.substr(0, 10), side, shares, price, "hash-" + std::to_string(++m_hash));
  }
  // Runs the matching service directly, turning the stored executions of these tickers into
  // trades. Call it after the last fill of a ticker and before trade_of, which reads the result.
  void rebuild(int64_t account, const std::vector<std::string>& tickers) {
    matching::rebuild_assignments_for_account_tickers(m_server.db(), account, tickers);
  }
  // Looks up by ticker alone, without the account, so a ticker used here should belong to one
  // account and have one trade. XYZ meets this, being bought once and only partly sold.
  int64_t trade_of(const std::string& ticker) {
    return m_server.db().connect().query_int("SELECT trade_id FROM trades WHERE ticker = ?", ticker).value();
  }
  // Adds an active stop for leg 1, dated on the day the summary test buys XYZ. The role tells the
  // initial stop from the current one, and a trade can hold one of each.
  void stop(int64_t trade_id, const std::string& role, double price) {
    m_server.db().connect().execute(
        "INSERT INTO trade_stop_history (trade_id, stop_role, stop_date, stop_price, leg_number, is_active) "
        "VALUES (?, ?, '2024-01-18', ?, 1, 1)",
        trade_id, role, price);
  }

  std::string settings_path(int64_t account) const { return "/api/account-values/settings/" + std::to_string(account); }
  // Also serves as the base of the preset routes, which append "/preset/" and a style name.
  std::string limits_path(int64_t account) const { return "/api/account-values/limits/" + std::to_string(account); }
  std::string throttle_path(int64_t account) const { return "/api/account-values/throttle/" + std::to_string(account); }
  httplib::Result del(const std::string& path) const { return m_server.send("DELETE", path, "", "application/json"); }

  TestServer m_server;
  // Row ids are zero until SetUp fills them in. GoogleTest builds a new fixture for every test, so
  // neither rows nor ids carry over between tests.
  int64_t m_main = 0;
  int64_t m_day = 0;
  // Counts the fills so that each one gets its own import hash, "hash-1", "hash-2" and so on, even
  // when two fills are otherwise alike.
  int m_hash = 0;
};

TEST_F(AccountValuesRoutes, SettingsReplaceTheWholeSetButKeepStyleAndThrottle) {
  auto res = m_server.put_json(settings_path(m_main), {{"starting_value", 25000},
                                                       {"starting_date", "2024-01-01"},
                                                       {"sizing_equity_mode", "mark_to_market"},
                                                       {"default_risk_dollars", 300},
                                                       {"max_position_size_pct", 20},
                                                       {"rounding_mode", "nearest_10"}});
  expect_status(res, 200);
  EXPECT_EQ(keys_of(res), kSettingsKeys);
  json s = json_of(res);
  EXPECT_EQ(s["account_id"], m_main);
  EXPECT_EQ(s["account_display_name"], "Main account");
  EXPECT_EQ(s["starting_value"], 25000.0);
  EXPECT_EQ(s["starting_date"], "2024-01-01");
  EXPECT_EQ(s["sizing_equity_mode"], "mark_to_market");
  // This field was left out of the request, so the value is the default.
  EXPECT_EQ(s["default_risk_pct"], 0.5);
  EXPECT_EQ(s["default_risk_dollars"], 300.0);
  EXPECT_EQ(s["max_position_size_pct"], 20.0);
  EXPECT_EQ(s["rounding_mode"], "nearest_10");
  // An account that has had no preset applied reports the style "custom".
  EXPECT_EQ(s["trading_style"], "custom");

  // Changing the style before the next PUT gives that PUT something to preserve. If it reset the
  // style along with the rest, "custom" would come back instead of "swing".
  expect_status(m_server.post_json(limits_path(m_main) + "/preset/swing", json::object()), 200);
  // An empty object is a valid full replacement: every setting sent earlier falls back to its
  // default or to null, including the 25000 starting value and the 300 risk dollars.
  res = m_server.put_json(settings_path(m_main), json::object());
  expect_status(res, 200);
  s = json_of(res);
  EXPECT_EQ(s["starting_value"], 0.0);
  EXPECT_EQ(s["starting_date"], nullptr);
  EXPECT_EQ(s["sizing_equity_mode"], "realized");
  EXPECT_EQ(s["default_risk_dollars"], nullptr);
  EXPECT_EQ(s["max_risk_pct"], 1.0);
  EXPECT_EQ(s["max_total_open_risk_pct"], 4.0);
  EXPECT_EQ(s["max_position_size_pct"], nullptr);
  EXPECT_EQ(s["rounding_mode"], "whole");
  // Style, r_window and cool_r are outside the set that this route replaces, so they survive the
  // empty PUT.
  EXPECT_EQ(s["trading_style"], "swing");
  EXPECT_EQ(s["r_window"], 10);
  EXPECT_EQ(s["cool_r"], -2.0);

  // A null starting value takes its default; a percentage with a default is never null.
  res = m_server.put_json(settings_path(m_main), {{"starting_value", nullptr}, {"default_risk_pct", 0.7}});
  expect_status(res, 200);
  EXPECT_EQ(json_of(res)["starting_value"], 0.0);
  EXPECT_EQ(json_of(res)["default_risk_pct"], 0.7);
  expect_status(m_server.put_json(settings_path(m_main), {{"default_risk_pct", nullptr}}), 422);

  expect_status(m_server.put_json(settings_path(m_main), {{"sizing_equity_mode", "leveraged"}}), 422);
  // An empty rounding mode is rejected, unlike the empty adjustment type and date, which are
  // replaced by defaults.
  expect_status(m_server.put_json(settings_path(m_main), {{"rounding_mode", ""}}), 422);
  expect_status(m_server.put_json(settings_path(m_main), {{"max_risk_pct", "lots"}}), 422);
  expect_detail(m_server.put_json(settings_path(9999), json::object()), 404, "Account not found");
}

TEST_F(AccountValuesRoutes, AdjustmentsAreListedNewestFirstAndDeleted) {
  auto res = m_server.post_json("/api/account-values/adjustments",
                                {{"account_id", m_main}, {"adjustment_date", "2024-01-15"}, {"amount", 5000},
                                 {"adjustment_type", "Deposit"}, {"notes", "wire"}});
  expect_status(res, 200);
  // The response joins in both account names after the adjustment's own columns, so a client can
  // show the row without a second request.
  EXPECT_EQ(keys_of(res), (std::vector<std::string>{"adjustment_id", "account_id", "adjustment_date", "adjustment_type",
                                                    "amount", "notes", "created_at", "updated_at", "account_name",
                                                    "account_display_name"}));
  const json deposit = json_of(res);
  EXPECT_EQ(deposit["adjustment_type"], "Deposit");
  EXPECT_EQ(deposit["amount"], 5000.0);
  EXPECT_EQ(deposit["account_name"], "Main");
  EXPECT_EQ(deposit["account_display_name"], "Main account");

  res = m_server.post_json("/api/account-values/adjustments",
                           {{"account_id", m_day}, {"adjustment_date", "2024-01-15"}, {"amount", -250.5}});
  expect_status(res, 200);
  const json withdrawal = json_of(res);
  // Leaving the type out gives "Adjustment" even for a negative amount; the sign does not pick the
  // type.
  EXPECT_EQ(withdrawal["adjustment_type"], "Adjustment");
  EXPECT_EQ(withdrawal["notes"], nullptr);
  EXPECT_EQ(withdrawal["account_display_name"], "Day");

  // Empty strings for date and type count as not given: the date becomes the local current day and
  // the type becomes "Adjustment".
  res = m_server.post_json("/api/account-values/adjustments",
                           {{"account_id", m_main}, {"adjustment_date", ""}, {"amount", 10}, {"adjustment_type", ""}});
  expect_status(res, 200);
  const json today = json_of(res);
  EXPECT_EQ(today["adjustment_date"], local_clock::today());
  EXPECT_EQ(today["adjustment_type"], "Adjustment");

  // Collects the ids in response order, so the comparisons below check sorting and filtering
  // together.
  auto ids = [&](const std::string& path) {
    std::vector<int64_t> out;
    for (const auto& row : json_of(m_server.get(path))) out.push_back(row["adjustment_id"].get<int64_t>());
    return out;
  };
  const auto d = deposit["adjustment_id"].get<int64_t>();
  const auto w = withdrawal["adjustment_id"].get<int64_t>();
  const auto t = today["adjustment_id"].get<int64_t>();
  // The row dated today comes first. The other two share 2024-01-15, and the one inserted later is
  // listed ahead of the earlier one.
  EXPECT_EQ(ids("/api/account-values/adjustments"), (std::vector<int64_t>{t, w, d}));
  EXPECT_EQ(ids("/api/account-values/adjustments?account_id=" + std::to_string(m_main)), (std::vector<int64_t>{t, d}));
  expect_status(m_server.get("/api/account-values/adjustments?account_id=x"), 422);

  res = del("/api/account-values/adjustments/" + std::to_string(d));
  expect_status(res, 200);
  EXPECT_EQ(json_of(res), json({{"adjustment_id", d}, {"message", "Account adjustment deleted."}}));
  // Deleting is idempotent: a second delete of the same id answers with the same body, although
  // the row is already gone.
  res = del("/api/account-values/adjustments/" + std::to_string(d));
  EXPECT_EQ(json_of(res), json({{"adjustment_id", d}, {"message", "Account adjustment deleted."}}));
  EXPECT_EQ(ids("/api/account-values/adjustments"), (std::vector<int64_t>{t, w}));

  expect_status(m_server.post_json("/api/account-values/adjustments",
                                   {{"account_id", m_main}, {"adjustment_date", "2024-01-15"}}),
                422);
  // The amount has no default, so a null is refused just like a missing amount.
  expect_status(m_server.post_json("/api/account-values/adjustments",
                                   {{"account_id", m_main}, {"adjustment_date", "2024-01-15"}, {"amount", nullptr}}),
                422);
  expect_detail(m_server.post_json("/api/account-values/adjustments",
                                   {{"account_id", 9999}, {"adjustment_date", "2024-01-15"}, {"amount", 1}}),
                404, "Account not found");
}

// Main: 10,000 from 2024-01-01, a 5,000 deposit on 01-15, +500 banked on 01-10 (ABC, closed) and
// +300 on 01-20 (XYZ, half sold, still open, quoted 24 with its stop at 22). Day: a 200 loss today.
TEST_F(AccountValuesRoutes, SummaryFiguresFromFills) {
  m_server.put_json(settings_path(m_main),
                    {{"starting_value", 10000}, {"starting_date", "2024-01-01"}, {"default_risk_pct", 1.0}});
  m_server.post_json("/api/account-values/adjustments",
                     {{"account_id", m_main}, {"adjustment_date", "2024-01-15"}, {"amount", 5000}});
  // Dated before the account's starting date, so it must not count. If it did, the adjustments
  // total would be 5999 instead of 5000.
  m_server.post_json("/api/account-values/adjustments",
                     {{"account_id", m_main}, {"adjustment_date", "2023-12-20"}, {"amount", 999}});
  fill(m_main, "ABC", "2024-01-08T10:00:00", "Buy", 100, 50);
  fill(m_main, "ABC", "2024-01-10T10:00:00", "Sell", 100, 55);
  fill(m_main, "XYZ", "2024-01-18T10:00:00", "Buy", 100, 20);
  fill(m_main, "XYZ", "2024-01-20T10:00:00", "Sell", 50, 26);
  rebuild(m_main, {"ABC", "XYZ"});
  // Both stops sit on the same trade so the test can show which one counts: open risk follows the
  // current stop at 22, not the initial one at 19.
  stop(trade_of("XYZ"), "initial", 19);
  stop(trade_of("XYZ"), "current", 22);
  m_server.db().connect().execute(
      "INSERT INTO quotes (ticker, price, updated_at) VALUES ('XYZ', 24, '2024-01-22 16:00:00')");

  // Read once, so the fills and the expected limit period use the same date string. The loss has
  // to fall on the current day to count against the daily limit.
  const std::string today = local_clock::today();
  m_server.put_json(settings_path(m_day), {{"starting_value", 10000}, {"default_risk_dollars", 100}});
  m_server.post_json(limits_path(m_day) + "/preset/day", json::object());
  fill(m_day, "QQQ", today + "T10:00:00", "Buy", 100, 10);
  fill(m_day, "QQQ", today + "T11:00:00", "Sell", 100, 8);
  rebuild(m_day, {"QQQ"});

  auto res = m_server.get("/api/account-values/summary");
  expect_status(res, 200);
  const std::vector<std::string> keys = keys_of(res);
  ASSERT_EQ(keys.size(), kSettingsKeys.size() + 15);
  EXPECT_TRUE(std::equal(kSettingsKeys.begin(), kSettingsKeys.end(), keys.begin()));
  // The summary keys follow the settings keys directly, and their order is checked as well.
  EXPECT_EQ(std::vector<std::string>(keys.begin() + kSettingsKeys.size(), keys.end()),
            (std::vector<std::string>{"manual_adjustments_total", "realized_pl_since_start", "open_unrealized_pl",
                                      "estimated_value_realized", "estimated_value_mark_to_market",
                                      "sizing_equity_value", "default_trade_risk_dollars", "max_trade_risk_dollars",
                                      "max_total_open_risk_dollars", "current_open_risk_dollars",
                                      "risk_budget_remaining_dollars", "open_trade_count", "twr_return",
                                      "simple_return", "risk_limits"}));

  const json rows = json_of(res);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["account_name"], "Day");  // "Day" sorts before "Main account"
  const json& main = rows[1];
  EXPECT_EQ(main["account_id"], m_main);
  EXPECT_EQ(main["manual_adjustments_total"], 5000.0);
  // ABC gives 100 × (55 − 50) = 500 and the sold half of XYZ gives 50 × (26 − 20) = 300. The total
  // is exactly 800, so the 1.5 fee on each fill is not deducted.
  EXPECT_EQ(main["realized_pl_since_start"], 800.0);
  // The 50 XYZ shares still held are valued at the quote: 50 × (24 − 20) = 200.
  EXPECT_EQ(main["open_unrealized_pl"], 200.0);
  // 10000 start + 5000 deposit + 800 realized = 15800; the mark-to-market value adds the 200
  // unrealized.
  EXPECT_EQ(main["estimated_value_realized"], 15800.0);
  EXPECT_EQ(main["estimated_value_mark_to_market"], 16000.0);
  // Sizing uses the realized value because no sizing mode was sent and "realized" is the default.
  // The dollar limits below are percentages of it: 1% is 158 and the default 4% total is 632.
  EXPECT_EQ(main["sizing_equity_value"], 15800.0);
  EXPECT_DOUBLE_EQ(main["default_trade_risk_dollars"].get<double>(), 158);
  EXPECT_DOUBLE_EQ(main["max_trade_risk_dollars"].get<double>(), 158);
  EXPECT_DOUBLE_EQ(main["max_total_open_risk_dollars"].get<double>(), 632);
  // Measured from the quote down to the current stop: 50 × (24 − 22) = 100. That leaves 632 − 100
  // = 532 of the budget.
  EXPECT_EQ(main["current_open_risk_dollars"], 100.0);
  EXPECT_DOUBLE_EQ(main["risk_budget_remaining_dollars"].get<double>(), 532);
  EXPECT_EQ(main["open_trade_count"], 1);
  // The deposit splits the return into two periods that are multiplied: 10500 / 10000 = 1.05
  // before it, then 15800 / 15500 ≈ 1.01935 after it, giving about 1.07032. The unrealized 200 is
  // not part of it.
  EXPECT_NEAR(main["twr_return"].get<double>(), 0.0703225806451613, 1e-12);
  // Realized profit over the starting value alone, 800 / 10000, with the deposit left out of both
  // sides.
  EXPECT_DOUBLE_EQ(main["simple_return"].get<double>(), 0.08);
  EXPECT_EQ(main["risk_limits"], json::array());

  const json& day = rows[0];
  EXPECT_EQ(day["trading_style"], "day");
  EXPECT_EQ(day["realized_pl_since_start"], -200.0);
  EXPECT_EQ(day["sizing_equity_value"], 9800.0);
  // The fixed dollar amount takes precedence over the default percentage, which would give 0.5% of
  // 9800 = 49.
  EXPECT_EQ(day["default_trade_risk_dollars"], 100.0);
  EXPECT_NEAR(day["twr_return"].get<double>(), -0.02, 1e-12);
  ASSERT_EQ(day["risk_limits"].size(), 2u);
  const json& daily = day["risk_limits"][0];
  // The default json type sorts object keys, which would hide the order sent by the server. The
  // body is parsed again as ordered_json to compare the real order.
  const auto ordered = nlohmann::ordered_json::parse(res->body);
  std::vector<std::string> state_keys;
  for (const auto& [key, value] : ordered[0]["risk_limits"][0].items()) state_keys.push_back(key);
  EXPECT_EQ(state_keys, (std::vector<std::string>{"period", "metric", "limit_value", "unit", "action", "limit_dollars",
                                                  "used_dollars", "used_pct", "period_start", "period_end", "breached",
                                                  "label"}));
  EXPECT_EQ(daily["label"], "Daily loss stop");
  EXPECT_EQ(daily["period_start"], today);
  EXPECT_EQ(daily["period_end"], today);
  EXPECT_EQ(daily["limit_dollars"], 200.0);
  EXPECT_EQ(daily["used_dollars"], 200.0);
  EXPECT_EQ(daily["used_pct"], 1.0);
  // Reaching the limit exactly already counts as a breach: 200 used of 200 allowed gives a used
  // share of 1.0.
  EXPECT_EQ(daily["breached"], true);
  EXPECT_EQ(daily["action"], "lock");
  const json& monthly = day["risk_limits"][1];
  EXPECT_EQ(monthly["label"], "Monthly loss stop");
  // This equals 6% of the current 9800 rather than of the 10000 start, which would be 600. The
  // same 200 loss stays well below it.
  EXPECT_DOUBLE_EQ(monthly["limit_dollars"].get<double>(), 588);
  EXPECT_EQ(monthly["breached"], false);

  res = m_server.get("/api/account-values/summary?account_id=" + std::to_string(m_main));
  ASSERT_EQ(json_of(res).size(), 1u);
  EXPECT_EQ(json_of(res)[0]["account_id"], m_main);
  // An inactive account disappears from the summary even when asked for by id, and the answer is
  // an empty list rather than an error.
  m_server.db().connect().execute("UPDATE accounts SET is_active = 0 WHERE account_id = ?", m_day);
  EXPECT_EQ(json_of(m_server.get("/api/account-values/summary?account_id=" + std::to_string(m_day))), json::array());
  expect_status(m_server.get("/api/account-values/summary?account_id=abc"), 422);
}

TEST_F(AccountValuesRoutes, LimitsAreReplacedListedAndPreset) {
  // The week rule is sent first and the day rule second, so the checks below show that the
  // response is sorted by period instead of echoing the request.
  auto res = m_server.put_json(
      limits_path(m_main),
      {{"limits",
        {{{"period", "week"}, {"metric", "realized_loss"}, {"limit_value", 4}},
         {{"period", "day"}, {"metric", "new_risk"}, {"limit_value", 2}, {"unit", "pct"}, {"action", "warn"},
          {"enabled", false}}}}});
  expect_status(res, 200);
  EXPECT_EQ(keys_of(res), (std::vector<std::string>{"limit_id", "account_id", "period", "metric", "limit_value", "unit",
                                                    "action", "enabled", "created_at", "updated_at"}));
  json rules = json_of(res);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0]["period"], "day");
  EXPECT_EQ(rules[0]["enabled"], false);
  EXPECT_EQ(rules[0]["unit"], "pct");
  EXPECT_EQ(rules[1]["period"], "week");
  // The week rule named only period, metric and value, so its enabled flag, its unit "ru" and its
  // action "lock" are defaults.
  EXPECT_EQ(rules[1]["enabled"], true);
  EXPECT_EQ(rules[1]["unit"], "ru");
  EXPECT_EQ(rules[1]["action"], "lock");

  expect_status(m_server.post_json(limits_path(m_day) + "/preset/position", json::object()), 200);
  // Without an account filter both accounts are listed: two rules of Main plus one from the preset
  // just applied to Day, which left Main's rules alone.
  EXPECT_EQ(json_of(m_server.get("/api/account-values/limits")).size(), 3u);
  res = m_server.get("/api/account-values/limits?account_id=" + std::to_string(m_day));
  rules = json_of(res);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["period"], "month");
  EXPECT_EQ(rules[0]["unit"], "pct");

  // A disabled rule is listed but has no state.
  const json summary = json_of(m_server.get("/api/account-values/summary?account_id=" + std::to_string(m_main)));
  // Main has two rules, but its day rule was saved with enabled set to false, so only the weekly
  // one is evaluated.
  ASSERT_EQ(summary[0]["risk_limits"].size(), 1u);
  EXPECT_EQ(summary[0]["risk_limits"][0]["label"], "Weekly loss stop");

  const json dup{{"limits",
                  {{{"period", "day"}, {"metric", "realized_loss"}, {"limit_value", 1}},
                   {{"period", "day"}, {"metric", "realized_loss"}, {"limit_value", 2}}}}};
  // Rules are keyed by period and metric, so differing limit values do not make two rules
  // distinct. This check and the zero limit answer 400 with a message, while missing fields and
  // unknown period or unit names answer 422.
  expect_detail(m_server.put_json(limits_path(m_main), dup), 400, "Only one rule per period and metric.");
  expect_detail(m_server.put_json(limits_path(m_main),
                                  {{"limits", {{{"period", "day"}, {"metric", "new_risk"}, {"limit_value", 0}}}}}),
                400, "Limit value must be greater than zero.");
  expect_status(m_server.put_json(limits_path(m_main),
                                  {{"limits", {{{"period", "year"}, {"metric", "new_risk"}, {"limit_value", 1}}}}}),
                422);
  expect_status(m_server.put_json(limits_path(m_main), {{"limits", {{{"period", "day"}, {"metric", "new_risk"}}}}}),
                422);
  expect_status(m_server.put_json(limits_path(m_main),
                                  {{"limits", {{{"period", "day"}, {"metric", "new_risk"}, {"limit_value", 1},
                                                {"unit", "usd"}}}}}),
                422);
  expect_detail(m_server.put_json(limits_path(9999), json::object()), 404, "Account not found");
  // Still the two original rules: none of the rejected requests above removed or replaced any of
  // them.
  EXPECT_EQ(json_of(m_server.get("/api/account-values/limits?account_id=" + std::to_string(m_main))).size(), 2u);

  expect_detail(m_server.post_json(limits_path(m_main) + "/preset/scalp", json::object()), 400,
                "Trading style must be one of day, swing, position, custom.");
  expect_detail(m_server.post_json(limits_path(9999) + "/preset/day", json::object()), 404, "Account not found");
  // The custom style carries no rules of its own, so applying it clears the two that Main still
  // had.
  res = m_server.post_json(limits_path(m_main) + "/preset/custom", json::object());
  expect_status(res, 200);
  EXPECT_EQ(json_of(res), json::array());

  // An empty body saves an empty rule set.
  m_server.post_json(limits_path(m_main) + "/preset/swing", json::object());
  res = m_server.put_json(limits_path(m_main), json::object());
  expect_status(res, 200);
  EXPECT_EQ(json_of(res), json::array());
}

TEST_F(AccountValuesRoutes, ThrottleTouchesOnlyTheFieldsSent) {
  // Sets a style other than the default "custom", so the check after the throttle update can tell
  // that it was left alone.
  m_server.post_json(limits_path(m_main) + "/preset/swing", json::object());

  // Numbers out of range are clamped rather than refused: a streak of 0 is raised to 1 and a
  // cool_r of -60 is brought up to -50.
  auto res = m_server.put_json(throttle_path(m_main), {{"streak_caution", 0}, {"cool_r", -60}});
  expect_status(res, 200);
  EXPECT_EQ(keys_of(res), kSettingsKeys);
  json s = json_of(res);
  EXPECT_EQ(s["streak_caution"], 1);
  EXPECT_EQ(s["cool_r"], -50.0);
  // Not sent, so it keeps its value.
  EXPECT_EQ(s["streak_cooldown"], 3);
  EXPECT_EQ(s["trading_style"], "swing");

  res = m_server.put_json(throttle_path(m_main), {{"cool_r", -2.25}, {"clear_r", nullptr}, {"r_window", 12.0}});
  s = json_of(res);
  // Stored to one decimal place; the tie at -2.25 becomes -2.2, not -2.3.
  EXPECT_EQ(s["cool_r"], -2.2);
  // An explicit null clears this field, whereas leaving a field out keeps what is stored.
  EXPECT_EQ(s["clear_r"], nullptr);
  // A whole number written as 12.0 is accepted as an integer; 2.5 is refused with 422 further
  // down.
  EXPECT_EQ(s["r_window"], 12);
  EXPECT_EQ(s["streak_caution"], 1);

  res = m_server.put_json(throttle_path(m_main), json::object());
  expect_status(res, 200);
  // Compares the whole record, including updated_at, with the one from the previous update.
  EXPECT_EQ(json_of(res), s);

  expect_status(m_server.put_json(throttle_path(m_main), {{"r_window", 2.5}}), 422);
  expect_status(m_server.put_json(throttle_path(m_main), {{"cool_r", "cold"}}), 422);
  expect_detail(m_server.put_json(throttle_path(9999), json::object()), 404, "Account not found");
  // The unknown account is reported both for an empty body and for one with a valid field, so
  // having nothing to change does not skip the account check.
  expect_detail(m_server.put_json(throttle_path(9999), {{"r_window", 5}}), 404, "Account not found");
}

}  // namespace
}  // namespace lw::testing
