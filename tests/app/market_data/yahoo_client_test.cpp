/*
 * Checks the Yahoo Finance client against a fake of the service. A test scripts the fake's replies
 * first, builds a client on the fake's endpoints, calls it, and then compares the result and, in
 * some tests, the requests the fake recorded. Chart tests cover bars, ticker tests cover the
 * flattened information record and its cookie and crumb session, and settings tests cover where
 * the service URLs come from. Problems are expected in the result's error field, with the data
 * left empty, and not as exceptions. Tests on recorded answers are skipped without the shared
 * fixtures; the others build their replies inline.
 */
#include "app/market_data/yahoo_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app_paths.hpp"
#include "support/fake_yahoo.hpp"
#include "support/fixtures.hpp"

namespace {

using lw::market_data::Candle;
using lw::market_data::SymbolCandles;
using lw::market_data::YahooClient;
using lw::testing::FakeReply;
using lw::testing::FakeYahoo;
using lw::testing::recorded_reply;
using nlohmann::json;
using std::chrono::sys_seconds;
using namespace std::chrono_literals;

sys_seconds at(long long epoch) { return sys_seconds{std::chrono::seconds{epoch}}; }

// Time limit handed to most calls. It has to stay above the 1 s that the concurrent-request
// handlers may wait, or those answers would count as timed out.
constexpr auto kShort = 2000ms;

// A chart answer in the service's shape: parallel arrays, null cells where a row gives none.
struct Row {
  long long t;
  // Cells are json and not double so that a row can hold nullptr, and so that a whole-number
  // volume is written as an integer.
  json open, high, low, close, volume;
};

// Turns rows into the service's columns. A row adds one cell to each of the six arrays, so they
// stay equal in length, which the client demands. The granularity goes into the metadata, where
// the client compares it with the interval it asked for.
FakeReply chart_answer(const std::string& symbol, const std::string& granularity, const std::vector<Row>& rows) {
  // Started as arrays because a default json value is null: with no rows, the dump would then say
  // null where a list belongs.
  json ts = json::array(), open = json::array(), high = json::array(), low = json::array(), close = json::array(),
       volume = json::array();
  for (const Row& r : rows) {
    ts.push_back(r.t);
    open.push_back(r.open);
    high.push_back(r.high);
    low.push_back(r.low);
    close.push_back(r.close);
    volume.push_back(r.volume);
  }
  // The number of braces matters: a list of string-keyed pairs becomes an object, and one more
  // pair of braces around it makes an array holding that object. "quote" needs that extra pair,
  // since it is a list with one entry of columns.
  json result = {{"meta",
                  {{"currency", "USD"},
                   {"symbol", symbol},
                   {"exchangeTimezoneName", "America/New_York"},
                   {"dataGranularity", granularity},
                   {"range", ""}}},
                 {"timestamp", ts},
                 {"indicators", {{"quote", {{{"open", open}, {"high", high}, {"low", low}, {"close", close},
                                             {"volume", volume}}}}}}};
  return {200, json{{"chart", {{"result", {result}}, {"error", nullptr}}}}.dump()};
}

// Unwraps the result of a one-symbol call. EXPECT is used because ASSERT cannot return from a
// function with a value; the empty case then yields a blank result, as front() on an empty vector
// is undefined.
SymbolCandles only(std::vector<SymbolCandles> results) {
  EXPECT_EQ(results.size(), 1u);
  return results.empty() ? SymbolCandles{} : std::move(results.front());
}

// ---------------------------------------------------------------------------------------------
// Recorded real answers

TEST(YahooChartRecordedTest, DailyBarAtTheSessionOpenWithTheRequestItCameFrom) {
  LW_SKIP_WITHOUT_SHARED_FIXTURES();
  FakeYahoo fake;
  fake.set_chart("AAPL", recorded_reply("chart/chart_AAPL_1d_2020-01-02.json"));
  // Declared after the fake, so it is destroyed first and does not outlive the server it talks to.
  YahooClient client(fake.endpoints());

  // The window runs from 1 January to 3 January 2020, midnight UTC. The reference binds to a
  // temporary, which the language keeps alive until the end of the scope.
  const auto& got = only(client.download_candles({"AAPL"}, at(1577836800), at(1578009600), "1d", kShort));
  // The streamed message is evaluated when the assertion fails, that is when an error exists, so
  // the dereference never meets an empty optional.
  ASSERT_FALSE(got.error) << *got.error;
  EXPECT_EQ(got.symbol, "AAPL");
  EXPECT_EQ(got.exchange_timezone, "America/New_York");
  ASSERT_EQ(got.candles.size(), 1u);
  const Candle& c = got.candles.front();
  // 1577975400 - 1577836800 = 138600 s, or 38 h 30 min after the window opens: 14:30 UTC on 2
  // January, five hours ahead of New York.
  EXPECT_EQ(c.start, at(1577975400));  // 09:30 New York, not midnight
  // Prices are compared exactly, so they must come through parsing without rounding. The fields
  // are optionals, and an empty one compares unequal to a number, so a lost cell fails here too.
  EXPECT_EQ(c.open, 74.05999755859375);
  EXPECT_EQ(c.high, 75.1500015258789);
  EXPECT_EQ(c.low, 73.79750061035156);
  EXPECT_EQ(c.close, 75.0875015258789);  // the unadjusted close, not adjclose
  EXPECT_EQ(c.volume, 135480400);

  const auto seen = fake.requests_to("/v8/finance/chart/");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].param("period1"), "1577836800");
  EXPECT_EQ(seen[0].param("period2"), "1578009600");
  EXPECT_EQ(seen[0].param("interval"), "1d");
  EXPECT_EQ(seen[0].param("includePrePost"), "false");
  // A window goes out as period1 and period2 and leaves range empty; download_recent does the
  // reverse.
  EXPECT_EQ(seen[0].param("range"), "");
  EXPECT_EQ(seen[0].user_agent, lw::market_data::kBrowserUserAgent);
}

TEST(YahooChartRecordedTest, MinuteSessionDropsTheNullRowAndTheBarAfterTheEnd) {
  LW_SKIP_WITHOUT_SHARED_FIXTURES();
  FakeYahoo fake;
  fake.set_chart("AAPL", recorded_reply("chart/chart_AAPL_1m_2024-10-02_prepost_false.json"));
  YahooClient client(fake.endpoints());

  const auto& got = only(client.download_candles({"AAPL"}, at(1727827200), at(1727913600), "1m", kShort));
  ASSERT_FALSE(got.error) << *got.error;
  // 391 rows: 390 session bars, one of them all null, and the latest-price bar of the next day.
  ASSERT_EQ(got.candles.size(), 389u);
  // The first and last starts are 23340 s apart, or 389 minutes, which makes 390 minute bars
  // counting both ends. Taking away the null one gives the 389 expected above.
  EXPECT_EQ(got.candles.front().start, at(1727875800));
  EXPECT_EQ(got.candles.back().start, at(1727899140));
  // The count alone would also pass if a wrong bar had been dropped, so the null row's own start,
  // 105 minutes into the session, is looked for.
  for (const Candle& c : got.candles) {
    ASSERT_NE(c.start, at(1727882100)) << "the all-null row was kept";
    ASSERT_TRUE(c.open && c.high && c.low && c.close && c.volume);
  }
}

TEST(YahooChartRecordedTest, EmptyAnswersAreNoDataNotFailures) {
  LW_SKIP_WITHOUT_SHARED_FIXTURES();
  FakeYahoo fake;
  fake.set_chart("AAPL", recorded_reply("chart/chart_AAPL_1m_2025-02-01_weekend_no_bars.json"));
  fake.set_chart("TSLA", recorded_reply("chart/chart_TSLA_1h_period1_equals_period2_no_bars.json"));
  YahooClient client(fake.endpoints());

  // 1 February 2025 is a Saturday, so a day without trading is asked for. The second call has
  // equal start and end, an empty window. Both must give no error and no bars.
  const auto weekend = client.download_candles({"AAPL"}, at(1738368000), at(1738454400), "1m", kShort);
  const auto empty_window = client.download_candles({"TSLA"}, at(1637625600), at(1637625600), "60m", kShort);
  for (const SymbolCandles& got : {only(weekend), only(empty_window)}) {
    SCOPED_TRACE(got.symbol);
    EXPECT_FALSE(got.error) << got.error.value_or("");
    EXPECT_TRUE(got.candles.empty());
  }
}

TEST(YahooChartRecordedTest, LatestPriceBarOffTheGridFoldsIntoItsInterval) {
  LW_SKIP_WITHOUT_SHARED_FIXTURES();
  FakeYahoo fake;
  fake.set_chart("PLACEHOLDER", recorded_reply("chart/chart_2m_range1d_live_partial_last_bar_KDE_alkimia.json"));
  YahooClient client(fake.endpoints());

  const auto& got = only(client.download_recent({"PLACEHOLDER"}, "1d", "2m", kShort));
  ASSERT_FALSE(got.error) << *got.error;
  ASSERT_EQ(got.candles.size(), 17u);  // 18 rows, the last 96 s into the bar before it
  const Candle& last = got.candles.back();
  // The folded bar keeps the start of the earlier row. The last row came at 1599746520 + 96 =
  // 1599746616, before the 120 s interval ends at 1599746640, so it is no bar of its own.
  EXPECT_EQ(last.start, at(1599746520));
  EXPECT_EQ(last.open, 57.91999816894531);
  // The high must not lie below the price folded in; here the two are equal.
  EXPECT_EQ(last.high, 57.939998626708984);
  EXPECT_EQ(last.low, 57.869998931884766);
  EXPECT_EQ(last.close, 57.939998626708984);  // the latest price
  EXPECT_EQ(last.volume, 30121);

  const auto seen = fake.requests_to("/v8/finance/chart/");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].param("range"), "1d");
  EXPECT_EQ(seen[0].param("interval"), "2m");
  EXPECT_EQ(seen[0].param("period1"), "");
}

TEST(YahooChartRecordedTest, ErrorEnvelopesComeBackPerSymbolBesideGoodAnswers) {
  LW_SKIP_WITHOUT_SHARED_FIXTURES();
  FakeYahoo fake;
  fake.set_chart("AAPL", recorded_reply("chart/chart_AAPL_1d_2020-01-02.json"));
  fake.set_chart("SI", recorded_reply("chart/chart_error_404_SI_no_data_found.json"));
  fake.set_chart("BEKE", recorded_reply("chart/chart_error_400_BEKE_data_doesnt_exist.json"));
  YahooClient client(fake.endpoints());

  // The good symbol stands between two failing ones, so an error that ended the batch or shifted
  // the results would show. Results are read by index and must keep the order of the request.
  const auto got = client.download_candles({"SI", "AAPL", "BEKE"}, at(1577836800), at(1578009600), "1d", kShort);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].symbol, "SI");
  // The message joins the HTTP status, the symbol and the description from the service's error
  // envelope.
  EXPECT_EQ(got[0].error, "Yahoo Finance answered HTTP 404 for SI: No data found, symbol may be delisted");
  EXPECT_EQ(got[1].symbol, "AAPL");
  EXPECT_FALSE(got[1].error);
  EXPECT_EQ(got[1].candles.size(), 1u);
  EXPECT_EQ(got[2].error, "Yahoo Finance answered HTTP 400 for BEKE: Data doesn't exist for startDate = "
                          "1577836800, endDate = 1578009600");
  EXPECT_TRUE(got[2].candles.empty());
}

// ---------------------------------------------------------------------------------------------
// Built answers

TEST(YahooChartTest, NullCellsDuplicateStartsAndTheServedInterval) {
  FakeYahoo fake;
  fake.set_chart("ABC", chart_answer("ABC", "5m",
                                     {
                                         {1000, 10.0, 11.0, 9.5, 10.5, 100},
                                         {1300, 10.5, 10.9, 10.1, nullptr, nullptr},  // partial row kept
                                         {1600, nullptr, nullptr, nullptr, nullptr, nullptr},  // dropped
                                         {1900, 10.0, 10.2, 9.9, 10.1, 50},
                                         {1900, 99.0, 99.0, 99.0, 99.0, 1},  // repeated start: first wins
                                         {2200, 10.1, 10.3, 10.0, 10.2, 70},
                                     }));
  // A 30m request answered with hourly bars must not pass for 30m bars.
  fake.set_chart("HOURLY", chart_answer("HOURLY", "60m", {{1000, 1.0, 1.0, 1.0, 1.0, 1}}));
  YahooClient client(fake.endpoints());

  // Six rows go in and three come out. 1600 is dropped as all null, the second 1900 as a repeat
  // and 2200 as outside the window, leaving 1000, 1300 and 1900. The start is inclusive, so 1000
  // stays.
  const auto& got = only(client.download_candles({"ABC"}, at(1000), at(2200), "5m", kShort));
  ASSERT_FALSE(got.error) << *got.error;
  ASSERT_EQ(got.candles.size(), 3u);  // 2200 is the exclusive end
  EXPECT_EQ(got.candles[0].start, at(1000));
  EXPECT_EQ(got.candles[1].open, 10.5);
  // A null cell in a kept row stays an empty optional; turning it into 0 would look like a real
  // price.
  EXPECT_FALSE(got.candles[1].close.has_value());
  EXPECT_FALSE(got.candles[1].volume.has_value());
  EXPECT_EQ(got.candles[2].start, at(1900));
  // 10.1 comes from the first row at 1900; the repeat would have given 99.0.
  EXPECT_EQ(got.candles[2].close, 10.1);

  // The row at 1000 lies inside the window, yet no bars may come back: a granularity mismatch
  // rejects the whole answer.
  const auto& hourly = only(client.download_candles({"HOURLY"}, at(0), at(5000), "30m", kShort));
  EXPECT_EQ(hourly.error, "Yahoo Finance sent 60m bars for a 30m request for HOURLY.");
  EXPECT_TRUE(hourly.candles.empty());
  // 60m and 1h are one interval to the service.
  EXPECT_FALSE(only(client.download_candles({"HOURLY"}, at(0), at(5000), "1h", kShort)).error);
}

TEST(YahooChartTest, TodayTwiceInDailyBarsKeepsTheLaterRow) {
  FakeYahoo fake;
  // 2020-01-02 09:30 New York, then the same New York day again with a later price.
  fake.set_chart("ABC", chart_answer("ABC", "1d",
                                     {
                                         {1577889000, 70.0, 71.0, 69.0, 70.5, 900},
                                         {1577975400, 74.0, 75.0, 73.0, 74.5, 1000},
                                         {1578000000, 74.0, 75.5, 73.0, 75.2, 1200},
                                     }));
  YahooClient client(fake.endpoints());
  // The last two rows start 24600 s apart, at 09:30 and 16:20 in New York on 2 January, so equal
  // starts cannot reveal the repeat; the calendar day must. The later row replaces the earlier
  // one, start included, whereas among intraday rows with the same start the first wins.
  const auto got = only(client.download_candles({"ABC"}, at(1577836800), at(1578096000), "1d", kShort));
  ASSERT_FALSE(got.error) << *got.error;
  ASSERT_EQ(got.candles.size(), 2u);
  EXPECT_EQ(got.candles[1].start, at(1578000000));
  EXPECT_EQ(got.candles[1].close, 75.2);
  EXPECT_EQ(got.candles[1].volume, 1200);
}

TEST(YahooChartTest, FailuresAreMessagesNotExceptions) {
  struct Case {
    const char* name;
    FakeReply reply;
    const char* interval;
    std::string expected;
  };
  // Status 200 does not mean success: the outage page, the unequal columns and the wrongly typed
  // field all arrive with it and must still give an error. Adjacent raw strings join into one JSON
  // body, so a split must not add or lose a character.
  const Case cases[] = {
      {"range beyond the interval's history (422)",
       {422, R"({"chart":{"result":null,"error":{"code":"Unprocessable Entity","description":"2m data not available )"
             R"(for startTime=1 and endTime=2. The requested range must be within the last 60 days."}}})"},
       "2m",
       "Yahoo Finance answered HTTP 422 for XYZ: 2m data not available for startTime=1 and endTime=2. The "
       "requested range must be within the last 60 days."},
      {"rate limited (429, plain text)",
       {429, "Too Many Requests", "text/plain"},
       "2m",
       "Yahoo Finance refused the request for XYZ: too many requests (HTTP 429); try again in a few minutes."},
      {"outage page", {200, "<html>Will be right back</html>", "text/html"}, "2m",
       "Yahoo Finance sent an unreadable answer for XYZ."},
      {"columns of unequal length",
       {200, R"({"chart":{"result":[{"meta":{},"timestamp":[1,2],"indicators":{"quote":[{"close":[1.0]}]}}],)"
             R"("error":null}})"},
       "2m", "Yahoo Finance sent bar columns of unequal length for XYZ."},
      {"a field of the wrong type",
       {200, R"({"chart":{"result":[{"meta":{"exchangeTimezoneName":5},"timestamp":[1]}],"error":null}})"}, "2m",
       "Yahoo Finance sent an unreadable answer for XYZ."},
      {"an interval the service lacks (no request)", {200, "{}"}, "4x", "Yahoo Finance has no interval 4x."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake and client for each case keep replies and session state from carrying over to the
    // next one.
    FakeYahoo fake;
    fake.set_chart("XYZ", c.reply);
    YahooClient client(fake.endpoints());
    // An exception leaving this call would fail the test, so parse and type errors must be turned
    // into messages inside the client.
    const auto& got = only(client.download_candles({"XYZ"}, at(0), at(100), c.interval, kShort));
    EXPECT_EQ(got.error, c.expected);
    EXPECT_TRUE(got.candles.empty());
  }
}

TEST(YahooChartTest, AnAnswerThatNeverComesTimesOutAlone) {
  FakeYahoo fake;
  fake.hang_chart("SLOW");
  fake.set_chart("FAST", chart_answer("FAST", "1m", {{60, 1.0, 1.0, 1.0, 1.0, 5}}));
  YahooClient client(fake.endpoints());

  // A limit shorter than kShort keeps the wait for the silent symbol brief. The number also
  // appears in the expected message, so the two must change together.
  const auto got = client.download_candles({"SLOW", "FAST"}, at(0), at(120), "1m", 250ms);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].error, "Yahoo Finance request for SLOW timed out after 250 ms.");
  EXPECT_FALSE(got[1].error);
  EXPECT_EQ(got[1].candles.size(), 1u);
}

TEST(YahooChartTest, SymbolsAreRequestedAtTheSameTimeAndEncodedInThePath) {
  FakeYahoo fake;
  // Each answer waits until all three requests have arrived; requests made one after another
  // would each wait out the full second and the test would see a single request in flight.
  std::mutex mutex;
  std::condition_variable all_in;
  int arrived = 0;
  int most_in_flight = 0;
  const auto wait_for_all = [&](const std::string& symbol) {
    // The symbol is captured by copy because the outer parameter refers to a temporary string that
    // is gone by the time a request arrives. The counters and the lock are shared by reference.
    return [&, symbol](const httplib::Request&) {
      std::unique_lock lock(mutex);
      most_in_flight = std::max(most_in_flight, ++arrived);
      all_in.notify_all();
      // Waiting releases the lock, which lets the other handlers come in and count themselves. The
      // third arrival finds the condition already true and does not wait. The 1 s cap ends the
      // wait if a request never comes.
      all_in.wait_for(lock, 1s, [&] { return arrived == 3; });
      return chart_answer(symbol, "1d", {{86400, 2.0, 2.0, 2.0, 2.0, 7}});
    };
  };
  // Answers are registered under the plain symbols, while characters such as ^ have to be
  // percent-encoded in a URL path.
  for (const char* symbol : {"^GSPC", "BRK-B", "EURUSD=X"}) fake.set_chart_handler(symbol, wait_for_all(symbol));
  YahooClient client(fake.endpoints());

  const auto got = client.download_candles({"^GSPC", "BRK-B", "EURUSD=X"}, at(0), at(10 * 86400), "1d", kShort);
  ASSERT_EQ(got.size(), 3u);
  for (const SymbolCandles& s : got) {
    SCOPED_TRACE(s.symbol);
    EXPECT_FALSE(s.error) << s.error.value_or("");
    EXPECT_EQ(s.candles.size(), 1u);
  }
  EXPECT_EQ(most_in_flight, 3);
}

// ---------------------------------------------------------------------------------------------
// Information record

// The four modules the client asks for, in one answer built from the recorded single-module ones.
FakeReply recorded_summary(const std::vector<std::string>& files) {
  json modules = json::object();
  for (const std::string& file : files) {
    // Kept in a named variable because the loop below walks a reference into it; a temporary could
    // be destroyed before the loop body runs. As it is const, looking up a missing key is
    // undefined, so each recording must have this shape.
    const json one = json::parse(recorded_reply(file).body);
    // Modules are merged by name; if two files hold the same module, the later file wins.
    for (const auto& [name, value] : one["quoteSummary"]["result"][0].items()) modules[name] = value;
  }
  return {200, json{{"quoteSummary", {{"result", {modules}}, {"error", nullptr}}}}.dump()};
}

TEST(YahooTickerInfoTest, RecordedModulesFlattenIntoOneRecord) {
  LW_SKIP_WITHOUT_SHARED_FIXTURES();
  FakeYahoo fake;
  fake.set_summary("AAPL", recorded_summary({"quoteSummary/quoteSummary_AAPL_quoteType.json",
                                             "quoteSummary/quoteSummary_AAPL_price.json",
                                             "quoteSummary/quoteSummary_AAPL_summaryDetail.json",
                                             "quoteSummary/quoteSummary_AAPL_assetProfile.json"}));
  // The quote record supplies displayName. QQQ gets no quote reply of its own below, and its
  // record must still come back without an error.
  fake.set_quote("AAPL", recorded_reply("quote/quote_v7_AAPL_BABA.json"));
  fake.set_summary("QQQ", recorded_summary({"quoteSummary/quoteSummary_QQQ_quoteType.json",
                                            "quoteSummary/quoteSummary_QQQ_assetProfile.json"}));
  YahooClient client(fake.endpoints());

  const auto aapl = client.fetch_ticker_info("AAPL", kShort);
  ASSERT_FALSE(aapl.error) << *aapl.error;
  EXPECT_EQ(aapl.info.value("quoteType", ""), "EQUITY");
  EXPECT_EQ(aapl.info.value("longName", ""), "Apple Inc.");
  EXPECT_EQ(aapl.info.value("shortName", ""), "Apple Inc.");
  EXPECT_EQ(aapl.info.value("displayName", ""), "Apple");
  // The type of the default decides the type returned. A plain 0 would make it int, too narrow for
  // 3688676720640.
  EXPECT_EQ(aapl.info.value("marketCap", std::int64_t{0}), 3688676720640);
  EXPECT_EQ(aapl.info.value("sector", ""), "Technology");
  EXPECT_EQ(aapl.info.value("industry", ""), "Consumer Electronics");

  const auto qqq = client.fetch_ticker_info("QQQ", kShort);
  ASSERT_FALSE(qqq.error) << *qqq.error;
  EXPECT_EQ(qqq.info.value("quoteType", ""), "ETF");
  EXPECT_EQ(qqq.info.value("longName", ""), "Invesco QQQ Trust");
  // A field the service did not send must be absent from the record, not present as null or an
  // empty string.
  EXPECT_FALSE(qqq.info.contains("sector"));
  EXPECT_FALSE(qqq.info.contains("displayName"));  // the quote record had no row for it
}

// Holds the shapes that flattening must handle: a number wrapped as raw and fmt, a null field and
// a maxAge entry.
FakeReply small_summary(const std::string& name) {
  return {200, json{{"quoteSummary",
                     {{"result",
                       {{{"quoteType", {{"quoteType", "EQUITY"}, {"longName", name}, {"maxAge", 1}}},
                         {"summaryDetail", {{"marketCap", {{"raw", 5000000000LL}, {"fmt", "5B"}}}}},
                         {"assetProfile", {{"sector", nullptr}, {"industry", "Widgets"}}}}}},
                      {"error", nullptr}}}}
                   .dump()};
}

TEST(YahooTickerInfoTest, CookieAndCrumbAreFetchedOnceAndRenewedOnceWhenRefused) {
  FakeYahoo fake;
  fake.set_summary("ABC", small_summary("Abc Corp"));
  YahooClient client(fake.endpoints());

  const auto first = client.fetch_ticker_info("ABC", kShort);
  ASSERT_FALSE(first.error) << *first.error;
  // The whole record is compared, so a stray field fails too. The market cap shrinks from its raw
  // and fmt pair to the raw 5000000000, while maxAge and the null sector leave no key behind.
  EXPECT_EQ(first.info, json({{"quoteType", "EQUITY"}, {"longName", "Abc Corp"}, {"marketCap", 5000000000LL},
                              {"industry", "Widgets"}}));
  const auto summaries = fake.requests_to("/v10/finance/quoteSummary/");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].param("crumb"), fake.crumb());  // "cr/1.mb" travels percent-encoded
  EXPECT_EQ(summaries[0].param("formatted"), "false");
  EXPECT_NE(summaries[0].cookie.find("A3=fake-session-token"), std::string::npos);
  EXPECT_EQ(fake.requests_to("/cookie").front().user_agent, lw::market_data::kBrowserUserAgent);

  ASSERT_FALSE(client.fetch_ticker_info("ABC", kShort).error);
  EXPECT_EQ(fake.requests_to("/v1/test/getcrumb").size(), 1u);  // the session is kept

  fake.expire_crumb();  // the next summary request answers 401 once
  const auto renewed = client.fetch_ticker_info("ABC", kShort);
  ASSERT_FALSE(renewed.error) << *renewed.error;
  EXPECT_EQ(renewed.info.value("longName", ""), "Abc Corp");
  EXPECT_EQ(fake.requests_to("/v1/test/getcrumb").size(), 2u);
  // Four requests in all: one for each of the first two calls, then the refused one and its repeat
  // with the new crumb. The crumb was fetched twice, at the start and for the renewal.
  EXPECT_EQ(fake.requests_to("/v10/finance/quoteSummary/").size(), 4u);
}

TEST(YahooTickerInfoTest, FailuresAreMessages) {
  {
    SCOPED_TRACE("refused twice: one retry, then the refusal is the answer");
    FakeYahoo fake;
    fake.set_summary("ABC", small_summary("Abc Corp"));
    fake.refuse_all_crumbs();
    YahooClient client(fake.endpoints());
    const auto got = client.fetch_ticker_info("ABC", kShort);
    EXPECT_EQ(got.error, "Yahoo Finance answered HTTP 401 for ABC: Invalid Crumb");
    EXPECT_TRUE(got.info.empty());
    // Exactly two requests show that the retry happens once and that a lasting refusal cannot
    // loop.
    EXPECT_EQ(fake.requests_to("/v10/finance/quoteSummary/").size(), 2u);
  }
  {
    SCOPED_TRACE("unknown symbol");
    FakeYahoo fake;
    YahooClient client(fake.endpoints());
    EXPECT_EQ(client.fetch_ticker_info("ZZZZ", kShort).error,
              "Yahoo Finance answered HTTP 404 for ZZZZ: Quote not found for symbol: ZZZZ");
  }
  {
    SCOPED_TRACE("rate limited while fetching the crumb");
    FakeYahoo fake;
    fake.set_summary("ABC", small_summary("Abc Corp"));
    fake.set_crumb_reply({429, "Edge: Too Many Requests", "text/plain"});
    YahooClient client(fake.endpoints());
    EXPECT_EQ(client.fetch_ticker_info("ABC", kShort).error,
              "Yahoo Finance refused the request for a crumb: too many requests (HTTP 429); try again in a few "
              "minutes.");
    // Without a crumb the call ends early: the summary is not requested, and the error names the
    // crumb, not the symbol.
    EXPECT_TRUE(fake.requests_to("/v10/finance/quoteSummary/").empty());
  }
  {
    SCOPED_TRACE("a page where the crumb should be");
    FakeYahoo fake;
    // The crumb arrives as plain text with status 200, so the client has to judge the body itself.
    // The message repeats that body to show what came instead.
    fake.set_crumb_reply({200, "<html>consent</html>", "text/html"});
    YahooClient client(fake.endpoints());
    EXPECT_EQ(client.fetch_ticker_info("ABC", kShort).error,
              "Yahoo Finance sent no usable crumb: <html>consent</html>");
  }
  {
    SCOPED_TRACE("an answer that is no record counts as an empty one");
    FakeYahoo fake;
    fake.set_summary("ABC", {200, R"({"quoteSummary":{"result":[],"error":null}})"});
    YahooClient client(fake.endpoints());
    const auto got = client.fetch_ticker_info("ABC", kShort);
    EXPECT_FALSE(got.error);
    EXPECT_TRUE(got.info.empty());
  }
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST(MarketDataSettingsTest, ServiceUrlsDefaultToThePublicHostsAndCanPointElsewhere) {
  // Feeds load_settings from a map through a lookup function, so the test neither reads nor
  // changes the real environment. The inner lambda holds its own copy of the map. The name is
  // turned into a string because the map's find takes its key type.
  const auto settings_with = [](std::map<std::string, std::string> env) {
    return lw::load_settings([env](std::string_view name) -> std::optional<std::string> {
      const auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
  };
  const auto defaults = settings_with({});
  EXPECT_EQ(defaults.market_data_url, "https://query2.finance.yahoo.com");
  EXPECT_EQ(defaults.market_cookie_url, "https://fc.yahoo.com");
  // A variable that is set but empty counts as unset and gives the default host.
  const auto empty = settings_with({{"LW_MARKET_DATA_URL", ""}, {"LW_MARKET_COOKIE_URL", ""}});
  EXPECT_EQ(empty.market_data_url, "https://query2.finance.yahoo.com");
  EXPECT_EQ(empty.market_cookie_url, "https://fc.yahoo.com");
  const auto local =
      settings_with({{"LW_MARKET_DATA_URL", "http://127.0.0.1:9/"}, {"LW_MARKET_COOKIE_URL", "http://127.0.0.1:9/c"}});
  const lw::AppPaths paths = lw::resolve_paths(local, lw::Platform{"linux", "/tmp", "/tmp/build"});
  // The URL passes through settings and paths unchanged, trailing slash included, so coping with
  // the slash is left to the client, as the next test checks.
  EXPECT_EQ(paths.market_data_url, "http://127.0.0.1:9/");
  EXPECT_EQ(paths.market_cookie_url, "http://127.0.0.1:9/c");
}

TEST(MarketDataSettingsTest, TrailingSlashOfTheBaseUrlIsHarmless) {
  FakeYahoo fake;
  fake.set_chart("ABC", chart_answer("ABC", "1d", {{86400, 1.0, 1.0, 1.0, 1.0, 1}}));
  auto endpoints = fake.endpoints();
  // Simply joining this base to a path such as /v8/finance/chart/ would give a double slash, and
  // the scripted answer must still be reached. The endpoints are a copy, so the fake's own are
  // untouched.
  endpoints.api_base_url += "/";
  YahooClient client(endpoints);
  EXPECT_FALSE(only(client.download_candles({"ABC"}, at(0), at(200000), "1d", kShort)).error);
}

}  // namespace
