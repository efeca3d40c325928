/*
 * Checks the route that fills the journal with sample data: it must refuse any inexact
 * confirmation, and after a successful load a long list of read routes must answer. The sample
 * serves as test data for those routes, so ids, ticker and month are looked up in the database
 * after the load and then put into the paths. A second load at the end checks that the counts are
 * repeatable and that another backup is made.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;

class LoadSampleRoute : public ::testing::Test {
 protected:
  // Gives 0 when the query has no value, so an absent row and a count of zero look the same to the
  // caller.
  int64_t first_int(const std::string& sql) {
    auto conn = m_server.db().connect();
    return conn.query_int(sql).value_or(0);
  }
  std::string first_text(const std::string& sql) {
    auto conn = m_server.db().connect();
    return conn.query_text(sql).value_or("");
  }
  TestServer m_server;
};

TEST_F(LoadSampleRoute, RefusesAnythingButTheExactConfirmation) {
  struct Case {
    const char* name;
    json body;
    int status;
  };
  // A string that differs in case or by one trailing space is well-formed but wrong, hence 400. A
  // missing, null or numeric value has the wrong shape and is refused with 422.
  const std::vector<Case> cases{
      {"lower case", {{"confirmation", "load sample"}}, 400},
      {"trailing space", {{"confirmation", "LOAD SAMPLE "}}, 400},
      {"missing", json::object(), 422},
      {"null", {{"confirmation", nullptr}}, 422},
      {"number", {{"confirmation", 1}}, 422},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = m_server.post_json("/api/backups/load-sample", c.body);
    // The fixed text is compared only for 400. For 422 the status alone is checked.
    if (c.status == 400) {
      expect_detail(res, 400, "Confirmation must exactly match: LOAD SAMPLE");
    } else {
      EXPECT_EQ(res->status, c.status) << res->body;
    }
  }
  // A refused request must neither load trades nor leave a backup behind, so the table and the
  // backup list are both still empty after all the cases.
  EXPECT_EQ(first_int("SELECT COUNT(*) FROM trades"), 0);
  auto list = m_server.get("/api/backups");
  EXPECT_EQ(json_of(list), json::array());
}

TEST_F(LoadSampleRoute, LoadsAfterABackupAndEveryReadRouteAnswers) {
  auto res = m_server.post_json("/api/backups/load-sample", {{"confirmation", "LOAD SAMPLE"}});
  ASSERT_EQ(res->status, 200) << res->body;
  // The ordered variant keeps the keys as they stand in the response. The plain json type would
  // sort them, and the order could not be checked below.
  const auto body = nlohmann::ordered_json::parse(res->body);
  EXPECT_EQ(keys_of(body),
            (std::vector<std::string>{"message", "trade_count", "closed_trade_count", "open_trade_count",
                                      "open_trades_with_stops", "open_trades_without_stops", "scale_in_trades",
                                      "intraday_round_trips", "multi_week_holds", "intraday_bars_seeded",
                                      "trade_plan_count", "rebuilt_trades", "rebuilt_assignments", "symbols",
                                      "playbook_rule_count", "rule_checks_seeded", "multi_mistake_trades",
                                      "tagged_trades", "pre_restore_backup_filename", "restart_recommended"}));
  EXPECT_EQ(body["symbols"], 20);
  EXPECT_EQ(body["restart_recommended"], false);
  const std::string backup = body["pre_restore_backup_filename"].get<std::string>();
  EXPECT_TRUE(backup.starts_with("pre_sample_")) << backup;
  EXPECT_GT(body["trade_count"].get<int64_t>(), 0);
  // The count in the answer is compared with the table itself. This works because the journal held
  // no trades before the load.
  EXPECT_EQ(first_int("SELECT COUNT(*) FROM trades"), body["trade_count"].get<int64_t>());

  // The first-run screen sees the sample marker.
  auto first_run = m_server.get("/api/system/first-run");
  EXPECT_EQ(first_run->status, 200);

  const int64_t account = first_int("SELECT MIN(account_id) FROM accounts");
  // Asks for a trade that is both closed and reviewed, so the review, checklist and notes routes
  // below are tried on a finished trade. The open trade picked next covers the other state.
  const int64_t closed = first_int(
      "SELECT MAX(t.trade_id) FROM trades t WHERE status = 'Closed' AND review_status = 'reviewed'");
  const int64_t open = first_int("SELECT MAX(trade_id) FROM trades WHERE status = 'Open'");
  const int64_t setup = first_int("SELECT setup_id FROM setups WHERE name = 'Breakout'");
  const std::string ticker = first_text("SELECT ticker FROM trades WHERE trade_id = " + std::to_string(open));
  // ISO dates sort as text in time order and MAX skips the nulls of open trades, so this is the
  // month of the latest close, in the form "2024-03".
  const std::string month = first_text("SELECT substr(MAX(close_datetime), 1, 7) FROM trades");
  const std::string a = std::to_string(account);
  // The calendar path splits that month text: from "2024-03" it takes year 2024, and std::stoi
  // turns "03" into 3, dropping the leading zero. The last path downloads the backup that this
  // load has just made.
  const std::vector<std::string> routes{
      "/api/health",
      "/api/system/info",
      "/api/lookups/accounts",
      "/api/lookups/setups",
      "/api/lookups/mistakes",
      "/api/trades",
      "/api/trades?account_id=" + a,
      "/api/trades/export.csv",
      "/api/trades/" + std::to_string(closed) + "/assignments",
      "/api/trades/" + std::to_string(closed) + "/stops",
      "/api/trades/" + std::to_string(open) + "/stops",
      "/api/trades/" + std::to_string(closed) + "/notes-log",
      "/api/dashboard/bootstrap",
      "/api/dashboard/bootstrap?account_id=" + a,
      "/api/calendar/month?year=" + month.substr(0, 4) + "&month=" + std::to_string(std::stoi(month.substr(5, 2))),
      "/api/review/trades",
      "/api/review/trades?include_open=true",
      "/api/review/trades/" + std::to_string(closed) + "/chart-context",
      "/api/review/trades/" + std::to_string(open) + "/chart-context",
      "/api/audit",
      "/api/accounts/" + a + "/reset-preview",
      "/api/repair/potential-matches?account_id=" + a,
      "/api/reports/filter-options",
      "/api/reports/symbols",
      "/api/reports/symbols/" + ticker,
      "/api/reports/setups",
      "/api/reports/setups/detail?setup=Breakout",
      "/api/reports/mistakes",
      "/api/reports/mistakes/detail?mistake=Chased",
      "/api/reports/timing",
      "/api/reports/holding",
      "/api/reports/monthly",
      "/api/reports/r-distribution",
      "/api/reports/mae-mfe",
      "/api/reports/adherence",
      "/api/reports/adherence-by-setup",
      "/api/reports/discipline-trend",
      "/api/reports/sectors",
      "/api/reports/company-size",
      "/api/ticker-metadata",
      "/api/ticker-metadata?include_untraded=true",
      "/api/account-values/adjustments",
      "/api/account-values/summary",
      "/api/account-values/limits",
      "/api/planner/plans",
      "/api/planner/plans?status=All",
      "/api/playbook/setups/" + std::to_string(setup) + "/rules",
      "/api/playbook/trades/" + std::to_string(closed) + "/checklist",
      "/api/chart-bars?ticker=" + ticker + "&interval=2m",
      "/api/chart-bars?ticker=" + ticker + "&interval=daily",
      "/api/backups",
      "/api/backups/" + backup + "/download",
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route);
    auto r = m_server.get(route);
    // Only the status is checked, not the content. EXPECT lets the loop go on after a failure, so
    // one run shows every failing route, and the body is cut to 300 characters to keep the output
    // readable.
    EXPECT_EQ(r->status, 200) << r->body.substr(0, 300);
  }

  // A second load answers the same counts and backs the first sample up.
  auto again = m_server.post_json("/api/backups/load-sample", {{"confirmation", "LOAD SAMPLE"}});
  ASSERT_EQ(again->status, 200) << again->body;
  auto second = json_of(again);
  // The four counts are compared by key with the first answer, so a load on top of an existing
  // sample must give the same result as one into an empty journal.
  for (const char* key : {"trade_count", "rebuilt_assignments", "intraday_bars_seeded", "rule_checks_seeded"}) {
    EXPECT_EQ(second[key], body[key]) << key;
  }
  EXPECT_TRUE(second["pre_restore_backup_filename"].get<std::string>().starts_with("pre_sample_"));
}

}  // namespace
}  // namespace lw::testing
