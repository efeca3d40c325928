/*
 * Checks the symbol, setup and mistake reports, their detail views and the filter options by
 * sending HTTP requests to a test server and comparing the JSON that comes back. The fixture
 * writes raw fills, lets the matching service turn them into trades, then attaches setups, mistake
 * tags and one stop to the resulting rows, so that order has to be kept. The tests share this
 * small journal, and their expected sums are worked out from it by hand. Key lists are compared in
 * sequence, which makes the order of fields part of what is checked. A changed fill or tag
 * therefore shifts figures in several tests at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/matching.hpp"
#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Keeps the keys in the order received. Plain json sorts its keys, so it serves below where values
// matter and order does not.
ordered_json ordered_of(const httplib::Result& res) { return ordered_json::parse(res->body); }

// The figures shared by the rows of all three reports and by the detail summaries, in the order
// they are sent. A field added to the response must be added here at the same position.
const std::vector<std::string> kPerformanceKeys{
    "trade_count",    "winning_trade_count", "losing_trade_count", "net_pl",          "gross_wins",
    "gross_losses",   "win_rate",            "profit_factor",      "avg_r",           "total_r",
    "avg_win",        "avg_loss",            "expectancy_dollars", "expectancy_r",    "best_trade",
    "worst_trade",    "last_trade_date",     "recent_5_net_pl",    "recent_5_avg_r",  "recent_10_net_pl",
    "recent_10_avg_r", "bucket"};

// Puts the row's own label ahead of the shared figures. The list is taken by value, so inserting
// leaves kPerformanceKeys unchanged.
std::vector<std::string> labelled(const std::string& label, std::vector<std::string> tail = kPerformanceKeys) {
  tail.insert(tail.begin(), label);
  return tail;
}

const std::vector<std::string> kBreakdownKeys{"trade_count", "net_pl", "win_rate", "profit_factor", "avg_r",
                                              "total_r"};
// In breakdown rows the labels follow the figures, the reverse of the report rows, so the extras
// are appended to a copy of the base list.
std::vector<std::string> breakdown_keys(const std::vector<std::string>& extra) {
  auto keys = kBreakdownKeys;
  keys.insert(keys.end(), extra.begin(), extra.end());
  return keys;
}

// A journal built from fills. Account Main:
//   ABC long  100 @ 10 -> 12, closed 2024-03-01, +200, initial stop 9 (R 2), setup Breakout,
//             primary mistake Chased, tags Chased and Oversized;
//   ABC long  100 @ 12 -> 11, closed 2024-03-05, -100, no stop, no setup, untagged;
//   XYZ short  50 @ 20 -> 18, closed 2024-03-07, +100, setup Pullback;
//   OPN long   10 @ 5, still open, setup Mean reversion.
// Account Other: ABC long 10 @ 10 -> 15, closed 2024-03-02, +50.
class ReportsRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = m_server.db().connect();
    conn.execute("INSERT INTO accounts (name) VALUES ('Main')");
    m_main = conn.last_insert_rowid();
    conn.execute("INSERT INTO accounts (name) VALUES ('Other')");
    m_other = conn.last_insert_rowid();

    fill(conn, m_main, "ABC", "2024-03-01T10:00:00", "Buy", 100, 10);
    fill(conn, m_main, "ABC", "2024-03-01T15:00:00", "Sell", 100, 12);
    fill(conn, m_main, "ABC", "2024-03-04T10:00:00", "Buy", 100, 12);
    fill(conn, m_main, "ABC", "2024-03-05T10:00:00", "Sell", 100, 11);
    fill(conn, m_main, "XYZ", "2024-03-06T10:00:00", "Sell Short", 50, 20);
    fill(conn, m_main, "XYZ", "2024-03-07T10:00:00", "Buy to Cover", 50, 18);
    fill(conn, m_main, "OPN", "2024-03-08T10:00:00", "Buy", 10, 5);
    fill(conn, m_other, "ABC", "2024-03-02T10:00:00", "Buy", 10, 10);
    fill(conn, m_other, "ABC", "2024-03-02T11:00:00", "Sell", 10, 15);
    // Trades come into being here, from the fills above. The id lookups and updates that follow
    // depend on it, and a ticker left out of the list would not be asked for in the rebuild.
    matching::rebuild_assignments_for_account_tickers(m_server.db(), m_main, {"ABC", "XYZ", "OPN"});
    matching::rebuild_assignments_for_account_tickers(m_server.db(), m_other, {"ABC"});

    // ABC has two trades in this account, so the last argument picks them by opening time: 0 is
    // the winner of 03-01 and 1 is the loser opened on 03-04.
    m_abc1 = trade_id(conn, m_main, "ABC", 0);
    m_abc2 = trade_id(conn, m_main, "ABC", 1);
    m_xyz = trade_id(conn, m_main, "XYZ", 0);
    m_other_abc = trade_id(conn, m_other, "ABC", 0);
    const int64_t chased = lookup(conn, "mistakes", "Chased");
    const int64_t oversized = lookup(conn, "mistakes", "Oversized");
    // The primary mistake is a column on the trade, while the full set of tags lives in
    // trade_mistakes. Both are filled, since points show one mistake name and the mistake report
    // splits the result over all tags.
    conn.execute("UPDATE trades SET setup_id = ?, mistake_id = ? WHERE trade_id = ?", lookup(conn, "setups", "Breakout"),
                 chased, m_abc1);
    conn.execute("INSERT INTO trade_mistakes (trade_id, mistake_id, sort_order) VALUES (?, ?, 0), (?, ?, 1)", m_abc1,
                 chased, m_abc1, oversized);
    conn.execute("UPDATE trades SET setup_id = ? WHERE trade_id = ?", lookup(conn, "setups", "Pullback"), m_xyz);
    // The open trade gets a setup that no closed trade uses, which lets the filter options test
    // show that such a setup is not offered.
    conn.execute("UPDATE trades SET setup_id = ? WHERE ticker = 'OPN'", lookup(conn, "setups", "Mean reversion"));
    // A stop of 9 under an entry of 10 risks 1 per share, and the gain of 2 per share makes this
    // trade 2R. The remaining trades have no stop and so no R.
    conn.execute(
        "INSERT INTO trade_stop_history (trade_id, stop_role, stop_date, stop_price, leg_number, is_active) "
        "VALUES (?, 'initial', '2024-03-01', 9, 1, 1)",
        m_abc1);
  }

  // Every call uses a new import hash and derives the trade day from the date part of the
  // timestamp. The fee of 1.5 per fill is not deducted in the results asserted below, which are
  // whole price differences times shares.
  void fill(db::Connection& conn, int64_t account, const std::string& ticker, const std::string& datetime,
            const std::string& side, double shares, double price) {
    conn.execute(
        "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, fees, "
        "source, import_hash) VALUES (?, ?, ?, ?, ?, ?, ?, 1.5, 'TOS', ?)",
        account, ticker, datetime, datetime.substr(0, 10), side, shares, price, "hash-" + std::to_string(++m_hash));
  }
  // The index counts from 0 in order of opening. It must point at an existing trade, because
  // value() is called on the result without a check.
  static int64_t trade_id(db::Connection& conn, int64_t account, const std::string& ticker, int index) {
    return conn
        .query_int("SELECT trade_id FROM trades WHERE account_id = ? AND ticker = ? ORDER BY open_datetime LIMIT 1 "
                   "OFFSET ?",
                   account, ticker, index)
        .value();
  }
  // A table or column name cannot be bound as a parameter, so both are joined into the SQL and
  // only the name value is bound. Any table other than setups is taken to use mistake_id.
  static int64_t lookup(db::Connection& conn, const std::string& table, const std::string& name) {
    const std::string id = table == "setups" ? "setup_id" : "mistake_id";
    return conn.query_int("SELECT " + id + " FROM " + table + " WHERE name = ?", name).value();
  }

  // Hands back the raw response so a test can compare the body text or choose between ordered and
  // plain parsing.
  httplib::Result get_ok(const std::string& path) const {
    auto res = m_server.get(path);
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    return res;
  }
  void expect_422(const std::string& path) const {
    auto res = m_server.get(path);
    EXPECT_EQ(res->status, 422) << path << ": " << res->body;
  }
  std::string main_id() const { return std::to_string(m_main); }

  TestServer m_server;
  int64_t m_main = 0, m_other = 0;
  int64_t m_abc1 = 0, m_abc2 = 0, m_xyz = 0, m_other_abc = 0;
  int m_hash = 0;
};

// OPN and its setup Mean reversion are missing from the answer because that trade is still open.
TEST_F(ReportsRoutes, FilterOptionsListClosedTickersAndSetups) {
  auto res = get_ok("/api/reports/filter-options");
  EXPECT_EQ(res->body, R"({"tickers":["ABC","XYZ"],"setups":["Breakout","Pullback"]})");
}

TEST_F(ReportsRoutes, SymbolReportFiguresAcrossAccounts) {
  auto res = get_ok("/api/reports/symbols?min_trades=1");
  const ordered_json answer = ordered_of(res);
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"filters", "totals", "symbols"}));
  EXPECT_EQ(answer["filters"].dump(),
            R"({"account_id":null,"date_from":null,"date_to":null,"setup":null,"side":null,"min_trades":1})");
  // The net is 200 - 100 + 100 + 50 = 250 over four closed trades. ABC has three of them, counted
  // across both accounts, and the open OPN trade adds nothing.
  EXPECT_EQ(answer["totals"].dump(),
            R"({"symbol_count":2,"closed_trade_count":4,"net_pl":250.0,"best_symbol":"ABC","worst_symbol":"XYZ",)"
            R"("most_traded_symbol":"ABC"})");
  ASSERT_EQ(answer["symbols"].size(), 2u);
  EXPECT_EQ(keys_of(answer["symbols"][0]), labelled("symbol"));

  // ABC: +200 (R 2), +50 (other account, no stop), -100 (no stop). The missing R values are left
  // out, so the average R is 2, not 2/3.
  const json abc = json::parse(answer["symbols"][0].dump());
  // Two wins of three give 0.667, and 250 / 100 gives the profit factor 2.5. The average win is
  // 250 / 2 = 125 and the expectancy 150 / 3 = 50. With just three trades, the recent 5 and recent
  // 10 figures equal the full ones.
  EXPECT_EQ(abc, json::parse(R"({
      "symbol": "ABC", "trade_count": 3, "winning_trade_count": 2, "losing_trade_count": 1, "net_pl": 150.0,
      "gross_wins": 250.0, "gross_losses": -100.0, "win_rate": 0.6666666666666666, "profit_factor": 2.5,
      "avg_r": 2.0, "total_r": 2.0, "avg_win": 125.0, "avg_loss": -100.0, "expectancy_dollars": 50.0,
      "expectancy_r": 2.0, "best_trade": 200.0, "worst_trade": -100.0, "last_trade_date": "2024-03-05",
      "recent_5_net_pl": 150.0, "recent_5_avg_r": 2.0, "recent_10_net_pl": 150.0, "recent_10_avg_r": 2.0,
      "bucket": "Strong"})"));
  EXPECT_EQ(answer["symbols"][1]["symbol"], "XYZ");
  // XYZ has neither a stop nor a loss, so its total R and profit factor are null, not zero.
  EXPECT_EQ(answer["symbols"][1]["total_r"], nullptr);
  EXPECT_EQ(answer["symbols"][1]["profit_factor"], nullptr);
  EXPECT_EQ(answer["symbols"][1]["bucket"], "Watch / Mixed");

  // One account, the default minimum, a side filter.
  const json main = json_of(get_ok("/api/reports/symbols?account_id=" + main_id() + "&side=LONG"));
  EXPECT_EQ(main["filters"]["side"], "LONG");
  // The minimum defaults to 5 and labels rows instead of removing them: ABC with two trades stays
  // in the list as Too Few Trades, and its 200 - 100 still counts in the totals.
  EXPECT_EQ(main["filters"]["min_trades"], 5);
  ASSERT_EQ(main["symbols"].size(), 1u);
  EXPECT_EQ(main["symbols"][0]["trade_count"], 2);
  EXPECT_EQ(main["symbols"][0]["bucket"], "Too Few Trades");
  EXPECT_EQ(main["totals"]["net_pl"], 100.0);
}

TEST_F(ReportsRoutes, RejectsMalformedQueriesWith422) {
  expect_422("/api/reports/symbols?min_trades=0");
  expect_422("/api/reports/symbols?min_trades=101");
  expect_422("/api/reports/setups?min_trades=abc");
  expect_422("/api/reports/mistakes?account_id=main");
  expect_422("/api/reports/symbols/ABC?account_id=1.5");
  // The detail routes need the name they report on. Leaving it out is an error even when a valid
  // filter such as setup is given, as the next request shows.
  expect_422("/api/reports/setups/detail");
  expect_422("/api/reports/mistakes/detail?setup=Breakout");
  // Edge values of the minimum are accepted.
  get_ok("/api/reports/setups?min_trades=100");
  get_ok("/api/reports/mistakes?min_trades=1");
}

// The symbol in the path is sent in lower case and answered in upper case. Restricting to Main
// leaves the two trades of +200 and -100.
TEST_F(ReportsRoutes, SymbolDetailOfOneAccount) {
  auto res = get_ok("/api/reports/symbols/abc?account_id=" + main_id());
  const ordered_json answer = ordered_of(res);
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"symbol", "summary", "points", "recent_trades"}));
  EXPECT_EQ(answer["symbol"], "ABC");
  EXPECT_EQ(keys_of(answer["summary"]), labelled("symbol"));
  EXPECT_EQ(answer["summary"]["trade_count"], 2);
  EXPECT_EQ(answer["summary"]["profit_factor"], 2.0);
  // The same two trades were labelled Too Few Trades in the symbol report with its default of 5.
  // The detail summary grades them regardless of that threshold.
  EXPECT_EQ(answer["summary"]["bucket"], "Strong");

  ASSERT_EQ(answer["points"].size(), 2u);
  EXPECT_EQ(keys_of(answer["points"][0]),
            (std::vector<std::string>{"trade_id", "close_datetime", "close_date", "account_id", "account_name",
                                      "account_display_name", "symbol", "direction", "realized_pl", "cumulative_pl",
                                      "r_multiple", "rolling_net_pl", "rolling_avg_r", "setup", "mistake"}));
  const json first = json::parse(answer["points"][0].dump());
  EXPECT_EQ(first["trade_id"], m_abc1);
  EXPECT_EQ(first["close_datetime"], "2024-03-01T15:00:00");
  EXPECT_EQ(first["close_date"], "2024-03-01");
  EXPECT_EQ(first["account_name"], "Main");
  EXPECT_EQ(first["realized_pl"], 200.0);
  EXPECT_EQ(first["r_multiple"], 2.0);
  EXPECT_EQ(first["setup"], "Breakout");
  // The trade also carries Oversized, but the point names the primary mistake alone.
  EXPECT_EQ(first["mistake"], "Chased");
  const json second = json::parse(answer["points"][1].dump());
  // Points run from oldest to newest, so the second one totals 200 - 100 = 100. Its rolling
  // average R stays at 2 because the loss has no R and is skipped instead of counted as zero.
  EXPECT_EQ(second["cumulative_pl"], 100.0);
  EXPECT_EQ(second["rolling_net_pl"], 100.0);
  EXPECT_EQ(second["rolling_avg_r"], 2.0);
  EXPECT_EQ(second["setup"], nullptr);
  // Recent trades run the other way, newest first.
  EXPECT_EQ(answer["recent_trades"][0]["trade_id"], m_abc2);
  EXPECT_EQ(answer["recent_trades"][1]["trade_id"], m_abc1);

  // Across accounts with a date window: the other account's trade of 2024-03-02 and the loss.
  const json windowed = json_of(get_ok("/api/reports/symbols/ABC?date_from=2024-03-02&date_to=2024-03-05T00:00:00"));
  ASSERT_EQ(windowed["points"].size(), 2u);
  EXPECT_EQ(windowed["points"][0]["trade_id"], m_other_abc);
  EXPECT_EQ(windowed["points"][0]["account_name"], "Other");
  EXPECT_EQ(windowed["summary"]["net_pl"], -50.0);

  // A symbol without trades is not an error: the status is 200, the summary is null and both lists
  // are empty.
  const json unknown = json_of(get_ok("/api/reports/symbols/nope"));
  EXPECT_EQ(unknown, json::parse(R"({"symbol":"NOPE","summary":null,"points":[],"recent_trades":[]})"));
}

TEST_F(ReportsRoutes, SetupReportAndDetail) {
  const ordered_json report = ordered_of(get_ok("/api/reports/setups?min_trades=1"));
  EXPECT_EQ(keys_of(report), (std::vector<std::string>{"filters", "totals", "setups"}));
  EXPECT_EQ(keys_of(report["filters"]),
            (std::vector<std::string>{"account_id", "date_from", "date_to", "symbol", "side", "min_trades"}));
  EXPECT_EQ(keys_of(report["setups"][0]), labelled("setup"));
  // Breakout has an R; the other two have none and follow by net P/L.
  std::vector<std::string> order;
  for (const auto& row : report["setups"]) order.push_back(row["setup"]);
  EXPECT_EQ(order, (std::vector<std::string>{"Breakout", "Pullback", "Unassigned"}));
  // Trades without a setup are grouped as Unassigned, here -100 and +50. That group takes part in
  // the ranking like a named setup and is both worst, at -50, and most traded, with two trades.
  EXPECT_EQ(report["totals"].dump(),
            R"({"setup_count":3,"closed_trade_count":4,"net_pl":250.0,"best_setup":"Breakout",)"
            R"("worst_setup":"Unassigned","most_traded_setup":"Unassigned"})");

  // The symbol filter ignores case but is echoed as typed.
  const json xyz = json_of(get_ok("/api/reports/setups?symbol=xyz"));
  ASSERT_EQ(xyz["setups"].size(), 1u);
  EXPECT_EQ(xyz["setups"][0]["setup"], "Pullback");
  EXPECT_EQ(xyz["filters"]["symbol"], "xyz");

  // The placeholder name works as a query value and selects the trades that have no setup, from
  // both accounts, ordered by closing time.
  const ordered_json detail = ordered_of(get_ok("/api/reports/setups/detail?setup=Unassigned"));
  EXPECT_EQ(keys_of(detail), (std::vector<std::string>{"setup", "summary", "points", "recent_trades",
                                                       "symbol_breakdown", "mistake_breakdown", "side_breakdown"}));
  ASSERT_EQ(detail["points"].size(), 2u);
  EXPECT_EQ(keys_of(detail["points"][0]),
            (std::vector<std::string>{"trade_id", "close_datetime", "close_date", "account_id", "account_name",
                                      "account_display_name", "symbol", "setup", "direction", "realized_pl",
                                      "cumulative_pl", "r_multiple", "rolling_net_pl", "rolling_avg_r", "mistake"}));
  EXPECT_EQ(detail["points"][0]["trade_id"], m_other_abc);
  EXPECT_EQ(detail["points"][1]["trade_id"], m_abc2);
  EXPECT_EQ(detail["points"][1]["setup"], "Unassigned");
  EXPECT_EQ(detail["summary"]["setup"], "Unassigned");
  EXPECT_EQ(detail["summary"]["net_pl"], -50.0);
  ASSERT_EQ(detail["symbol_breakdown"].size(), 1u);
  EXPECT_EQ(keys_of(detail["symbol_breakdown"][0]), breakdown_keys({"symbol", "mistake", "side"}));
  // A missing mistake appears as a dash when it is a side column of another breakdown, but as None
  // when the breakdown is by mistake.
  EXPECT_EQ(detail["symbol_breakdown"][0]["mistake"], "\u2014");
  EXPECT_EQ(detail["symbol_breakdown"][0]["side"], "Long");
  EXPECT_EQ(keys_of(detail["mistake_breakdown"][0]), breakdown_keys({"mistake"}));
  EXPECT_EQ(detail["mistake_breakdown"][0]["mistake"], "None");
  EXPECT_EQ(keys_of(detail["side_breakdown"][0]), breakdown_keys({"side"}));
  EXPECT_EQ(detail["side_breakdown"][0]["win_rate"], 0.5);

  // The setup name is matched with case here. A miss still answers 200 with a null summary, and
  // the requested name is returned unchanged.
  const json lower = json_of(get_ok("/api/reports/setups/detail?setup=breakout"));
  EXPECT_EQ(lower["summary"], nullptr);
  EXPECT_EQ(lower["points"], json::array());
  EXPECT_EQ(lower["setup"], "breakout");
}

TEST_F(ReportsRoutes, MistakeReportAndDetail) {
  const ordered_json report = ordered_of(get_ok("/api/reports/mistakes?min_trades=1"));
  EXPECT_EQ(keys_of(report["filters"]), (std::vector<std::string>{"account_id", "date_from", "date_to", "symbol",
                                                                  "setup", "side", "min_trades"}));
  auto mistake_keys = labelled("mistake");
  // With the label in front, position 5 is just after net_pl, where the mistake rows carry their
  // two additional figures.
  mistake_keys.insert(mistake_keys.begin() + 5, {"involvement_pl", "attributed_pl"});
  ASSERT_EQ(report["mistakes"].size(), 3u);
  EXPECT_EQ(keys_of(report["mistakes"][0]), mistake_keys);
  // The tagged +200 trade is split 100/100; the untagged ones (-100, +100, +50) form "None".
  const json rows = json::parse(report["mistakes"].dump());
  EXPECT_EQ(rows[0]["mistake"], "None");
  EXPECT_EQ(rows[0]["attributed_pl"], 50.0);
  EXPECT_EQ(rows[0]["trade_count"], 3);
  EXPECT_EQ(rows[1]["mistake"], "Chased");
  // Net P/L and involvement give the whole 200 to both tags, so adding net_pl over the rows counts
  // that trade twice. The attributed shares do not overlap: 100 + 100 + 50 matches the total of
  // 250.
  EXPECT_EQ(rows[1]["net_pl"], 200.0);
  EXPECT_EQ(rows[1]["involvement_pl"], 200.0);
  EXPECT_EQ(rows[1]["attributed_pl"], 100.0);
  EXPECT_EQ(rows[1]["bucket"], "Less Harmful / Maybe Noise");
  EXPECT_EQ(rows[2]["mistake"], "Oversized");
  // None has the most trades, three, yet Chased is named most frequent, so the untagged group is
  // left out of these picks. Chased and Oversized are equal in trades and P/L, and the tie goes to
  // Chased.
  EXPECT_EQ(report["totals"].dump(),
            R"({"mistake_count":3,"closed_trade_count":4,"net_pl":250.0,"attributed_total":250.0,)"
            R"("costliest_mistake":"Chased","most_frequent_mistake":"Chased","best_mistake_context":"Chased"})");

  // Asking for None selects the untagged trades. In Main these are the ABC loss of 100 and the XYZ
  // gain of 100, which cancel out to the zeros in the summary.
  const ordered_json none = ordered_of(get_ok("/api/reports/mistakes/detail?mistake=None&account_id=" + main_id()));
  EXPECT_EQ(keys_of(none), (std::vector<std::string>{"mistake", "summary", "points", "recent_trades",
                                                     "setup_breakdown", "symbol_breakdown", "side_breakdown"}));
  ASSERT_EQ(none["points"].size(), 2u);
  EXPECT_EQ(keys_of(none["points"][0]),
            (std::vector<std::string>{"trade_id", "close_datetime", "close_date", "account_id", "account_name",
                                      "account_display_name", "symbol", "setup", "mistake", "direction",
                                      "realized_pl", "cumulative_pl", "r_multiple", "rolling_net_pl",
                                      "rolling_avg_r"}));
  EXPECT_EQ(none["points"][0]["trade_id"], m_abc2);
  EXPECT_EQ(none["points"][1]["trade_id"], m_xyz);
  EXPECT_EQ(none["points"][1]["mistake"], "None");
  EXPECT_EQ(none["points"][1]["setup"], "Pullback");
  EXPECT_EQ(none["summary"]["involvement_pl"], 0.0);
  EXPECT_EQ(none["summary"]["attributed_pl"], 0.0);
  EXPECT_EQ(none["summary"]["bucket"], "Watch");
  EXPECT_EQ(keys_of(none["setup_breakdown"][0]), breakdown_keys({"setup", "symbol", "side"}));
  EXPECT_EQ(none["setup_breakdown"][0]["setup"], "Unassigned");  // -100 before +100
  EXPECT_EQ(keys_of(none["symbol_breakdown"][0]), breakdown_keys({"symbol", "setup", "side"}));
  EXPECT_EQ(none["symbol_breakdown"][0]["symbol"], "ABC");
  // ABC's trade in this selection has no setup, shown as a dash here and as Unassigned in the
  // breakdown by setup.
  EXPECT_EQ(none["symbol_breakdown"][0]["setup"], "\u2014");
  // Neither side has an R multiple, so the greater net P/L leads.
  EXPECT_EQ(none["side_breakdown"][0]["side"], "Short");
  // Oversized is the second tag, so the lookup goes through all tags and not just the primary
  // mistake. As a filter on this route the setup ignores case, unlike the name in the setup detail
  // route.
  EXPECT_EQ(json_of(get_ok("/api/reports/mistakes/detail?mistake=Oversized&setup=breakout"))["points"].size(), 1u);
}

}  // namespace
}  // namespace lw::testing
