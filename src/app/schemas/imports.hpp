#pragma once
// Request and response records of the broker-file import routes.

#include <cstdint>
#include <string>
#include <vector>

#include "app/json_record.hpp"

namespace lw::schemas {

// ---- requests ----

// Form fields beside the uploaded statement. An empty zone means the default.
struct TosImportForm {
  std::string timestamp_timezone;
};

// Form fields beside an uploaded Fidelity file. An empty zone means the default.
struct FidelityImportForm {
  std::string timestamp_timezone;
};

// ---- responses ----

struct ImportResult {
  int64_t account_id = 0;
  std::string account_name;
  std::string source_file;
  int64_t parsed_raw_executions = 0;
  int64_t inserted_raw_executions = 0;
  int64_t duplicate_raw_executions = 0;
  int64_t possible_duplicate_raw_executions = 0;
  std::vector<std::string> affected_tickers;  // sorted
  int64_t rebuilt_trades = 0;
  int64_t rebuilt_assignments = 0;
  std::string timestamp_timezone;
  std::string normalized_timezone = "America/New_York";
  std::vector<std::string> warnings;
};
LW_JSON_RECORD(ImportResult, account_id, account_name, source_file, parsed_raw_executions, inserted_raw_executions,
               duplicate_raw_executions, possible_duplicate_raw_executions, affected_tickers, rebuilt_trades,
               rebuilt_assignments, timestamp_timezone, normalized_timezone, warnings)

// What an Active Trader Pro orders file did to the booked history rows.
struct FidelityAtpEnrichmentResult {
  int64_t account_id = 0;
  std::string account_name;
  std::string source_file;
  int64_t parsed_orders = 0;     // filled orders read
  int64_t matched_orders = 0;    // orders whose time was written onto history rows
  int64_t already_enriched = 0;  // orders whose rows already carry exactly this time
  int64_t ambiguous_orders = 0;  // held: several row groups fit
  int64_t unmatched_orders = 0;  // held: no row fits
  int64_t locked_orders = 0;     // held: their rows carry another order time already
  std::vector<std::string> affected_tickers;  // sorted
  int64_t rebuilt_trades = 0;
  int64_t rebuilt_assignments = 0;
  std::string timestamp_timezone;
  std::string normalized_timezone = "America/New_York";
  std::vector<std::string> warnings;
};
LW_JSON_RECORD(FidelityAtpEnrichmentResult, account_id, account_name, source_file, parsed_orders, matched_orders,
               already_enriched, ambiguous_orders, unmatched_orders, locked_orders, affected_tickers, rebuilt_trades,
               rebuilt_assignments, timestamp_timezone, normalized_timezone, warnings)

}  // namespace lw::schemas
