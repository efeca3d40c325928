/*
 * Tests the routes that download candles into the chart-bar cache, with a fake market service
 * answering in place of the real one. Fills entered over HTTP become trades; the fetch route takes
 * a trade's id and asks for its symbol and for the other symbols traded that day, while the
 * position update picks its symbols itself. The answers tell what was fetched and what failed, and
 * the fake's record of requests shows whether a download was tried at all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/bar_fetch.hpp"
#include "app/services/chart_bars.hpp"
#include "support/candle_answers.hpp"
#include "support/fake_yahoo.hpp"
#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The fake's settings, with the chart and the market on New York time.
std::map<std::string, std::string> chart_env(const FakeYahoo& fake) {
  // Starts from the fake's own settings and overrides both zones, because the fill times and
  // candle times in the tests are meant as New York times.
  auto env = market_env(fake);
  env["LW_CHART_TIMEZONE"] = "America/New_York";
  env["LW_MARKET_TIMEZONE"] = "America/New_York";
  return env;
}

// The routes read the real clock, so the trades sit on recent trading days: `back` sessions
// before the last completed one.
std::string recent_trading_day(int back) {
  // Uses the zone that chart_env gives the server, so both agree on which session was completed
  // last. The shift counts trading days: in an ordinary week, one back from a Monday is the Friday
  // before.
  const auto now = bar_fetch::clock_now("America/New_York").local_now;
  return bar_fetch::date_text(market_calendar::shift_trading_days(bar_fetch::last_completed_session(now), -back));
}

class ChartBarFetchRoutes : public ::testing::Test {
 protected:
  ChartBarFetchRoutes() : m_server(chart_env(m_fake)) {
    // The id is fixed at 1 so that fill can name the account without looking it up.
    m_server.db().connect().execute("INSERT INTO accounts (account_id, name) VALUES (1, 'Main')");
  }

  // Shares and price are the same for each fill, so a Buy and a later Sell of one symbol close the
  // position, and a Buy alone leaves it open.
  void fill(const std::string& ticker, const std::string& day, const std::string& time, const std::string& side) {
    auto res = m_server.post_json("/api/manual-executions", {{"account_id", 1},
                                                            {"ticker", ticker},
                                                            {"execution_date", day},
                                                            {"execution_time", time},
                                                            {"side", side},
                                                            {"shares", 10},
                                                            {"price", 5}});
    ASSERT_EQ(res->status, 200) << res->body;
  }

  // Returns the first trade with this ticker, which is enough while a test makes one trade per
  // symbol.
  int64_t trade_of(const std::string& ticker) {
    for (const auto& t : json_of(m_server.get("/api/trades"))) {
      if (t["ticker"] == ticker) return t["trade_id"];
    }
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and 0 is returned as the id.
    ADD_FAILURE() << "no trade of " << ticker;
    return 0;
  }

  // Must stay declared before m_server. Members are built in this order, so the fake exists when
  // the constructor passes it to chart_env, and it is destroyed after the server that sends
  // requests to it.
  FakeYahoo m_fake;
  TestServer m_server;
};

TEST_F(ChartBarFetchRoutes, FetchFillsTheCacheAndReportsTheFailingSymbol) {
  // ABC and XYZ are filled on the same day, and this is why a fetch for the ABC trade asks for XYZ
  // too.
  const std::string day = recent_trading_day(2);
  const std::string before = recent_trading_day(3);
  fill("ABC", day, "10:30", "Buy");
  fill("ABC", day, "11:00", "Sell");
  fill("XYZ", day, "12:00", "Buy");  // the service has no XYZ
  // Only ABC gets an answer, with one daily candle for the trade's day and one for the trading day
  // before it.
  m_fake.set_chart("ABC", candle_answer("1d", {{before + "T09:30:00", 10, 11, 9, 10.5, 5000},
                                                {day + "T09:30:00", 10.5, 12, 10, 11, 6000}}));

  // The interval d is an alias, and the answer names it as daily.
  auto res = m_server.post_json("/api/chart-bars/fetch-yfinance", {{"trade_id", trade_of("ABC")}, {"interval", "d"}});
  ASSERT_EQ(res->status, 200) << res->body;
  const ordered_json body = ordered_json::parse(res->body);
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"trade_id", "ticker", "interval", "requested_from",
                                                     "requested_to", "fetched_bars", "inserted_bars",
                                                     "duplicate_bars", "available_intervals", "chart_timezone",
                                                     "message", "warnings", "symbols_requested", "symbols_fetched",
                                                     "cache_status"}));
  EXPECT_EQ(body["cache_status"], "fetched");
  EXPECT_EQ(body["interval"], "daily");
  EXPECT_EQ(body["fetched_bars"], 2);
  EXPECT_EQ(body["inserted_bars"], 2);
  EXPECT_EQ(body["symbols_requested"], json({"ABC", "XYZ"}));
  // XYZ was requested but could not be fetched. The request as a whole still answers 200, and the
  // failure is passed on as a warning.
  EXPECT_EQ(body["symbols_fetched"], json({"ABC"}));
  EXPECT_EQ(body["message"], "Downloaded/cached 2 daily candles across 1 symbol(s): ABC. Saved/updated bars: 2.");
  ASSERT_EQ(body["warnings"].size(), 1u);
  // rfind from position 0 tests for a prefix, which leaves the reason behind the colon open.
  EXPECT_EQ(body["warnings"][0].get<std::string>().rfind("yfinance fetch failed for XYZ: ", 0), 0u);
  // One entry for each of the seven intervals that the error message for an unsupported interval
  // lists.
  EXPECT_EQ(body["available_intervals"].size(), 7u);
  EXPECT_EQ(keys_of(body["available_intervals"][0]), (std::vector<std::string>{"interval", "available", "reason"}));
  EXPECT_EQ(body["chart_timezone"], "America/New_York");

  const json bars = json_of(m_server.get("/api/chart-bars?ticker=abc&interval=daily"));
  ASSERT_EQ(bars.size(), 2u);
  // The fake stamps its daily candle 09:30, but the cached daily bar carries midnight of the same
  // day.
  EXPECT_EQ(bars[1]["bar_datetime"], day + "T00:00:00");
  EXPECT_EQ(bars[1]["close"], 11.0);
  EXPECT_EQ(bars[1]["source"], "yfinance");
}

TEST_F(ChartBarFetchRoutes, SampleCacheDownloadsNothing) {
  const std::string day = recent_trading_day(1);
  fill("ABC", day, "10:30", "Buy");
  // Goes straight into the cache, past the routes and the fake. One bar from the source sample on
  // the trade's own day is enough for the fetch to answer cached.
  chart_bars::import_chart_bars_csv(m_server.db(), "ABC", "5m", "sample",
                                    "Datetime,Open,High,Low,Close,Volume\n" + day + " 09:30,1,1,1,1,10\n");

  auto res = m_server.post_json("/api/chart-bars/fetch-yfinance", {{"trade_id", trade_of("ABC")}, {"interval", "5m"}});
  ASSERT_EQ(res->status, 200) << res->body;
  const json body = json_of(res);
  EXPECT_EQ(body["cache_status"], "cached");
  // ABC is named twice because it is the trade's symbol and also the one symbol traded that day.
  EXPECT_EQ(body["message"], "Cached 5m chart data is already available for ABC and same-day symbols: ABC.");
  EXPECT_EQ(body["fetched_bars"], 0);
  // A count of zero could also follow a failed download, so the fake's record is what shows that
  // none was tried.
  EXPECT_TRUE(m_fake.requests().empty());
}

TEST_F(ChartBarFetchRoutes, FetchRequestMistakes) {
  fill("ABC", recent_trading_day(1), "10:30", "Buy");
  // With the id of an existing trade, the later requests can fail for nothing but the interval or
  // the null.
  const int64_t id = trade_of("ABC");
  expect_detail(m_server.post_json("/api/chart-bars/fetch-yfinance", {{"trade_id", 9999}}), 404, "Trade not found.");
  expect_detail(m_server.post_json("/api/chart-bars/fetch-yfinance", {{"trade_id", id}, {"interval", "4h"}}), 400,
                "Unsupported interval '4h'. Use one of: 15m, 1h, 1m, 2m, 30m, 5m, daily.");
  auto missing = m_server.post_json("/api/chart-bars/fetch-yfinance", {{"interval", "2m"}});
  EXPECT_EQ(missing->status, 422);
  EXPECT_EQ(json_of(missing)["detail"][0]["loc"], json({"body", "trade_id"}));
  // force may be left out, as the other tests do, but an explicit null is refused.
  EXPECT_EQ(m_server.post_json("/api/chart-bars/fetch-yfinance", {{"trade_id", id}, {"force", nullptr}})->status, 422);
  // Covers all the requests above: none of them may reach the market service.
  EXPECT_TRUE(m_fake.requests().empty());
}

TEST_F(ChartBarFetchRoutes, PositionUpdate) {
  // Sent without a body and before any fill exists, so this shows the default interval and the
  // answer when there is nothing to update.
  auto empty = m_server.send("POST", "/api/chart-bars/update-positions", "", "application/json");
  ASSERT_EQ(empty->status, 200) << empty->body;
  const ordered_json none = ordered_json::parse(empty->body);
  EXPECT_EQ(keys_of(none), (std::vector<std::string>{"interval", "considered", "updated_tickers", "skipped_tickers",
                                                     "inserted_bars", "failed", "message"}));
  EXPECT_EQ(none["interval"], "2m");
  EXPECT_EQ(none["message"], "No open or recent positions need intraday bars.");

  // An open ABC position with nothing cached; the service knows no such symbol.
  fill("ABC", recent_trading_day(1), "10:30", "Buy");
  // The alias 5 is reported as 5m, both in the interval field and in the message.
  auto res = m_server.post_json("/api/chart-bars/update-positions", {{"interval", "5"}});
  ASSERT_EQ(res->status, 200) << res->body;
  const json body = json_of(res);
  EXPECT_EQ(body["interval"], "5m");
  EXPECT_EQ(body["considered"], json({"ABC"}));
  EXPECT_EQ(body["updated_tickers"], json::array());
  // A symbol whose download fails is still listed as considered and the status stays 200; it
  // counts neither as updated nor as already current.
  ASSERT_EQ(body["failed"].size(), 1u);
  EXPECT_EQ(body["failed"][0]["ticker"], "ABC");
  EXPECT_EQ(body["message"], "Downloaded 5m bars for 0 ticker(s); 0 already current. 1 failed.");

  expect_detail(m_server.post_json("/api/chart-bars/update-positions", {{"interval", "weekly"}}), 400,
                "Unsupported interval 'weekly'. Use one of: 15m, 1h, 1m, 2m, 30m, 5m, daily.");
}

}  // namespace
}  // namespace lw::testing
