/*
 * Drives the chart-context route of one trade through a test server and checks the JSON it
 * answers. The fixture builds its data in a fixed order: the account first, because the fills name
 * it, then a buy and a sell that together make the trade, then the trade's id, which the stop rows
 * and every request path need. Bars go in through the import service and stops through plain SQL,
 * while fills go through the public route, so that the trade is built as it would be for a user.
 * One test reads the whole answer, the other the query parameters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/chart_bars.hpp"
#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A closed ABC trade on Tuesday 2024-01-16 (buy 10:00, sell 10:40) with 2-minute bars of that
// morning and an initial and a current stop.
class ChartContextRoute : public ::testing::Test {
 protected:
  // Runs before each test on a new server, so both tests start from the same single trade and
  // nothing carries over between them.
  void SetUp() override {
    // The id is set to 1 by hand because fill() posts account_id 1.
    m_server.db().connect().execute("INSERT INTO accounts (account_id, name) VALUES (1, 'Main')");
    fill("10:00", "Buy", 12.5);
    fill("10:40", "Sell", 13);
    // Selling the same 100 shares that were bought leaves one trade in the list, so element 0 is
    // the trade under test.
    m_trade = json_of(m_server.get("/api/trades"))[0]["trade_id"];
    std::string csv = "Datetime,Open,High,Low,Close,Volume\n";
    // Minutes 0, 2, ... 58 give 30 bars, the last at 10:58. One-digit minutes get a leading zero,
    // so 8 becomes 10:08.
    for (int m = 0; m < 60; m += 2) {
      csv += "2024-01-16 10:" + std::string(m < 10 ? "0" : "") + std::to_string(m) + ",12,13,11,12,100\n";
    }
    chart_bars::import_chart_bars_csv(m_server.db(), "ABC", "2m", "seed.csv", csv);
    // ?1 stands in both rows but is bound once, so both stops belong to the same trade.
    m_server.db().connect().execute(
        "INSERT INTO trade_stop_history (trade_id, stop_role, stop_date, stop_price, leg_number) VALUES "
        "(?1, 'initial', '2024-01-16', 11.5, 1), (?1, 'current', '2024-01-16', 12.25, 1)",
        m_trade);
  }

  // Returns void because ASSERT_EQ needs that. A failed assertion leaves this helper only, and
  // SetUp() goes on with its next line.
  void fill(const std::string& time, const std::string& side, double price) {
    auto res = m_server.post_json("/api/manual-executions", {{"account_id", 1},
                                                            {"ticker", "ABC"},
                                                            {"execution_date", "2024-01-16"},
                                                            {"execution_time", time},
                                                            {"side", side},
                                                            {"shares", 100},
                                                            {"price", price}});
    ASSERT_EQ(res->status, 200) << res->body;
  }

  // The query must bring its own question mark, as in "?interval=4h". The id is read at call time,
  // so SetUp() has to have filled m_trade.
  std::string path(const std::string& query = "") const {
    return "/api/review/trades/" + std::to_string(m_trade) + "/chart-context" + query;
  }

  TestServer m_server;
  int64_t m_trade = 0;
};

TEST_F(ChartContextRoute, AnswersTheTradesChart) {
  auto res = m_server.get(path());
  ASSERT_EQ(res->status, 200) << res->body;
  // ordered_json keeps the keys as they came in the text, where plain json would sort them, so the
  // lists below also fix the key order.
  const ordered_json body = ordered_json::parse(res->body);
  EXPECT_EQ(keys_of(body),
            (std::vector<std::string>{"trade_id", "ticker", "direction", "interval", "visible_from", "visible_to",
                                      "chart_data_from", "chart_data_to", "last_bar_time", "bars", "markers",
                                      "stop_lines", "overlay_lines", "overlay_messages", "bar_count", "has_bars",
                                      "available_intervals", "chart_timezone", "missing_data_message",
                                      "needs_yfinance_fetch", "cache_summary", "batch_window"}));
  EXPECT_EQ(keys_of(body["batch_window"]),
            (std::vector<std::string>{"fetch_start", "fetch_end", "open_day_anchor", "previous_day_anchor",
                                      "chart_data_from", "chart_data_to", "open_date", "chart_end_date",
                                      "previous_trading_date", "open_trade_includes_current_day"}));
  EXPECT_EQ(keys_of(body["cache_summary"]),
            (std::vector<std::string>{"bar_count", "volume_count", "sample_count", "first_bar", "last_bar"}));
  EXPECT_EQ(body["interval"], "2m");
  // No padding is asked for, so the default applies: 60 minutes before the 10:00 buy and 60 after
  // the 10:40 sell.
  EXPECT_EQ(body["visible_from"], "2024-01-16T09:00:00");
  EXPECT_EQ(body["visible_to"], "2024-01-16T11:40:00");
  EXPECT_EQ(body["bar_count"], 30);
  // The last bar is earlier than visible_to, so the visible range follows the fills and is not cut
  // to the stored bars.
  EXPECT_EQ(body["last_bar_time"], "2024-01-16T10:58:00");
  EXPECT_TRUE(body["missing_data_message"].is_null());
  EXPECT_EQ(body["needs_yfinance_fetch"], true);

  ASSERT_EQ(body["markers"].size(), 2u);
  EXPECT_EQ(keys_of(body["markers"][0]),
            (std::vector<std::string>{"assignment_id", "time", "position", "shape", "color", "text", "side", "shares",
                                      "price", "sort_order"}));
  // Prices are written with two decimals, so the fill at 12.5 reads 12.50 and the one at 13 reads
  // 13.00.
  EXPECT_EQ(body["markers"][0]["text"], "Entry 100 @ 12.50");
  EXPECT_EQ(body["markers"][1]["text"], "Exit 100 @ 13.00");
  EXPECT_EQ(body["markers"][1]["color"], "#ef4444");

  ASSERT_EQ(body["stop_lines"].size(), 2u);
  EXPECT_EQ(keys_of(body["stop_lines"][0]),
            (std::vector<std::string>{"stop_id", "role", "price", "label", "leg_number"}));
  EXPECT_EQ(body["stop_lines"][0]["label"], "Initial Stop");
  EXPECT_EQ(body["stop_lines"][1]["label"], "Current Stop");
  EXPECT_EQ(body["stop_lines"][1]["price"], 12.25);

  ASSERT_EQ(body["overlay_lines"].size(), 2u);
  EXPECT_EQ(keys_of(body["overlay_lines"][0]),
            (std::vector<std::string>{"key", "label", "color", "lineStyle", "points"}));
  EXPECT_EQ(body["overlay_lines"][0]["color"], "#38bdf8");
  // All bars are alike, with close 12 between low 11 and high 13, so an average of closes or of
  // typical prices is 12.0 from the first bar on.
  EXPECT_EQ(body["overlay_lines"][0]["points"][0], json({{"time", "2024-01-16T10:00:00"}, {"value", 12.0}}));
  EXPECT_EQ(body["overlay_messages"],
            json({"5-day SMA needs about five full recent trading sessions of cached 2m bars."}));
}

TEST_F(ChartContextRoute, RequestMistakes) {
  expect_detail(m_server.get("/api/review/trades/9999/chart-context"), 404, "Trade not found.");
  // The intervals in the message are sorted as text, which puts 15m before 1m and 30m before 5m.
  expect_detail(m_server.get(path("?interval=4h")), 400,
                "Unsupported interval '4h'. Use one of: 15m, 1h, 1m, 2m, 30m, 5m, daily.");
  struct Case {
    std::string query;
    int status;
  };
  // Padding may run from 0 to 1440 minutes, one day, with both ends allowed. A bare 15 is accepted
  // as an interval although the message above spells it 15m.
  const Case cases[] = {
      {"?padding_minutes=-1", 422}, {"?padding_minutes=1441", 422}, {"?padding_minutes=abc", 422},
      {"?padding_minutes=0", 200},  {"?padding_minutes=1440", 200}, {"?interval=15", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(m_server.get(path(c.query))->status, c.status);
  }
  // With no padding the range starts exactly at the buy.
  EXPECT_EQ(json_of(m_server.get(path("?padding_minutes=0")))["visible_from"], "2024-01-16T10:00:00");
}

}  // namespace
}  // namespace lw::testing
