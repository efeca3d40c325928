// The timing, holding, monthly, R-distribution, MAE/MFE, adherence and discipline routes through
// a real server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/matching.hpp"
#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Account Main:
//   ABC long 100 @ 10 -> 12 (+200), 2024-03-04 (a Monday) 09:45 to 2024-03-06 10:00, initial stop
//       9 (2R), setup Breakout, tag Chased, 5m bars over its life, rule checks 1 of 2 followed;
//   XYZ short 50 @ 20 -> 22 (-100), 2024-04-01 10:15 to 10:45, setup Pullback, rule check followed.
// Account Other: ABC long 10 @ 10 -> 15 (+50) on 2024-03-05 11:00 to 11:30.
class ReportBreakdownRoutes : public ::testing::Test {
 protected:
  // Inserts run in dependency order: accounts, then raw fills, then the matching rebuild that
  // produces the trades rows, and last the setups, tags, stop, bars and rule checks that refer to
  // those trades by id.
  void SetUp() override {
    auto conn = m_server.db().connect();
    conn.execute("INSERT INTO accounts (name) VALUES ('Main')");
    m_main = conn.last_insert_rowid();
    conn.execute("INSERT INTO accounts (name) VALUES ('Other')");
    m_other = conn.last_insert_rowid();
    fill(conn, m_main, "ABC", "2024-03-04T09:45:00", "Buy", 100, 10);
    fill(conn, m_main, "ABC", "2024-03-06T10:00:00", "Sell", 100, 12);
    fill(conn, m_main, "XYZ", "2024-04-01T10:15:00", "Sell Short", 50, 20);
    fill(conn, m_main, "XYZ", "2024-04-01T10:45:00", "Buy to Cover", 50, 22);
    fill(conn, m_other, "ABC", "2024-03-05T11:00:00", "Buy", 10, 10);
    fill(conn, m_other, "ABC", "2024-03-05T11:30:00", "Sell", 10, 15);
    // Nothing here inserts into trades directly. The rebuild derives them from raw_executions, so
    // it must follow the fills and precede the trade_id lookups below, whose value() call needs a
    // row.
    matching::rebuild_assignments_for_account_tickers(m_server.db(), m_main, {"ABC", "XYZ"});
    matching::rebuild_assignments_for_account_tickers(m_server.db(), m_other, {"ABC"});

    const int64_t abc = id_of(conn, "SELECT trade_id FROM trades WHERE account_id = ? AND ticker = 'ABC'", m_main);
    const int64_t xyz = id_of(conn, "SELECT trade_id FROM trades WHERE account_id = ? AND ticker = 'XYZ'", m_main);
    // id_of binds exactly one argument, so these lookups carry a condition that is true for 1 just
    // to use it up. The setup rows are not inserted here and must already exist in the test
    // server's database.
    const int64_t breakout = id_of(conn, "SELECT setup_id FROM setups WHERE name = 'Breakout' AND ? > 0", 1);
    const int64_t pullback = id_of(conn, "SELECT setup_id FROM setups WHERE name = 'Pullback' AND ? > 0", 1);
    conn.execute("UPDATE trades SET setup_id = ? WHERE trade_id = ?", breakout, abc);
    conn.execute("UPDATE trades SET setup_id = ? WHERE trade_id = ?", pullback, xyz);
    // Selecting the id by name means a missing Chased row would insert nothing without an error,
    // and the tag assertions would be the first to notice.
    conn.execute("INSERT INTO trade_mistakes (trade_id, mistake_id, sort_order) "
                 "SELECT ?, mistake_id, 0 FROM mistakes WHERE name = 'Chased'", abc);
    // Entry 10 with the stop at 9 risks 1 per share, so the gain of 2 per share is 2R. This is the
    // one stop in the fixture, which leaves the other two trades without an R multiple.
    conn.execute("INSERT INTO trade_stop_history (trade_id, stop_role, stop_date, stop_price, leg_number, is_active) "
                 "VALUES (?, 'initial', '2024-03-04', 9, 1, 1)", abc);
    // The three bars share a high of 13 and a low of 9.5 and lie between the entry and exit of
    // Main's ABC trade. None lies within the other account's trade of 2024-03-05 11:00 to 11:30,
    // although the ticker is the same.
    for (const char* at : {"2024-03-04T10:00:00", "2024-03-05T10:00:00", "2024-03-06T09:30:00"}) {
      conn.execute("INSERT INTO intraday_bars (ticker, interval, bar_datetime, open, high, low, close, import_hash) "
                   "VALUES ('ABC', '5m', ?, 10, 13, 9.5, 12, ?)", at, std::string("bar-") + at);
    }
    conn.execute("INSERT INTO playbook_rules (setup_id, rule_text, rule_type) VALUES (?, 'Wait for volume', 'entry')",
                 breakout);
    // The row id has to be read before the next insert replaces it.
    const int64_t volume = conn.last_insert_rowid();
    conn.execute("INSERT INTO playbook_rules (setup_id, rule_text, rule_type) VALUES (?, 'Stop under low', 'stop')",
                 breakout);
    const int64_t stop = conn.last_insert_rowid();
    // The checks are (abc, volume, followed), (abc, stop, broken) and (xyz, volume, followed). The
    // XYZ trade is thus graded on a rule that belongs to Breakout, while its own setup is
    // Pullback.
    conn.execute("INSERT INTO trade_rule_checks (trade_id, rule_id, followed) VALUES (?, ?, 1), (?, ?, 0), (?, ?, 1)",
                 abc, volume, abc, stop, xyz, volume);
  }

  // Stores one execution, taking the trade day from the first ten characters of the timestamp and
  // a fresh import hash from the counter. The fee of 1.5 does not show in the expected results:
  // 100 shares from 10 to 12 are asserted as exactly 200.
  void fill(db::Connection& conn, int64_t account, const std::string& ticker, const std::string& datetime,
            const std::string& side, double shares, double price) {
    conn.execute(
        "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, fees, "
        "source, import_hash) VALUES (?, ?, ?, ?, ?, ?, ?, 1.5, 'TOS', ?)",
        account, ticker, datetime, datetime.substr(0, 10), side, shares, price, "hash-" + std::to_string(++m_hash));
  }
  static int64_t id_of(db::Connection& conn, const std::string& sql, int64_t arg) {
    return conn.query_int(sql, arg).value();
  }

  // Parsing into ordered_json keeps the keys as the server sent them, so the keys_of and dump
  // comparisons also check field order. A wrong status is recorded without stopping the test, and
  // the body is still parsed.
  ordered_json get_ok(const std::string& path) const {
    auto res = m_server.get(path);
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    return ordered_json::parse(res->body);
  }
  std::string main_id() const { return std::to_string(m_main); }

  TestServer m_server;
  int64_t m_main = 0, m_other = 0;
  int m_hash = 0;
};

TEST_F(ReportBreakdownRoutes, TimingByEntryAndExitWithFilters) {
  auto answer = get_ok("/api/reports/timing");
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"filters", "basis", "bin_minutes", "totals", "time_buckets",
                                                       "mistake_buckets", "weekday_buckets", "setup_matrix"}));
  EXPECT_EQ(answer["filters"].dump(),
            R"({"account_id":null,"date_from":null,"date_to":null,"setup":null,"side":null,"symbol":null,)"
            R"("basis":"entry","min_trades":3,"bin_minutes":30})");
  EXPECT_EQ(answer["totals"]["closed_trade_count"], 3);
  // Entries at 09:45, 10:15 and 11:00 fall into half-hour bins named by their start: 09:30, 10:00
  // and 11:00.
  std::vector<std::string> buckets;
  for (const auto& row : answer["time_buckets"]) buckets.push_back(row["bucket"]);
  EXPECT_EQ(buckets, (std::vector<std::string>{"09:30", "10:00", "11:00"}));
  EXPECT_EQ(keys_of(answer["time_buckets"][0]),
            (std::vector<std::string>{"bucket", "trade_count", "net_pl", "win_rate", "profit_factor", "avg_r",
                                      "total_r", "avg_win", "avg_loss"}));
  EXPECT_EQ(answer["mistake_buckets"][0]["tags"].dump(), R"([{"name":"Chased","count":1}])");
  EXPECT_EQ(answer["weekday_buckets"][0]["weekday"], "Monday");

  // The basis is accepted in mixed case and answered in lower case, a bin width of 90 comes back
  // as 60, and the symbol matches ABC while being echoed as typed. The trade opened on 03-04 and
  // closed on 03-06, so passing date_from=2024-03-06 shows that the window applies to the close.
  answer = get_ok("/api/reports/timing?basis=Exit&bin_minutes=90&symbol=abc&account_id=" + main_id() +
                  "&date_from=2024-03-06");
  EXPECT_EQ(answer["basis"], "exit");
  EXPECT_EQ(answer["bin_minutes"], 60);
  EXPECT_EQ(answer["filters"]["symbol"], "abc");
  EXPECT_EQ(answer["totals"]["closed_trade_count"], 1);
  EXPECT_EQ(answer["time_buckets"][0]["bucket"], "10:00");
  // The exit at 10:00 sets the bucket here, not the 09:45 entry. With no losing trade in the cell,
  // profit_factor and avg_loss are null instead of zero.
  EXPECT_EQ(answer["setup_matrix"].dump(),
            R"({"setups":["Breakout"],"buckets":["10:00"],"cells":[{"setup":"Breakout","bucket":"10:00",)"
            R"("trade_count":1,"net_pl":200.0,"win_rate":1.0,"profit_factor":null,"avg_r":2.0,"total_r":2.0,)"
            R"("avg_win":200.0,"avg_loss":null}]})");
}

TEST_F(ReportBreakdownRoutes, HoldingAndMonthly) {
  auto holding = get_ok("/api/reports/holding?side=long");
  EXPECT_EQ(keys_of(holding), (std::vector<std::string>{"filters", "totals", "buckets", "setup_matrix"}));
  EXPECT_EQ(holding["totals"].dump(),
            R"({"closed_trade_count":2,"dated_trade_count":2,"net_pl":250.0,"avg_days_held":1.0,)"
            "\"best_bucket\":\"2\u20133 days\",\"worst_bucket\":\"Intraday\"}");
  EXPECT_EQ(holding["buckets"][1]["avg_days"], 2.0);

  auto monthly = get_ok("/api/reports/monthly?account_id=" + main_id());
  EXPECT_EQ(keys_of(monthly), (std::vector<std::string>{"filters", "totals", "months"}));
  ASSERT_EQ(monthly["months"].size(), 2u);
  EXPECT_EQ(keys_of(monthly["months"][0]),
            (std::vector<std::string>{"month", "label", "cumulative_pl", "expectancy_dollars", "best_day", "worst_day",
                                      "trade_count", "net_pl", "win_rate", "profit_factor", "avg_r", "total_r",
                                      "avg_win", "avg_loss"}));
  EXPECT_EQ(monthly["months"][1]["label"], "Apr 2024");
  // The running total carries over from March: 200 - 100 = 100.
  EXPECT_EQ(monthly["months"][1]["cumulative_pl"], 100.0);
  EXPECT_EQ(monthly["totals"]["best_month"], "Mar 2024");
  // The setup filter ignores case here, so PULLBACK selects the XYZ loss.
  EXPECT_EQ(get_ok("/api/reports/monthly?setup=PULLBACK")["totals"]["net_pl"], -100.0);
}

TEST_F(ReportBreakdownRoutes, RDistributionByROrPercent) {
  auto answer = get_ok("/api/reports/r-distribution?bin_width=0.5");
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"filters", "mode", "unit", "bin_width", "totals", "bins"}));
  EXPECT_EQ(answer["bin_width"], 0.5);
  // Trades without a stop have no R and are left out of the graded count, so the single bin below
  // holds a share of 1.0.
  EXPECT_EQ(answer["totals"]["graded_trade_count"], 1);
  // A result of exactly 2R lands in the bin that starts at 2, so the lower edge belongs to the
  // bin.
  EXPECT_EQ(answer["bins"].dump(),
            R"([{"label":"2 to 2.5R","short_label":"2","negative":false,"count":1,"pct":1.0,"net_pl":200.0}])");

  // Percent mode needs no stop, which lets the XYZ trade be binned: (20 - 22) / 20 is -10%, again
  // on a lower edge. The requested width of 3 is answered as 1.0.
  answer = get_ok("/api/reports/r-distribution?mode=pct&bin_width=3&symbol=XYZ");
  EXPECT_EQ(answer["unit"], "%");
  EXPECT_EQ(answer["bin_width"], 1.0);
  EXPECT_EQ(answer["bins"][0]["label"], "-10 to -9%");  // short 20 -> 22
}

TEST_F(ReportBreakdownRoutes, MaeMfeWithAndWithoutBars) {
  auto answer = get_ok("/api/reports/mae-mfe");
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"filters", "summary", "trades"}));
  EXPECT_EQ(answer["summary"]["trade_count"], 1);
  // These are XYZ, which has no bars, and the other account's ABC trade, whose ticker has bars but
  // none during its half hour.
  EXPECT_EQ(answer["summary"]["trades_without_bars"], 2);
  ASSERT_EQ(answer["trades"].size(), 1u);
  const json row = json::parse(answer["trades"][0].dump());
  EXPECT_EQ(row["interval_used"], "5m");
  // With a risk of 1 per share, the low of 9.5 is 0.5R against the entry and the high of 13 is 3R
  // in favour. Capturing 2R of those 3R gives 0.6667 after rounding to four places.
  EXPECT_EQ(row["mae_r"], 0.5);
  EXPECT_EQ(row["mfe_r"], 3.0);
  EXPECT_EQ(row["capture_efficiency"], 0.6667);

  // Unlike the monthly report, this route compares the setup with case. Trades filtered out this
  // way are not counted as lacking bars either.
  answer = get_ok("/api/reports/mae-mfe?setup=breakout");
  EXPECT_EQ(answer["summary"]["trade_count"], 0);
  EXPECT_EQ(answer["summary"]["trades_without_bars"], 0);
}

TEST_F(ReportBreakdownRoutes, AdherenceBySetupAndDisciplineTrend) {
  auto answer = get_ok("/api/reports/adherence?account_id=" + main_id());
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"filters", "totals", "bands", "by_rule"}));
  EXPECT_EQ(answer["totals"]["graded_trade_count"], 2);
  // ABC carries a mistake tag and contributes its full 200, while the untagged XYZ loss adds
  // nothing.
  EXPECT_EQ(answer["totals"]["attributed_total"], 200.0);
  // The broken rule comes ahead of the volume rule, which was followed both times it was checked.
  EXPECT_EQ(answer["by_rule"][0]["rule_text"], "Stop under low");
  // Lower-case long matches no trade here, although the holding report accepts the same spelling.
  EXPECT_EQ(get_ok("/api/reports/adherence?side=long")["totals"]["graded_trade_count"], 0);

  answer = get_ok("/api/reports/adherence-by-setup");
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"filters", "totals", "by_setup"}));
  EXPECT_EQ(answer["filters"].dump(), R"({"account_id":null,"date_from":null,"date_to":null,"side":null})");
  EXPECT_EQ(answer["by_setup"].size(), 2u);
  // The other account's trade has no rule checks, so it counts as ungraded.
  EXPECT_EQ(answer["totals"]["ungraded_trade_count"], 1);

  // Ending the window in March drops the XYZ trade. What remains graded is ABC with 1 of 2 rules
  // followed, a ratio of 0.5, and its tagged 200 is the month's mistake P/L.
  answer = get_ok("/api/reports/discipline-trend?date_to=2024-03-31");
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"filters", "months", "summary"}));
  ASSERT_EQ(answer["months"].size(), 1u);
  EXPECT_EQ(answer["months"][0]["adherence_pct"], 0.5);
  EXPECT_EQ(answer["months"][0]["mistake_pl"], 200.0);
}

// The values 0 and 101 sit just outside the accepted range of min_trades. The rest are text or a
// fraction where a number or an id is expected, and dates that do not parse, such as month 13.
TEST_F(ReportBreakdownRoutes, RejectsMalformedQueriesWith422) {
  for (const char* path :
       {"/api/reports/timing?min_trades=0", "/api/reports/timing?min_trades=101", "/api/reports/timing?bin_minutes=x",
        "/api/reports/holding?min_trades=abc", "/api/reports/monthly?account_id=1.5",
        "/api/reports/r-distribution?bin_width=wide", "/api/reports/mae-mfe?account_id=main",
        "/api/reports/adherence?date_from=March", "/api/reports/adherence-by-setup?account_id=x",
        "/api/reports/discipline-trend?date_to=2024-13-01"}) {
    EXPECT_EQ(m_server.get(path)->status, 422) << path;
  }
}

}  // namespace
}  // namespace lw::testing
