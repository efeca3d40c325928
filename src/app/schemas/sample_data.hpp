#pragma once
// Answers of the sample-database load: what the generator wrote, and the automatic backup taken
// before the live journal was replaced.

#include <cstdint>
#include <optional>
#include <string>

#include "app/json_record.hpp"

namespace lw::schemas {

// Counts of one sample build; every count is a whole number.
struct SampleBuildResult {
  std::string message;
  int64_t trade_count = 0;
  int64_t closed_trade_count = 0;
  int64_t open_trade_count = 0;
  int64_t open_trades_with_stops = 0;
  int64_t open_trades_without_stops = 0;
  int64_t scale_in_trades = 0;
  int64_t intraday_round_trips = 0;
  int64_t multi_week_holds = 0;
  int64_t intraday_bars_seeded = 0;
  int64_t trade_plan_count = 0;
  int64_t rebuilt_trades = 0;
  int64_t rebuilt_assignments = 0;
  int64_t symbols = 0;
  int64_t playbook_rule_count = 0;
  int64_t rule_checks_seeded = 0;
  int64_t multi_mistake_trades = 0;
  int64_t tagged_trades = 0;
};
LW_JSON_RECORD(SampleBuildResult, message, trade_count, closed_trade_count, open_trade_count, open_trades_with_stops,
               open_trades_without_stops, scale_in_trades, intraday_round_trips, multi_week_holds,
               intraday_bars_seeded, trade_plan_count, rebuilt_trades, rebuilt_assignments, symbols,
               playbook_rule_count, rule_checks_seeded, multi_mistake_trades, tagged_trades)

struct SampleLoadResult : SampleBuildResult {
  std::optional<std::string> pre_restore_backup_filename;  // null when there was no journal to back up
  bool restart_recommended = false;
};
LW_JSON_RECORD_EXTENDS(SampleLoadResult, SampleBuildResult, pre_restore_backup_filename, restart_recommended)

}  // namespace lw::schemas
