#pragma once
// The quote cache: the last known price per ticker (the `quotes` table), which the trade
// summaries read as the current price of open trades, and its refresh from the market-data service.
//
// Each operation opens its own connection unless it takes the caller's. Only the refresh writes,
// in one short transaction after every download has finished. Failures of the market-data service
// are never thrown: the tickers they hit are reported as failed.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/quotes.hpp"

// The market-data client stays out of this header, so that the services reading the cache do not
// compile its JSON library.
namespace lw::market_data {
class YahooClient;
struct YahooEndpoints;
}  // namespace lw::market_data

namespace lw::quotes {

// A row of `quotes`.
struct CachedQuote {
  std::string ticker;  // as stored
  double price = 0;
  std::optional<std::string> price_datetime;
  std::string source;
  std::string updated_at;  // local date-time of the update
};

// Upper-cased ticker to its cached quote.
using QuoteMap = std::unordered_map<std::string, CachedQuote>;

// The distinct tickers of trades whose status is "Open", upper-cased, in ascending order.
std::vector<std::string> get_open_trade_tickers(const db::Database& db);

// The cached quotes ordered by ticker: all of them when `tickers` is empty, otherwise those whose
// stored ticker equals one of the given tickers upper-cased (they are not trimmed). A list of any
// length is one bound value.
std::vector<CachedQuote> get_cached_quotes(const db::Database& db, const std::vector<std::string>& tickers = {});

// Every cached quote keyed by its upper-cased ticker, so a quote stored in lower case is still found.
// Should two stored tickers differ only in case, the one that sorts last wins.
QuoteMap get_cached_quote_map(const db::Database& db);
QuoteMap get_cached_quote_map(db::Connection& conn);

// The last available close of a ticker and the start of its bar ("YYYY-MM-DDTHH:MM:SS+hh:mm" in
// the exchange's zone, UTC when the answer names none).
struct QuotePrice {
  double price = 0;
  std::optional<std::string> price_datetime;
};

struct FetchedQuotes {
  std::map<std::string, QuotePrice> prices;  // by cleaned ticker
  std::vector<std::string> failed_tickers;   // sorted
};

// Prices of the tickers (trimmed, upper-cased, empty ones and repeats dropped). All of them are
// asked at once for today's minute bars; a ticker that gets no close there is asked alone for five
// daily bars, one after another. A ticker without a close in either answer is failed. Bars whose
// close is missing, not finite or negative are passed over. `timeout` bounds each request.
FetchedQuotes fetch_yfinance_quotes(const market_data::YahooClient& client, const std::vector<std::string>& tickers,
                                    std::chrono::milliseconds timeout);

// Refreshes the cached quotes of the open-trade tickers from the service at `endpoints`. The
// priced tickers are upserted in one transaction (price, price_datetime, source "yfinance",
// updated_at = the update's local time); failed ones keep their earlier quote. Without open
// trades nothing is fetched or written. `timeout` bounds each request (the client's quote time-out,
// 15 s, unless given). Throws only for faults of the database.
schemas::QuoteUpdateResult update_quotes_for_open_trades(const db::Database& db,
                                                         const market_data::YahooEndpoints& endpoints);
schemas::QuoteUpdateResult update_quotes_for_open_trades(const db::Database& db,
                                                         const market_data::YahooEndpoints& endpoints,
                                                         std::chrono::milliseconds timeout);

}  // namespace lw::quotes
