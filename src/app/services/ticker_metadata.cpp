/*
 * Keeps one row of descriptive data per ticker and groups closed trades by sector or company size
 * with it. A refresh downloads information records, derives asset type and size from them and
 * stores the outcome; user overrides live in separate columns, and reading a row combines both
 * into effective values. The reports map cleaned tickers to one of those effective values and fold
 * each trade that passes the filters into a tally per label. Tickers are trimmed and upper-cased
 * before they are stored or compared, which is what lets trades and rows meet.
 */
#include "app/services/ticker_metadata.hpp"

#include <date/date.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "app/errors.hpp"
#include "app/json_writer.hpp"
#include "app/market_data/yahoo_client.hpp"
#include "app/services/report_core.hpp"
#include "app/services/trades.hpp"
#include "app/text.hpp"

namespace lw::ticker_metadata {

namespace {

using report_core::ReportFilter;
using schemas::CompanySizePerformanceRow;
using schemas::PerformanceMetrics;
using schemas::SectorPerformanceRow;
using schemas::SectorSizeReportTotals;
using schemas::TickerRefreshFailure;

// UNION drops only exact duplicates, so "aapl" and "AAPL" both come back here and are merged later
// by traded_tickers.
constexpr std::string_view kSelectTradedTickers = R"sql(
  SELECT ticker FROM raw_executions
  UNION SELECT ticker FROM trades
  UNION SELECT ticker FROM trade_plans)sql";

// read_row takes the columns by position, so this list, the one in kSelectRowsOf and the indexes
// in read_row must change together.
constexpr std::string_view kSelectAllRows = R"sql(
  SELECT ticker, company_name, quote_type, asset_type, downloaded_sector, downloaded_industry, custom_sector,
         custom_industry, market_cap, company_size_bucket, custom_company_size, custom_asset_type,
         underlying_exposure, metadata_source, metadata_error, updated_at
  FROM ticker_metadata ORDER BY ticker)sql";

// The wanted tickers travel as one JSON array, so a list of any length is one bound value.
constexpr std::string_view kSelectRowsOf = R"sql(
  SELECT ticker, company_name, quote_type, asset_type, downloaded_sector, downloaded_industry, custom_sector,
         custom_industry, market_cap, company_size_bucket, custom_company_size, custom_asset_type,
         underlying_exposure, metadata_source, metadata_error, updated_at
  FROM ticker_metadata WHERE ticker IN (SELECT value FROM json_each(?)) ORDER BY ticker)sql";

// The insert ignores an existing row, so two listings at once add each ticker once.
constexpr std::string_view kInsertPlaceholder = R"sql(
  INSERT OR IGNORE INTO ticker_metadata (ticker, asset_type, metadata_source, updated_at)
  VALUES (?, 'Unclassified', 'manual', ?))sql";

// Names neither asset type nor source, so a row created by an override takes the column defaults
// there, unlike the placeholder above.
constexpr std::string_view kInsertBareRow = R"sql(
  INSERT OR IGNORE INTO ticker_metadata (ticker, updated_at) VALUES (?, ?))sql";

// The parameters come in pairs of flag and value. A flag of 0 keeps the stored column; a flag of 1
// writes the value even when it is NULL, which is how an override is cleared.
constexpr std::string_view kUpdateOverrides = R"sql(
  UPDATE ticker_metadata SET
    custom_sector = CASE WHEN ?1 THEN ?2 ELSE custom_sector END,
    custom_industry = CASE WHEN ?3 THEN ?4 ELSE custom_industry END,
    custom_company_size = CASE WHEN ?5 THEN ?6 ELSE custom_company_size END,
    custom_asset_type = CASE WHEN ?7 THEN ?8 ELSE custom_asset_type END,
    asset_type = CASE WHEN ?9 THEN ?10 ELSE asset_type END,
    underlying_exposure = CASE WHEN ?11 THEN ?12 ELSE underlying_exposure END,
    updated_at = ?13
  WHERE ticker = ?14)sql";

// A refresh writes only downloaded columns: the overrides and the underlying exposure stay.
constexpr std::string_view kUpsertDownloaded = R"sql(
  INSERT INTO ticker_metadata (ticker, company_name, quote_type, market_cap, asset_type, downloaded_sector,
                               downloaded_industry, company_size_bucket, metadata_source, metadata_error, updated_at)
  VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'yfinance', NULL, ?)
  ON CONFLICT (ticker) DO UPDATE SET
    company_name = excluded.company_name, quote_type = excluded.quote_type, market_cap = excluded.market_cap,
    asset_type = excluded.asset_type, downloaded_sector = excluded.downloaded_sector,
    downloaded_industry = excluded.downloaded_industry, company_size_bucket = excluded.company_size_bucket,
    metadata_source = excluded.metadata_source, metadata_error = NULL, updated_at = excluded.updated_at)sql";

// On an existing row only source, error and time change, so the values of the last successful
// download stay readable after a failed one.
constexpr std::string_view kUpsertFailure = R"sql(
  INSERT INTO ticker_metadata (ticker, metadata_source, metadata_error, updated_at)
  VALUES (?, 'yfinance', ?, ?)
  ON CONFLICT (ticker) DO UPDATE SET
    metadata_source = excluded.metadata_source, metadata_error = excluded.metadata_error,
    updated_at = excluded.updated_at)sql";

constexpr std::string_view kBlankTicker = "Ticker is required.";
constexpr size_t kErrorLength = 500;  // characters of a failure kept in the row
// Limits only the text list of symbols in a report row; the symbol count beside it covers the
// whole group.
constexpr size_t kListedSymbols = 12;

// The one normal form of a ticker. Map keys, row keys and lookups must all pass through it, or a
// trade would miss its metadata row.
std::string clean_ticker(std::string_view ticker) { return to_upper(trim(ticker)); }

// The current UTC time to the second, e.g. 2024-03-01T14:30:00+00:00.
std::string utc_iso_now() {
  // Flooring drops the fraction so that %T prints whole seconds. system_clock counts in UTC, which
  // is why the offset can be a fixed text.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return date::format("%FT%T", now) + "+00:00";
}

// The first `count` characters of UTF-8 text (a character is a lead byte with its continuations).
std::string first_characters(const std::string& text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Only lead bytes raise the counter, so the cut never falls inside a character. For "aéb" and
    // a count of 2, the leads sit at bytes 0, 1 and 3; at byte 3 the counter is already 2 and the
    // first three bytes are returned. Text with no more than count characters comes back whole.
    if ((byte & 0xC0) != 0x80 && seen++ == count) return text.substr(0, i);
  }
  return text;
}

// Each word's first letter upper-case and the rest lower-case; a word is a run of letters.
std::string title_case(std::string_view text) {
  std::string out(text);
  bool in_word = false;
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up belong to a non-ASCII character: they count as letters so that they don't
    // split a word, but are left unchanged because changing single bytes would break the UTF-8.
    // "MUTUAL-FUND" becomes "Mutual-Fund".
    const bool letter = std::isalpha(byte) || byte >= 0x80;
    if (letter && byte < 0x80) c = static_cast<char>(in_word ? std::tolower(byte) : std::toupper(byte));
    in_word = letter;
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// ---- reading an information record ----

// A text value that is present and not empty.
std::optional<std::string> info_text(const nlohmann::json& info, const char* key) {
  if (!info.is_object()) return std::nullopt;
  const auto it = info.find(key);
  if (it == info.end() || !it->is_string()) return std::nullopt;
  std::string value = it->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

// The order of the keys is their priority. An empty or non-text value counts as missing, so the
// search moves on to the next key.
std::optional<std::string> first_text(const nlohmann::json& info, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (auto value = info_text(info, key)) return value;
  }
  return std::nullopt;
}

// The quote type the rules read: `quoteType`, else `quote_type`, upper-cased.
std::string info_quote_type(const nlohmann::json& info) {
  return to_upper(first_text(info, {"quoteType", "quote_type"}).value_or(""));
}

// A finite number, or text that reads whole as one; nothing else is a market cap.
std::optional<double> info_market_cap(const nlohmann::json& info) {
  if (!info.is_object()) return std::nullopt;
  const auto it = info.find("marketCap");
  if (it == info.end()) return std::nullopt;
  double value = 0;
  if (it->is_number()) {
    value = it->get<double>();
  } else if (it->is_string()) {
    const std::string text(trim(it->get_ref<const std::string&>()));
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it can't use, so the end pointer shows whether the whole
    // text was a number: "1.5e9" gives 1500000000, while "2.5B" stops at the B and is refused. The
    // trim before it keeps trailing spaces from causing the same refusal.
    if (end != text.c_str() + text.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // strtod also accepts "inf" and "nan" and turns an overflow into infinity, so the finite check
  // has to come after both branches.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// ---- rows ----

TickerMetadataRow read_row(const db::Statement& st) {
  TickerMetadataRow row;
  row.ticker = st.get_text(0);
  row.company_name = st.get_opt_text(1);
  row.quote_type = st.get_opt_text(2);
  row.asset_type = st.get_opt_text(3);
  row.downloaded_sector = st.get_opt_text(4);
  row.downloaded_industry = st.get_opt_text(5);
  row.custom_sector = st.get_opt_text(6);
  row.custom_industry = st.get_opt_text(7);
  row.market_cap = st.get_opt_double(8);
  row.company_size_bucket = st.get_opt_text(9);
  row.custom_company_size = st.get_opt_text(10);
  row.custom_asset_type = st.get_opt_text(11);
  row.underlying_exposure = st.get_opt_text(12);
  row.metadata_source = st.get_opt_text(13);
  row.metadata_error = st.get_opt_text(14);
  row.updated_at = st.get_opt_text(15);
  // Must stay last, because the effective values are computed from the columns read above.
  add_effective_values(row);
  return row;
}

std::vector<TickerMetadataRow> read_rows(db::Statement& st) {
  std::vector<TickerMetadataRow> rows;
  while (st.step()) rows.push_back(read_row(st));
  return rows;
}

std::vector<TickerMetadataRow> read_all_rows(db::Connection& conn) {
  db::Statement st = conn.prepare(kSelectAllRows);
  return read_rows(st);
}

std::vector<TickerMetadataRow> read_rows_of(db::Connection& conn, const std::vector<std::string>& tickers) {
  db::Statement st = conn.prepare(kSelectRowsOf);
  st.bind(1, to_json_text(tickers));
  return read_rows(st);
}

// The first of the values that is not empty after trimming, trimmed.
std::optional<std::string> first_set(std::initializer_list<const std::optional<std::string>*> values) {
  // The order of the list is the priority. Text of spaces only counts as unset, so a blank
  // override falls through to the downloaded value.
  for (const auto* value : values) {
    if (!*value) continue;
    const std::string_view trimmed = trim(**value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// ---- refresh ----

struct FetchOutcome {
  std::string ticker;
  // Its presence alone marks a failure; the information record is then ignored.
  std::optional<std::string> error;
  nlohmann::json info;
};

FetchOutcome fetch_one(market_data::YahooClient& client, const std::string& ticker,
                       std::chrono::milliseconds timeout) {
  // The client reports failures as values; anything it still throws (libcurl unable to start, no
  // memory) is a failure of this ticker only.
  try {
    market_data::TickerInfo answer = client.fetch_ticker_info(ticker, timeout);
    return {ticker, std::move(answer.error), std::move(answer.info)};
  } catch (const std::exception& e) {
    return {ticker, std::string(e.what()), nlohmann::json::object()};
  }
}

// Both statements are prepared once by the caller and run again for each outcome, inside the
// caller's transaction.
void store_outcome(db::Statement& downloaded, db::Statement& failure, const FetchOutcome& outcome,
                   const std::string& stamp) {
  if (outcome.error) {
    // Only the stored text is shortened; the refresh result hands the full error to the caller.
    failure.run_with(outcome.ticker, first_characters(*outcome.error, kErrorLength), stamp);
    return;
  }
  const nlohmann::json& info = outcome.info;
  const std::optional<double> market_cap = info_market_cap(info);
  // The arguments follow the column order of kUpsertDownloaded. A field missing from the record is
  // written as NULL over an older download, so the row mirrors the latest answer. The quote type
  // is stored as received, while the size rule gets the upper-cased form.
  downloaded.run_with(outcome.ticker, first_text(info, {"longName", "shortName", "displayName"}),
                      info_text(info, "quoteType"), market_cap, asset_type_from_info(outcome.ticker, info),
                      info_text(info, "sector"), info_text(info, "industry"),
                      company_size_from_market_cap(market_cap, info_quote_type(info)), stamp);
}

std::string refresh_message(size_t updated, size_t requested) {
  return "Updated " + std::to_string(updated) + " of " + std::to_string(requested) + " tickers.";
}

// ---- group reports ----

// What the performance row needs of one trade once the trade itself is gone.
struct TradeMark {
  std::string close_datetime;  // empty when the trade has none
  bool has_close = false;
  int64_t trade_id = 0;
  double realized_pl = 0;
  std::optional<double> r_multiple;
};

// Ascending by close date-time text (a missing one as empty text), then trade id: the order the
// performance row calls "latest".
bool earlier(const TradeMark& a, const TradeMark& b) {
  if (a.close_datetime != b.close_datetime) return a.close_datetime < b.close_datetime;
  // The id gives trades with equal close times a fixed order, so the choice of the latest ten
  // doesn't depend on the order in which trades arrive.
  return a.trade_id < b.trade_id;
}

constexpr size_t kLatestKept = 10;  // the widest recent window

// The performance figures of one group, gathered one trade at a time: counts and sums, best and
// worst trade, the latest ten trades for the recent windows, and the distinct tickers.
class GroupTally {
 public:
  void add(const TradeSummary& trade, std::string ticker) {
    const double pl = trade.realized_pl;
    ++m_count;
    m_net_pl += pl;
    // A trade with a result of exactly 0 is neither a win nor a loss but still counts as a trade.
    // For results of +100, -40 and 0 the win rate is 1/3, the average win 100, the average loss
    // -40 and the expectancy 20.
    if (pl > 0) {
      ++m_wins;
      m_gross_wins += pl;
    } else if (pl < 0) {
      ++m_losses;
      m_gross_losses += pl;
    }
    // R is counted separately because a trade may have none; such trades must not pull the average
    // towards 0.
    if (trade.r_multiple) {
      m_r_sum += *trade.r_multiple;
      ++m_r_count;
    }
    // The first trade sets both extremes, so a group with only losses gets a negative best trade
    // rather than 0.
    m_best = m_best ? std::max(*m_best, pl) : pl;
    m_worst = m_worst ? std::min(*m_worst, pl) : pl;
    keep_latest(TradeMark{trade.close_datetime.value_or(""), trade.close_datetime.has_value(), trade.trade_id, pl,
                          trade.r_multiple});
    m_tickers.insert(std::move(ticker));
  }

  PerformanceMetrics metrics(int64_t min_trades) const {
    PerformanceMetrics p;
    p.trade_count = m_count;
    p.winning_trade_count = m_wins;
    p.losing_trade_count = m_losses;
    p.net_pl = m_net_pl;
    p.gross_wins = m_gross_wins;
    p.gross_losses = m_gross_losses;
    p.profit_factor = report_core::profit_factor(m_gross_wins, m_gross_losses);
    // Without a single R value the total and the average stay unset, which the row order treats
    // differently from a total of 0.
    if (m_r_count) {
      p.total_r = m_r_sum;
      p.avg_r = m_r_sum / static_cast<double>(m_r_count);
    }
    p.expectancy_r = p.avg_r;
    if (m_wins) p.avg_win = m_gross_wins / static_cast<double>(m_wins);
    if (m_losses) p.avg_loss = m_gross_losses / static_cast<double>(m_losses);
    // Guards the divisions by the count and the call to back() on an empty list.
    if (m_count) {
      p.win_rate = static_cast<double>(m_wins) / static_cast<double>(m_count);
      p.expectancy_dollars = m_net_pl / static_cast<double>(m_count);
      p.best_trade = m_best;
      p.worst_trade = m_worst;
      const TradeMark& latest = m_latest.back();
      // The first ten characters of an ISO date-time are its date, so 2024-03-01T14:30:00 gives
      // 2024-03-01. Shorter text is taken whole.
      p.last_trade_date = latest.has_close ? latest.close_datetime.substr(0, 10) : std::string();
      p.recent_5_net_pl = recent_net_pl(5);
      p.recent_10_net_pl = recent_net_pl(10);
      p.recent_5_avg_r = recent_avg_r(5);
      p.recent_10_avg_r = recent_avg_r(10);
    }
    // Comes last because the rating reads figures set above, among them the average R of the five
    // latest trades.
    p.bucket = report_core::score_bucket(p.trade_count, p.net_pl, p.profit_factor, p.avg_r, p.recent_5_avg_r,
                                         min_trades);
    return p;
  }

  int64_t symbol_count() const { return static_cast<int64_t>(m_tickers.size()); }

  std::string symbols() const {
    std::string out;
    size_t listed = 0;
    for (const std::string& ticker : m_tickers) {
      // The set yields its tickers in ascending order, so the text names the first twelve by
      // spelling, not the most traded ones.
      if (listed++ == kListedSymbols) break;
      if (!out.empty()) out += ", ";
      out += ticker;
    }
    return out;
  }

 private:
  // m_latest stays sorted (oldest first) and holds at most the latest ten trades.
  void keep_latest(TradeMark mark) {
    // The front is the oldest trade kept. With ten already held, a mark that doesn't come after it
    // can't belong to the latest ten and is dropped without an insert.
    if (m_latest.size() == kLatestKept && !earlier(m_latest.front(), mark)) return;
    // std::move is only a cast here: the mark is still whole when upper_bound reads it, whichever
    // argument is evaluated first. The list may grow to eleven for a moment before the oldest is
    // erased.
    m_latest.insert(std::upper_bound(m_latest.begin(), m_latest.end(), mark, earlier), std::move(mark));
    if (m_latest.size() > kLatestKept) m_latest.erase(m_latest.begin());
  }

  // Summed oldest first, as the performance row of the report core sums its windows.
  double recent_net_pl(size_t count) const {
    double sum = 0;
    // The min keeps the unsigned subtraction from wrapping when fewer trades are held than asked
    // for: with 3 held and a count of 5 the sum starts at 0, with 8 held it starts at index 3.
    for (size_t i = m_latest.size() - std::min(count, m_latest.size()); i < m_latest.size(); ++i) {
      sum += m_latest[i].realized_pl;
    }
    return sum;
  }

  // The window counts trades, not R values. If only two of the last five trades have an R, 1.0 and
  // 2.0, the answer is 1.5; older trades are not brought in to fill it.
  std::optional<double> recent_avg_r(size_t count) const {
    double sum = 0;
    size_t present = 0;
    for (size_t i = m_latest.size() - std::min(count, m_latest.size()); i < m_latest.size(); ++i) {
      if (m_latest[i].r_multiple) {
        sum += *m_latest[i].r_multiple;
        ++present;
      }
    }
    if (!present) return std::nullopt;
    return sum / static_cast<double>(present);
  }

  int64_t m_count = 0, m_wins = 0, m_losses = 0;
  double m_net_pl = 0, m_gross_wins = 0, m_gross_losses = 0, m_r_sum = 0;
  size_t m_r_count = 0;
  std::optional<double> m_best, m_worst;
  std::vector<TradeMark> m_latest;
  std::set<std::string> m_tickers;
};

// Cleaned ticker to its group label under the report's rule.
using LabelMap = std::unordered_map<std::string, std::string>;

// The member pointer selects the effective value to group by, so one function serves both reports.
// If two rows clean to the same ticker, the later one decides the label.
LabelMap labels_of(const std::vector<TickerMetadataRow>& metadata, std::string TickerMetadataRow::*label) {
  LabelMap labels;
  for (const TickerMetadataRow& row : metadata) labels.insert_or_assign(clean_ticker(row.ticker), row.*label);
  return labels;
}

// Folds the closed trades that pass the filters into one tally per group label.
class GroupedReport {
 public:
  // The account is not part of this filter, so trades must be limited to it before they reach add.
  GroupedReport(const SectorSizeReportFilters& filters, LabelMap labels, std::string fallback)
      : m_filter{filters.date_from, filters.date_to, std::nullopt, filters.side, std::nullopt},
        m_labels(std::move(labels)),
        m_fallback(std::move(fallback)) {}

  void add(const TradeSummary& trade) {
    // The shared filter works on lists, so it gets a list of one; an empty answer means this trade
    // was refused. That way the report has no filter rule of its own.
    if (report_core::closed_trade_filter(report_core::TradeRefs{&trade}, m_filter).empty()) return;
    std::string ticker = clean_ticker(trade.ticker);
    const auto label = m_labels.find(ticker);
    // The lookup must finish before the ticker is moved into the tally. A ticker without a
    // metadata row goes to the fallback group, and the index operator creates a group on its first
    // trade, so no group is ever empty.
    GroupTally& tally = m_groups[label == m_labels.end() ? m_fallback : label->second];
    tally.add(trade, std::move(ticker));
    // Counted after the filter and beside the tally, so the totals cover the same trades as the
    // rows.
    ++m_closed_count;
    m_net_pl += trade.realized_pl;
  }

  // The rows, ordered: rated first, greater total R (a missing one after every present one),
  // greater net P/L, label ascending.
  template <typename Row>
  std::vector<Row> rows(std::string Row::*label_key, int64_t min_trades) const {
    std::vector<Row> rows;
    rows.reserve(m_groups.size());
    for (const auto& [label, tally] : m_groups) {
      Row row{};
      // Assigns only the base part of the row, leaving the group fields to be filled next.
      static_cast<PerformanceMetrics&>(row) = tally.metrics(min_trades);
      row.symbol_count = tally.symbol_count();
      row.symbols = tally.symbols();
      row.*label_key = label;
      rows.push_back(std::move(row));
    }
    // For a rated group with total R 3, a rated one without R and an unrated one with total R 9,
    // the order is exactly that: rating outweighs R. Labels are unique map keys, so the last
    // comparison leaves no ties.
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
      const bool a_rated = a.bucket != report_core::kTooFewTrades;
      const bool b_rated = b.bucket != report_core::kTooFewTrades;
      if (a_rated != b_rated) return a_rated;
      if (a.total_r.has_value() != b.total_r.has_value()) return a.total_r.has_value();
      if (a.total_r && *a.total_r != *b.total_r) return *a.total_r > *b.total_r;
      if (a.net_pl != b.net_pl) return a.net_pl > b.net_pl;
      return a.*label_key < b.*label_key;
    });
    return rows;
  }

  SectorSizeReportTotals totals() const {
    return {static_cast<int64_t>(m_groups.size()), m_closed_count, m_net_pl};
  }

 private:
  ReportFilter m_filter;
  LabelMap m_labels;
  std::string m_fallback;
  std::map<std::string, GroupTally> m_groups;
  int64_t m_closed_count = 0;
  double m_net_pl = 0;
};

// Shared by the database and the list variant, so equal trades and metadata give equal reports
// whichever way they were loaded.
template <typename Response, typename Row>
Response finish(const GroupedReport& grouped, const SectorSizeReportFilters& filters, std::string Row::*label_key) {
  Response out;
  out.filters = filters;
  out.rows = grouped.rows(label_key, filters.min_trades);
  out.totals = grouped.totals();
  return out;
}

std::vector<TickerMetadataRow> all_metadata(const db::Database& db) {
  // The connection closes when this function returns, before the trades are read.
  db::Connection conn = db.connect();
  return read_all_rows(conn);
}

template <typename Response, typename Row>
Response report_from_db(const db::Database& db, const SectorSizeReportFilters& filters,
                        std::string TickerMetadataRow::*label, std::string_view fallback,
                        std::string Row::*label_key) {
  GroupedReport grouped(filters, labels_of(all_metadata(db), label), std::string(fallback));
  // Trades are folded one at a time and then dropped, so memory grows with the number of groups
  // and tickers rather than trades. The account filter is applied here, in the query for the
  // trades.
  trades::for_each_trade_summary(db, trades::TradeFilters{filters.account_id, std::nullopt, std::nullopt},
                                 [&](TradeSummary&& trade) { grouped.add(trade); });
  return finish<Response>(grouped, filters, label_key);
}

template <typename Response, typename Row>
Response report_from_list(const std::vector<TradeSummary>& loaded, const std::vector<TickerMetadataRow>& metadata,
                          const SectorSizeReportFilters& filters, std::string TickerMetadataRow::*label,
                          std::string_view fallback, std::string Row::*label_key) {
  // Nothing in this path applies filters.account_id: a caller that sets it passes a list already
  // limited to that account.
  GroupedReport grouped(filters, labels_of(metadata, label), std::string(fallback));
  for (const TradeSummary& trade : loaded) grouped.add(trade);
  return finish<Response>(grouped, filters, label_key);
}

}  // namespace

std::optional<std::string> company_size_from_market_cap(std::optional<double> market_cap,
                                                         std::string_view quote_type) {
  const std::string type = to_upper(quote_type);
  // The type is tested before the cap, so a fund gets the fund label even when it reports a market
  // cap or has none.
  if (type == "ETF" || type == "INDEX" || type == "MUTUALFUND") return std::string(kEtfFund);
  if (!market_cap || !std::isfinite(*market_cap) || !(*market_cap > 0)) return std::nullopt;
  const double cap = *market_cap;
  // Tested from the largest down with inclusive lower bounds: exactly 10,000,000,000 is large, one
  // dollar less is mid.
  if (cap >= 200'000'000'000.0) return std::string(kMegaCap);
  if (cap >= 10'000'000'000.0) return std::string(kLargeCap);
  if (cap >= 2'000'000'000.0) return std::string(kMidCap);
  if (cap >= 300'000'000.0) return std::string(kSmallCap);
  return std::string(kMicroCap);
}

std::string asset_type_from_info(std::string_view ticker, const nlohmann::json& info) {
  static const std::set<std::string, std::less<>> kSingleStockFunds{"AAPU", "AMDL", "AMZU", "GGLL",
                                                                    "METU", "MSFU", "NVDL", "TSLL"};
  const std::string quote_type = info_quote_type(info);
  const std::string name = to_upper(first_text(info, {"longName", "shortName"}).value_or(""));
  const std::string symbol = clean_ticker(ticker);

  if (quote_type == "ETF" || quote_type == "INDEX" || quote_type == "MUTUALFUND") {
    // Matches parts of the upper-cased name. The leverage marks are tried before the Bitcoin test,
    // so a fund named "2x Bitcoin Strategy" is a leveraged ETF. The symbol list only refines that
    // answer: a listed symbol whose name has no mark is not called leveraged.
    for (std::string_view mark : {"2X", "3X", "ULTRA", "LEVERAGED", "BULL", "DAILY TARGET"}) {
      if (contains(name, mark)) {
        return kSingleStockFunds.contains(symbol) ? "Leveraged Single-Stock ETF" : "Leveraged ETF";
      }
    }
    if (contains(name, "BITCOIN") || symbol == "IBIT") return "Bitcoin ETF";
    return "ETF";
  }
  // Other types pass through in title case, so "CRYPTOCURRENCY" becomes "Cryptocurrency". A record
  // without a type is taken as equity.
  if (!quote_type.empty()) return title_case(quote_type);
  return "Equity";
}

void add_effective_values(TickerMetadataRow& row) {
  const std::optional<std::string> asset_type = first_set({&row.custom_asset_type, &row.asset_type});
  row.effective_asset_type = asset_type.value_or("");
  // The asset type stands in for a missing sector, so a fund without one is grouped under, for
  // example, "Bitcoin ETF". Only a row with none of the three values becomes unclassified.
  row.effective_sector = first_set({&row.custom_sector, &row.downloaded_sector, &asset_type})
                             .value_or(std::string(kUnclassified));
  row.effective_company_size =
      first_set({&row.custom_company_size, &row.company_size_bucket}).value_or(std::string(kUnknownSize));
}

std::vector<std::string> traded_tickers(const db::Database& db) {
  db::Connection conn = db.connect();
  db::Statement st = conn.prepare(kSelectTradedTickers);
  // Cleaned here rather than in SQL, whose UPPER() and TRIM() know only ASCII.
  std::set<std::string> tickers;
  // Cleaning can make different spellings equal, and the set merges them: " aapl" and "AAPL" give
  // one entry. It also puts the result in ascending order.
  while (st.step()) {
    if (st.is_null(0)) continue;
    std::string ticker = clean_ticker(st.get_text_view(0));
    if (!ticker.empty()) tickers.insert(std::move(ticker));
  }
  return {tickers.begin(), tickers.end()};
}

std::vector<TickerMetadataRow> list_metadata(const db::Database& db, bool include_untraded) {
  // The full listing only reads; placeholder rows are added just in the traded listing below.
  if (include_untraded) {
    db::Connection conn = db.connect();
    return read_all_rows(conn);
  }
  const std::vector<std::string> tickers = traded_tickers(db);
  if (tickers.empty()) return {};

  db::Connection conn = db.connect();
  std::vector<TickerMetadataRow> rows = read_rows_of(conn, tickers);
  // The wanted tickers are distinct and the table holds one row per ticker, so equal sizes mean
  // that none is missing.
  if (rows.size() == tickers.size()) return rows;

  // Only a listing that finds a traded ticker without a row takes the write lock.
  std::set<std::string> present;
  for (const auto& row : rows) present.insert(row.ticker);
  const std::string stamp = utc_iso_now();
  {
    // The block ends the insert statement and the transaction before the rows are read again.
    db::Transaction tx(conn);
    db::Statement insert = conn.prepare(kInsertPlaceholder);
    for (const std::string& ticker : tickers) {
      if (!present.contains(ticker)) insert.run_with(ticker, stamp);
    }
    tx.commit();
  }
  // A second read, rather than adding to the first list, brings the new rows in with their
  // effective values and in ticker order.
  return read_rows_of(conn, tickers);
}

TickerMetadataRow update_metadata_override(const db::Database& db, std::string_view ticker,
                                           const TickerMetadataOverride& payload) {
  const std::string cleaned = clean_ticker(ticker);
  if (cleaned.empty()) throw RequestError(std::string(kBlankTicker));

  const std::string stamp = utc_iso_now();
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  // The update below changes nothing when the row doesn't exist, so it is created first. This also
  // guarantees the row that rows.at(0) takes.
  conn.execute(kInsertBareRow, cleaned, stamp);
  const auto& p = payload;
  const bool any = p.custom_sector.given || p.custom_industry.given || p.custom_company_size.given ||
                   p.custom_asset_type.given || p.asset_type.given || p.underlying_exposure.given;
  // A payload with no given field leaves an existing row as it was, its update time included.
  if (any) {
    conn.execute(kUpdateOverrides, p.custom_sector.given, p.custom_sector.value, p.custom_industry.given,
                 p.custom_industry.value, p.custom_company_size.given, p.custom_company_size.value,
                 p.custom_asset_type.given, p.custom_asset_type.value, p.asset_type.given, p.asset_type.value,
                 p.underlying_exposure.given, p.underlying_exposure.value, stamp, cleaned);
  }
  // Read before the commit, so the answer shows this save and not a later one by another
  // connection.
  std::vector<TickerMetadataRow> rows = read_rows_of(conn, {cleaned});
  tx.commit();
  return std::move(rows.at(0));
}

TickerMetadataRefreshResult refresh_metadata(const db::Database& db, const market_data::YahooEndpoints& endpoints,
                                             const std::optional<std::vector<std::string>>& tickers,
                                             std::chrono::milliseconds timeout) {
  TickerMetadataRefreshResult result;
  // An absent list and an empty list both mean the traded tickers. A list holding only blank
  // entries is different: it cleans to nothing, so nothing is fetched and the message says 0 of 0.
  if (tickers && !tickers->empty()) {
    std::set<std::string> cleaned;
    for (const auto& t : *tickers) {
      std::string ticker = clean_ticker(t);
      if (!ticker.empty()) cleaned.insert(std::move(ticker));
    }
    result.requested.assign(cleaned.begin(), cleaned.end());
  } else {
    result.requested = traded_tickers(db);
  }
  // One stamp taken before the downloads serves the result and each stored row, so the rows of one
  // refresh can be recognised by it.
  result.updated_at = utc_iso_now();

  // Every download finishes before the database is opened for writing.
  std::vector<FetchOutcome> outcomes;
  if (!result.requested.empty()) {
    market_data::YahooClient client(endpoints);
    // The tickers are fetched one after another and each gets the timeout anew, so the whole wait
    // can grow with their number.
    for (const std::string& ticker : result.requested) outcomes.push_back(fetch_one(client, ticker, timeout));
  }

  if (!outcomes.empty()) {
    db::Connection conn = db.connect();
    // A single transaction covers the batch, so other connections see the refresh whole, with its
    // failures recorded beside the successes.
    db::Transaction tx(conn);
    db::Statement downloaded = conn.prepare(kUpsertDownloaded);
    db::Statement failure = conn.prepare(kUpsertFailure);
    for (const FetchOutcome& outcome : outcomes) store_outcome(downloaded, failure, outcome, result.updated_at);
    tx.commit();
  }

  // Runs after the storing because it moves the error texts out of the outcomes. Three requested
  // tickers with one failure give "Updated 2 of 3 tickers."
  for (FetchOutcome& outcome : outcomes) {
    if (outcome.error) {
      result.failed.push_back(TickerRefreshFailure{outcome.ticker, std::move(*outcome.error)});
    } else {
      result.updated.push_back(outcome.ticker);
    }
  }
  result.message = refresh_message(result.updated.size(), result.requested.size());
  return result;
}

TickerMetadataRefreshResult refresh_metadata(const db::Database& db, const market_data::YahooEndpoints& endpoints,
                                             const std::optional<std::vector<std::string>>& tickers) {
  return refresh_metadata(db, endpoints, tickers, market_data::kTickerInfoTimeout);
}

SectorReportResponse sector_report(const db::Database& db, const SectorSizeReportFilters& filters) {
  return report_from_db<SectorReportResponse>(db, filters, &TickerMetadataRow::effective_sector, kUnclassified,
                                              &SectorPerformanceRow::sector);
}

CompanySizeReportResponse company_size_report(const db::Database& db, const SectorSizeReportFilters& filters) {
  return report_from_db<CompanySizeReportResponse>(db, filters, &TickerMetadataRow::effective_company_size,
                                                   kUnknownSize, &CompanySizePerformanceRow::company_size);
}

// Works on trades and rows the caller already holds and opens no connection, so several reports
// can share one load.
SectorReportResponse sector_report(const std::vector<TradeSummary>& loaded,
                                   const std::vector<TickerMetadataRow>& metadata,
                                   const SectorSizeReportFilters& filters) {
  return report_from_list<SectorReportResponse>(loaded, metadata, filters, &TickerMetadataRow::effective_sector,
                                                kUnclassified, &SectorPerformanceRow::sector);
}

CompanySizeReportResponse company_size_report(const std::vector<TradeSummary>& loaded,
                                              const std::vector<TickerMetadataRow>& metadata,
                                              const SectorSizeReportFilters& filters) {
  return report_from_list<CompanySizeReportResponse>(loaded, metadata, filters,
                                                     &TickerMetadataRow::effective_company_size, kUnknownSize,
                                                     &CompanySizePerformanceRow::company_size);
}

}  // namespace lw::ticker_metadata
