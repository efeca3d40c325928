// Active Trader Pro orders onto booked history rows: order parsing, the best single row, share
// groups, held orders and the one writer of enriched times.

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <regex>
#include <map>
#include <set>
#include <tuple>
#include <stdexcept>
#include <utility>

#include "app/csv_reader.hpp"
#include "app/errors.hpp"
#include "app/number_format.hpp"
#include "app/services/batch_insert.hpp"
#include "app/services/import_fidelity.hpp"
#include "app/services/import_tos.hpp"
#include "app/services/matching.hpp"
#include "app/services/timezones.hpp"
#include "app/services/utils.hpp"
#include "app/text.hpp"

namespace lw::import_fidelity {

namespace fs = std::filesystem;

namespace {

// The exact wording reaches the user through RequestError when a file has no header row.
constexpr const char* kNoOrdersHeader = "Could not find Symbol header row";
// Slack for comparing share counts held as doubles, used for a single row and for the sum of a
// share group. Sums of fractional shares such as 0.1 + 0.2 miss their decimal total by a rounding
// error, so an exact comparison would lose real matches.
constexpr double kShareTolerance = 1e-6;

// ---- parsing ----

struct AtpColumns {
  // Number of cells in the header row. The parser passes over rows with fewer cells, so the column
  // positions below exist in any row it goes on to read.
  size_t width = 0;
  // Positions of the named columns. A column the file lacks stays nullopt, and text_at then reads
  // it as empty text, so a missing optional column needs no special case.
  std::optional<size_t> symbol, account, status, action, order_time, filled, amount, order_number, cusip,
      description;
};

// Works from a table of names and member pointers, so reading a further column takes a new member
// and one more table line. Header cells outside the table are ignored.
AtpColumns read_atp_header(const std::vector<std::string>& row) {
  AtpColumns c;
  c.width = row.size();
  const std::pair<std::string_view, std::optional<size_t> AtpColumns::*> kNames[] = {
      {"Symbol", &AtpColumns::symbol},
      {"Account", &AtpColumns::account},
      {"Status", &AtpColumns::status},
      {"Action", &AtpColumns::action},
      {"Order Time", &AtpColumns::order_time},
      {"Filled", &AtpColumns::filled},
      {"Amount", &AtpColumns::amount},
      {"Order Number", &AtpColumns::order_number},
      {"CUSIP", &AtpColumns::cusip},
      {"Security Description", &AtpColumns::description},
  };
  for (size_t i = 0; i < row.size(); ++i) {
    const std::string name = header_cell(row[i]);
    for (const auto& [wanted, member] : kNames) {
      // The first column of a name keeps its place, and a repeated name further right does not
      // replace it.
      if (name == wanted && !(c.*member)) c.*member = i;
    }
  }
  return c;
}

// The cell's text, empty when the column is unknown or the row short.
std::string_view text_at(const std::vector<std::string>& row, const std::optional<size_t>& column) {
  return cell_at(row, column).value_or(std::string_view{});
}

// Blank text has to become nullopt and not an empty string: the enrichment SQL uses COALESCE,
// which keeps the booked order number or CUSIP on null but would let an empty string overwrite it.
std::optional<std::string> non_empty(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Expects `lower` in lower case already. Digits and underscores count as part of a word, so "buy"
// is found in "buy 100" and in "(buy)" but not in "buyback" or "buy_1". After a hit inside a
// longer word the search goes on one character later, so a free-standing word further on is still
// found.
bool has_word(const std::string& lower, std::string_view word) {
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '_'; };
  for (size_t pos = lower.find(word); pos != std::string::npos; pos = lower.find(word, pos + 1)) {
    const bool start = pos == 0 || !is_letter(lower[pos - 1]);
    const size_t end = pos + word.size();
    const bool finish = end == lower.size() || !is_letter(lower[end]);
    if (start && finish) return true;
  }
  return false;
}

// The longest cell the patterns below are tried on. The standard library's regular expressions
// recurse once per character they match, so a run of a hundred thousand digits or blanks in one
// cell would overflow the stack and take the server down; no real status, fill or time is
// anywhere near this long.
constexpr size_t kMaxPatternCell = 1000;

// "Filled at $80.6647" in any letter case; nullopt without one.
std::optional<double> filled_price(std::string_view status) {
  if (status.size() > kMaxPatternCell) return std::nullopt;
  // Static, so the pattern is compiled once. It is searched for, not matched whole, which lets the
  // status carry other text before and after the price.
  static const std::regex kFilledAt(R"(filled\s+at\s*\$?\s*([0-9][0-9,]*(\.[0-9]*)?|\.[0-9]+))",
                                    std::regex::icase | std::regex::ECMAScript);
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(status.begin(), status.end(), m, kFilledAt)) return std::nullopt;
  // Group 1 takes part in both alternatives and holds at least one character, so taking the
  // address of its first character is valid.
  return parse_number(std::string_view(&*m[1].first, static_cast<size_t>(m[1].length())));
}

// The first number of "45/45" (blanks around the slash allowed), as an absolute value.
std::optional<double> filled_shares(std::string_view filled) {
  if (filled.size() > kMaxPatternCell) return std::nullopt;
  // The slash is required: a plain "45" gives nullopt, and read_order then falls back to the
  // Amount column. For a partly filled "30/100" the result is 30, the shares that really traded.
  static const std::regex kPair(R"(([-+]?[0-9][0-9,]*(\.[0-9]+)?)\s*/\s*[-+]?[0-9][0-9,]*(\.[0-9]+)?)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(filled.begin(), filled.end(), m, kPair)) return std::nullopt;
  return std::fabs(parse_number(std::string_view(&*m[1].first, static_cast<size_t>(m[1].length()))));
}

std::string general(double v) { return numfmt::general(v); }

// Reads one filled order. Returns nullopt, with or without a warning, for an order that is
// skipped; throws for one that cannot be read.
std::optional<ParsedFidelityAtpOrder> read_order(const std::vector<std::string>& row, const AtpColumns& cols,
                                                 std::string_view filename, int64_t row_number,
                                                 std::vector<std::string>& warnings) {
  ParsedFidelityAtpOrder o;
  o.ticker = normalize_ticker(text_at(row, cols.symbol));
  const std::string_view action = trim(text_at(row, cols.action));
  const std::optional<std::string> side = atp_side(action);
  // The action is checked before the time, so a row with an unusable action gives this specific
  // warning and not the parser's general one about an unreadable row.
  if (!side) {
    warnings.push_back("Skipped ATP filled row " + std::to_string(row_number) +
                       " with unsupported/ambiguous action: " + std::string(action));
    return std::nullopt;
  }
  o.side = *side;
  // Throws on an unreadable time. The parser's loop catches that, turns it into a warning with the
  // row's text and goes on to the next row.
  const AtpOrderTime when = parse_atp_order_time(text_at(row, cols.order_time));
  o.execution_datetime = when.datetime;
  o.trade_day = when.date;

  const std::string_view status = trim(text_at(row, cols.status));
  const std::optional<double> price = filled_price(status);
  // Written as a negated comparison so that NaN is turned away together with zero and negative
  // prices.
  if (!price || !(*price > 0)) {
    warnings.push_back("Skipped ATP row " + std::to_string(row_number) + ": could not parse filled price from status '" +
                       std::string(status) + "'");
    return std::nullopt;
  }
  o.price = *price;
  const std::optional<double> pair = filled_shares(text_at(row, cols.filled));
  // The filled count comes first because the Amount column serves only when there is no
  // "filled/ordered" pair to read.
  o.shares = pair ? *pair : std::fabs(parse_number(text_at(row, cols.amount)));
  // An order with no shares filled is dropped without a warning; the negated form also catches
  // NaN.
  if (!(o.shares > 0)) return std::nullopt;
  check_fill_figures(o.shares, o.price, 0.0);

  // Stands in for the booked cash amount during matching: 45 shares at 80.6647 give 3629.91, which
  // is compared with the absolute value of the history row's amount. Fees are not part of it.
  o.estimated_amount = o.shares * o.price;
  o.source_file = std::string(filename);
  o.source_row_number = row_number;
  o.broker_order_id = non_empty(text_at(row, cols.order_number));
  o.cusip = non_empty(text_at(row, cols.cusip));
  o.raw_status = std::string(status);
  o.notes = non_empty(text_at(row, cols.description));
  return o;
}

// ---- matching ----

struct Candidate {
  int64_t raw_execution_id = 0;
  double shares = 0.0;
  double price = 0.0;
  // Null when the history row has no amount. Such a row can then qualify by price alone, and a
  // share group that contains it cannot be accepted by its amount.
  std::optional<double> cash_amount;
  // True while the row still has its placeholder time. Matching prefers these rows, so rows that
  // already have a clock time are considered after them.
  bool date_only = true;
  // Compared as text with an order's normalised Eastern time to recognise an order that was
  // applied before.
  std::string execution_datetime;
  // Set once an order's time was written onto the row. It blocks a second, different time, which
  // is held as locked.
  bool enriched = false;
};

bool amount_close(double booked, double estimated) {
  return std::fabs(std::fabs(booked) - std::fabs(estimated)) <=
         std::max(kAmountToleranceAbs, std::fabs(booked) * kAmountToleranceRel) + kToleranceEpsilon;
}

bool price_close(double a, double b) { return std::fabs(a - b) <= kPriceTolerance + kToleranceEpsilon; }

// Index into `candidates` of the one row that booked the order, or nullopt.
std::optional<size_t> best_single_row(const std::vector<Candidate>& candidates, const ParsedFidelityAtpOrder& order) {
  // One row that passed the share test and at least one of the two closeness tests, with both
  // distances kept so the steps below can rank rows without computing them again.
  struct Kept {
    size_t index;
    bool amount_close;
    double amount_diff;
    bool price_close;
    double price_diff;
  };
  std::vector<Kept> kept;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    // The share count must agree whatever the amount says; an order booked as several smaller rows
    // is left to fitting_share_groups.
    if (std::fabs(c.shares - order.shares) > kShareTolerance) continue;
    const bool a_close = c.cash_amount && amount_close(*c.cash_amount, order.estimated_amount);
    const bool p_close = price_close(c.price, order.price);
    // One close measure is enough. The amount may be off because of fees while the price agrees,
    // or the price may be rounded while the amount agrees.
    if (!a_close && !p_close) continue;
    // Infinity marks a row without an amount. It cannot win by amount, since narrow looks only at
    // rows whose close flag is set.
    const double a_diff =
        c.cash_amount ? std::fabs(std::fabs(*c.cash_amount) - std::fabs(order.estimated_amount)) : INFINITY;
    kept.push_back({i, a_close, a_diff, p_close, std::fabs(c.price - order.price)});
  }
  if (kept.empty()) return std::nullopt;

  std::vector<Kept> pool;
  // Rows still waiting for a time go first. Of two identical fills, the first order takes one row,
  // which then stops being date-only, so the second identical order of the file gets the other
  // row.
  for (const Kept& k : kept) {
    if (candidates[k.index].date_only) pool.push_back(k);
  }
  // With no date-only row left, the rows that have a time compete instead. That is how a repeated
  // import finds its earlier match and is counted as already enriched.
  if (pool.empty()) pool = kept;

  // Narrows the pool to the closest rows by one measure; a single row left is the match.
  const auto narrow = [&pool](bool Kept::*close, double Kept::*diff) -> std::optional<size_t> {
    double best = INFINITY;
    for (const Kept& k : pool) {
      if (k.*close) best = std::min(best, k.*diff);
    }
    // No row is close by this measure: the pool stays as it was and the next measure decides.
    if (best == INFINITY) return std::nullopt;
    std::vector<Kept> nearest;
    for (const Kept& k : pool) {
      // Distances within the epsilon of the best count as a tie. With amounts off by 0.00 and 0.01
      // the first row wins alone; with both off by 0.01 the two go on to the price.
      if (k.*close && k.*diff - best <= kToleranceEpsilon) nearest.push_back(k);
    }
    if (nearest.size() == 1) return nearest.front().index;
    // Holds at least two rows here, so the pool is never empty when the final tie-break takes its
    // minimum.
    pool = std::move(nearest);
    return std::nullopt;
  };
  // The order of these steps is the ranking: amount first, then price among the rows tied on
  // amount, and last the lowest id, so that the same data gives the same match on a new run.
  if (const auto m = narrow(&Kept::amount_close, &Kept::amount_diff)) return m;
  if (const auto m = narrow(&Kept::price_close, &Kept::price_diff)) return m;
  return std::min_element(pool.begin(), pool.end(),
                          [&](const Kept& a, const Kept& b) {
                            return candidates[a.index].raw_execution_id < candidates[b.index].raw_execution_id;
                          })
      ->index;
}

// Every group of rows that adds up to the order's shares and fits its amount or price.
std::vector<std::vector<size_t>> fitting_share_groups(const std::vector<Candidate>& candidates,
                                                      const ParsedFidelityAtpOrder& order) {
  // Groups are built from rows without a clock time when there are any, by the same preference as
  // in best_single_row.
  std::vector<size_t> pool;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].date_only) pool.push_back(i);
  }
  if (pool.empty()) {
    for (size_t i = 0; i < candidates.size(); ++i) pool.push_back(i);
  }
  std::vector<std::vector<size_t>> fitting;
  // The search can visit every subset of the pool, so its cost doubles with each further row. A
  // larger pool gives no groups, and the caller then holds the order as unmatched.
  if (pool.empty() || pool.size() > kMaxGroupCandidates) return fitting;

  const double total = order.shares;
  std::vector<size_t> current;
  // Accepts a group by its summed amount or by its share-weighted price. Rows of 40 at 10.00 and
  // 60 at 10.10 cost 1006 for 100 shares, an average of 10.06, which fits an order at 10.05.
  const auto fits = [&](const std::vector<size_t>& group) {
    double amount = 0.0;
    double shares = 0.0;
    double cost = 0.0;
    // A sum that lacks one row's amount would be too small and could agree with the order by
    // chance, so one missing amount rules out the amount test for the whole group.
    bool every_amount = true;
    for (size_t i : group) {
      const Candidate& c = candidates[i];
      if (c.cash_amount) {
        amount += *c.cash_amount;
      } else {
        every_amount = false;
      }
      shares += c.shares;
      cost += c.shares * c.price;
    }
    if (every_amount && amount_close(amount, order.estimated_amount)) return true;
    // The guard keeps the division away from zero shares.
    return shares > 0 && price_close(cost / shares, order.price);
  };
  // Depth first in candidate order: a combination stops growing once it reaches the total.
  const auto search = [&](auto&& self, size_t from, double sum) -> void {
    // Starting after the last row taken makes each combination come up once, in one order. For 100
    // shares and rows of 40, 60, 50 and 50 the search reaches 40 + 60 and 50 + 50; 40 + 50 + 50
    // and 60 + 50 overshoot.
    for (size_t p = from; p < pool.size(); ++p) {
      const double next = sum + candidates[pool[p]].shares;
      // Skips this row but goes on, because the rows are ordered by id and not by size: a smaller
      // one further on may still fit. Cutting off here relies on booked share counts being
      // absolute.
      if (next > total + kShareTolerance) continue;
      current.push_back(pool[p]);
      if (std::fabs(next - total) <= kShareTolerance) {
        // Both outcomes end the branch. All fitting groups are collected, not just the first,
        // since the caller must tell a unique group from an ambiguous one.
        if (fits(current)) fitting.push_back(current);
      } else {
        self(self, p + 1, next);
      }
      // Undoes the push above, so `current` again holds just the rows chosen by the outer levels
      // before the next row is tried.
      current.pop_back();
    }
  };
  search(search, 0, 0.0);
  return fitting;
}

// Clears what an earlier import of the same file name left open for this account, so that
// importing again does not pile up duplicates. Items already resolved stay. The three types repeat
// the kAtp...Type constants and must change with them.
constexpr std::string_view kDeleteOpenHeldOrders = R"sql(
  DELETE FROM import_review_items
  WHERE account_id = ? AND source_file = ? AND status = 'open'
    AND review_type IN ('fidelity_atp_unmatched', 'fidelity_atp_ambiguous', 'fidelity_atp_locked'))sql";

// The booked history rows of one ticker, oldest first; the orders' candidates are taken from them.
constexpr std::string_view kSelectHistoryRowsOfTicker = R"sql(
  SELECT raw_execution_id, shares, price, cash_amount,
         (date_precision IS NULL OR date_precision = 'date_only') AS date_only,
         execution_datetime, (enriched_at IS NOT NULL AND enriched_at <> '') AS enriched, side, trade_day
  FROM raw_executions
  WHERE account_id = ? AND ticker = ? AND source_type = 'fidelity_history'
  ORDER BY raw_execution_id)sql";

// New items start as open, the state that both kDeleteOpenHeldOrders and
// apply_atp_time_to_booked_fill look for.
constexpr std::string_view kInsertHeldOrder = R"sql(
  INSERT INTO import_review_items (
    account_id, review_type, status, ticker, trade_day, execution_datetime, side, shares, price,
    estimated_amount, source_file, source_row_number, broker_order_id, message
  ) VALUES (?, ?, 'open', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))sql";

// The one writer of an order's time onto a booked row; earlier notes are kept before " | ".
constexpr std::string_view kApplyEnrichment = R"sql(
  UPDATE raw_executions SET
    execution_datetime = ?2, execution_datetime_et = ?2, trade_day = ?3, price = ?4,
    broker_order_id = COALESCE(?5, broker_order_id), cusip = COALESCE(?6, cusip),
    raw_status = COALESCE(?7, raw_status), date_precision = 'datetime',
    enriched_from_source_file = ?8, enriched_source_row_number = ?9, enriched_at = CURRENT_TIMESTAMP,
    source_execution_datetime = ?10, execution_timezone = ?11, execution_datetime_utc = ?12,
    notes = CASE WHEN notes IS NULL OR TRIM(notes) = '' THEN ?13 ELSE notes || ' | ' || ?13 END
  WHERE raw_execution_id = ?1)sql";

// The values an order brings to a row besides its time. A null order number, CUSIP or raw status
// leaves the booked value in place; price, source file and source row number are written as they
// stand, null included.
struct Enrichment {
  double price = 0.0;
  std::optional<std::string> broker_order_id;
  std::optional<std::string> cusip;
  std::optional<std::string> raw_status;
  std::optional<std::string> source_file;
  std::optional<int64_t> source_row_number;
  std::string note;
};

// Used for a single held order. The statement numbers its parameters and uses some of them twice,
// so the argument order here must follow ?1 to ?13. The whole-file path goes through
// EnrichmentWriter, whose SQL has to give the same result.
void apply_atp_enrichment_to_execution(db::Connection& conn, int64_t raw_execution_id, const NormalizedTimestamp& ts,
                                       const Enrichment& e) {
  conn.execute(kApplyEnrichment, raw_execution_id, ts.eastern_datetime, ts.trade_day, e.price, e.broker_order_id,
               e.cusip, e.raw_status, e.source_file, e.source_row_number, ts.source_datetime, ts.source_timezone,
               ts.utc_datetime, e.note);
}

// The enrichment of a whole file goes first into a temporary table, 64 rows to a statement, and
// then onto the executions in one UPDATE, with the values and the note as the one-row writer
// above gives them. Nothing reads the executions in between: the candidates were read up front,
// and the rebuild comes after write(). An execution is enriched at most once per file (once
// enriched it only answers "already enriched" or "locked"); should it come twice, what is waiting
// is written first, so the second write sees the first as the one-row writer would.
constexpr std::string_view kCreateEnrichmentTable = R"sql(
  CREATE TEMP TABLE IF NOT EXISTS atp_enrichment (
    raw_execution_id INTEGER PRIMARY KEY, execution_datetime TEXT, trade_day TEXT, price REAL,
    broker_order_id TEXT, cusip TEXT, raw_status TEXT, source_file TEXT, source_row_number INTEGER,
    source_execution_datetime TEXT, execution_timezone TEXT, execution_datetime_utc TEXT, note TEXT))sql";

// Stops before the values, which BatchInsert adds for the rows it is given. The column order must
// match the arguments of m_rows.add in EnrichmentWriter::add.
constexpr std::string_view kInsertEnrichmentHead = R"sql(
  INSERT INTO temp.atp_enrichment (
    raw_execution_id, execution_datetime, trade_day, price, broker_order_id, cusip, raw_status, source_file,
    source_row_number, source_execution_datetime, execution_timezone, execution_datetime_utc, note))sql";
// Must equal the number of columns in the head above. With 64 rows a full statement binds 832
// values, which counts against SQLite's limit on bound parameters if either number grows.
constexpr int kInsertEnrichmentColumns = 13;
constexpr int kEnrichmentBatchRows = 64;

// The closing WHERE is essential: without it the subquery would find nothing for the other
// executions and set their columns to null. On the right-hand side raw_executions still shows the
// values from before the update, which is how earlier notes and order numbers survive.
constexpr std::string_view kApplyEnrichments = R"sql(
  UPDATE raw_executions SET
    (execution_datetime, execution_datetime_et, trade_day, price, broker_order_id, cusip, raw_status,
     date_precision, enriched_from_source_file, enriched_source_row_number, enriched_at,
     source_execution_datetime, execution_timezone, execution_datetime_utc, notes) =
    (SELECT e.execution_datetime, e.execution_datetime, e.trade_day, e.price,
            COALESCE(e.broker_order_id, raw_executions.broker_order_id), COALESCE(e.cusip, raw_executions.cusip),
            COALESCE(e.raw_status, raw_executions.raw_status), 'datetime', e.source_file, e.source_row_number,
            CURRENT_TIMESTAMP, e.source_execution_datetime, e.execution_timezone, e.execution_datetime_utc,
            CASE WHEN raw_executions.notes IS NULL OR TRIM(raw_executions.notes) = '' THEN e.note
                 ELSE raw_executions.notes || ' | ' || e.note END
     FROM temp.atp_enrichment e WHERE e.raw_execution_id = raw_executions.raw_execution_id)
  WHERE raw_execution_id IN (SELECT raw_execution_id FROM temp.atp_enrichment))sql";

// Collects enrichments through add() and puts them onto the executions in write(). The caller must
// finish with write(), because rows added after the last one do not reach raw_executions. The
// temporary table lives on the connection, and enrich_orders drops it at the end.
class EnrichmentWriter {
 public:
  explicit EnrichmentWriter(db::Connection& conn)
      : m_conn(conn), m_rows(conn, kInsertEnrichmentHead, kInsertEnrichmentColumns, kEnrichmentBatchRows) {
    // Runs after m_rows was constructed, so the batch can touch the table no earlier than its
    // first row.
    m_conn.exec(kCreateEnrichmentTable);
    // Needed for correctness, not just speed: the batch keeps views into these elements, and a
    // vector that grew would move them. The capacity must therefore not fall below the batch size.
    m_waiting.reserve(kEnrichmentBatchRows);
  }

  void add(int64_t raw_execution_id, const NormalizedTimestamp& ts, const Enrichment& e) {
    // The execution id is the primary key of the temporary table, so a second row for it would
    // fail. Writing first empties both the table and m_ids, after which the id can go in again.
    if (!m_ids.insert(raw_execution_id).second) {
      write();
      m_ids.insert(raw_execution_id);
    }
    // The batch holds views of these values until it is written.
    const Waiting& w = m_waiting.emplace_back(Waiting{ts, e});
    // Binds from the stored copy and not from the arguments, because the caller changes and reuses
    // its Enrichment for the next row of a group.
    m_rows.add(raw_execution_id, w.ts.eastern_datetime, w.ts.trade_day, w.e.price, w.e.broker_order_id, w.e.cusip,
               w.e.raw_status, w.e.source_file, w.e.source_row_number, w.ts.source_datetime, w.ts.source_timezone,
               w.ts.utc_datetime, w.e.note);
    // Nothing pending right after an add means the batch was full and has been sent, so its views
    // are no longer needed and the copies can go.
    if (m_rows.pending() == 0) m_waiting.clear();
  }

  // Writes what waits onto the executions.
  void write() {
    // Sends the last partial batch before the UPDATE reads the table. Of 130 rows, two batches of
    // 64 have gone by themselves and the last 2 go here.
    m_rows.flush();
    m_waiting.clear();
    if (m_ids.empty()) return;
    m_conn.execute(kApplyEnrichments);
    // Empties the table so that a later write() does not apply the same rows again and append
    // their notes twice.
    m_conn.execute("DELETE FROM temp.atp_enrichment");
    m_ids.clear();
  }

 private:
  // Owns the text that the batch refers to until it is sent.
  struct Waiting {
    NormalizedTimestamp ts;
    Enrichment e;
  };
  db::Connection& m_conn;
  batch::BatchInsert m_rows;
  std::vector<Waiting> m_waiting;
  // Ids added since the last write(), whether still in the batch or already in the temporary
  // table.
  std::set<int64_t> m_ids;
};

std::string order_text(const ParsedFidelityAtpOrder& o) {
  return o.trade_day + " " + o.ticker + " " + o.side + " " + general(o.shares) + " @ " + general(o.price);
}

// Leaves the executions alone. The caller adds the same message to the import's warnings and
// counts the order.
void hold_order(db::Connection& conn, int64_t account_id, const ParsedFidelityAtpOrder& o, std::string_view type,
                const std::string& message) {
  conn.execute(kInsertHeldOrder, account_id, type, o.ticker, o.trade_day, o.execution_datetime, o.side, o.shares,
               o.price, o.estimated_amount, o.source_file, o.source_row_number, o.broker_order_id, message);
}

// The candidates of an order: the booked history rows of its ticker, side and date. Every group
// an order of the file names is read up front with one query per ticker and then kept in step
// with what the enrichment writes, so an order costs no query and a busy day is read once.
class CandidateGroups {
 public:
  using Key = std::tuple<std::string, std::string, std::string>;  // ticker, side, trade day

  CandidateGroups(db::Connection& conn, int64_t account_id, const std::vector<ParsedFidelityAtpOrder>& orders) {
    std::set<std::string> tickers;
    for (const ParsedFidelityAtpOrder& o : orders) {
      // Creates a group for each order even when no history row fills it, so of() finds its key
      // for these orders. The groups also act as the filter for the rows read below.
      m_groups.try_emplace(Key{o.ticker, o.side, o.trade_day});
      tickers.insert(o.ticker);
    }
    db::Statement rows = conn.prepare(kSelectHistoryRowsOfTicker);
    for (const std::string& ticker : tickers) {
      rows.reset();
      rows.bind_all(account_id, ticker);
      while (rows.step()) {
        const std::optional<std::string> side = rows.get_opt_text(7);
        const std::optional<std::string> day = rows.get_opt_text(8);
        // A row without a side or trade day cannot belong to a group.
        if (!side || !day) continue;
        const auto it = m_groups.find(Key{ticker, *side, *day});
        // A row whose side and day no order of the file asks for is left out.
        if (it == m_groups.end()) continue;
        // The column numbers follow kSelectHistoryRowsOfTicker, and its ordering by id leaves each
        // group sorted, which the insertion in enriched() depends on.
        it->second.push_back({rows.get_int(0), rows.get_double(1), rows.get_double(2), rows.get_opt_double(3),
                              rows.get_int(4) != 0, rows.get_text(5), rows.get_int(6) != 0});
      }
    }
  }

  // The order's candidates by id (the date-only ones, which share groups are made of, in that
  // order too).
  std::vector<Candidate>& of(const ParsedFidelityAtpOrder& o) { return m_groups.at(Key{o.ticker, o.side, o.trade_day}); }

  // Records what the enrichment wrote onto the rows `indexes` of the order's group: a row whose
  // day moved (an order time of another zone) goes to the group of its new day, or out of sight
  // when no order of the file names that day.
  void enriched(const ParsedFidelityAtpOrder& o, std::vector<size_t> indexes, const NormalizedTimestamp& ts,
                const std::optional<double>& price) {
    std::vector<Candidate>& group = of(o);
    // Highest index first: erasing a row shifts the ones behind it, so the indexes still to be
    // handled stay correct.
    std::sort(indexes.rbegin(), indexes.rend());
    for (const size_t i : indexes) {
      Candidate& c = group[i];
      c.date_only = false;
      c.enriched = true;
      c.execution_datetime = ts.eastern_datetime;
      // Without a price, as for a share group, each row keeps its own booked price.
      if (price) c.price = *price;
      if (ts.trade_day == o.trade_day) continue;
      // Copied before the erase, which makes the reference `c` invalid.
      const Candidate moved = c;
      group.erase(group.begin() + static_cast<std::ptrdiff_t>(i));
      const auto target = m_groups.find(Key{o.ticker, o.side, ts.trade_day});
      if (target == m_groups.end()) continue;
      std::vector<Candidate>& to = target->second;
      // Inserts by id, so the group of the new day stays sorted. An order of that day handled
      // later in the file then sees this row as enriched.
      const auto at = std::lower_bound(to.begin(), to.end(), moved.raw_execution_id,
                                       [](const Candidate& a, int64_t id) { return a.raw_execution_id < id; });
      to.insert(at, moved);
    }
  }

 private:
  // Gets its keys in the constructor and no more afterwards. Changing one group does not move
  // another, so the references handed out by of() stay valid.
  std::map<Key, std::vector<Candidate>> m_groups;
};

// Places each order, on the caller's connection and transaction.
void enrich_orders(db::Connection& conn, int64_t account_id, const std::vector<ParsedFidelityAtpOrder>& orders,
                   std::string_view zone, schemas::FidelityAtpEnrichmentResult& result) {
  std::set<std::string> affected;
  // Reads the candidates before anything is written. From here on the groups in memory, and not
  // the table, tell what earlier orders of this file have done.
  CandidateGroups groups_of(conn, account_id, orders);
  EnrichmentWriter writer(conn);
  for (const ParsedFidelityAtpOrder& o : orders) {
    const std::vector<Candidate>& candidates = groups_of.of(o);
    // Indexes into `candidates`. They hold until groups_of.enriched() at the end of the loop body,
    // which may erase rows from that same vector.
    std::vector<size_t> matched;
    bool grouped = false;
    if (const auto single = best_single_row(candidates, o)) {
      matched.push_back(*single);
    } else {
      // Tried when no single row fits. Exactly one group is needed to go on; an order with none or
      // several is held and writes nothing.
      const auto groups = fitting_share_groups(candidates, o);
      if (groups.size() == 1) {
        matched = groups.front();
        grouped = true;
      } else if (groups.size() > 1) {
        const std::string message = "Ambiguous ATP grouped match row " + std::to_string(o.source_row_number) + ": " +
                                    order_text(o) + "; " + std::to_string(groups.size()) +
                                    " candidate history row groups.";
        hold_order(conn, account_id, o, kAtpAmbiguousType, message);
        result.warnings.push_back(message);
        ++result.ambiguous_orders;
        continue;
      } else {
        const std::string message = "Unmatched ATP filled order row " + std::to_string(o.source_row_number) + ": " +
                                    order_text(o) + ". Import Fidelity History first, or review manually.";
        hold_order(conn, account_id, o, kAtpUnmatchedType, message);
        result.warnings.push_back(message);
        ++result.unmatched_orders;
        continue;
      }
    }

    const NormalizedTimestamp ts = normalize_execution_datetime(o.execution_datetime, zone);
    // Compares with the normalised Eastern time, since that is what an enrichment stores. The rows
    // of a group must all carry this time for the order to count as already applied.
    const bool already = std::all_of(matched.begin(), matched.end(), [&](size_t i) {
      return !candidates[i].date_only && candidates[i].execution_datetime == ts.eastern_datetime;
    });
    if (already) {
      ++result.already_enriched;
      continue;
    }
    // One enriched row is enough to hold the whole order, so a group is not half overwritten. A
    // row that has a clock time but was never enriched passes this test and takes the order's
    // time.
    if (std::any_of(matched.begin(), matched.end(), [&](size_t i) { return candidates[i].enriched; })) {
      const std::string message = "Locked ATP enrichment row " + std::to_string(o.source_row_number) + ": " +
                                  order_text(o) +
                                  " is already enriched; a different time was offered and left unchanged. "
                                  "Re-enrich explicitly to override.";
      hold_order(conn, account_id, o, kAtpLockedType, message);
      result.warnings.push_back(message);
      ++result.locked_orders;
      continue;
    }

    Enrichment e;
    e.broker_order_id = o.broker_order_id;
    e.cusip = o.cusip;
    e.raw_status = o.raw_status;
    e.source_file = o.source_file;
    e.source_row_number = o.source_row_number;
    e.note = "ATP enriched time/order from row " + std::to_string(o.source_row_number);
    if (grouped) e.note += " (grouped history match)";
    for (size_t i : matched) {
      // An order's price covers the whole group, as an average, so grouped rows keep their own
      // booked prices and their cost does not change. A single row takes the order's exact fill
      // price.
      e.price = grouped ? candidates[i].price : o.price;
      writer.add(candidates[i].raw_execution_id, ts, e);
    }
    // Comes after the loop above, which still reads ids and prices by index. Later orders depend
    // on it to see these rows as taken.
    groups_of.enriched(o, matched, ts, grouped ? std::nullopt : std::optional<double>(o.price));
    ++result.matched_orders;
    affected.insert(o.ticker);
  }
  // Has to run before the table is dropped, and before the caller rebuilds the trades from the new
  // times.
  writer.write();
  conn.exec("DROP TABLE temp.atp_enrichment");
  result.affected_tickers.assign(affected.begin(), affected.end());
}

// Read by column name in apply_atp_time_to_booked_fill, so the names matter there and not their
// order.
constexpr std::string_view kSelectHeldOrder = R"sql(
  SELECT account_id, review_type, status, ticker, trade_day, execution_datetime, side, shares, price,
         source_file, source_row_number, broker_order_id
  FROM import_review_items WHERE review_id = ?)sql";

// Two rows are enough to tell a unique fill from several, hence the limit. A null trade day or
// side in the held item equals nothing in SQL, so such an item finds no fill.
constexpr std::string_view kSelectBookedFill = R"sql(
  SELECT raw_execution_id FROM raw_executions
  WHERE account_id = ? AND trade_day = ? AND ticker = ? AND side = ?
    AND ABS(shares - ?) <= 1e-9 AND ABS(price - ?) <= 1e-9
    AND (enriched_at IS NULL OR enriched_at = '')
  ORDER BY raw_execution_id
  LIMIT 2)sql";

constexpr std::string_view kResolveItem = R"sql(
  UPDATE import_review_items SET status = 'resolved', resolved_at = CURRENT_TIMESTAMP WHERE review_id = ?)sql";

}  // namespace

std::optional<std::string> atp_side(std::string_view action) {
  const std::string lower = ascii_lower(trim(action));
  // The two phrases are tested first because they contain the plain words: "sell short" would
  // otherwise come out as a sale and "buy to cover" as a purchase.
  if (lower.find("sell short") != std::string::npos) return std::string(kSideSellShort);
  if (lower.find("buy to cover") != std::string::npos) return std::string(kSideBuyToCover);
  const bool buy = has_word(lower, "buy");
  const bool sell = has_word(lower, "sell");
  if (buy && !sell) return std::string(kSideBuy);
  if (sell && !buy) return std::string(kSideSell);
  return std::nullopt;
}

AtpOrderTime parse_atp_order_time(std::string_view raw) {
  const std::string_view trimmed = trim(raw);
  std::string text;
  // Turns " ET " into one blank, so "09:31:05 AM ET Mar-07-2024" becomes "09:31:05 AM Mar-07-2024"
  // and one pattern serves both forms. The marker is dropped without any conversion; the zone is
  // applied later, during normalisation.
  for (size_t pos = 0; pos < trimmed.size();) {
    if (trimmed.substr(pos, 4) == " ET ") {
      text += ' ';
      pos += 4;
    } else {
      text += trimmed[pos++];
    }
  }
  static const std::regex kTime(R"(^(\d{1,2}):(\d{2})(?::(\d{2}))?\s+(AM|PM)\s+([A-Za-z]{3})-(\d{1,2})-(\d{4})$)",
                                std::regex::icase | std::regex::ECMAScript);
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  const auto fail = [&]() { return RequestError("Could not parse Fidelity ATP order time: " + std::string(raw)); };
  std::smatch m;
  // The length is tested before the pattern runs, for the reason given at kMaxPatternCell.
  if (text.size() > kMaxPatternCell || !std::regex_match(text, m, kTime)) throw fail();
  int hour = std::stoi(m[1].str());
  const int minute = std::stoi(m[2].str());
  const int second = m[3].matched ? std::stoi(m[3].str()) : 0;
  // The pattern checks digits only, so "13:75" gets this far and is turned away here.
  if (hour < 1 || hour > 12 || minute > 59 || second > 59) throw fail();
  const bool pm = ascii_lower(m[4].str()) == "pm";
  // The remainder maps 12 to 0 before the afternoon offset: 12:05 AM gives hour 0, 12:05 PM gives
  // 12 and 3:05 PM gives 15.
  hour = hour % 12 + (pm ? 12 : 0);
  const std::string month_name = ascii_lower(m[5].str());
  int month = 0;
  for (int i = 0; i < 12; ++i) {
    if (kMonths[i] == month_name) month = i + 1;
  }
  if (month == 0) throw fail();
  char date[48];
  std::snprintf(date, sizeof date, "%s-%02d-%02d", m[7].str().c_str(), month, std::stoi(m[6].str()));
  // The pattern takes any one or two digits as the day, so the assembled date is parsed once more
  // to turn away a day it cannot have.
  if (!parse_iso_datetime(date)) throw fail();
  char time[48];
  std::snprintf(time, sizeof time, "T%02d:%02d:%02d", hour, minute, second);
  return {std::string(date) + time, date};
}

ParsedFidelityAtpOrders parse_fidelity_atp_orders_csv(std::string_view file_bytes, std::string_view filename) {
  ParsedFidelityAtpOrders out;
  CsvReader reader(file_bytes);
  std::vector<std::string> row;
  std::optional<AtpColumns> header;
  std::optional<std::string> account_value;
  while (reader.next(row)) {
    if (!header) {
      // Whatever stands above the row that starts with "Symbol" is passed over. If no such row
      // comes, has_header stays false and the import refuses the file.
      if (!row.empty() && equals_ignoring_case(header_cell(row.front()), "Symbol")) {
        header = read_atp_header(row);
        out.has_header = true;
      }
      continue;
    }
    const auto row_number = static_cast<int64_t>(reader.record_number());
    if (all_blank(row)) continue;
    // The disclosure text closes the table, and nothing after it is read as an order.
    if (ascii_lower(trim(row.front())).starts_with("disclosure")) break;
    if (row.size() < header->width) continue;
    // Taken before the status test, so an order that was not filled can still supply the account.
    if (!account_value) account_value = non_empty(text_at(row, header->account));
    if (!ascii_lower(trim(text_at(row, header->status))).starts_with("filled")) continue;
    try {
      if (auto order = read_order(row, *header, filename, row_number, out.warnings)) {
        out.orders.push_back(std::move(*order));
      }
    } catch (const std::exception& ex) {
      out.warnings.push_back("Could not parse ATP row " + std::to_string(row_number) + ": " +
                             import_tos::row_text(row) + ". Error: " + ex.what());
    }
  }
  out.account_name = fidelity_account_name_from_filename_or_value(
      filename, account_value ? std::optional<std::string_view>(*account_value) : std::nullopt);
  // One file belongs to one account: the name found once is given to all of its orders, whatever
  // their own account cells say.
  for (auto& o : out.orders) o.account_name = out.account_name;
  return out;
}

schemas::FidelityAtpEnrichmentResult enrich_fidelity_from_atp_orders_file(const db::Database& db,
                                                                          std::string_view file_bytes,
                                                                          std::string_view filename,
                                                                          const fs::path& save_dir,
                                                                          std::string_view timestamp_timezone) {
  // Commits on its own, so it has to come before the transaction below is opened.
  ensure_fidelity_columns(db);
  const std::string zone = trim(timestamp_timezone).empty() ? std::string(kDefaultFidelityAtpTimezone)
                                                            : validate_timezone(timestamp_timezone);
  ParsedFidelityAtpOrders parsed = parse_fidelity_atp_orders_csv(file_bytes, filename);
  // Comes before the save, so a file that is no orders export leaves nothing behind in the import
  // folder.
  if (!parsed.has_header) throw RequestError(kNoOrdersHeader);
  // The upload is kept even when the enrichment below fails, as the record of what was sent.
  import_tos::save_upload(save_dir, filename, file_bytes, kDefaultAtpFileName);

  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  const int64_t account_id = import_tos::upsert_account(conn, parsed.account_name, kFidelityBroker);

  schemas::FidelityAtpEnrichmentResult result;
  result.account_id = account_id;
  result.account_name = parsed.account_name;
  result.source_file = std::string(filename);
  result.parsed_orders = static_cast<int64_t>(parsed.orders.size());
  result.timestamp_timezone = zone;
  result.normalized_timezone = std::string(kDefaultTargetTimezone);
  result.warnings = std::move(parsed.warnings);

  // Must come before the orders are placed: run afterwards, it would delete the items that
  // enrich_orders has just held for this file.
  conn.execute(kDeleteOpenHeldOrders, account_id, filename);
  enrich_orders(conn, account_id, parsed.orders, zone, result);
  // Times moved within their day, so the touched tickers are walked again from their start.
  const matching::RebuildResult rebuilt = matching::rebuild_assignments_for_account_tickers(
      conn, account_id, result.affected_tickers, /*preserve_closed=*/false);
  tx.commit();
  result.rebuilt_trades = rebuilt.trades;
  result.rebuilt_assignments = rebuilt.assignments;
  return result;
}

bool apply_atp_time_to_booked_fill(db::Connection& conn, int64_t atp_review_id) {
  db::Statement item = conn.prepare(kSelectHeldOrder);
  item.bind_all(atp_review_id);
  // An unknown review id is a plain false, like an item that does not qualify, and not an error.
  if (!item.step()) return false;
  const std::string type = item.get_text("review_type");
  const auto when = item.get_opt_text("execution_datetime");
  // Locked orders are left out here: their row already has a time from another order, and this
  // path does not replace it.
  if (item.get_text("status") != "open" || (type != kAtpUnmatchedType && type != kAtpAmbiguousType) || !when ||
      trim(*when).empty()) {
    return false;
  }
  const int64_t account_id = item.get_int("account_id");
  const std::string ticker = item.get_text("ticker");
  const double price = item.get_double("price");
  const std::optional<int64_t> row_number = item.get_opt_int("source_row_number");

  db::Statement booked = conn.prepare(kSelectBookedFill);
  booked.bind_all(account_id, item.get_opt_text("trade_day"), ticker, item.get_opt_text("side"),
                  item.get_double("shares"), price);
  std::vector<int64_t> ids;
  while (booked.step()) ids.push_back(booked.get_int(0));
  // Neither a missing fill nor a choice between several is settled here; the item stays open for
  // the user.
  if (ids.size() != 1) return false;

  const NormalizedTimestamp ts = normalize_execution_datetime(*when, kDefaultFidelityAtpTimezone);
  Enrichment e;
  e.price = price;
  // The held item has no CUSIP or raw status, so those two stay null in `e` and the execution
  // keeps what it has.
  e.broker_order_id = item.get_opt_text("broker_order_id");
  e.source_file = item.get_opt_text("source_file");
  e.source_row_number = row_number;
  e.note = row_number ? "ATP enriched time/order from row " + std::to_string(*row_number) : "ATP enriched time/order";
  // Ends the read of the review item before the writes below, one of which updates that same row.
  // The values needed from it have been taken by now.
  item.reset();
  apply_atp_enrichment_to_execution(conn, ids.front(), ts, e);
  conn.execute(kResolveItem, atp_review_id);
  matching::rebuild_assignments_for_account_tickers(conn, account_id, {ticker}, /*preserve_closed=*/false);
  return true;
}

bool apply_atp_time_to_booked_fill(const db::Database& db, int64_t atp_review_id) {
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  const bool applied = apply_atp_time_to_booked_fill(conn, atp_review_id);
  // A false result wrote nothing, so there is nothing to commit.
  if (applied) tx.commit();
  return applied;
}

}  // namespace lw::import_fidelity
