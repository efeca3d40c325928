#pragma once
// Request and response records of the trade planner: plans (ideas before a trade, and what was
// done once acted on), their listing filters, and buying a plan into a hand-typed fill.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/given.hpp"
#include "app/json_record.hpp"

namespace lw::schemas {

inline const std::vector<std::string> kPlanDirections{"Long", "Short"};
inline const std::vector<std::string> kPlanStatuses{"Draft", "Ready", "Entered", "Canceled", "Expired"};
inline const std::vector<std::string> kPlanRiskModes{"account_default", "account_half", "custom_dollars",
                                                     "custom_percent"};

// ---- requests ----

// The twenty fields of a plan as the user writes them: the body of a new plan, and the stored
// plan that an update is laid over. `scale_out_legs` is the front end's own text, kept as sent.
struct TradePlanFields {
  int64_t account_id = 0;
  std::string ticker;
  std::string direction = "Long";
  std::string plan_date;
  std::string status = "Draft";
  std::optional<int64_t> setup_id;
  std::optional<std::string> thesis_notes;
  std::optional<double> planned_entry;
  std::optional<double> planned_stop;
  std::optional<double> planned_target;
  std::optional<double> planned_risk_dollars;
  std::optional<double> planned_risk_pct;
  std::optional<std::string> planned_risk_mode = "custom_dollars";
  std::optional<double> actual_shares;
  std::optional<double> actual_entry_price;
  std::optional<double> actual_stop_price;
  std::optional<double> actual_risk_dollars;
  std::optional<std::string> actual_notes;
  std::optional<double> new_desired_stop;
  std::optional<std::string> scale_out_legs;
};
LW_JSON_RECORD(TradePlanFields, account_id, ticker, direction, plan_date, status, setup_id, thesis_notes,
               planned_entry, planned_stop, planned_target, planned_risk_dollars, planned_risk_pct, planned_risk_mode,
               actual_shares, actual_entry_price, actual_stop_price, actual_risk_dollars, actual_notes,
               new_desired_stop, scale_out_legs)

// A partial update: only the fields that were sent are applied; a sent null clears a field that
// may be null.
struct TradePlanUpdate {
  http::Given<int64_t> account_id;
  http::Given<std::string> ticker;
  http::Given<std::string> direction;
  http::Given<std::string> plan_date;
  http::Given<std::string> status;
  http::Given<int64_t> setup_id;
  http::Given<std::string> thesis_notes;
  http::Given<double> planned_entry;
  http::Given<double> planned_stop;
  http::Given<double> planned_target;
  http::Given<double> planned_risk_dollars;
  http::Given<double> planned_risk_pct;
  http::Given<std::string> planned_risk_mode;
  http::Given<double> actual_shares;
  http::Given<double> actual_entry_price;
  http::Given<double> actual_stop_price;
  http::Given<double> actual_risk_dollars;
  http::Given<std::string> actual_notes;
  http::Given<double> new_desired_stop;
  http::Given<std::string> scale_out_legs;
};

// Filters of the plan list; each applies only when given and not empty.
struct TradePlanFilters {
  std::optional<int64_t> account_id;
  std::optional<std::string> ticker;
  std::optional<std::string> status;  // "All" means every status
  std::optional<std::string> search;
  std::optional<std::string> plan_date;  // that day's plans and every entered plan
};

// Buying a plan: the fill actually made. A null date means today, a null time the current New
// York time; a null stop falls back on the plan's stops.
struct TradePlanBuyIn {
  double shares = 0;
  double price = 0;
  std::optional<std::string> execution_date;
  std::optional<std::string> execution_time;
  std::optional<double> stop_price;
};

// ---- responses ----

struct TradePlanRow : TradePlanFields {
  int64_t plan_id = 0;
  std::string account_name;
  std::optional<std::string> account_display_name;  // the name when no display name is stored
  std::optional<std::string> setup;
  std::string created_at;
  std::string updated_at;
};
LW_JSON_RECORD_EXTENDS(TradePlanRow, TradePlanFields, plan_id, account_name, account_display_name, setup, created_at,
                       updated_at)

struct TradePlanDeleted {
  int64_t plan_id = 0;
  std::string message;
};
LW_JSON_RECORD(TradePlanDeleted, plan_id, message)

struct TradePlanBuyResult {
  int64_t plan_id = 0;
  std::optional<int64_t> trade_id;
  std::string message;
};
LW_JSON_RECORD(TradePlanBuyResult, plan_id, trade_id, message)

}  // namespace lw::schemas
