#pragma once
// Request and response records of the hand changes to executions and trades: hand-typed fills,
// their edits and clock-time corrections, regrouping (moves and merges), deletions, the account
// reset and the audit of the assignment tables.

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

// ---- regrouping, deletions, reset, audit ----

struct AssignmentMoveNewIn {
  std::vector<int64_t> assignment_ids;
};

struct AssignmentMoveExistingIn {
  std::vector<int64_t> assignment_ids;
  int64_t target_trade_id = 0;
};

struct MergeTradesIn {
  int64_t target_trade_id = 0;
  std::vector<int64_t> source_trade_ids;
};

struct RawExecutionDeleteIn {
  std::vector<int64_t> raw_execution_ids;
};

struct TradeDeleteIn {
  std::vector<int64_t> trade_ids;
};

// The account reset's modes: "trading_data" keeps the account and its settings, "account" deletes
// the account too. Any other text is refused by the operation with a message.
struct AccountResetIn {
  std::string mode;
  std::string confirmation;
};

struct MoveToNewTradeResult {
  int64_t new_trade_id = 0;
  std::vector<int64_t> affected_trade_ids;
  std::string message;
};
LW_JSON_RECORD(MoveToNewTradeResult, new_trade_id, affected_trade_ids, message)

struct MoveToExistingTradeResult {
  int64_t target_trade_id = 0;
  std::vector<int64_t> affected_trade_ids;
  std::string message;
};
LW_JSON_RECORD(MoveToExistingTradeResult, target_trade_id, affected_trade_ids, message)

struct MergeTradesResult {
  int64_t target_trade_id = 0;
  std::vector<int64_t> merged_trade_ids;
  std::string message;
};
LW_JSON_RECORD(MergeTradesResult, target_trade_id, merged_trade_ids, message)

struct RawExecutionDeleteResult {
  std::vector<int64_t> deleted_raw_execution_ids;
  std::vector<int64_t> affected_trade_ids;
  std::string message;
};
LW_JSON_RECORD(RawExecutionDeleteResult, deleted_raw_execution_ids, affected_trade_ids, message)

struct TradeDeleteResult {
  std::vector<int64_t> deleted_trade_ids;
  std::vector<int64_t> deleted_raw_execution_ids;
  std::string message;
};
LW_JSON_RECORD(TradeDeleteResult, deleted_trade_ids, deleted_raw_execution_ids, message)

// What an account reset would delete.
struct AccountResetPreview {
  int64_t account_id = 0;
  std::string account_name;
  std::string account_display_name;
  int64_t raw_executions = 0;
  int64_t trades = 0;
  int64_t assignments = 0;
  int64_t stop_rows = 0;
  int64_t open_trades = 0;
  int64_t closed_trades = 0;
  int64_t review_trades = 0;
};
LW_JSON_RECORD(AccountResetPreview, account_id, account_name, account_display_name, raw_executions, trades,
               assignments, stop_rows, open_trades, closed_trades, review_trades)

struct AccountResetResult {
  int64_t account_id = 0;
  std::string account_name;
  std::string account_display_name;
  std::string mode;
  int64_t deleted_raw_executions = 0;
  int64_t deleted_trades = 0;
  int64_t deleted_assignments = 0;
  int64_t deleted_stop_rows = 0;
  bool deleted_account = false;
  std::string backup_filename;
  std::string message;
};
LW_JSON_RECORD(AccountResetResult, account_id, account_name, account_display_name, mode, deleted_raw_executions,
               deleted_trades, deleted_assignments, deleted_stop_rows, deleted_account, backup_filename, message)

struct AuditResult {
  bool ok = true;
  int64_t problem_count = 0;
  std::vector<std::string> problems;
};
LW_JSON_RECORD(AuditResult, ok, problem_count, problems)

}  // namespace lw::schemas
