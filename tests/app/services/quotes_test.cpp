/*
 * Exercises the journal's price cache: reading cached quotes, fetching fresh prices from a chart
 * service and storing them for tickers with an open trade. A fake HTTP service answers the chart
 * requests and records them, so the tests can check both the prices and the requests that led to
 * them. A fetch asks for minute bars first and turns to daily bars for the tickers still without a
 * price. An update then replaces the rows of priced tickers and leaves the row of a failed one as
 * it was.
 */
#include "app/services/quotes.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/market_data/yahoo_client.hpp"
#include "support/fake_yahoo.hpp"
#include "support/temp_dir.hpp"

namespace {

using lw::testing::FakeReply;
using lw::testing::FakeYahoo;
using nlohmann::json;
using namespace std::chrono_literals;

// A chart answer in the service's shape with only closes (null for a missing close); every row
// has an open so that a row whose close is missing still reaches the reader.
FakeReply closes_answer(const std::string& granularity, const std::vector<std::pair<long long, json>>& rows,
                        const std::string& zone = "America/New_York") {
  // The three arrays run in parallel: position i in each describes the same bar, so a row must
  // append to all of them.
  json ts = json::array(), open = json::array(), close = json::array();
  for (const auto& [t, c] : rows) {
    ts.push_back(t);
    open.push_back(1.0);
    close.push_back(c);
  }
  json meta = {{"currency", "USD"}, {"dataGranularity", granularity}};
  // An empty zone leaves the key out altogether instead of sending an empty name.
  if (!zone.empty()) meta["exchangeTimezoneName"] = zone;
  // The brace depth matters: nlohmann/json reads a list of string-keyed pairs as an object, and
  // one more pair of braces around it makes "quote" an array holding that object.
  json result = {{"meta", meta},
                 {"timestamp", ts},
                 {"indicators", {{"quote", {{{"open", open}, {"close", close}}}}}}};
  return {200, json{{"chart", {{"result", {result}}, {"error", nullptr}}}}.dump()};
}

// 2024-03-07 14:58 and 14:59 New York (EST), on the minute grid.
constexpr long long kMinute1458 = 1709841480;
constexpr long long kMinute1459 = 1709841540;
// 2024-03-06 09:30 New York, a daily bar's start.
constexpr long long kDay0306 = 1709735400;

// Gives each test its own database in a temporary directory. The directory is declared before the
// database, so on teardown the database is destroyed first, while the directory object still
// exists.
class QuotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_db.emplace((m_dir.path() / "journal.db").string());
    lw::db::init_db(*m_db);
    // add_trade writes account_id 1, which is the id this first account gets.
    lw::db::execute(*m_db, "INSERT INTO accounts (name) VALUES ('Main')");
  }

  const lw::db::Database& db() const { return *m_db; }

  // The price time is fixed and the source column is not set here, so the "yfinance" that a test
  // reads back does not come from this insert.
  void add_quote(const std::string& ticker, double price, const std::string& updated_at = "2024-03-07T10:00:00") {
    lw::db::execute(db(), "INSERT INTO quotes (ticker, price, price_datetime, updated_at) VALUES (?, ?, ?, ?)", ticker,
                    price, "2024-03-07T09:59:00-05:00", updated_at);
  }
  void add_trade(const std::string& ticker, const std::string& status) {
    lw::db::execute(db(),
                    "INSERT INTO trades (account_id, ticker, direction, open_datetime, status) "
                    "VALUES (1, ?, 'Long', '2024-03-07T10:00:00', ?)",
                    ticker, status);
  }

  // Reduces quotes to their tickers, so one comparison covers both which rows came back and in
  // what order.
  static std::vector<std::string> tickers_of(const std::vector<lw::quotes::CachedQuote>& quotes) {
    std::vector<std::string> out;
    for (const auto& q : quotes) out.push_back(q.ticker);
    return out;
  }

 private:
  lw::testing::TempDir m_dir;
  // Empty until SetUp has opened the database, so db() may be used only after that.
  std::optional<lw::db::Database> m_db;
};

TEST_F(QuotesTest, OpenTradeTickersAreDistinctUpperCasedAndSorted) {
  add_trade("MSFT", "Open");
  add_trade("aapl", "Open");
  add_trade("AAPL", "Open");
  add_trade("ZZZ", "Closed");
  add_trade("QQQ", "Review");
  // The two spellings of AAPL merge into one, and neither Closed nor Review counts as open.
  EXPECT_EQ(lw::quotes::get_open_trade_tickers(db()), (std::vector<std::string>{"AAPL", "MSFT"}));
}

TEST_F(QuotesTest, CachedQuotesFilterByUpperCasedTickers) {
  add_quote("MSFT", 400);
  add_quote("AAPL", 180.5);
  add_quote("NVDA", 900);

  // The rows went in as MSFT, AAPL, NVDA, so this order comes from sorting by ticker. Without a
  // ticker list the whole cache is returned.
  EXPECT_EQ(tickers_of(lw::quotes::get_cached_quotes(db())), (std::vector<std::string>{"AAPL", "MSFT", "NVDA"}));

  const auto aapl = lw::quotes::get_cached_quotes(db(), {"aapl"});
  ASSERT_EQ(aapl.size(), 1u);
  EXPECT_EQ(aapl[0].ticker, "AAPL");
  EXPECT_DOUBLE_EQ(aapl[0].price, 180.5);
  EXPECT_EQ(aapl[0].price_datetime, "2024-03-07T09:59:00-05:00");
  EXPECT_EQ(aapl[0].source, "yfinance");
  EXPECT_EQ(aapl[0].updated_at, "2024-03-07T10:00:00");

  // XYZ has no quote and is simply absent from the answer. The order follows the ticker, not the
  // order of the request.
  EXPECT_EQ(tickers_of(lw::quotes::get_cached_quotes(db(), {"nvda", "AAPL", "XYZ"})),
            (std::vector<std::string>{"AAPL", "NVDA"}));
  // Given tickers are upper-cased, not trimmed.
  EXPECT_TRUE(lw::quotes::get_cached_quotes(db(), {" aapl"}).empty());
}

TEST_F(QuotesTest, ALongTickerListIsOneStatement) {
  add_quote("T5000", 1);
  std::vector<std::string> wanted;
  // 40000 names are more than SQLite's default limit of 32766 bound parameters in one statement,
  // so a query with one placeholder per ticker would fail at that limit.
  for (int i = 0; i < 40000; ++i) wanted.push_back("t" + std::to_string(i));
  EXPECT_EQ(tickers_of(lw::quotes::get_cached_quotes(db(), wanted)), (std::vector<std::string>{"T5000"}));
}

TEST_F(QuotesTest, QuoteMapKeysAreUpperCaseWhateverWasStored) {
  add_quote("msft", 400, "2024-03-07T11:00:00");
  add_quote("AAPL", 180.5);
  const auto map = lw::quotes::get_cached_quote_map(db());
  ASSERT_EQ(map.size(), 2u);
  // The row is stored as "msft". Callers must look it up in upper case, as the stored spelling is
  // no key of the map.
  ASSERT_TRUE(map.count("MSFT"));
  EXPECT_FALSE(map.count("msft"));
  EXPECT_DOUBLE_EQ(map.at("MSFT").price, 400);
  EXPECT_EQ(map.at("MSFT").updated_at, "2024-03-07T11:00:00");
  EXPECT_DOUBLE_EQ(map.at("AAPL").price, 180.5);
}

// ---------------------------------------------------------------------------------------------
// Refresh from the market-data service

// Answers a chart request by its interval: minute bars for the batch, daily bars for the
// fallback; an interval without an answer gets the service's 404 envelope.
FakeYahoo::Handler by_interval(std::optional<FakeReply> minute, std::optional<FakeReply> daily) {
  // Both answers are captured by value because the fake calls the handler after this function has
  // returned.
  return [minute, daily](const httplib::Request& req) {
    const auto& reply = req.get_param_value("interval") == "1m" ? minute : daily;
    if (reply) return *reply;
    return FakeReply{404, R"({"chart":{"result":null,"error":{"code":"Not Found","description":"No data found"}}})"};
  };
}

TEST(FetchQuotesTest, BatchThenOneByOneFallbackWithTheLastValidClose) {
  FakeYahoo fake;
  // The last minute bar has no close: the one before it is the price.
  fake.set_chart_handler("AAPL", by_interval(closes_answer("1m", {{kMinute1458, 180.25}, {kMinute1459, nullptr}}),
                                             std::nullopt));
  // Missing from the batch; five daily bars alone give the price.
  fake.set_chart_handler("MSFT", by_interval(std::nullopt, closes_answer("1d", {{kDay0306 - 86400, 401.0},
                                                                                {kDay0306, 402.5}})));
  // Neither answer has a usable close (missing, negative).
  fake.set_chart_handler("BAD", by_interval(closes_answer("1m", {{kMinute1459, nullptr}}),
                                            closes_answer("1d", {{kDay0306, -1.0}})));
  // A zone-less answer writes the bar time in UTC.
  fake.set_chart("UTC", closes_answer("1m", {{kMinute1459, 5.5}}, ""));
  lw::market_data::YahooClient client(fake.endpoints());

  // Trimming, upper-casing and dropping blanks and repeats turns these six entries into AAPL, BAD,
  // MSFT and UTC.
  const auto got = lw::quotes::fetch_yfinance_quotes(client, {" msft", "aapl ", "AAPL", "", "BAD", "utc"}, 2000ms);
  ASSERT_EQ(got.prices.size(), 3u);
  EXPECT_EQ(got.prices.at("AAPL").price, 180.25);
  // The time belongs to the bar that gave the price, 14:58, not to the later bar without a close.
  // Its offset follows the time zone named in the answer.
  EXPECT_EQ(got.prices.at("AAPL").price_datetime, "2024-03-07T14:58:00-05:00");
  EXPECT_EQ(got.prices.at("MSFT").price, 402.5);
  EXPECT_EQ(got.prices.at("MSFT").price_datetime, "2024-03-06T09:30:00-05:00");
  // The same instant as 14:59 in New York, which is five hours behind UTC on that date.
  EXPECT_EQ(got.prices.at("UTC").price_datetime, "2024-03-07T19:59:00+00:00");
  // BAD fails in both rounds: its minute bar has no close, and the daily close of -1 is not
  // accepted as a price.
  EXPECT_EQ(got.failed_tickers, (std::vector<std::string>{"BAD"}));

  // Each cleaned ticker once in the batch; only the ones without a price again, alone.
  std::vector<std::string> batch, single;
  for (const auto& r : fake.requests_to("/v8/finance/chart/")) {
    const std::string symbol = r.path.substr(std::string("/v8/finance/chart/").size());
    if (r.param("interval") == "1m") {
      EXPECT_EQ(r.param("range"), "1d");
      batch.push_back(symbol);
    } else {
      EXPECT_EQ(r.param("interval"), "1d");
      EXPECT_EQ(r.param("range"), "5d");
      single.push_back(symbol);
    }
  }
  // The batch is sorted before the comparison, so its order of arrival does not matter. The
  // fallback list stays as recorded, because its order is part of what is checked.
  std::sort(batch.begin(), batch.end());
  EXPECT_EQ(batch, (std::vector<std::string>{"AAPL", "BAD", "MSFT", "UTC"}));
  EXPECT_EQ(single, (std::vector<std::string>{"BAD", "MSFT"}));  // one after another, in order

  EXPECT_TRUE(lw::quotes::fetch_yfinance_quotes(client, {" ", ""}, 2000ms).prices.empty());
}

TEST(FetchQuotesTest, AnUnreachableServiceFailsEveryTickerWithoutThrowing) {
  // A bound socket that does not listen: connections to its port are refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  socklen_t len = sizeof addr;
  // The port is still zero from the initialisation, so the kernel picks a free one, and
  // getsockname then tells which.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  lw::market_data::YahooClient client({base, base + "/cookie"});
  // The socket stays open during the fetch, so the port remains taken and nothing else can start
  // listening on it.
  const auto got = lw::quotes::fetch_yfinance_quotes(client, {"AAPL", "MSFT"}, 2000ms);
  EXPECT_TRUE(got.prices.empty());
  EXPECT_EQ(got.failed_tickers, (std::vector<std::string>{"AAPL", "MSFT"}));
  ::close(fd);
}

TEST_F(QuotesTest, UpdateWritesPricedTickersAndKeepsTheFailedOnesQuote) {
  add_trade("aapl", "Open");
  add_trade("GONE", "Open");
  add_trade("OLD", "Closed");
  // Both cached rows carry an old stamp, so a row that was rewritten can be told from one that was
  // left alone.
  add_quote("GONE", 12.0, "2024-03-01T09:00:00");
  add_quote("AAPL", 170.0, "2024-03-01T09:00:00");
  FakeYahoo fake;
  fake.set_chart("AAPL", closes_answer("1m", {{kMinute1459, 181.0}}));

  // No chart is set for GONE, so it ends without a price, while AAPL gets one from its minute bar.
  const auto result = lw::quotes::update_quotes_for_open_trades(db(), fake.endpoints(), 2000ms);
  EXPECT_EQ(result.requested_tickers, (std::vector<std::string>{"AAPL", "GONE"}));
  EXPECT_EQ(result.updated_tickers, (std::vector<std::string>{"AAPL"}));
  EXPECT_EQ(result.failed_tickers, (std::vector<std::string>{"GONE"}));
  EXPECT_EQ(result.source, "yfinance");
  // The stamp is the time of the run, so only its shape can be checked: seconds precision, no
  // fraction and no zone offset.
  EXPECT_TRUE(std::regex_match(result.updated_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")))
      << result.updated_at;
  EXPECT_EQ(result.message, "Updated 1 of 2 position prices.");

  const auto quotes = lw::quotes::get_cached_quotes(db());
  ASSERT_EQ(quotes.size(), 2u);
  EXPECT_EQ(quotes[0].ticker, "AAPL");  // the existing row is replaced, not doubled
  EXPECT_EQ(quotes[0].price, 181.0);
  EXPECT_EQ(quotes[0].price_datetime, "2024-03-07T14:59:00-05:00");
  EXPECT_EQ(quotes[0].source, "yfinance");
  // The row and the result share one stamp, so a caller can match the rows written by a run to its
  // answer.
  EXPECT_EQ(quotes[0].updated_at, result.updated_at);
  EXPECT_EQ(quotes[1].ticker, "GONE");
  EXPECT_EQ(quotes[1].price, 12.0);
  // The failed ticker keeps both its price and its old stamp, which still tells how old that price
  // is.
  EXPECT_EQ(quotes[1].updated_at, "2024-03-01T09:00:00");
}

TEST_F(QuotesTest, UpdateWithoutOpenTradesAsksNothingAndWritesNothing) {
  add_trade("OLD", "Closed");
  FakeYahoo fake;
  // The service does have a price for OLD, so it is the closed status alone that keeps it from
  // being asked for.
  fake.set_chart("OLD", closes_answer("1m", {{kMinute1459, 1.0}}));
  const auto result = lw::quotes::update_quotes_for_open_trades(db(), fake.endpoints(), 2000ms);
  EXPECT_TRUE(result.requested_tickers.empty());
  EXPECT_TRUE(result.updated_tickers.empty());
  EXPECT_TRUE(result.failed_tickers.empty());
  EXPECT_EQ(result.source, "yfinance");
  EXPECT_FALSE(result.updated_at.empty());
  EXPECT_EQ(result.message, "No open-trade or active-position tickers found.");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(lw::quotes::get_cached_quotes(db()).empty());
}

}  // namespace
