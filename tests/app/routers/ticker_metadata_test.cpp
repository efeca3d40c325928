/*
 * Tests the sector and company-size reports and the ticker metadata routes by sending HTTP
 * requests to a test server. Before each test the fixture writes accounts, executions and metadata
 * with plain SQL and lets the matching service turn the executions into trades. The quote service
 * is played by an in-process fake, which has to be given its replies before a refresh asks for
 * them. Within a test the steps share one database, so later expectations build on what earlier
 * requests wrote.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/services/matching.hpp"
#include "support/fake_yahoo.hpp"
#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Builds the nested JSON that a quote summary request gets back: one result object holding three
// modules, with the market cap under "raw". The quote type is EQUITY and the industry "Things" for
// whatever ticker the reply is registered under; only name, market cap and sector vary.
FakeReply equity_summary(const std::string& name, long long market_cap, const std::string& sector) {
  return {200, json{{"quoteSummary",
                     {{"result",
                       {{{"quoteType", {{"quoteType", "EQUITY"}, {"longName", name}}},
                         {"summaryDetail", {{"marketCap", {{"raw", market_cap}}}}},
                         {"assetProfile", {{"sector", sector}, {"industry", "Things"}}}}}},
                      {"error", nullptr}}}}
                   .dump()};
}

// A small journal, account Main unless named:
//   NRG  long   10 @ 10 -> 12, closed 2024-03-01, +20
//   NRG  short  10 @ 12 -> 11, closed 2024-03-04, +10
//   AAPL long   10 @ 100 -> 95, closed 2024-03-05, -50
//   SPY  long   10 @ 50 -> 51, closed 2024-03-06, +10
//   OPN  long   10 @ 5, open
//   Other: NRG long 10 @ 10 -> 20, closed 2024-03-02, +100
// Metadata: NRG downloaded Energy / Mid Cap, AAPL downloaded Technology with a custom sector
// Hardware / Mega Cap, SPY only an asset type ETF / ETF/Fund; OPN none.
class TickerMetadataRoutes : public ::testing::Test {
 protected:
  TickerMetadataRoutes() : m_server(market_env(m_fake)) {}

  // The order matters: executions carry the account ids, matching reads the executions, and the
  // reports read the trades that matching makes. A new fill for another ticker also needs that
  // ticker in the rebuild call of its account.
  void SetUp() override {
    auto conn = m_server.db().connect();
    conn.execute("INSERT INTO accounts (name) VALUES ('Main')");
    // Read straight after the insert, because the next insert on this connection replaces the
    // value.
    m_main = conn.last_insert_rowid();
    conn.execute("INSERT INTO accounts (name) VALUES ('Other')");
    m_other = conn.last_insert_rowid();
    fill(conn, m_main, "NRG", "2024-03-01T10:00:00", "Buy", 10, 10);
    fill(conn, m_main, "NRG", "2024-03-01T11:00:00", "Sell", 10, 12);
    // The long position was closed in full on 1 March, so this sale opens a second NRG trade from
    // a flat position.
    fill(conn, m_main, "NRG", "2024-03-04T10:00:00", "Sell Short", 10, 12);
    fill(conn, m_main, "NRG", "2024-03-04T11:00:00", "Buy to Cover", 10, 11);
    fill(conn, m_main, "AAPL", "2024-03-05T10:00:00", "Buy", 10, 100);
    fill(conn, m_main, "AAPL", "2024-03-05T11:00:00", "Sell", 10, 95);
    fill(conn, m_main, "SPY", "2024-03-06T10:00:00", "Buy", 10, 50);
    fill(conn, m_main, "SPY", "2024-03-06T11:00:00", "Sell", 10, 51);
    fill(conn, m_main, "OPN", "2024-03-07T10:00:00", "Buy", 10, 5);
    // Same ticker in another account, closed between Main's two NRG trades. It shows whether the
    // account filter and the date filter cut where they should.
    fill(conn, m_other, "NRG", "2024-03-02T10:00:00", "Buy", 10, 10);
    fill(conn, m_other, "NRG", "2024-03-02T11:00:00", "Sell", 10, 20);
    matching::rebuild_assignments_for_account_tickers(m_server.db(), m_main, {"NRG", "AAPL", "SPY", "OPN"});
    matching::rebuild_assignments_for_account_tickers(m_server.db(), m_other, {"NRG"});
    // NRG has no custom sector, so its downloaded one counts; AAPL has both, so the custom one
    // must win; SPY has neither and is grouped by its asset type.
    conn.execute(
        "INSERT INTO ticker_metadata (ticker, asset_type, downloaded_sector, custom_sector, company_size_bucket) "
        "VALUES ('NRG', 'Equity', 'Energy', NULL, 'Mid Cap'), ('AAPL', 'Equity', 'Technology', 'Hardware', "
        "'Mega Cap'), ('SPY', 'ETF', NULL, NULL, 'ETF/Fund')");
  }

  // Adds one execution. The trade day is the first ten characters of the datetime, and the running
  // counter gives each row its own import hash. Every fill costs 1.5 in fees, yet the expected
  // results are price differences alone: NRG's first trade counts as (12 - 10) * 10 = 20.
  void fill(db::Connection& conn, int64_t account, const std::string& ticker, const std::string& datetime,
            const std::string& side, double shares, double price) {
    conn.execute(
        "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, fees, "
        "source, import_hash) VALUES (?, ?, ?, ?, ?, ?, ?, 1.5, 'TOS', ?)",
        account, ticker, datetime, datetime.substr(0, 10), side, shares, price, "hash-" + std::to_string(++m_hash));
  }

  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  // After a wrong status the body is still parsed, and a body that is not JSON then throws and
  // fails the test.
  json get_ok(const std::string& path) const {
    auto res = m_server.get(path);
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    return json::parse(res->body);
  }

  // label -> (trade_count, net_pl) of a report's rows, in answer order.
  static std::vector<std::pair<std::string, std::pair<int64_t, double>>> rows_of(const json& report,
                                                                                const std::string& label) {
    std::vector<std::pair<std::string, std::pair<int64_t, double>>> out;
    for (const auto& row : report["rows"]) {
      // The amounts are compared exactly as doubles, which works because the seeded prices and
      // share counts give whole numbers.
      out.push_back({row[label], {row["trade_count"].get<int64_t>(), row["net_pl"].get<double>()}});
    }
    return out;
  }
  using Rows = std::vector<std::pair<std::string, std::pair<int64_t, double>>>;

  // Must be declared before m_server: members are built in declaration order and the server's
  // constructor argument is made from the fake. Destruction runs the other way, so the fake also
  // outlives the server.
  FakeYahoo m_fake;
  TestServer m_server;
  int64_t m_main = 0, m_other = 0;
  int m_hash = 0;
};

TEST_F(TickerMetadataRoutes, ReportsGroupByEffectiveValuesUnderTheFilters) {
  // ordered_json keeps the keys as the server sent them, so the checks on keys and on dumped text
  // also fix the field order. Plain json would sort them.
  const ordered_json sectors = ordered_json::parse(m_server.get("/api/reports/sectors?min_trades=1")->body);
  EXPECT_EQ(keys_of(sectors), (std::vector<std::string>{"filters", "totals", "rows"}));
  EXPECT_EQ(sectors["filters"].dump(),
            R"({"account_id":null,"date_from":null,"date_to":null,"side":null,"min_trades":1})");
  // Five closed trades over both accounts: 20 + 10 + 100 - 50 + 10 = 90. OPN is still open and
  // adds neither a trade nor a group.
  EXPECT_EQ(sectors["totals"].dump(), R"({"group_count":3,"closed_trade_count":5,"net_pl":90.0})");
  ASSERT_EQ(sectors["rows"].size(), 3u);
  EXPECT_EQ(keys_of(sectors["rows"][0]),
            (std::vector<std::string>{"symbol_count", "symbols", "trade_count", "winning_trade_count",
                                      "losing_trade_count", "net_pl", "gross_wins", "gross_losses", "win_rate",
                                      "profit_factor", "avg_r", "total_r", "avg_win", "avg_loss",
                                      "expectancy_dollars", "expectancy_r", "best_trade", "worst_trade",
                                      "last_trade_date", "recent_5_net_pl", "recent_5_avg_r", "recent_10_net_pl",
                                      "recent_10_avg_r", "bucket", "sector"}));
  // No R anywhere: ranked by net P/L. The custom sector wins; SPY falls back to its asset type.
  EXPECT_EQ(rows_of(sectors, "sector"), (Rows{{"Energy", {3, 130}}, {"ETF", {1, 10}}, {"Hardware", {1, -50}}}));
  // NRG is listed once although three trades in two accounts make up the group.
  EXPECT_EQ(sectors["rows"][0]["symbols"], "NRG");
  EXPECT_EQ(sectors["rows"][0]["last_trade_date"], "2024-03-04");

  const std::string main = std::to_string(m_main);
  // Without the other account's +100, Energy falls to 20 + 10 = 30 over two trades.
  EXPECT_EQ(rows_of(get_ok("/api/reports/sectors?min_trades=1&account_id=" + main), "sector"),
            (Rows{{"Energy", {2, 30}}, {"ETF", {1, 10}}, {"Hardware", {1, -50}}}));
  EXPECT_EQ(rows_of(get_ok("/api/reports/sectors?min_trades=1&side=SHORT"), "sector"), (Rows{{"Energy", {1, 10}}}));
  // Both bounds are inclusive and count by day: AAPL closed at 11:00 on 5 March and stays in,
  // although date_to names midnight. Energy keeps 100 + 10 = 110, while NRG's trade of 1 March and
  // SPY's of 6 March drop out.
  EXPECT_EQ(rows_of(get_ok("/api/reports/sectors?min_trades=1&date_from=2024-03-02&date_to=2024-03-05T00:00:00"),
                    "sector"),
            (Rows{{"Energy", {2, 110}}, {"Hardware", {1, -50}}}));

  // Two trades make the bar: Energy is rated, the single-trade groups are not (and come last).
  const json rated = get_ok("/api/reports/sectors?min_trades=2&account_id=" + main);
  EXPECT_EQ(rated["filters"]["min_trades"], 2);
  EXPECT_EQ(rated["filters"]["account_id"], m_main);
  // Only checks that the group is rated at all; which rating it gets is left open here.
  EXPECT_NE(rated["rows"][0]["bucket"], "Too Few Trades");
  EXPECT_EQ(rated["rows"][1]["bucket"], "Too Few Trades");

  const json sizes = get_ok("/api/reports/company-size?min_trades=1");
  EXPECT_EQ(rows_of(sizes, "company_size"),
            (Rows{{"Mid Cap", {3, 130}}, {"ETF/Fund", {1, 10}}, {"Mega Cap", {1, -50}}}));

  // Clearing the custom sector through the route moves AAPL to its downloaded sector; without any
  // metadata a ticker counts as Unknown.
  auto res = m_server.put_json("/api/ticker-metadata/aapl", {{"custom_sector", nullptr}});
  // The path names the ticker in lower case and still reaches the AAPL row, as its move to
  // Technology below shows.
  ASSERT_EQ(res->status, 200) << res->body;
  m_server.db().connect().execute("DELETE FROM ticker_metadata WHERE ticker = 'NRG'");
  // With its row deleted, NRG has neither a sector nor an asset type to fall back on. The sector
  // report calls that Unclassified, the size report Unknown.
  EXPECT_EQ(rows_of(get_ok("/api/reports/sectors?min_trades=1"), "sector"),
            (Rows{{"Unclassified", {3, 130}}, {"ETF", {1, 10}}, {"Technology", {1, -50}}}));
  EXPECT_EQ(rows_of(get_ok("/api/reports/company-size?min_trades=1"), "company_size"),
            (Rows{{"Unknown", {3, 130}}, {"ETF/Fund", {1, 10}}, {"Mega Cap", {1, -50}}}));
}

// min_trades is accepted from 1 to 100: 0 and 101 are refused here, 100 passes below, and the
// other tests use 1.
TEST_F(TickerMetadataRoutes, ReportQueriesOutsideTheirRulesAnswer422) {
  // The loop variables are std::string so that the literals can be joined with +, which two
  // character pointers do not allow.
  for (const std::string route : {"/api/reports/sectors", "/api/reports/company-size"}) {
    for (const std::string query : {"min_trades=0", "min_trades=101", "min_trades=x", "account_id=abc",
                                    "date_from=yesterday"}) {
      auto res = m_server.get(route + "?" + query);
      EXPECT_EQ(res->status, 422) << route << "?" << query << ": " << res->body;
    }
    EXPECT_EQ(m_server.get(route + "?min_trades=100")->status, 200);
  }
}

// The listing is sorted by ticker, so after OPN is added the indexes below mean 0 AAPL, 1 NRG, 2
// OPN and 3 SPY.
TEST_F(TickerMetadataRoutes, ListingOverridesAndRefreshThroughTheRoutes) {
  // Listing the traded tickers adds OPN's placeholder; listing with the untraded ones adds nothing.
  m_server.db().connect().execute("INSERT INTO ticker_metadata (ticker) VALUES ('ZZZ')");
  // Has to run before the plain listing: at this point only the three seeded rows and ZZZ exist,
  // which makes four. The plain listing then writes OPN's row, and the same request answers five.
  json all = get_ok("/api/ticker-metadata?include_untraded=true");
  EXPECT_EQ(all.size(), 4u);
  const ordered_json listed = ordered_json::parse(m_server.get("/api/ticker-metadata")->body);
  std::vector<std::string> tickers;
  for (const auto& row : listed) tickers.push_back(row["ticker"]);
  EXPECT_EQ(tickers, (std::vector<std::string>{"AAPL", "NRG", "OPN", "SPY"}));
  EXPECT_EQ(keys_of(listed[0]),
            (std::vector<std::string>{"ticker", "company_name", "quote_type", "asset_type", "downloaded_sector",
                                      "downloaded_industry", "custom_sector", "custom_industry", "market_cap",
                                      "company_size_bucket", "custom_company_size", "custom_asset_type",
                                      "underlying_exposure", "metadata_source", "metadata_error", "updated_at",
                                      "effective_asset_type", "effective_sector", "effective_company_size"}));
  EXPECT_EQ(listed[2]["metadata_source"], "manual");
  EXPECT_EQ(listed[2]["effective_sector"], "Unclassified");
  EXPECT_EQ(get_ok("/api/ticker-metadata?include_untraded=true").size(), 5u);
  EXPECT_EQ(m_server.get("/api/ticker-metadata?include_untraded=maybe")->status, 422);

  // Overrides: sent fields are written, null clears, absent fields stay; wrong types answer 422.
  auto res = m_server.put_json("/api/ticker-metadata/NRG", {{"custom_sector", "Utilities"}, {"custom_industry", "Power"}});
  ASSERT_EQ(res->status, 200) << res->body;
  res = m_server.put_json("/api/ticker-metadata/NRG", {{"custom_industry", nullptr}});
  ASSERT_EQ(res->status, 200) << res->body;
  json row = json::parse(res->body);
  EXPECT_EQ(row["custom_sector"], "Utilities");
  EXPECT_TRUE(row["custom_industry"].is_null());
  EXPECT_EQ(row["effective_sector"], "Utilities");
  EXPECT_EQ(m_server.put_json("/api/ticker-metadata/NRG", {{"custom_sector", 5}})->status, 422);
  EXPECT_EQ(m_server.put_json("/api/ticker-metadata/NRG", json::array())->status, 422);
  // %20 decodes to a single space, which counts as no ticker. That is refused by a rule with 400,
  // not as a wrong shape with 422.
  expect_detail(m_server.put_json("/api/ticker-metadata/%20", {{"custom_sector", "X"}}), 400, "Ticker is required.");

  // Refresh: NRG and OPN succeed, AAPL is unknown to the service; the list body is optional.
  m_fake.set_summary("NRG", equity_summary("NRG Energy, Inc.", 15'000'000'000, "Utilities"));
  m_fake.set_summary("OPN", equity_summary("Opn Corp", 500'000'000, "Industrials"));
  // Registered now but first used by the refresh without a list further down, which asks for every
  // traded ticker.
  m_fake.set_summary("SPY", equity_summary("SPDR S&P 500", 1, "Funds"));
  res = m_server.post_json("/api/ticker-metadata/refresh", {{"tickers", {"nrg", "AAPL", "opn"}}});
  ASSERT_EQ(res->status, 200) << res->body;
  const ordered_json refreshed = ordered_json::parse(res->body);
  EXPECT_EQ(keys_of(refreshed), (std::vector<std::string>{"requested", "updated", "failed", "updated_at", "message"}));
  // The requested names come back in upper case and sorted, whatever order and case the caller
  // used.
  EXPECT_EQ(refreshed["requested"], json({"AAPL", "NRG", "OPN"}));
  EXPECT_EQ(refreshed["updated"], json({"NRG", "OPN"}));
  // No summary was registered for AAPL. One failing ticker is reported in the answer while the
  // request as a whole still succeeds.
  ASSERT_EQ(refreshed["failed"].size(), 1u);
  EXPECT_EQ(keys_of(refreshed["failed"][0]), (std::vector<std::string>{"ticker", "message"}));
  EXPECT_EQ(refreshed["failed"][0]["ticker"], "AAPL");
  EXPECT_EQ(refreshed["message"], "Updated 2 of 3 tickers.");

  const json after = get_ok("/api/ticker-metadata");
  // The failure is stored on the ticker's row with the same text as in the answer, and both the
  // custom and the earlier downloaded sector survive it.
  EXPECT_EQ(after[0]["metadata_error"], refreshed["failed"][0]["message"]);
  EXPECT_EQ(after[0]["custom_sector"], "Hardware");
  EXPECT_EQ(after[0]["downloaded_sector"], "Technology");
  // A market cap of 15 billion replaces the seeded Mid Cap bucket; OPN's 500 million lands in
  // Small Cap.
  EXPECT_EQ(after[1]["company_size_bucket"], "Large Cap");
  EXPECT_EQ(after[1]["effective_sector"], "Utilities");
  EXPECT_EQ(after[2]["company_size_bucket"], "Small Cap");
  EXPECT_EQ(after[2]["company_name"], "Opn Corp");
  EXPECT_EQ(after[3]["updated_at"], nullptr);  // SPY was not asked for

  // Without a body every traded ticker is asked; a body of the wrong shape answers 422.
  res = m_server.send("POST", "/api/ticker-metadata/refresh", "", "application/json");
  ASSERT_EQ(res->status, 200) << res->body;
  // NRG, OPN and SPY have replies by now; AAPL still has none, hence three of four.
  EXPECT_EQ(json::parse(res->body)["message"], "Updated 3 of 4 tickers.");
  EXPECT_EQ(m_server.post_json("/api/ticker-metadata/refresh", {{"tickers", "NRG"}})->status, 422);
  EXPECT_EQ(m_server.post_json("/api/ticker-metadata/refresh", {{"tickers", {"NRG", nullptr}}})->status, 422);
  res = m_server.post_json("/api/ticker-metadata/refresh", {{"tickers", nullptr}});
  // A null list means the same as no list, so all four traded tickers are asked. A null inside the
  // list was refused just above.
  EXPECT_EQ(json::parse(res->body)["requested"].size(), 4u);
}

}  // namespace
}  // namespace lw::testing
