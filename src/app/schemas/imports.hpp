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

}  // namespace lw::schemas
