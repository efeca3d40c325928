#pragma once
// The Fidelity imports. The account history books each fill with its date only: every bought and
// sold row becomes a date-only execution at the 16:00 placeholder, a re-import is refused by the
// import hashes, and a row that resembles a fill already on record from elsewhere is held for the
// user as a review item. An Active Trader Pro orders file then adds clock times, fill prices and
// order numbers to the booked history rows: it never creates executions; an order it cannot place
// (no booked row, several equally good ones, rows timed before by another order) is held instead.
//
// Parsing touches nothing. Each import runs on one connection in one transaction (BEGIN
// IMMEDIATE) that covers the account, the rows, the review items and the rebuild: a failure stores
// nothing, while the saved upload stays in the import folder. history: import_fidelity.cpp;
// orders: import_fidelity_atp.cpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/imports.hpp"

namespace lw::import_fidelity {

inline constexpr std::string_view kFidelityBroker = "Fidelity";
inline constexpr std::string_view kFidelitySource = "Fidelity";
inline constexpr std::string_view kDefaultFidelityAccountName = "Fidelity Account";
inline constexpr std::string_view kDefaultHistoryFileName = "fidelity_history.csv";
inline constexpr std::string_view kDefaultAtpFileName = "fidelity_atp_orders.csv";
inline constexpr std::string_view kHistorySourceType = "fidelity_history";
inline constexpr std::string_view kPossibleDuplicateType = "fidelity_history_possible_duplicate";
inline constexpr std::string_view kAtpUnmatchedType = "fidelity_atp_unmatched";
inline constexpr std::string_view kAtpAmbiguousType = "fidelity_atp_ambiguous";
inline constexpr std::string_view kAtpLockedType = "fidelity_atp_locked";

// Order amounts against booked amounts: close when the absolute values differ by at most
// max(kAmountToleranceAbs, |booked| * kAmountToleranceRel) + kToleranceEpsilon.
inline constexpr double kAmountToleranceAbs = 0.02;
inline constexpr double kAmountToleranceRel = 0.0001;
// Prices are close when they differ by at most kPriceTolerance + kToleranceEpsilon.
inline constexpr double kPriceTolerance = 0.02;
inline constexpr double kToleranceEpsilon = 1e-6;
// More date-only candidates than this are never searched for share groups (2^14 subsets at most).
inline constexpr size_t kMaxGroupCandidates = 14;

// ---------------------------------------------------------------------------------------------
// Account names

// "Fidelity *1234" from the first text that yields four digits, trying `account_value` first and
// `filename` second; "Fidelity Account" when neither does. In one text the first rule that finds
// digits wins: a "*" followed by four digits; the first word "Account" (any letter case) followed
// by underscores, blanks or hyphens and a run of at least four digits (its last four); the last
// run of digits when it has at least four (its last four).
std::string fidelity_account_name_from_filename_or_value(std::string_view filename,
                                                         std::optional<std::string_view> account_value = std::nullopt);

// Adds the optional execution and review columns the Fidelity imports write when a journal lacks
// them, as the schema initialisation does. Commits on its own; a journal made by init_db already
// has them all.
void ensure_fidelity_columns(const db::Database& db);

// A header cell as both files name their columns: without byte-order marks, trimmed.
std::string header_cell(std::string_view cell);

// ---------------------------------------------------------------------------------------------
// Account history

// One bought or sold row of the history, before its time is normalised.
struct ParsedFidelityHistoryRow {
  std::string account_name;
  std::string ticker;
  std::string side;
  double shares = 0.0;  // absolute quantity
  double price = 0.0;
  double fees = 0.0;                           // commission + fees
  double cash_amount = 0.0;                    // "Amount ($)"; negative for a purchase, 0 when blank
  std::optional<std::string> settlement_date;  // YYYY-MM-DD
  std::string execution_datetime;              // run date at the 16:00:00 placeholder
  std::string trade_day;                       // run date, YYYY-MM-DD
  std::string source_file;
  int64_t source_row_number = 0;  // CSV record number, from 1
  std::string execution_signature;
  int64_t occurrence_index = 1;
  std::string import_hash;
  std::string notes;  // the action, trimmed
};

struct ParsedFidelityHistory {
  std::string account_name;
  std::vector<ParsedFidelityHistoryRow> rows;
  std::vector<std::string> warnings;
  bool has_header = false;  // false: no "Run Date" header row, so no history file
};

// Reads a history file (UTF-8; a byte-order mark and invalid bytes are dropped). Unreadable trade
// rows and rows with impossible figures become warnings; nothing else fails.
ParsedFidelityHistory parse_fidelity_history_csv(std::string_view file_bytes, std::string_view filename);

// The whole history import: checks the zone (empty means "America/New_York"), parses, saves the
// upload as save_dir/<safe name>, finds or creates the account, replaces the open possible-duplicate
// items of this file name, stores or holds each row, then reconciles and rebuilds the touched
// tickers; all of it after the save in one transaction.
// Throws RequestError "Unsupported timezone: {name}" and "Could not find Run Date header row"
// before anything is stored or saved.
schemas::ImportResult import_fidelity_history_file(const db::Database& db, std::string_view file_bytes,
                                                   std::string_view filename, const std::filesystem::path& save_dir,
                                                   std::string_view timestamp_timezone);

// ---------------------------------------------------------------------------------------------
// Active Trader Pro orders

// One filled order, as read (its time not yet normalised).
struct ParsedFidelityAtpOrder {
  std::string account_name;
  std::string ticker;
  std::string execution_datetime;  // YYYY-MM-DDTHH:MM:SS in the file's zone
  std::string trade_day;           // the order's date
  std::string side;
  double shares = 0.0;
  double price = 0.0;             // the fill price from the status
  double estimated_amount = 0.0;  // shares * price
  std::string source_file;
  int64_t source_row_number = 0;
  std::optional<std::string> broker_order_id;
  std::optional<std::string> cusip;
  std::string raw_status;
  std::optional<std::string> notes;  // the security description
};

struct ParsedFidelityAtpOrders {
  std::string account_name;
  std::vector<ParsedFidelityAtpOrder> orders;
  std::vector<std::string> warnings;
  bool has_header = false;  // false: no "Symbol" header row
};

// The side of an order action: "sell short", "buy to cover", then the words "buy" or "sell"
// alone (letter case ignored); nullopt when none or both words appear.
std::optional<std::string> atp_side(std::string_view action);

// "09:31:05 AM ET Mar-07-2024" (seconds and " ET " optional) as {date-time, date}. Throws
// RequestError "Could not parse Fidelity ATP order time: {raw}".
struct AtpOrderTime {
  std::string datetime;
  std::string date;
};
AtpOrderTime parse_atp_order_time(std::string_view raw);

// Reads an orders file; only filled orders are kept. Unreadable orders become warnings.
ParsedFidelityAtpOrders parse_fidelity_atp_orders_csv(std::string_view file_bytes, std::string_view filename);

// The whole enrichment: checks the zone (empty means "America/New_York"), parses, saves the upload,
// finds or creates the account, replaces the open held orders of this file name and account,
// writes each order's time onto the history rows that booked it or holds the order, then rebuilds
// the touched tickers in full; all of it after the save in one transaction.
// Throws RequestError "Unsupported timezone: {name}" and "Could not find Symbol header row" before
// anything is stored or saved.
schemas::FidelityAtpEnrichmentResult enrich_fidelity_from_atp_orders_file(const db::Database& db,
                                                                          std::string_view file_bytes,
                                                                          std::string_view filename,
                                                                          const std::filesystem::path& save_dir,
                                                                          std::string_view timestamp_timezone);

// Takes the broker fill for a held order: when the open review item `atp_review_id` is an
// unmatched or ambiguous order with a time, and exactly one never-enriched execution of its
// account has its trade day, ticker and side and its shares and price (within 1e-9), writes the
// order's time (read as New York time), price and order number onto that execution, resolves the
// item and rebuilds the ticker in full. Returns whether it did; false changes nothing.
// The Database form runs in its own transaction and commits; the Connection form works inside
// the caller's transaction (no commit).
bool apply_atp_time_to_booked_fill(const db::Database& db, int64_t atp_review_id);
bool apply_atp_time_to_booked_fill(db::Connection& conn, int64_t atp_review_id);

}  // namespace lw::import_fidelity
