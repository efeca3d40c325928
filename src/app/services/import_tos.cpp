#include "app/services/import_tos.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "app/csv_reader.hpp"
#include "app/errors.hpp"
#include "app/services/batch_insert.hpp"
#include "app/services/reconcile.hpp"
#include "app/services/timezones.hpp"
#include "app/services/utils.hpp"

namespace lw::import_tos {

namespace fs = std::filesystem;

namespace {

// paperMoney exports open with a disclaimer line and an empty line before the account line.
constexpr size_t kAccountNameSearchLines = 5;

// Saved upload names are cut to this many bytes; file systems allow 255.
constexpr size_t kMaxUploadNameBytes = 200;
constexpr size_t kMaxUploadExtensionBytes = 16;

constexpr const char* kNotAStatement = "This file is not a thinkorswim account statement.";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// The raw (untrimmed) name of one line, or nullopt when the line has no account phrase.
std::optional<std::string_view> account_name_in_line(std::string_view line) {
  constexpr std::string_view kLead = "account statement for";
  constexpr std::string_view kSince = "since";
  for (size_t start = 0; start + kLead.size() <= line.size(); ++start) {
    if (!has_ascii_word_at(line, start, kLead)) continue;
    size_t name_start = start + kLead.size();
    if (name_start >= line.size() || !is_blank(line[name_start])) continue;
    ++name_start;
    // The shortest name ends at the first blank run that is followed by "since" and a blank. A
    // later occurrence of the lead phrase could only find the same or no end, so the first
    // occurrence with a blank after it decides.
    for (size_t q = name_start; q < line.size();) {
      if (!is_blank(line[q])) {
        ++q;
        continue;
      }
      size_t r = q;
      while (r < line.size() && is_blank(line[r])) ++r;
      if (has_ascii_word_at(line, r, kSince) && r + kSince.size() < line.size() && is_blank(line[r + kSince.size()])) {
        return line.substr(name_start, q - name_start);
      }
      q = r;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Column positions of the cash-balance header; nullopt for a column the header lacks.
struct CashColumns {
  size_t width = 0;
  std::optional<size_t> date, time, type, ref, description, misc_fees, commissions, amount;
};

CashColumns read_header(const std::vector<std::string>& row) {
  CashColumns c;
  c.width = row.size();
  const std::pair<std::string_view, std::optional<size_t> CashColumns::*> kNames[] = {
      {"DATE", &CashColumns::date},
      {"TIME", &CashColumns::time},
      {"TYPE", &CashColumns::type},
      {"REF #", &CashColumns::ref},
      {"DESCRIPTION", &CashColumns::description},
      {"Misc Fees", &CashColumns::misc_fees},
      {"Commissions & Fees", &CashColumns::commissions},
      {"AMOUNT", &CashColumns::amount},
  };
  for (size_t i = 0; i < row.size(); ++i) {
    const std::string_view name = trim(row[i]);
    for (const auto& [wanted, member] : kNames) {
      if (name == wanted) c.*member = i;
    }
  }
  return c;
}

size_t non_blank_cells(const std::vector<std::string>& row, std::string_view* last_non_blank) {
  size_t n = 0;
  for (const auto& c : row) {
    const std::string_view t = trim(c);
    if (!t.empty()) {
      ++n;
      *last_non_blank = t;
    }
  }
  return n;
}

std::optional<std::string> reference_number(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  std::string cleaned;
  cleaned.reserve(raw->size());
  for (char c : *raw) {
    if (c != '=' && c != '"') cleaned += c;
  }
  const std::string_view t = trim(cleaned);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Reads one trade row. Returns nullopt for rows that are no stock trade; throws for a row that
// looks like one but cannot be read.
std::optional<ParsedExecution> read_trade_row(const std::vector<std::string>& row, const CashColumns& cols,
                                              const std::string& account_name, std::string_view filename,
                                              int64_t row_number) {
  const auto description = cell_at(row, cols.description);
  const auto desc = parse_tos_description(description.value_or(""));
  if (!desc) return std::nullopt;

  const ParsedDateTime when = parse_date_time(cell_at(row, cols.date).value_or(""), cell_at(row, cols.time));
  const double fees = parse_number(cell_at(row, cols.misc_fees)) + parse_number(cell_at(row, cols.commissions));
  const double amount = parse_number(cell_at(row, cols.amount));
  check_fill_figures(desc->shares, desc->price, fees);

  ParsedExecution e;
  e.account_name = account_name;
  e.broker = std::string(kTosBroker);
  e.ticker = desc->ticker;
  e.side = desc->side;
  e.shares = desc->shares;
  e.price = desc->price;
  e.fees = fees;
  e.execution_datetime = when.datetime;
  e.trade_day = when.date;
  e.source_file = std::string(filename);
  e.source_row_number = row_number;
  e.ref_number = reference_number(cell_at(row, cols.ref));
  e.notes = std::string(*description);

  std::string& sig = e.execution_signature;
  sig.reserve(128);
  sig += "TOS|";
  sig += account_name;
  sig += '|';
  sig += e.execution_datetime;
  sig += '|';
  if (e.ref_number) sig += *e.ref_number;
  sig += '|';
  sig += e.ticker;
  sig += '|';
  sig += e.side;
  sig += '|';
  sig += signature_number(e.shares);
  sig += '|';
  sig += signature_number(e.price);
  sig += '|';
  sig += signature_number(amount);
  sig += '|';
  sig += signature_number(fees);
  return e;
}

#define LW_EXECUTION_INSERT_HEAD                                                                             \
  "INSERT INTO raw_executions ("                                                                             \
  "account_id, ticker, execution_datetime, execution_datetime_et, trade_day, execution_datetime_utc, "        \
  "source_execution_datetime, execution_timezone, side, shares, price, fees, source, source_file, "          \
  "import_hash, broker_order_id, ref_number, notes, source_row_number, execution_signature, occurrence_index)"

constexpr std::string_view kInsertExecutionHead = LW_EXECUTION_INSERT_HEAD;
constexpr int kInsertExecutionColumns = 21;
constexpr std::string_view kInsertExecution =
    LW_EXECUTION_INSERT_HEAD " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

#undef LW_EXECUTION_INSERT_HEAD

// A statement of more fills than this gets a page cache of kBulkCacheKib while it is imported: its
// rows land all over the hash and signature indexes, and with SQLite's default 2 MB cache the
// same pages would be written out and read back many times within the one transaction.
constexpr size_t kBulkFills = 5'000;
constexpr int kBulkCacheKib = 32 * 1024;

// Sets the connection's page cache for the life of the guard; the pooled connection gets its
// own size back afterwards.
class CacheSizeGuard {
 public:
  CacheSizeGuard(db::Connection& conn, int kib) : m_conn(conn) {
    m_previous = conn.query_int("PRAGMA cache_size").value_or(-2000);
    conn.exec("PRAGMA cache_size = " + std::to_string(-static_cast<int64_t>(kib)));
  }
  ~CacheSizeGuard() {
    try {
      m_conn.exec("PRAGMA cache_size = " + std::to_string(m_previous));
    } catch (...) {
      // The connection keeps the larger cache; nothing else depends on it.
    }
  }
  CacheSizeGuard(const CacheSizeGuard&) = delete;
  CacheSizeGuard& operator=(const CacheSizeGuard&) = delete;

 private:
  db::Connection& m_conn;
  int64_t m_previous = -2000;
};

// Fills are written this many to a statement; a batch that fails (a fill stored before, say) is
// written again one fill at a time, so each fill is counted and reported as before.
constexpr size_t kInsertBatchRows = 64;

constexpr std::string_view kFillMissingImportKeys = R"sql(
  UPDATE accounts SET import_account_key = name
  WHERE import_account_key IS NULL OR TRIM(import_account_key) = '')sql";

constexpr std::string_view kFindAccount = R"sql(
  SELECT account_id FROM accounts
  WHERE import_account_key = ?1 OR name = ?1
  ORDER BY CASE WHEN import_account_key = ?1 THEN 0 ELSE 1 END, account_id
  LIMIT 1)sql";

constexpr std::string_view kCompleteAccount = R"sql(
  UPDATE accounts SET
    import_account_key = CASE WHEN import_account_key IS NULL OR TRIM(import_account_key) = ''
                              THEN ?1 ELSE import_account_key END,
    broker = CASE WHEN broker IS NULL OR TRIM(broker) = '' THEN ?2 ELSE broker END,
    display_name = CASE WHEN display_name IS NULL OR TRIM(display_name) = '' THEN name ELSE display_name END
  WHERE account_id = ?3)sql";

constexpr std::string_view kCreateAccount = R"sql(
  INSERT INTO accounts (name, display_name, import_account_key, broker) VALUES (?1, ?1, ?1, ?2))sql";

std::optional<std::string> find_account_name(std::string_view text) {
  size_t pos = 0;
  for (size_t line = 0; line < kAccountNameSearchLines && pos < text.size(); ++line) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    if (const auto name = account_name_in_line(text.substr(pos, end - pos))) {
      const std::string clean = drop_invalid_utf8(*name);
      return std::string(trim(clean));
    }
    if (end == text.size()) break;
    pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return std::nullopt;
}

}  // namespace

std::string extract_account_name(std::string_view text) {
  return find_account_name(text).value_or(std::string(kDefaultTosAccountName));
}

std::string signature_number(double value) {
  char buf[512];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 8);
  if (ec != std::errc()) throw std::runtime_error("number too large for a signature");
  std::string_view text(buf, static_cast<size_t>(end - buf));
  if (text.find('.') != std::string_view::npos) {
    while (text.back() == '0') text.remove_suffix(1);
    if (text.back() == '.') text.remove_suffix(1);
  }
  return std::string(text);
}

ParsedStatement parse_tos_account_statement(std::string_view file_bytes, std::string_view filename) {
  ParsedStatement out;
  const std::optional<std::string> account_name = find_account_name(file_bytes);
  out.account_name = account_name.value_or(std::string(kDefaultTosAccountName));
  out.is_statement = account_name.has_value();

  CsvReader reader(file_bytes);
  std::vector<std::string> row;
  bool in_section = false;
  std::optional<CashColumns> header;
  // Identical fills within one file are kept apart by numbering each signature's occurrences.
  std::unordered_map<std::string, int64_t> signature_counts;

  while (reader.next(row)) {
    const auto row_number = static_cast<int64_t>(reader.record_number());
    std::string_view only_cell;
    const size_t filled = non_blank_cells(row, &only_cell);
    if (filled == 0) continue;
    const std::string_view first = trim(row.front());
    if (first == "Cash Balance") {
      in_section = true;
      out.is_statement = true;
      header.reset();
      continue;
    }
    if (!in_section) continue;
    if (first == "DATE") {
      header = read_header(row);
      continue;
    }
    if (!header) continue;
    // A lone title cell starts the next section; dates ("6/21/22") are not titles.
    if (filled == 1 && only_cell != "Cash Balance" && only_cell != "DATE" &&
        only_cell.find('/') == std::string_view::npos) {
      break;
    }
    if (row.size() < header->width) continue;
    if (trim(cell_at(row, header->type).value_or("")) != "TRD") continue;

    try {
      auto parsed = read_trade_row(row, *header, out.account_name, filename, row_number);
      if (!parsed) continue;
      parsed->occurrence_index = ++signature_counts[parsed->execution_signature];
      parsed->import_hash = make_import_hash({HashPart{parsed->execution_signature}, HashPart{parsed->occurrence_index}});
      out.executions.push_back(std::move(*parsed));
    } catch (const std::exception& ex) {
      out.warnings.push_back("Could not parse row " + std::to_string(row_number) + ": " + row_text(row) +
                             ". Error: " + ex.what());
    }
  }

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
                           " duplicate-looking TOS execution row(s) across " + std::to_string(groups) +
                           " identical execution signature group(s).");
  }
  return out;
}

int64_t first_new_execution_id(db::Connection& conn) {
  return conn.query_int("SELECT COALESCE(MAX(raw_execution_id), 0) + 1 FROM raw_executions").value_or(1);
}

int64_t upsert_account(db::Connection& conn, std::string_view name, std::string_view broker) {
  std::string key(trim(name));
  if (key.empty()) key = kDefaultImportAccountKey;

  conn.execute(kFillMissingImportKeys);
  if (const auto found = conn.query_int(kFindAccount, key)) {
    conn.execute(kCompleteAccount, key, broker, *found);
    return *found;
  }
  conn.execute(kCreateAccount, key, broker);
  return conn.last_insert_rowid();
}

int64_t upsert_account(const db::Database& db, std::string_view name, std::string_view broker) {
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  const int64_t account_id = upsert_account(conn, name, broker);
  tx.commit();
  return account_id;
}

std::string row_text(const std::vector<std::string>& row) {
  std::string out = "[";
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) out += ", ";
    out += '\'';
    out += row[i];
    out += '\'';
  }
  out += ']';
  return out;
}

// A fresh file of a unique name (O_EXCL: never an existing file or a link) is renamed over the
// target, which replaces a link of that name instead of following it.
void save_upload(const fs::path& save_dir, std::string_view filename, std::string_view bytes,
                 std::string_view fallback) {
  fs::create_directories(save_dir);
  const fs::path target = save_dir / safe_upload_name(filename, fallback);
  std::string temp = (save_dir / ".upload-XXXXXX").string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("Could not create a file in " + save_dir.string());
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  std::error_code ec;
  if (written == bytes.size() && closed) fs::rename(temp, target, ec);
  if (written != bytes.size() || !closed || ec) {
    fs::remove(temp, ec);
    throw std::runtime_error("Could not save the upload as " + target.string());
  }
}

std::string safe_upload_name(std::string_view filename, std::string_view fallback) {
  const size_t cut = filename.find_last_of("/\\");
  const std::string_view base = cut == std::string_view::npos ? filename : filename.substr(cut + 1);
  // A drive prefix ("C:name") would leave the folder on Windows.
  if (base.empty() || base == "." || base == ".." || fs::path(std::string(base)).has_root_path()) {
    return std::string(fallback);
  }
  if (base.size() <= kMaxUploadNameBytes) return std::string(base);

  // Too long for the file system (255 bytes on most): keep a short extension, cut the rest at a
  // UTF-8 character boundary.
  std::string_view extension;
  if (const size_t dot = base.find_last_of('.'); dot != std::string_view::npos && dot > 0 &&
                                                 base.size() - dot <= kMaxUploadExtensionBytes) {
    extension = base.substr(dot);
  }
  size_t stem_end = kMaxUploadNameBytes - extension.size();
  while (stem_end > 0 && (static_cast<unsigned char>(base[stem_end]) & 0xC0) == 0x80) --stem_end;
  std::string shortened(base.substr(0, stem_end));
  if (shortened.empty() || shortened == "." || shortened == "..") return std::string(fallback);
  shortened += extension;
  return shortened;
}

void book_failed_insert(db::Connection& conn, const std::exception& ex, InsertedExecutions& out,
                        std::set<std::string>& affected, const std::string& ticker, const std::string& when) {
  if (const auto* sql = dynamic_cast<const db::SqliteError*>(&ex)) {
    if (sql->is_unique_violation()) {
      ++out.duplicates;
      affected.insert(ticker);
      return;
    }
    if (!conn.in_transaction()) throw;
  }
  out.warnings.push_back("Insert failed for " + ticker + " " + when + ": " + ex.what());
}

InsertedExecutions insert_tos_executions(const db::Database& db, int64_t account_id,
                                         const std::vector<ParsedExecution>& executions,
                                         std::string_view timestamp_timezone) {
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  InsertedExecutions out = insert_tos_executions(conn, account_id, executions, timestamp_timezone);
  tx.commit();
  return out;
}

InsertedExecutions insert_tos_executions(db::Connection& conn, int64_t account_id,
                                         const std::vector<ParsedExecution>& executions,
                                         std::string_view timestamp_timezone) {
  InsertedExecutions out;
  std::set<std::string> affected;
  std::set<std::string> changed;
  batch::BatchInsert batch(conn, kInsertExecutionHead, kInsertExecutionColumns, static_cast<int>(kInsertBatchRows));
  std::optional<db::Statement> single;

  // One fill at a time: each failure is booked on its own fill.
  auto insert_one_by_one = [&](size_t begin, size_t end) {
    if (!single) single.emplace(conn.prepare(kInsertExecution));
    for (size_t i = begin; i < end; ++i) {
      const ParsedExecution& e = executions[i];
      try {
        const NormalizedTimestamp ts = normalize_execution_datetime(e.execution_datetime, timestamp_timezone);
        single->run_with(account_id, e.ticker, ts.eastern_datetime, ts.eastern_datetime, ts.trade_day,
                         ts.utc_datetime, ts.source_datetime, ts.source_timezone, e.side, e.shares, e.price, e.fees,
                         kTosSource, e.source_file, e.import_hash, e.ref_number, e.ref_number, e.notes,
                         e.source_row_number, e.execution_signature, e.occurrence_index);
        ++out.inserted;
        affected.insert(e.ticker);
        changed.insert(e.ticker);
      } catch (const std::exception& ex) {
        book_failed_insert(conn, ex, out, affected, e.ticker, e.execution_datetime);
      }
    }
  };

  // The batch's rows refer to these times until it is written.
  std::vector<NormalizedTimestamp> times(kInsertBatchRows);
  std::vector<size_t> timed;
  timed.reserve(kInsertBatchRows);
  for (size_t begin = 0; begin < executions.size(); begin += kInsertBatchRows) {
    const size_t end = std::min(executions.size(), begin + kInsertBatchRows);
    InsertedExecutions untimed;  // warnings of fills whose time cannot be read
    std::set<std::string> unused;
    timed.clear();
    for (size_t i = begin; i < end; ++i) {
      try {
        times[i - begin] = normalize_execution_datetime(executions[i].execution_datetime, timestamp_timezone);
        timed.push_back(i);
      } catch (const std::exception& ex) {
        book_failed_insert(conn, ex, untimed, unused, executions[i].ticker, executions[i].execution_datetime);
      }
    }
    try {
      for (const size_t i : timed) {
        const ParsedExecution& e = executions[i];
        const NormalizedTimestamp& ts = times[i - begin];
        batch.add(account_id, e.ticker, ts.eastern_datetime, ts.eastern_datetime, ts.trade_day, ts.utc_datetime,
                  ts.source_datetime, ts.source_timezone, e.side, e.shares, e.price, e.fees, kTosSource,
                  e.source_file, e.import_hash, e.ref_number, e.ref_number, e.notes, e.source_row_number,
                  e.execution_signature, e.occurrence_index);
      }
      batch.flush();
    } catch (const std::exception&) {
      // Nothing of the batch is stored; its fills go in one by one.
      insert_one_by_one(begin, end);
      continue;
    }
    out.inserted += static_cast<int64_t>(timed.size());
    for (const size_t i : timed) {
      affected.insert(executions[i].ticker);
      changed.insert(executions[i].ticker);
    }
    out.warnings.insert(out.warnings.end(), std::make_move_iterator(untimed.warnings.begin()),
                        std::make_move_iterator(untimed.warnings.end()));
  }
  out.affected_tickers.assign(affected.begin(), affected.end());
  out.changed_tickers.assign(changed.begin(), changed.end());
  return out;
}

schemas::ImportResult import_tos_file(const db::Database& db, std::string_view file_bytes, std::string_view filename,
                                      const fs::path& save_dir, std::string_view timestamp_timezone) {
  const std::string zone =
      trim(timestamp_timezone).empty() ? std::string(kDefaultTosTimezone) : validate_timezone(timestamp_timezone);

  ParsedStatement parsed = parse_tos_account_statement(file_bytes, filename);
  if (!parsed.is_statement) throw RequestError(kNotAStatement);
  // The upload is kept even when the import below fails, as the record of what was sent.
  save_upload(save_dir, filename, file_bytes, kDefaultTosFileName);

  // The account, the fills, the reconciliation and the rebuild are one transaction: a failure or a
  // kill at any point leaves the journal as it was, with no new account.
  db::Connection conn = db.connect();
  std::optional<CacheSizeGuard> bulk_cache;
  if (parsed.executions.size() > kBulkFills) bulk_cache.emplace(conn, kBulkCacheKib);
  db::Transaction tx(conn);
  const int64_t account_id = upsert_account(conn, parsed.account_name, kTosBroker);

  schemas::ImportResult result;
  result.account_id = account_id;
  result.account_name = parsed.account_name;
  result.source_file = std::string(filename);
  result.parsed_raw_executions = static_cast<int64_t>(parsed.executions.size());
  result.timestamp_timezone = zone;
  result.normalized_timezone = std::string(kDefaultTargetTimezone);
  result.warnings = std::move(parsed.warnings);

  // The fills stored now take ids from here on; the rebuild reads only them to tell whether a ticker
  // keeps its closed trades.
  const int64_t first_new_id = first_new_execution_id(conn);
  InsertedExecutions stored = insert_tos_executions(conn, account_id, parsed.executions, zone);
  result.inserted_raw_executions = stored.inserted;
  result.duplicate_raw_executions = stored.duplicates;
  result.affected_tickers = std::move(stored.affected_tickers);
  result.warnings.insert(result.warnings.end(), std::make_move_iterator(stored.warnings.begin()),
                         std::make_move_iterator(stored.warnings.end()));

  const matching::RebuildResult rebuilt = reconcile::reconcile_and_rebuild(
      conn, account_id, result.affected_tickers, stored.changed_tickers, /*preserve_closed=*/true, first_new_id);
  tx.commit();
  result.rebuilt_trades = rebuilt.trades;
  result.rebuilt_assignments = rebuilt.assignments;
  return result;
}

}  // namespace lw::import_tos
