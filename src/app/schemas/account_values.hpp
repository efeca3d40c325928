#pragma once
// Request and response records of account equity and risk: the equity settings of an account, its
// dated value adjustments, the risk summary row (values, budgets, returns), the portfolio return,
// the period risk rules with their live states, and the planner throttle thresholds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/json_record.hpp"
#include "app/given.hpp"

namespace lw::schemas {

// ---- requests ----

inline const std::vector<std::string> kSizingEquityModes{"realized", "mark_to_market"};
inline const std::vector<std::string> kRoundingModes{"whole", "nearest_5", "nearest_10", "none"};
inline const std::vector<std::string> kLimitPeriods{"day", "week", "month"};
inline const std::vector<std::string> kLimitMetrics{"realized_loss", "new_risk"};
inline const std::vector<std::string> kLimitUnits{"ru", "pct"};
inline const std::vector<std::string> kLimitActions{"lock", "warn"};

// The whole equity settings set of an account. A missing number takes its default when written
// (0, 0.5, 1.0, 4.0, null, null); an empty mode reads as "realized", an empty rounding as "whole".
struct EquitySettingsIn {
  std::optional<double> starting_value;
  std::optional<std::string> starting_date;
  std::string sizing_equity_mode = "realized";
  std::optional<double> default_risk_pct;
  std::optional<double> default_risk_dollars;
  std::optional<double> max_risk_pct;
  std::optional<double> max_total_open_risk_pct;
  std::optional<double> max_position_size_pct;
  std::string rounding_mode = "whole";
};

// A new adjustment as the service takes it: a missing amount is refused, an empty date reads as
// today and an empty type as "Adjustment".
struct NewAdjustment {
  int64_t account_id = 0;
  std::string adjustment_date;
  std::string adjustment_type = "Adjustment";
  std::optional<double> amount;
  std::optional<std::string> notes;
};

// The body of POST /api/account-values/adjustments: account, date and amount are required.
struct AdjustmentCreateIn {
  int64_t account_id = 0;
  std::string adjustment_date;
  std::string adjustment_type = "Adjustment";
  double amount = 0;
  std::optional<std::string> notes;
};

// The optional account filter of the listing routes.
struct AccountFilterQuery {
  std::optional<int64_t> account_id;
};

// One period risk rule. An empty unit reads as "ru", an empty action as "lock".
struct RiskLimitIn {
  std::string period;
  std::string metric;
  double limit_value = 0;
  std::string unit = "ru";
  std::string action = "lock";
  bool enabled = true;
};

// The whole rule set of an account; rules left out are deleted.
struct RiskLimitsIn {
  std::vector<RiskLimitIn> limits;
};

// Throttle thresholds as the service takes them: only fields that were sent are touched, and a
// field sent as null clears the account's override.
struct ThrottleUpdate {
  http::Given<double> streak_caution;
  http::Given<double> streak_cooldown;
  http::Given<double> r_window;
  http::Given<double> cool_r;
  http::Given<double> clear_r;
};

// The body of PUT /api/account-values/throttle/{account_id}: the three counts are whole numbers.
struct ThrottleIn {
  http::Given<int64_t> streak_caution;
  http::Given<int64_t> streak_cooldown;
  http::Given<int64_t> r_window;
  http::Given<double> cool_r;
  http::Given<double> clear_r;
};

// ---- responses ----

// The equity settings of an account, or the defaults when it has no row (then the two stamps are
// null and the style is "custom").
struct AccountEquitySettings {
  int64_t account_id = 0;
  std::string account_name;
  std::string account_display_name;  // the display name, else the name
  double starting_value = 0;
  std::optional<std::string> starting_date;
  std::string sizing_equity_mode = "realized";
  double default_risk_pct = 0.5;
  std::optional<double> default_risk_dollars;
  double max_risk_pct = 1.0;
  double max_total_open_risk_pct = 4.0;
  std::optional<double> max_position_size_pct;
  std::string rounding_mode = "whole";
  std::string trading_style = "custom";
  std::optional<int64_t> streak_caution;
  std::optional<int64_t> streak_cooldown;
  std::optional<int64_t> r_window;
  std::optional<double> cool_r;
  std::optional<double> clear_r;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
};
LW_JSON_RECORD(AccountEquitySettings, account_id, account_name, account_display_name, starting_value, starting_date,
               sizing_equity_mode, default_risk_pct, default_risk_dollars, max_risk_pct, max_total_open_risk_pct,
               max_position_size_pct, rounding_mode, trading_style, streak_caution, streak_cooldown, r_window, cool_r,
               clear_r, created_at, updated_at)

// One dated change of account value: money in is positive, money out negative.
struct AccountValueAdjustment {
  int64_t adjustment_id = 0;
  int64_t account_id = 0;
  std::string adjustment_date;
  std::string adjustment_type = "Adjustment";
  double amount = 0;
  std::optional<std::string> notes;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::string account_name;
  std::string account_display_name;
};
LW_JSON_RECORD(AccountValueAdjustment, adjustment_id, account_id, adjustment_date, adjustment_type, amount, notes,
               created_at, updated_at, account_name, account_display_name)

struct AdjustmentDeleteResult {
  int64_t adjustment_id = 0;
  std::string message;
};
LW_JSON_RECORD(AdjustmentDeleteResult, adjustment_id, message)

// One stored period risk rule.
struct AccountRiskLimit {
  int64_t limit_id = 0;
  int64_t account_id = 0;
  std::string period;
  std::string metric;
  double limit_value = 0;
  std::string unit = "ru";
  std::string action = "lock";
  bool enabled = true;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
};
LW_JSON_RECORD(AccountRiskLimit, limit_id, account_id, period, metric, limit_value, unit, action, enabled, created_at,
               updated_at)

// The live state of one enabled rule over the period that contains today.
struct RiskLimitState {
  std::string period;
  std::string metric;
  double limit_value = 0;
  std::string unit;
  std::string action;
  std::optional<double> limit_dollars;
  double used_dollars = 0;
  std::optional<double> used_pct;  // a fraction of the limit: 0.5 is half
  std::string period_start;
  std::string period_end;
  bool breached = false;
  std::string label;
};
LW_JSON_RECORD(RiskLimitState, period, metric, limit_value, unit, action, limit_dollars, used_dollars, used_pct,
               period_start, period_end, breached, label)

// The equity settings of an account followed by its values, budgets, returns and limit states.
struct AccountRiskSummary : AccountEquitySettings {
  double manual_adjustments_total = 0;
  double realized_pl_since_start = 0;
  double open_unrealized_pl = 0;
  double estimated_value_realized = 0;
  double estimated_value_mark_to_market = 0;
  double sizing_equity_value = 0;
  double default_trade_risk_dollars = 0;  // the account's risk unit
  double max_trade_risk_dollars = 0;
  double max_total_open_risk_dollars = 0;
  double current_open_risk_dollars = 0;
  std::optional<double> risk_budget_remaining_dollars;
  int64_t open_trade_count = 0;
  std::optional<double> twr_return;     // a fraction: 0.12 is +12 %
  std::optional<double> simple_return;  // a fraction
  std::vector<RiskLimitState> risk_limits;
};
LW_JSON_RECORD_EXTENDS(AccountRiskSummary, AccountEquitySettings, manual_adjustments_total, realized_pl_since_start,
                       open_unrealized_pl, estimated_value_realized, estimated_value_mark_to_market,
                       sizing_equity_value, default_trade_risk_dollars, max_trade_risk_dollars,
                       max_total_open_risk_dollars, current_open_risk_dollars, risk_budget_remaining_dollars,
                       open_trade_count, twr_return, simple_return, risk_limits)

// The returns of several accounts taken together.
struct PortfolioReturn {
  std::optional<double> twr_return;
  std::optional<double> simple_return;
  double net_pl = 0;
  double starting_value = 0;
};
LW_JSON_RECORD(PortfolioReturn, twr_return, simple_return, net_pl, starting_value)

// A dated amount: a cash flow (starting value, adjustment) or a realized P/L event. The date is
// ISO text and may be empty for an event that has none. Not a JSON answer.
struct DatedAmount {
  std::string date;
  double amount = 0;
};

}  // namespace lw::schemas
