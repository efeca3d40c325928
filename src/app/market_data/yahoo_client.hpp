#pragma once
// A client of the Yahoo Finance HTTP API: candles per symbol, recent bars for quotes, and one
// ticker's information record. It knows the service's protocol and nothing of trades or of the
// journal; the chart, quote and metadata services decide what to do with its answers.
//
// Failures are values: every result carries either data or a message (network, time-out,
// service error envelope, rate limit, unreadable answer); no operation throws for a failure of
// the service. One client may be shared by any number of threads: chart requests keep no state,
// and the session cookie and crumb of the information record sit behind a mutex.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lw::market_data {

// Where the service lives. Tests point both at a loopback server.
struct YahooEndpoints {
  std::string api_base_url;  // base of every API path, e.g. https://query2.finance.yahoo.com
  std::string cookie_url;    // page whose answer sets the session cookie, e.g. https://fc.yahoo.com
};

// Time-outs per request of the callers: a trade's chart download, the position update, the quote
// update, and one information record.
inline constexpr std::chrono::milliseconds kTradeChartTimeout{20'000};
inline constexpr std::chrono::milliseconds kPositionUpdateTimeout{30'000};
inline constexpr std::chrono::milliseconds kQuoteTimeout{15'000};
inline constexpr std::chrono::milliseconds kTickerInfoTimeout{15'000};

// The browser identity sent with every request; the service refuses clients without one.
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";

// One bar. Prices are as the service sends them: split-adjusted, not dividend-adjusted. A cell
// the service left null (or sent as a non-finite number) is nullopt.
struct Candle {
  std::chrono::sys_seconds start;  // the bar's start instant
  std::optional<double> open;
  std::optional<double> high;
  std::optional<double> low;
  std::optional<double> close;
  std::optional<std::int64_t> volume;
};

// The answer for one symbol. With `error` set the request failed and `candles` is empty; without
// it, empty `candles` means the service had no bars for the window.
struct SymbolCandles {
  std::string symbol;
  std::string exchange_timezone;  // IANA zone of the symbol's exchange, when the answer named one
  std::vector<Candle> candles;    // ascending by start, no repeated start
  std::optional<std::string> error;
};

// One ticker's information record, flattened: the fields of every module at the top level
// (quoteType, longName, shortName, displayName, marketCap, sector, industry, ...), values sent
// as {raw, fmt} reduced to raw, nulls left out. An answer without such fields is an empty object.
struct TickerInfo {
  std::string symbol;
  nlohmann::json info = nlohmann::json::object();
  std::optional<std::string> error;
};

class YahooClient {
 public:
  explicit YahooClient(YahooEndpoints endpoints);
  ~YahooClient();
  YahooClient(const YahooClient&) = delete;
  YahooClient& operator=(const YahooClient&) = delete;

  // Candles of each symbol whose start lies in [start, end), at a service interval ("1m", "2m",
  // "5m", "15m", "30m", "60m", "90m", "1h", "1d", "5d", "1wk", "1mo", "3mo"), regular session
  // only. One request per symbol, all running at once; one result per symbol in the order given.
  // The bar the service appends for the latest price is dropped when it lies at or after `end`
  // and folded into the bar whose interval it falls in otherwise; a row with no value at all is
  // dropped. `timeout` bounds each request.
  std::vector<SymbolCandles> download_candles(const std::vector<std::string>& symbols,
                                              std::chrono::sys_seconds start, std::chrono::sys_seconds end,
                                              std::string_view interval, std::chrono::milliseconds timeout) const;

  // Bars of each symbol over a trailing period ("1d", "5d", ...) at a service interval, for the
  // last close: the latest-price bar is kept (folded into its interval's bar). Otherwise as
  // download_candles.
  std::vector<SymbolCandles> download_recent(const std::vector<std::string>& symbols, std::string_view period,
                                             std::string_view interval, std::chrono::milliseconds timeout) const;

  // The information record of one symbol. The first call fetches a session cookie and its crumb;
  // they are kept for later calls, and fetched again once when the service refuses them (401).
  TickerInfo fetch_ticker_info(std::string_view symbol, std::chrono::milliseconds timeout);

 private:
  struct Session;
  std::optional<std::string> open_session(std::chrono::milliseconds timeout);

  YahooEndpoints m_endpoints;
  std::mutex m_session_mutex;
  std::unique_ptr<Session> m_session;  // guarded by m_session_mutex
};

}  // namespace lw::market_data
