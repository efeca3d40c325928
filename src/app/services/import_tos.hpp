#pragma once
// The thinkorswim account-statement import: reads the stock fills of a statement's cash-balance
// section, finds or creates the account, keeps the upload in the import folder, stores each fill
// as an execution (a fill stored before is refused by its import hash) and rebuilds the touched
// tickers. Also home of the account lookup that every broker import shares.
//
// Parsing touches nothing. import_tos_file opens one connection for its inserts and commits them
// in one transaction; the account lookup and the rebuild commit on their own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/imports.hpp"

namespace lw::import_tos {

inline constexpr std::string_view kTosBroker = "thinkorswim";
inline constexpr std::string_view kTosSource = "TOS";
inline constexpr std::string_view kDefaultTosAccountName = "TOS Account";
inline constexpr std::string_view kDefaultImportAccountKey = "Imported Account";
inline constexpr std::string_view kDefaultTosFileName = "tos_import.csv";

// One trade row of a statement, before its time is normalised.
struct ParsedExecution {
  std::string account_name;
  std::string broker;  // "thinkorswim"
  std::string ticker;
  std::string side;  // "Buy" or "Sell"
  double shares = 0.0;
  double price = 0.0;
  double fees = 0.0;                // Misc Fees + Commissions & Fees
  std::string execution_datetime;   // statement clock, YYYY-MM-DDTHH:MM:SS
  std::string trade_day;            // statement date, YYYY-MM-DD
  std::string source_file;
  int64_t source_row_number = 0;    // CSV record number, from 1
  std::string execution_signature;
  int64_t occurrence_index = 1;     // 1-based count of the signature within the file
  std::string import_hash;
  std::optional<std::string> ref_number;  // also the broker order id
  std::string notes;                      // the raw description
};

struct ParsedStatement {
  std::string account_name;
  std::vector<ParsedExecution> executions;
  std::vector<std::string> warnings;
  // True when the file has an account line or a cash-balance section: a file with neither
  // (random bytes, an empty or UTF-16 file) is no thinkorswim statement.
  bool is_statement = false;
};

// The account name of a statement: on the first line that has one, the text between
// "Account Statement for" plus blanks and the next blanks plus "since" plus blanks (letter case
// ignored, shortest text, trimmed). Only the first few lines are searched, since paperMoney
// exports put a disclaimer line before the account line. "TOS Account" when none matches.
std::string extract_account_name(std::string_view text);

// A number as the execution signature writes it: eight decimals, then trailing zeros and a
// trailing point dropped (100, 12.5, -1234.5, 0). Negative zero and negative values that round to
// zero keep their sign ("-0"): stored hashes of earlier imports were made that way.
std::string signature_number(double value);

// Reads the statement (UTF-8; a byte-order mark and invalid bytes are dropped). Rows that look
// like stock trades but cannot be read, or whose shares, price or fees are impossible (see
// check_fill_figures), become warnings; nothing else fails.
ParsedStatement parse_tos_account_statement(std::string_view file_bytes, std::string_view filename);

// Finds the account an import belongs to by its import key or name (the name trimmed, "Imported
// Account" when blank), filling in a missing import key, broker and display name, or creates it.
// Returns its id. The Database form commits; the Connection form works inside the caller's
// transaction.
int64_t upsert_account(const db::Database& db, std::string_view name, std::string_view broker = kTosBroker);
int64_t upsert_account(db::Connection& conn, std::string_view name, std::string_view broker = kTosBroker);

// The id the next stored execution takes or passes (ids only grow), for an import to name its new
// executions to the rebuild. Caller's connection.
int64_t first_new_execution_id(db::Connection& conn);

// The upload's name reduced to its last path component (split at "/" and "\"); `fallback` when
// that leaves nothing, "." or "..", so a file is only ever written inside the import folder. A
// name longer than file systems allow is cut to 200 bytes (at a character boundary), keeping a
// short extension.
std::string safe_upload_name(std::string_view filename, std::string_view fallback);

// Writes `bytes` as save_dir/<safe_upload_name(filename, fallback)>, creating the folder when
// missing. The file replaces one of that name without ever writing through a symbolic link.
// Throws std::runtime_error when the file cannot be written.
void save_upload(const std::filesystem::path& save_dir, std::string_view filename, std::string_view bytes,
                 std::string_view fallback);

// A CSV record as warnings show it: its cells quoted in a bracketed list, ['a', 'b'].
std::string row_text(const std::vector<std::string>& row);

// What storing a statement's fills did.
struct InsertedExecutions {
  int64_t inserted = 0;
  int64_t duplicates = 0;                     // refused by their import hash
  std::vector<std::string> affected_tickers;  // of stored and duplicate fills, sorted
  std::vector<std::string> changed_tickers;   // of stored fills only, sorted: the ones to rebuild
  std::vector<std::string> warnings;          // "Insert failed for ..." in file order
};

// Books an insert of one fill that threw, from inside its catch block: a fill already stored
// (same import hash) counts as a duplicate of `ticker` in `affected`; any other failure becomes
// an "Insert failed for ..." warning, unless it ended the transaction, which is rethrown so no
// later row lands outside it.
void book_failed_insert(db::Connection& conn, const std::exception& ex, InsertedExecutions& out,
                        std::set<std::string>& affected, const std::string& ticker, const std::string& when);

// The storing step of the import: with one prepared statement, normalises each fill's time from
// `timestamp_timezone` to Eastern time and inserts it as an execution of the account, in file
// order. A fill already stored counts as a duplicate; any other failure of one fill becomes a
// warning and the rest go on. The Database form runs in its own transaction and commits; the
// Connection form works inside the caller's transaction (no commit).
// REQUIRES: `timestamp_timezone` names a known zone.
InsertedExecutions insert_tos_executions(const db::Database& db, int64_t account_id,
                                         const std::vector<ParsedExecution>& executions,
                                         std::string_view timestamp_timezone);
InsertedExecutions insert_tos_executions(db::Connection& conn, int64_t account_id,
                                         const std::vector<ParsedExecution>& executions,
                                         std::string_view timestamp_timezone);

// The whole import: checks the zone (empty means "America/Denver"), parses, finds the account,
// saves the bytes as save_dir/<safe name> (the folder is created when missing), inserts the fills
// with their times normalised to Eastern time, then reconciles the touched tickers and rebuilds
// those that received new fills (a ticker whose rows were all stored before keeps its trades).
// The saved file replaces one of the same name without ever writing through a symbolic link.
// Everything after the save is one transaction: a failure stores nothing (no account, no fill),
// while the saved upload stays in the folder.
// Throws RequestError "Unsupported timezone: {name}" and "This file is not a thinkorswim account
// statement." before anything is stored or saved.
schemas::ImportResult import_tos_file(const db::Database& db, std::string_view file_bytes, std::string_view filename,
                                      const std::filesystem::path& save_dir, std::string_view timestamp_timezone);

}  // namespace lw::import_tos
