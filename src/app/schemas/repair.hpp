#pragma once
// Request and response records of the repair routes.

#include <cstdint>
#include <string>

#include "app/json_record.hpp"

namespace lw::schemas {

// Query of POST /api/repair/manual-duplicates/scan.
struct ManualDuplicateScanQuery {
  int64_t account_id = 0;
};

struct ManualDuplicateScanResult {
  int64_t account_id = 0;
  int64_t superseded = 0;
  int64_t flagged = 0;
  std::string message;
};
LW_JSON_RECORD(ManualDuplicateScanResult, account_id, superseded, flagged, message)

}  // namespace lw::schemas
