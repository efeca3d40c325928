#include "app/services/quotes.hpp"

#include <set>
#include <string_view>

#include "app/json_writer.hpp"
#include "app/text.hpp"

namespace lw::quotes {

namespace {

constexpr std::string_view kSelectOpenTradeTickers = R"sql(
  SELECT DISTINCT ticker FROM trades WHERE status = 'Open')sql";

constexpr std::string_view kSelectQuotes = R"sql(
  SELECT ticker, price, price_datetime, source, updated_at FROM quotes ORDER BY ticker)sql";

// The wanted tickers travel as one JSON array, so a list of any length is one bound value.
constexpr std::string_view kSelectQuotesOfTickers = R"sql(
  SELECT ticker, price, price_datetime, source, updated_at FROM quotes
  WHERE ticker IN (SELECT value FROM json_each(?))
  ORDER BY ticker)sql";

std::vector<CachedQuote> read_quotes(db::Statement& st) {
  std::vector<CachedQuote> out;
  while (st.step()) {
    out.push_back({st.get_text(0), st.get_double(1), st.get_opt_text(2), st.get_text(3), st.get_text(4)});
  }
  return out;
}

}  // namespace

std::vector<std::string> get_open_trade_tickers(const db::Database& db) {
  db::Connection conn = db.connect();
  db::Statement st = conn.prepare(kSelectOpenTradeTickers);
  // Upper-cased here rather than in SQL, whose UPPER() knows only ASCII letters.
  std::set<std::string> tickers;
  while (st.step()) tickers.insert(to_upper(st.get_text(0)));
  return {tickers.begin(), tickers.end()};
}

std::vector<CachedQuote> get_cached_quotes(const db::Database& db, const std::vector<std::string>& tickers) {
  db::Connection conn = db.connect();
  if (tickers.empty()) {
    db::Statement st = conn.prepare(kSelectQuotes);
    return read_quotes(st);
  }
  std::vector<std::string> wanted;
  wanted.reserve(tickers.size());
  for (const auto& t : tickers) wanted.push_back(to_upper(t));
  db::Statement st = conn.prepare(kSelectQuotesOfTickers);
  st.bind(1, to_json_text(wanted));
  return read_quotes(st);
}

QuoteMap get_cached_quote_map(db::Connection& conn) {
  db::Statement st = conn.prepare(kSelectQuotes);
  QuoteMap out;
  for (auto& quote : read_quotes(st)) {
    std::string key = to_upper(quote.ticker);
    out.insert_or_assign(std::move(key), std::move(quote));
  }
  return out;
}

QuoteMap get_cached_quote_map(const db::Database& db) {
  db::Connection conn = db.connect();
  return get_cached_quote_map(conn);
}

}  // namespace lw::quotes
