/*
 * Tests the listing of cached chart bars over HTTP. The fixture imports small CSV texts straight
 * into the server's database, and the tests then ask for bars by symbol, interval and time range.
 * They compare the bars and their order, and the errors for an unknown interval or a missing
 * ticker.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/chart_bars.hpp"
#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;

// A server whose cache holds ABC 5-minute bars at 09:30, 09:35 (no volume) and 09:40 on
// 2024-01-05 and 09:30 on 2024-01-08, plus one 1-minute ABC bar and one 5-minute XYZ bar.
class ChartBarRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The row for 09:35 ends in a comma, so its volume is empty, and the listing must answer null
    // there and not 0.
    seed("ABC", "5m",
         "Date,Time,Open,High,Low,Close,Volume\n"
         "2024-01-05,09:30,10,11,9.5,10.25,1000\n"
         "2024-01-05,09:35,10.25,10.5,10,10.1,\n"
         "2024-01-05,09:40,10.1,10.2,9.9,10,500\n"
         "2024-01-08,09:30,10,10.3,9.8,10.2,700\n");
    // These two bars share the time 09:30 on 5 January with an ABC 5-minute bar. A listing that
    // ignored the interval or the ticker would return too many bars.
    seed("ABC", "1m", "Datetime,Open,High,Low,Close\n2024-01-05 09:30,1,1,1,1\n");
    seed("XYZ", "5m", "Datetime,Open,High,Low,Close\n2024-01-05 09:30,2,2,2,2\n");
  }

  void seed(const std::string& ticker, const std::string& interval, const std::string& csv) {
    const auto result = chart_bars::import_chart_bars_csv(m_server.db(), ticker, interval, "seed.csv", csv);
    // The tests count on every row being stored as written, so an import with warnings is a
    // failure.
    ASSERT_TRUE(result.warnings.empty());
  }

  // The bar times a listing answers.
  std::vector<std::string> times(const std::string& query) {
    auto res = m_server.get("/api/chart-bars" + query);
    EXPECT_EQ(res->status, 200) << res->body;
    std::vector<std::string> out;
    for (const auto& bar : json_of(res)) out.push_back(bar["bar_datetime"]);
    return out;
  }

  TestServer m_server;
};

TEST_F(ChartBarRoutes, ListsBarsOfTheDefaultInterval) {
  // The ticker is in lower case and the interval is left out: the four 5-minute bars come back and
  // the 1-minute one does not.
  auto res = m_server.get("/api/chart-bars?ticker=abc");
  ASSERT_EQ(res->status, 200) << res->body;
  const auto bars = nlohmann::ordered_json::parse(res->body);
  ASSERT_EQ(bars.size(), 4u);
  EXPECT_EQ(keys_of(bars[0]), (std::vector<std::string>{"ticker", "interval", "bar_datetime", "open", "high", "low",
                                                         "close", "volume", "source"}));
  EXPECT_EQ(bars[0], nlohmann::ordered_json::parse(R"({"ticker": "ABC", "interval": "5m",
      "bar_datetime": "2024-01-05T09:30:00", "open": 10.0, "high": 11.0, "low": 9.5, "close": 10.25,
      "volume": 1000.0, "source": "seed.csv"})"));
  EXPECT_TRUE(bars[1]["volume"].is_null());
  EXPECT_EQ(bars[3]["bar_datetime"], "2024-01-08T09:30:00");
}

TEST_F(ChartBarRoutes, IntervalAliasesAndTextBounds) {
  struct Case {
    std::string query;
    std::vector<std::string> times;
  };
  // Bounds behave as a comparison of text. A stored 2024-01-08T09:30:00 sorts after the shorter
  // 2024-01-08, so that date leaves the bar out as an end and lets it in as a start. Full times
  // include both ends, an empty bound is no bound, and a symbol or interval without bars gives an
  // empty list instead of an error.
  const Case cases[] = {
      {"?ticker=ABC&interval=1", {"2024-01-05T09:30:00"}},
      {"?ticker=%20abc%20&interval=%205M%20", {"2024-01-05T09:30:00", "2024-01-05T09:35:00", "2024-01-05T09:40:00",
                                               "2024-01-08T09:30:00"}},
      // An end date excludes that day's bars; a start date includes the whole day.
      {"?ticker=ABC&end=2024-01-08", {"2024-01-05T09:30:00", "2024-01-05T09:35:00", "2024-01-05T09:40:00"}},
      {"?ticker=ABC&start=2024-01-05T09:35:00&end=2024-01-05T09:40:00",
       {"2024-01-05T09:35:00", "2024-01-05T09:40:00"}},
      {"?ticker=ABC&start=2024-01-08", {"2024-01-08T09:30:00"}},
      {"?ticker=ABC&start=&end=", {"2024-01-05T09:30:00", "2024-01-05T09:35:00", "2024-01-05T09:40:00",
                                   "2024-01-08T09:30:00"}},
      {"?ticker=XYZ", {"2024-01-05T09:30:00"}},
      {"?ticker=NONE", {}},
      {"?ticker=ABC&interval=daily", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(times(c.query), c.times);
  }
}

TEST_F(ChartBarRoutes, UserMistakes) {
  expect_detail(m_server.get("/api/chart-bars?ticker=ABC&interval=4h"), 400,
                "Unsupported interval '4h'. Use one of: 15m, 1h, 1m, 2m, 30m, 5m, daily.");
  // The message quotes the interval as it was sent, with its spaces and capital H, although
  // matching ignores both, as the 5M case above shows.
  expect_detail(m_server.get("/api/chart-bars?ticker=ABC&interval=%204H%20"), 400,
                "Unsupported interval ' 4H '. Use one of: 15m, 1h, 1m, 2m, 30m, 5m, daily.");
  auto res = m_server.get("/api/chart-bars?interval=5m");
  EXPECT_EQ(res->status, 422) << res->body;
  // The error names the place of the missing value, first the query and then the parameter.
  EXPECT_EQ(json_of(res)["detail"][0]["loc"], json::parse(R"(["query", "ticker"])"));
}

}  // namespace
}  // namespace lw::testing
