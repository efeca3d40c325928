#pragma once
// Request and response records of a trade's stop legs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/json_record.hpp"

namespace lw::schemas {

// ---- requests ----

// One stop leg as a request sends it. A role other than "initial" or "current" and a leg number
// outside 1 to 3 are refused with 422 before the stop service runs.
struct StopLegIn {
  std::string stop_role;
  std::optional<std::string> stop_date;
  double stop_price = 0;
  std::optional<double> shares_covered;
  int64_t leg_number = 1;
  std::optional<std::string> reason;
  std::optional<std::string> notes;
};

// The legs of one save (plain replacement or smart save).
struct StopReplaceIn {
  std::vector<StopLegIn> legs;
};

// ---- responses ----

// The stored values of a stop leg, whichever trade holds it.
struct StopLegValues {
  std::string stop_role;
  std::string stop_date;
  double stop_price = 0;
  std::optional<double> shares_covered;
  int64_t leg_number = 1;
  std::optional<std::string> reason;
  std::optional<std::string> notes;
  int64_t is_active = 1;
};

// One stored leg, active or history.
struct StopRow : StopLegValues {
  int64_t stop_id = 0;
  int64_t trade_id = 0;
};
LW_JSON_RECORD(StopRow, stop_id, trade_id, stop_role, stop_date, stop_price, shares_covered, leg_number, reason, notes,
               is_active)

// What the smart save did ("updated_current" or "created_initial_and_current") and the trade's
// stop rows afterwards.
struct StopSmartResult {
  std::string mode;
  std::string message;
  std::vector<StopRow> stops;
};
LW_JSON_RECORD(StopSmartResult, mode, message, stops)

}  // namespace lw::schemas
