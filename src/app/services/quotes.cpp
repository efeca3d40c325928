/*
 * Finds the tickers of open trades, downloads a recent close for each and caches it in the quotes
 * table, which the reading functions here serve from. A refresh collects the tickers, downloads in
 * two rounds, one for all tickers and one for each that is still missing, and then upserts the
 * prices in a single transaction. Tickers travel upper-cased between these steps, because answers
 * are matched to requests by exact string comparison. A download that throws yields an empty list,
 * so its tickers simply remain without a price.
 */
#include "app/services/quotes.hpp"

#include <date/tz.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <set>
#include <string_view>

#include "app/json_writer.hpp"
#include "app/local_clock.hpp"
#include "app/market_data/yahoo_client.hpp"
#include "app/services/timezones.hpp"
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

// The conflict branch replaces every column but the key, so a price never stands beside the time
// or source of an earlier one.
constexpr std::string_view kUpsertQuote = R"sql(
  INSERT INTO quotes (ticker, price, price_datetime, source, updated_at) VALUES (?, ?, ?, ?, ?)
  ON CONFLICT (ticker) DO UPDATE SET
    price = excluded.price, price_datetime = excluded.price_datetime,
    source = excluded.source, updated_at = excluded.updated_at)sql";

constexpr std::string_view kQuoteSource = "yfinance";
constexpr std::string_view kNoOpenTickers = "No open-trade or active-position tickers found.";

// Today's minute bars in one go; the fallback for a ticker without a close there: its last five
// daily bars.
constexpr std::string_view kBatchPeriod = "1d";
constexpr std::string_view kBatchInterval = "1m";
constexpr std::string_view kSinglePeriod = "5d";
constexpr std::string_view kSingleInterval = "1d";

std::string updated_message(size_t updated, size_t requested) {
  return "Updated " + std::to_string(updated) + " of " + std::to_string(requested) + " position prices.";
}

// The update's stamp: local date-time to the second, ISO 8601 without a zone.
std::string local_iso_now() {
  std::string now = local_clock::now_text();  // "YYYY-MM-DD HH:MM:SS"
  // Index 10 is the blank between date and time, and becomes the ISO separator.
  if (now.size() > 10) now[10] = 'T';
  return now;
}

// A bar's start as the exchange's wall-clock time with its offset, e.g. 2024-03-07T15:59:00-05:00.
std::string bar_time_text(std::chrono::sys_seconds start, const std::string& exchange_timezone) {
  const date::time_zone* zone = safe_zoneinfo(exchange_timezone, "UTC");
  // The start has whole seconds, so %T prints no fraction; %Ez writes the offset with a colon.
  return date::format("%FT%T%Ez", date::make_zoned(zone, start));
}

// The last close of one symbol's answer; nothing for a failed answer or one without a usable close.
std::optional<QuotePrice> last_valid_close(const market_data::SymbolCandles& answer) {
  if (answer.error) return std::nullopt;
  // Walks back from the final bar, because the newest bars may not have a close yet. Closes of
  // 10.5, 10.7 and a missing one give 10.7 with the start time of the second bar. A close of 0 is
  // accepted.
  for (auto it = answer.candles.rbegin(); it != answer.candles.rend(); ++it) {
    if (!it->close || !std::isfinite(*it->close) || *it->close < 0) continue;
    return QuotePrice{*it->close, bar_time_text(it->start, answer.exchange_timezone)};
  }
  return std::nullopt;
}

// The client reports failures as values; anything it still throws (libcurl unable to start, no
// memory) counts as a failure of that download only.
std::vector<market_data::SymbolCandles> download(const market_data::YahooClient& client,
                                                 const std::vector<std::string>& symbols, std::string_view period,
                                                 std::string_view interval, std::chrono::milliseconds timeout) {
  try {
    return client.download_recent(symbols, period, interval, timeout);
  } catch (const std::exception&) {
    // The caller's loop over the answers then has nothing to visit. After the batch this sends
    // every ticker to the single downloads; after a single download it makes that ticker a failed
    // one.
    return {};
  }
}

// The set both drops repeats and sorts: " abc", "ABC" and "" come out as one "ABC". The ascending
// order is what later keeps the failed tickers sorted.
std::vector<std::string> clean_tickers(const std::vector<std::string>& tickers) {
  std::set<std::string> cleaned;
  for (const auto& t : tickers) {
    std::string ticker = to_upper(trim(t));
    if (!ticker.empty()) cleaned.insert(std::move(ticker));
  }
  return {cleaned.begin(), cleaned.end()};
}

std::vector<CachedQuote> read_quotes(db::Statement& st) {
  std::vector<CachedQuote> out;
  while (st.step()) {
    // Read by position, so both quote queries must select their columns in this order.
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
  // DISTINCT compares the stored spelling, so "abc" and "ABC" arrive as two rows; the set merges
  // them after upper-casing.
  return {tickers.begin(), tickers.end()};
}

std::vector<CachedQuote> get_cached_quotes(const db::Database& db, const std::vector<std::string>& tickers) {
  db::Connection conn = db.connect();
  // An empty list means every quote, not none. A caller whose own filter left no tickers must not
  // pass that list on if it expects an empty answer.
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
    // The key has to be built before the quote is moved into the map, since the move takes the
    // ticker string along.
    std::string key = to_upper(quote.ticker);
    out.insert_or_assign(std::move(key), std::move(quote));
  }
  return out;
}

QuoteMap get_cached_quote_map(const db::Database& db) {
  db::Connection conn = db.connect();
  return get_cached_quote_map(conn);
}

FetchedQuotes fetch_yfinance_quotes(const market_data::YahooClient& client, const std::vector<std::string>& tickers,
                                    std::chrono::milliseconds timeout) {
  FetchedQuotes out;
  const std::vector<std::string> wanted = clean_tickers(tickers);
  // Returns early so that no request goes out without a symbol.
  if (wanted.empty()) return out;

  for (const auto& answer : download(client, wanted, kBatchPeriod, kBatchInterval, timeout)) {
    // Stored under the symbol the answer carries. The next loop looks it up by cleaned ticker, so
    // a symbol spelled differently would count as missing.
    if (auto price = last_valid_close(answer)) out.prices.insert_or_assign(answer.symbol, std::move(*price));
  }
  for (const auto& ticker : wanted) {
    // Only tickers left without a price by the batch are asked again. These downloads run one
    // after another, each with its own time-out, so many missing tickers can make the whole call
    // last far longer than `timeout`.
    if (out.prices.contains(ticker)) continue;
    std::optional<QuotePrice> price;
    for (const auto& answer : download(client, {ticker}, kSinglePeriod, kSingleInterval, timeout)) {
      // Answers for any other symbol are ignored, so a foreign price cannot be filed under this
      // ticker.
      if (answer.symbol == ticker) price = last_valid_close(answer);
    }
    if (price) {
      out.prices.emplace(ticker, std::move(*price));
    } else {
      // `wanted` is in ascending order, so this list comes out sorted without a sort of its own.
      out.failed_tickers.push_back(ticker);
    }
  }
  return out;
}

schemas::QuoteUpdateResult update_quotes_for_open_trades(const db::Database& db,
                                                         const market_data::YahooEndpoints& endpoints,
                                                         std::chrono::milliseconds timeout) {
  schemas::QuoteUpdateResult result;
  result.requested_tickers = get_open_trade_tickers(db);
  result.source = kQuoteSource;
  // Taken before the downloads start: updated_at marks the beginning of the refresh, and all rows
  // written by it share the value.
  result.updated_at = local_iso_now();
  if (result.requested_tickers.empty()) {
    result.message = kNoOpenTickers;
    return result;
  }

  // Every download finishes before the database is opened for writing.
  const market_data::YahooClient client(endpoints);
  FetchedQuotes fetched = fetch_yfinance_quotes(client, result.requested_tickers, timeout);

  // When no ticker got a price, no write transaction is opened and the cached quotes stay as they
  // were.
  if (!fetched.prices.empty()) {
    db::Connection conn = db.connect();
    db::Transaction tx(conn);
    db::Statement upsert = conn.prepare(kUpsertQuote);
    for (const auto& [ticker, quote] : fetched.prices) {
      upsert.run_with(ticker, quote.price, quote.price_datetime, kQuoteSource, result.updated_at);
    }
    tx.commit();
  }

  // Filled only after the commit, so a ticker is reported as updated only once its price is
  // stored.
  for (const auto& [ticker, quote] : fetched.prices) result.updated_tickers.push_back(ticker);
  result.failed_tickers = std::move(fetched.failed_tickers);
  result.message = updated_message(result.updated_tickers.size(), result.requested_tickers.size());
  return result;
}

schemas::QuoteUpdateResult update_quotes_for_open_trades(const db::Database& db,
                                                         const market_data::YahooEndpoints& endpoints) {
  return update_quotes_for_open_trades(db, endpoints, market_data::kQuoteTimeout);
}

}  // namespace lw::quotes
