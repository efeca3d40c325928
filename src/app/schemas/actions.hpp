#pragma once
// Request and response records of the hand-typed fill routes: adding a manual execution, editing
// one, and correcting the clock time of any execution.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/json_record.hpp"

namespace lw::schemas {

// ---- requests ----

// A hand-typed fill. `execution_time` null or blank means "now" (New York time) when adding.
// `assignment_mode` "auto" rebuilds the ticker, "new" opens a trade of its own, "existing" attaches
// the fill to `target_trade_id`.
struct ManualExecutionIn {
  int64_t account_id = 0;
  std::string ticker;
  std::string execution_date;
  std::optional<std::string> execution_time;
  std::string side;
  double shares = 0.0;
  double price = 0.0;
  double fees = 0.0;
  std::optional<std::string> notes;
  std::string assignment_mode = "auto";
  std::optional<int64_t> target_trade_id;
};

inline const std::vector<std::string> kManualExecutionSides{"Buy", "Sell", "Sell Short", "Buy to Cover"};
inline const std::vector<std::string> kManualAssignmentModes{"auto", "new", "existing"};


// The editable fields of a manual execution. A null or blank `execution_time` means 00:00:00.
struct ManualExecutionUpdateIn {
  int64_t account_id = 0;
  std::string ticker;
  std::string execution_date;
  std::optional<std::string> execution_time;
  std::string side;
  double shares = 0.0;
  double price = 0.0;
  double fees = 0.0;
  std::optional<std::string> notes;
};

// The new New York clock time of an execution; blank means 00:00:00.
struct ExecutionTimeUpdateIn {
  std::string execution_time;
};

// ---- responses ----

// The answer of every hand change to executions and trades.
struct ActionResult {
  std::optional<int64_t> raw_execution_id;
  std::optional<int64_t> trade_id;
  std::optional<int64_t> assignment_id;
  std::optional<std::string> mode;
  std::string message;
  int64_t rebuilt_trades = 0;
  int64_t rebuilt_assignments = 0;
};
LW_JSON_RECORD(ActionResult, raw_execution_id, trade_id, assignment_id, mode, message, rebuilt_trades,
               rebuilt_assignments)

}  // namespace lw::schemas
