/*
 * Turns a brokerage history download into stored executions and rebuilds the trades they touch.
 * The parser finds the header row, reads the dated records below it and gives each trade record a
 * signature, an occurrence number and a hash. The storing step then decides row by row, in file
 * order, whether to write the row or to hold it for review because a stored fill looks the same.
 * Writes are batched, so the pending rows, the twin finder and the database have to be kept in
 * step. Account, rows, holds and rebuilt trades share one transaction, while the column upgrade
 * and the saved upload come before it.
 */
#include "app/services/import_fidelity.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "app/csv_reader.hpp"
#include "app/errors.hpp"
#include "app/number_format.hpp"
#include "app/services/batch_insert.hpp"
#include "app/services/import_tos.hpp"
#include "app/services/reconcile.hpp"
#include "app/services/timezones.hpp"
#include "app/services/utils.hpp"
#include "app/text.hpp"

namespace lw::import_fidelity {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The download gives a day without a time, so each row gets this fixed time to fill the datetime
// columns; date_precision records that just the day is known.
constexpr std::string_view kPlaceholderTime = "T16:00:00";
constexpr double kZeroQuantity = 1e-9;

constexpr const char* kNoHistoryHeader = "Could not find Run Date header row";

// Runs of digits: [begin, end) positions.
size_t digit_run_end(std::string_view text, size_t pos) {
  while (pos < text.size() && is_ascii_digit(text[pos])) ++pos;
  // Returns pos itself when no digit stands there, so callers get a run length of 0 by
  // subtraction.
  return pos;
}

// The four digits a text names an account by, or nullopt (see the header for the rules).
std::optional<std::string> account_digits(std::string_view text) {
  // A masked number wins over the other forms. It needs at least four digits after the star and
  // gives the first four of them, so "*1234" gives "1234".
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '*' && digit_run_end(text, i + 1) >= i + 5) return std::string(text.substr(i + 1, 4));
  }
  constexpr std::string_view kWord = "account";
  // Next comes a number after the word, with underscores, spaces or dashes between; here the last
  // four digits count, so "account 12345678" gives "5678".
  for (size_t i = 0; i + kWord.size() <= text.size(); ++i) {
    if (!has_ascii_word_at(text, i, kWord)) continue;
    size_t p = i + kWord.size();
    while (p < text.size() && (text[p] == '_' || text[p] == ' ' || text[p] == '-')) ++p;
    const size_t end = digit_run_end(text, p);
    if (end - p >= 4) return std::string(text.substr(end - 4, 4));
    // Just the first occurrence of the word is tried. In "Account X12345678" the letter stops the
    // digit run at length 0, and the search falls through to the last run of digits.
    break;
  }
  // Last resort: the digit run nearest the end of the text. If it has fewer than four digits the
  // answer is null, and earlier runs are not tried.
  for (size_t end = text.size(); end > 0; --end) {
    if (!is_ascii_digit(text[end - 1])) continue;
    size_t begin = end;
    while (begin > 0 && is_ascii_digit(text[begin - 1])) --begin;
    if (end - begin >= 4) return std::string(text.substr(end - 4, 4));
    return std::nullopt;
  }
  return std::nullopt;
}

// "12/03/2021", "3/7/24", "2024-03-07": the first cell of every history data record.
bool looks_like_date(std::string_view text) {
  // Moves pos past the whole digit run even when its length is wrong, so a caller that wants to
  // try another form must set pos back.
  const auto digits = [&](size_t& pos, size_t least, size_t most) {
    const size_t end = digit_run_end(text, pos);
    const size_t n = end - pos;
    pos = end;
    return n >= least && n <= most;
  };
  // Only the shape is tested, not the calendar: "13/45/2021" passes here and is left to
  // parse_date_time when the record is read.
  size_t pos = 0;
  if (digits(pos, 1, 2) && pos < text.size() && text[pos] == '/') {
    ++pos;
    if (!digits(pos, 1, 2) || pos >= text.size() || text[pos] != '/') return false;
    ++pos;
    return digits(pos, 2, 4) && pos == text.size();
  }
  // Start over, because the slash attempt has already moved past the first digits. For
  // "2024-03-07" it read four digits, failed its limit of two and left pos at 4.
  pos = 0;
  if (!digits(pos, 4, 4) || pos >= text.size() || text[pos] != '-') return false;
  ++pos;
  if (!digits(pos, 2, 2) || pos >= text.size() || text[pos] != '-') return false;
  ++pos;
  return digits(pos, 2, 2) && pos == text.size();
}

// Column positions of a history header; nullopt for a column the header lacks.
struct HistoryColumns {
  // The number of header cells. The parser skips a data record with fewer cells and warns about
  // it.
  size_t width = 0;
  std::optional<size_t> run_date, action, symbol, quantity, price, commission, fees, amount, settlement;
};

// Columns are found by their exact names. The all-accounts downloads name the money columns
// without the " ($)" suffix; those plain names are taken when the suffixed one is absent.
HistoryColumns read_history_header(const std::vector<std::string>& row) {
  HistoryColumns c;
  c.width = row.size();
  std::unordered_map<std::string, size_t> index;
  // emplace keeps the first position when a column name occurs twice.
  for (size_t i = 0; i < row.size(); ++i) index.emplace(header_cell(row[i]), i);
  const auto find = [&](std::string_view name, std::string_view plain = {}) -> std::optional<size_t> {
    if (const auto it = index.find(std::string(name)); it != index.end()) return it->second;
    if (!plain.empty()) {
      if (const auto it = index.find(std::string(plain)); it != index.end()) return it->second;
    }
    return std::nullopt;
  };
  // The header row was found by its first cell, whatever its letter case: that is the run date.
  c.run_date = find("Run Date").value_or(0);
  c.action = find("Action");
  c.symbol = find("Symbol");
  c.quantity = find("Quantity");
  c.price = find("Price ($)", "Price");
  c.commission = find("Commission ($)", "Commission");
  c.fees = find("Fees ($)", "Fees");
  c.amount = find("Amount ($)", "Amount");
  c.settlement = find("Settlement Date");
  return c;
}

// Expects the action in upper case. The two short-sale phrases are tested first because the
// quantity's sign alone cannot tell them from a plain sale or purchase. In the remaining cases the
// sign decides, not the word in the action.
std::string history_side(std::string_view upper_action, double quantity) {
  if (upper_action.find("SOLD SHORT") != std::string_view::npos) return std::string(kSideSellShort);
  if (upper_action.find("BOUGHT TO COVER") != std::string_view::npos) return std::string(kSideBuyToCover);
  return std::string(quantity > 0 ? kSideBuy : kSideSell);
}

// Reads one trade record. Returns nullopt for records that are no trade (skipped silently);
// throws for a trade record that cannot be read.
std::optional<ParsedFidelityHistoryRow> read_history_row(const std::vector<std::string>& row,
                                                         const HistoryColumns& cols, const std::string& account_name,
                                                         std::string_view filename, int64_t row_number) {
  const std::string_view action = trim(cell_at(row, cols.action).value_or(""));
  const std::string upper_action = to_upper(action);
  // An action with neither word is no trade. It is dropped without a warning, as are a trade
  // without a symbol and one whose quantity is zero to within 1e-9.
  if (upper_action.find("BOUGHT") == std::string::npos && upper_action.find("SOLD") == std::string::npos) {
    return std::nullopt;
  }
  const std::string ticker = normalize_ticker(cell_at(row, cols.symbol).value_or(""));
  if (ticker.empty()) return std::nullopt;
  const double quantity = parse_number(cell_at(row, cols.quantity));
  if (std::fabs(quantity) <= kZeroQuantity) return std::nullopt;

  ParsedFidelityHistoryRow r;
  r.account_name = account_name;
  r.ticker = ticker;
  r.side = history_side(upper_action, quantity);
  // The direction now lives in the side, so the share count is stored positive: a quantity of -100
  // with a plain "SOLD" action becomes a sell of 100.
  r.shares = std::fabs(quantity);
  r.trade_day = parse_date_time(trim(cell_at(row, cols.run_date).value_or(""))).date;
  r.execution_datetime = r.trade_day + std::string(kPlaceholderTime);
  r.price = parse_number(cell_at(row, cols.price));
  r.fees = parse_number(cell_at(row, cols.commission)) + parse_number(cell_at(row, cols.fees));
  r.cash_amount = parse_number(cell_at(row, cols.amount));
  // The amount needs its own test because check_fill_figures is given just shares, price and fees.
  // A throw here becomes a warning in the parser and costs this one record.
  if (!std::isfinite(r.cash_amount)) throw RequestError("Amount must be a finite number.");
  check_fill_figures(r.shares, r.price, r.fees);
  if (const std::string_view settlement = trim(cell_at(row, cols.settlement).value_or("")); !settlement.empty()) {
    r.settlement_date = parse_date_time(settlement).date;
  }
  r.source_file = std::string(filename);
  r.source_row_number = row_number;
  // The action text is kept as written, before the change to upper case.
  r.notes = std::string(action);

  // Identifies a fill by account, day, ticker, side, shares and absolute amount. Price and fees
  // are left out, so two records that differ just in those share a signature. Stored signatures
  // are compared as text, so a change in field order, separator or number format would stop rows
  // of earlier imports from being recognised.
  std::string& sig = r.execution_signature;
  sig += "FIDELITY_HISTORY|";
  sig += account_name;
  sig += '|';
  sig += r.trade_day;
  sig += '|';
  sig += r.ticker;
  sig += '|';
  sig += r.side;
  sig += '|';
  sig += import_tos::signature_number(r.shares);
  sig += '|';
  sig += import_tos::signature_number(std::fabs(r.cash_amount));
  return r;
}

// ---- storing ----

constexpr std::string_view kDeleteOpenHolds = R"sql(
  DELETE FROM import_review_items
  WHERE review_type = 'fidelity_history_possible_duplicate' AND status = 'open' AND source_file = ?)sql";

// No account condition is needed, because the account name is part of the signature.
constexpr std::string_view kSignatureStored = R"sql(
  SELECT 1 FROM raw_executions WHERE execution_signature = ? LIMIT 1)sql";

// The rows of one ticker, oldest first, among which the twins of the incoming rows are looked up.
constexpr std::string_view kSelectTickerRows = R"sql(
  SELECT raw_execution_id, trade_day, side, shares, price, cash_amount, execution_datetime FROM raw_executions
  WHERE account_id = ? AND ticker = ?
  ORDER BY raw_execution_id)sql";

// Compares the same values that a hold is written with, numbers to within 1e-9 and a null amount
// as 0. An equal row later in the same file therefore finds the first one's hold and adds no
// second one.
constexpr std::string_view kOpenHoldExists = R"sql(
  SELECT 1 FROM import_review_items
  WHERE review_type = 'fidelity_history_possible_duplicate' AND status = 'open'
    AND account_id = ? AND ticker = ? AND trade_day = ? AND side = ?
    AND ABS(shares - ?) <= 1e-9 AND ABS(price - ?) <= 1e-9
    AND ABS(COALESCE(estimated_amount, 0) - ?) <= 1e-9
  LIMIT 1)sql";

// Parameters 1-20 are the same in both statements: the row as an execution would store it.
constexpr std::string_view kInsertHistoryExecution = R"sql(
  INSERT INTO raw_executions (
    account_id, ticker, execution_datetime, trade_day, side, shares, price, fees, source, source_file,
    import_hash, broker_order_id, notes, source_row_number, execution_signature, occurrence_index, ref_number,
    source_type, date_precision, cash_amount, settlement_date, raw_status, source_execution_datetime,
    execution_timezone, execution_datetime_utc, execution_datetime_et
  ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, NULL, ?12, ?13, ?14, ?15, NULL,
            'fidelity_history', 'date_only', ?16, ?17, NULL, ?18, ?19, ?20, ?3))sql";

// The same row for a batch of rows: every column bound, in this order.
constexpr std::string_view kInsertHistoryHead = R"sql(
  INSERT INTO raw_executions (
    account_id, ticker, execution_datetime, trade_day, side, shares, price, fees, source, source_file,
    import_hash, broker_order_id, notes, source_row_number, execution_signature, occurrence_index, ref_number,
    source_type, date_precision, cash_amount, settlement_date, raw_status, source_execution_datetime,
    execution_timezone, execution_datetime_utc, execution_datetime_et))sql";
// Must equal the number of columns listed above and the number of values handed to batch.add,
// nulls included.
constexpr int kInsertHistoryColumns = 26;
// A full statement binds 64 times 26, or 1664, values.
constexpr int kInsertBatchRows = 64;

// Parameters 21 to 23 are the hold's own: the day as the file gave it, the message and the twin's
// id. The payload carries the complete execution row as JSON under the column names of
// raw_executions, so nothing of the row is lost while it waits for a decision.
constexpr std::string_view kInsertHold = R"sql(
  INSERT INTO import_review_items (
    account_id, review_type, status, ticker, trade_day, execution_datetime, side, shares, price,
    estimated_amount, source_file, source_row_number, broker_order_id, message, existing_raw_execution_id,
    candidate_payload
  ) VALUES (?1, 'fidelity_history_possible_duplicate', 'open', ?2, ?21, ?3, ?5, ?6, ?7, ?16, ?10, ?13, NULL,
            ?22, ?23,
            json_object('account_id', ?1, 'ticker', ?2, 'execution_datetime', ?3, 'trade_day', ?4, 'side', ?5,
                        'shares', ?6, 'price', ?7, 'fees', ?8, 'source', ?9, 'source_file', ?10,
                        'import_hash', ?11, 'broker_order_id', NULL, 'notes', ?12, 'source_row_number', ?13,
                        'execution_signature', ?14, 'occurrence_index', ?15, 'ref_number', NULL,
                        'source_type', 'fidelity_history', 'date_precision', 'date_only', 'cash_amount', ?16,
                        'settlement_date', ?17, 'raw_status', NULL, 'source_execution_datetime', ?18,
                        'execution_timezone', ?19, 'execution_datetime_utc', ?20, 'execution_datetime_et', ?3)))sql";

// Holds copies, so it stays valid when later rows are added to the finder's groups.
struct Twin {
  int64_t raw_execution_id = 0;
  std::optional<double> cash_amount;
  std::string execution_datetime;
};

// The twin of an incoming row is the oldest execution of the account with its day, ticker and
// side and its shares and price (each within 1e-9), whatever its source. The executions of every
// day, ticker and side the file names are read once, one query per ticker, and the rows stored by
// the import join them: a day of many fills of one ticker costs no query per row.
class TwinFinder {
 public:
  TwinFinder(db::Connection& conn, int64_t account_id, const std::vector<ParsedFidelityHistoryRow>& rows) {
    std::set<std::string> tickers;
    for (const ParsedFidelityHistoryRow& r : rows) {
      // Creates the group empty. add keeps a stored row only if its group exists, so this step
      // must come before the reading below.
      m_groups.try_emplace(Key{r.ticker, r.trade_day, r.side});
      tickers.insert(r.ticker);
    }
    db::Statement st = conn.prepare(kSelectTickerRows);
    for (const std::string& ticker : tickers) {
      st.reset();
      st.bind_all(account_id, ticker);
      while (st.step()) {
        const auto day = st.get_opt_text(1);
        const auto side = st.get_opt_text(2);
        const auto shares = st.get_opt_double(3);
        const auto price = st.get_opt_double(4);
        // A row that lacks one of these values cannot be compared, so it is no candidate.
        if (!day || !side || !shares || !price) continue;
        add(ticker, *day, *side, {st.get_int(0), *shares, *price, st.get_opt_double(5), st.get_text(6)});
      }
    }
  }

  std::optional<Twin> find(const ParsedFidelityHistoryRow& r) const {
    const auto it = m_groups.find(Key{r.ticker, r.trade_day, r.side});
    if (it == m_groups.end()) return std::nullopt;
    // Rows were read in id order and those of this import are appended as they are stored, so the
    // first match is the oldest one.
    for (const Stored& s : it->second) {
      if (std::fabs(s.shares - r.shares) <= 1e-9 && std::fabs(s.price - r.price) <= 1e-9) {
        return Twin{s.raw_execution_id, s.cash_amount, s.execution_datetime};
      }
    }
    return std::nullopt;
  }

  // A row the import stored, with its time and day as stored.
  void stored(int64_t raw_execution_id, const ParsedFidelityHistoryRow& r, const NormalizedTimestamp& ts) {
    // Takes the day from the normalized timestamp, since that is the value written to the
    // trade_day column.
    add(r.ticker, ts.trade_day, r.side, {raw_execution_id, r.shares, r.price, r.cash_amount, ts.eastern_datetime});
  }

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // ticker, day, side
  struct Stored {
    int64_t raw_execution_id;
    double shares;
    double price;
    std::optional<double> cash_amount;
    std::string execution_datetime;
  };

  void add(const std::string& ticker, const std::string& day, const std::string& side, Stored row) {
    // Rows of a day or side that the file does not name are dropped, as no lookup will ask for
    // them. This bounds memory to the groups of the file even for a ticker with a long history.
    const auto it = m_groups.find(Key{ticker, day, side});
    if (it != m_groups.end()) it->second.push_back(std::move(row));
  }

  std::map<Key, std::vector<Stored>> m_groups;
};

// A twin without a cash amount is shown with 0.00.
std::string hold_message(const ParsedFidelityHistoryRow& r, const Twin& twin) {
  return "Possible duplicate: incoming " + r.side + " " + numfmt::general(r.shares) + " " + r.ticker + " @ " +
         numfmt::general(r.price) + " ($" + numfmt::two_decimals(r.cash_amount) + ", " + r.source_file +
         ") matches existing execution #" + std::to_string(twin.raw_execution_id) + " ($" +
         numfmt::two_decimals(twin.cash_amount.value_or(0.0)) + ", " + twin.execution_datetime + ").";
}

struct StoredHistory : import_tos::InsertedExecutions {
  int64_t possible_duplicates = 0;  // held back as look-alikes of a stored fill
};

// Stores or holds each row in file order, on the caller's connection and transaction. The rows
// to store are written 64 to a statement. A row whose decision would read a row still waiting in
// the batch (one of its signature, or its twin) writes the batch first, and so does a row that
// fails, so every decision, id and warning is the one a write of each row in turn would give; a
// batch that fails is written again one row at a time, each failure booked on its row.
StoredHistory store_history_rows(db::Connection& conn, int64_t account_id,
                                 const std::vector<ParsedFidelityHistoryRow>& rows, std::string_view source_file,
                                 std::string_view zone) {
  StoredHistory out;
  std::set<std::string> affected;
  // Receives a ticker only when a row of it was stored, whereas affected is also handed to the
  // booking of failed rows. The rebuild needs both lists.
  std::set<std::string> changed;
  // Must run before the first check for an existing hold: importing the same file again then
  // writes its open holds afresh instead of finding the old ones.
  conn.execute(kDeleteOpenHolds, source_file);
  db::Statement signature_stored = conn.prepare(kSignatureStored);
  TwinFinder twins(conn, account_id, rows);
  db::Statement hold_exists = conn.prepare(kOpenHoldExists);
  db::Statement insert_hold = conn.prepare(kInsertHold);
  std::optional<db::Statement> insert;  // one row at a time, after a batch failed
  batch::BatchInsert batch(conn, kInsertHistoryHead, kInsertHistoryColumns, kInsertBatchRows);

  // Fills parameters 1 to 20 of either single-row statement, the execution or the hold. The order
  // must match the numbers used in both SQL texts.
  const auto bind_row = [&](db::Statement& st, const ParsedFidelityHistoryRow& r, const NormalizedTimestamp& ts) {
    st.reset();
    st.bind_all(account_id, r.ticker, ts.eastern_datetime, ts.trade_day, r.side, r.shares, r.price, r.fees,
                kFidelitySource, r.source_file, r.import_hash, r.notes, r.source_row_number, r.execution_signature,
                r.occurrence_index, r.cash_amount, r.settlement_date, ts.source_datetime, ts.source_timezone,
                ts.utc_datetime);
  };

  // The rows in the batch, in file order, with the times they are stored with.
  struct Waiting {
    // Points into the caller's rows, which stay unchanged for the whole call.
    const ParsedFidelityHistoryRow* row;
    NormalizedTimestamp ts;
  };
  std::vector<Waiting> waiting;
  waiting.reserve(kInsertBatchRows);

  // Bookkeeping for a row that is really in the table. Telling the twin finder at this point is
  // what lets a later row of the same file find this one as its twin.
  const auto stored = [&](int64_t raw_execution_id, const Waiting& w) {
    twins.stored(raw_execution_id, *w.row, w.ts);
    ++out.inserted;
    affected.insert(w.row->ticker);
    changed.insert(w.row->ticker);
  };
  const auto one_by_one = [&] {
    if (!insert) insert.emplace(conn.prepare(kInsertHistoryExecution));
    for (const Waiting& w : waiting) {
      // The try block is inside the loop, so one failing row does not keep the others of the batch
      // from being stored.
      try {
        bind_row(*insert, *w.row, w.ts);
        insert->run();
        stored(conn.last_insert_rowid(), w);
      } catch (const std::exception& ex) {
        import_tos::book_failed_insert(conn, ex, out, affected, w.row->ticker, w.row->execution_datetime);
      }
    }
  };
  // Called once the batch holds every waiting row, or after it failed (then it holds none).
  const auto written = [&](bool ok) {
    if (ok) {
      // One statement's rows take consecutive ids, the last one reported.
      int64_t id = conn.last_insert_rowid() - static_cast<int64_t>(waiting.size()) + 1;
      // With a last id of 164 and 64 rows the first row gets 101. This relies on waiting having
      // the same order as the batch.
      for (const Waiting& w : waiting) stored(id++, w);
    } else {
      one_by_one();
    }
    waiting.clear();
  };
  const auto flush = [&] {
    if (waiting.empty()) return;
    bool ok = true;
    try {
      batch.flush();
    } catch (const std::exception&) {
      // The error itself is dropped here, because the retry row by row meets it again and books it
      // on the row that causes it.
      ok = false;
    }
    written(ok);
  };
  // Rows still in the batch are not in the table, so the signature query cannot see them; the same
  // gap is closed for twins below.
  const auto waits_with_signature = [&](const ParsedFidelityHistoryRow& r) {
    return std::any_of(waiting.begin(), waiting.end(),
                       [&](const Waiting& w) { return w.row->execution_signature == r.execution_signature; });
  };
  // Uses the tests of TwinFinder::find, with the waiting row's normalized day because that is the
  // day it will be filed under. The two must stay alike, or the outcome would depend on where a
  // batch happens to end.
  const auto waits_as_twin = [&](const ParsedFidelityHistoryRow& r) {
    return std::any_of(waiting.begin(), waiting.end(), [&](const Waiting& w) {
      return w.row->ticker == r.ticker && w.ts.trade_day == r.trade_day && w.row->side == r.side &&
             std::fabs(w.row->shares - r.shares) <= 1e-9 && std::fabs(w.row->price - r.price) <= 1e-9;
    });
  };
  const auto signature_on_record = [&](const ParsedFidelityHistoryRow& r) {
    // Writing the batch first lets the query see the waiting row, if its insert succeeds.
    if (waits_with_signature(r)) flush();
    signature_stored.reset();
    signature_stored.bind_all(r.execution_signature);
    const bool found = signature_stored.step();
    // Ends the read at once, so the statement does not stay open on its row while other statements
    // write.
    signature_stored.reset();
    return found;
  };

  for (const ParsedFidelityHistoryRow& r : rows) {
    NormalizedTimestamp ts;
    try {
      ts = normalize_execution_datetime(r.execution_datetime, zone);
      // A row whose signature is on record skips the twin test and goes straight to the insert.
      // Take two identical records in one file, with occurrence numbers 1 and 2: the first is
      // stored, the second finds its signature and is stored as a fill of its own. Without this
      // test it would be held as a look-alike of the first.
      if (!signature_on_record(r)) {
        std::optional<Twin> found = twins.find(r);
        // Needed only when no stored twin exists, since a stored one is older than any row still
        // waiting. The lookup is repeated after the flush because the waiting row may have failed
        // to store.
        if (!found && waits_as_twin(r)) {
          flush();
          found = twins.find(r);
        }
        if (found) {
          const Twin& twin = *found;
          hold_exists.reset();
          hold_exists.bind_all(account_id, r.ticker, r.trade_day, r.side, r.shares, r.price, r.cash_amount);
          const bool held_before = hold_exists.step();
          hold_exists.reset();
          if (!held_before) {
            // Resets the statement and binds the twenty shared values; the three extra ones must
            // follow it.
            bind_row(insert_hold, r, ts);
            insert_hold.bind(21, r.trade_day);
            insert_hold.bind(22, hold_message(r, twin));
            insert_hold.bind(23, twin.raw_execution_id);
            insert_hold.run();
          }
          // Counted even when an equal hold was already open, so the figure is the number of rows
          // held back, not of holds written.
          ++out.possible_duplicates;
          continue;
        }
      }
    } catch (const std::exception& ex) {
      // Earlier rows are settled first, so that their failures are booked ahead of this one and
      // warnings keep the file's order.
      flush();
      import_tos::book_failed_insert(conn, ex, out, affected, r.ticker, r.execution_datetime);
      continue;
    }

    // The timestamp is moved into the list, so from here on it is read through w. The row must be
    // listed before batch.add, which may write the batch and leave its bookkeeping to go through
    // this list.
    waiting.push_back({&r, std::move(ts)});
    const Waiting& w = waiting.back();
    bool ok = true;
    try {
      batch.add(account_id, r.ticker, w.ts.eastern_datetime, w.ts.trade_day, r.side, r.shares, r.price, r.fees,
                kFidelitySource, r.source_file, r.import_hash, std::nullopt, r.notes, r.source_row_number,
                r.execution_signature, r.occurrence_index, std::nullopt, kHistorySourceType, std::string_view("date_only"),
                r.cash_amount, r.settlement_date, std::nullopt, w.ts.source_datetime, w.ts.source_timezone,
                w.ts.utc_datetime, w.ts.eastern_datetime);
    } catch (const std::exception&) {
      ok = false;  // the row filled the batch, and the batch failed
    }
    // An empty batch after a successful add means this row filled it and all waiting rows were
    // written. Otherwise the row stays pending until a later row or the final flush.
    if (!ok || batch.pending() == 0) written(ok);
  }
  flush();
  // The sets make both lists sorted and free of duplicates.
  out.affected_tickers.assign(affected.begin(), affected.end());
  out.changed_tickers.assign(changed.begin(), changed.end());
  return out;
}

}  // namespace

std::string header_cell(std::string_view cell) {
  std::string out(cell);
  // Removes the mark wherever it occurs in the cell, not just at the start, since it would break
  // the comparison with a column name.
  for (size_t pos; (pos = out.find(kByteOrderMark)) != std::string::npos;) out.erase(pos, kByteOrderMark.size());
  return std::string(trim(out));
}

// The account value is tried before the file name. "Individual *1234" gives "Fidelity *1234"; when
// neither holds usable digits the default name is used, so such files share one account.
std::string fidelity_account_name_from_filename_or_value(std::string_view filename,
                                                         std::optional<std::string_view> account_value) {
  std::optional<std::string> digits;
  if (account_value) digits = account_digits(*account_value);
  if (!digits) digits = account_digits(filename);
  if (!digits) return std::string(kDefaultFidelityAccountName);
  return "Fidelity *" + *digits;
}

void ensure_fidelity_columns(const db::Database& db) {
  db::Connection conn = db.connect();
  // Returns before a transaction is opened, so an import into a database that has the columns
  // writes nothing here.
  if (db::import_columns_present(conn)) return;
  db::Transaction tx(conn);
  db::add_import_columns(conn);
  tx.commit();
}

ParsedFidelityHistory parse_fidelity_history_csv(std::string_view file_bytes, std::string_view filename) {
  ParsedFidelityHistory out;
  out.account_name = fidelity_account_name_from_filename_or_value(filename);

  CsvReader reader(file_bytes);
  std::vector<std::string> row;
  std::optional<HistoryColumns> header;
  std::unordered_map<std::string, int64_t> signature_counts;
  while (reader.next(row)) {
    // Everything above the header row is passed over. If no header turns up, has_header stays
    // false and the rows stay empty; the importer rejects such a file.
    if (!header) {
      if (!row.empty() && equals_ignoring_case(header_cell(row.front()), "Run Date")) {
        header = read_history_header(row);
        out.has_header = true;
      }
      continue;
    }
    const auto row_number = static_cast<int64_t>(reader.record_number());
    // Must come before the date test, or a blank line between records would end the reading.
    if (all_blank(row)) continue;
    // The closing notes of the download follow the last dated record.
    if (!looks_like_date(trim(header_cell(row.front())))) break;
    // With cells missing, positions can no longer be matched to columns. Extra cells do no harm,
    // as columns are looked up by index.
    if (row.size() < header->width) {
      out.warnings.push_back("Skipped short Fidelity History row " + std::to_string(row_number) + ": " +
                             import_tos::row_text(row));
      continue;
    }
    try {
      auto parsed = read_history_row(row, *header, out.account_name, filename, row_number);
      if (!parsed) continue;
      // Counts from 1 within this file. The hash covers signature and number, so identical records
      // get different hashes, while parsing the same file again gives the same ones.
      parsed->occurrence_index = ++signature_counts[parsed->execution_signature];
      parsed->import_hash =
          make_import_hash({HashPart{parsed->execution_signature}, HashPart{parsed->occurrence_index}});
      out.rows.push_back(std::move(*parsed));
    } catch (const std::exception& ex) {
      out.warnings.push_back("Could not parse Fidelity History row " + std::to_string(row_number) + ": " +
                             import_tos::row_text(row) + ". Error: " + ex.what());
    }
  }

  // Reports repeated signatures, which are kept as separate rows. Signatures seen 3 and 2 times
  // make 2 groups with 3 extra rows.
  int64_t groups = 0;
  int64_t extra_rows = 0;
  for (const auto& [signature, count] : signature_counts) {
    if (count > 1) {
      ++groups;
      extra_rows += count - 1;
    }
  }
  if (groups > 0) {
    out.warnings.push_back("Preserved " + std::to_string(extra_rows) +
                           " duplicate-looking Fidelity History row(s) across " + std::to_string(groups) +
                           " identical accounting signature group(s).");
  }
  return out;
}

schemas::ImportResult import_fidelity_history_file(const db::Database& db, std::string_view file_bytes,
                                                   std::string_view filename, const fs::path& save_dir,
                                                   std::string_view timestamp_timezone) {
  // Runs on its own connection and finishes before the import's transaction opens, since the
  // statements below name these columns.
  ensure_fidelity_columns(db);
  const std::string zone = trim(timestamp_timezone).empty() ? std::string(kDefaultFidelityHistoryTimezone)
                                                            : validate_timezone(timestamp_timezone);

  ParsedFidelityHistory parsed = parse_fidelity_history_csv(file_bytes, filename);
  // Tested before the upload is saved, so a file without a header row leaves no copy behind.
  if (!parsed.has_header) throw RequestError(kNoHistoryHeader);
  // The upload is kept even when the import below fails, as the record of what was sent.
  import_tos::save_upload(save_dir, filename, file_bytes, kDefaultHistoryFileName);

  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  const int64_t account_id = import_tos::upsert_account(conn, parsed.account_name, kFidelityBroker);

  schemas::ImportResult result;
  result.account_id = account_id;
  result.account_name = parsed.account_name;
  result.source_file = std::string(filename);
  result.parsed_raw_executions = static_cast<int64_t>(parsed.rows.size());
  result.timestamp_timezone = zone;
  result.normalized_timezone = std::string(kDefaultTargetTimezone);
  result.warnings = std::move(parsed.warnings);

  // Has to be read before any row is stored: it marks where this import's executions begin and is
  // passed to the reconciliation for that purpose.
  const int64_t first_new_id = import_tos::first_new_execution_id(conn);
  StoredHistory stored = store_history_rows(conn, account_id, parsed.rows, filename, zone);
  result.inserted_raw_executions = stored.inserted;
  result.duplicate_raw_executions = stored.duplicates;
  result.possible_duplicate_raw_executions = stored.possible_duplicates;
  result.affected_tickers = std::move(stored.affected_tickers);
  result.warnings.insert(result.warnings.end(), std::make_move_iterator(stored.warnings.begin()),
                         std::make_move_iterator(stored.warnings.end()));

  // Works on the same connection, so it sees the rows just stored although they are not yet
  // committed.
  const matching::RebuildResult rebuilt = reconcile::reconcile_and_rebuild(
      conn, account_id, result.affected_tickers, stored.changed_tickers, /*preserve_closed=*/true, first_new_id);
  // Committed after the rebuild, so new executions and the trades built from them become visible
  // together.
  tx.commit();
  result.rebuilt_trades = rebuilt.trades;
  result.rebuilt_assignments = rebuilt.assignments;
  return result;
}

}  // namespace lw::import_fidelity
