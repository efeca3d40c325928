#pragma once
// The quote cache: the last known price per ticker (the `quotes` table), which the trade
// summaries read as the current price of open trades.
//
// Each operation opens its own connection unless it takes the caller's; nothing here writes.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/database.hpp"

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

}  // namespace lw::quotes
