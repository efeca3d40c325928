#pragma once
// Period risk rules of an account and the planner throttle thresholds. A rule caps the realized
// loss or the new initial risk of a day, week or month, as a multiple of the account's risk unit
// ("ru") or a percentage of its sizing equity ("pct"), and either locks or warns. A trading style
// (day, swing, position, custom) is only a preset that seeds the rules and the throttle.
//
// Limit states are never stored: compute_limit_states measures the current periods afresh on
// every read. The throttle thresholds are stored for the front end only; null hands a threshold
// back to the application default.
//
// The Database forms open their own connection; each write validates first and then runs in one
// IMMEDIATE transaction, so a refused call leaves the stored rules as they were. Failures the
// user can act on are lw::RequestError.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/local_clock.hpp"
#include "app/schemas/account_values.hpp"
#include "app/schemas/trades.hpp"

namespace lw::risk_limits {

using schemas::AccountEquitySettings;
using schemas::AccountRiskLimit;
using schemas::DatedAmount;
using schemas::RiskLimitIn;
using schemas::RiskLimitState;
using schemas::ThrottleUpdate;
using schemas::TradeSummary;

// Inclusive ISO dates.
struct PeriodBounds {
  std::string start;
  std::string end;
};

// The period of the given kind that contains `today` (ISO date): the day itself, the week from
// Monday to Sunday, or the calendar month. Throws RequestError "Unknown period: {period}".
PeriodBounds period_bounds(std::string_view period, const std::string& today = local_clock::today());

// The initial risk of the trades opened within today's day, week and month, added up one trade
// at a time in the order given (only `open_datetime` and `initial_risk_dollars` are read): what a
// "new_risk" rule measures, without holding the trades.
class NewRiskTally {
 public:
  explicit NewRiskTally(const std::string& today = local_clock::today());
  void add(const TradeSummary& trade);
  // The sum for the period of that kind ("day", "week" or "month"); 0 for any other text.
  double used(std::string_view period) const;

 private:
  std::array<PeriodBounds, 3> m_bounds;
  std::array<double, 3> m_used{};
};

// The states of the enabled rules, in the order given, over the periods that contain `today`.
// `events` are the account's realized events; of `trades` only `open_datetime` and
// `initial_risk_dollars` are read. A rule whose basis (risk unit, or sizing equity / 100) is not
// above 0 has no dollar limit and never breaches.
std::vector<RiskLimitState> compute_limit_states(const std::vector<AccountRiskLimit>& limits,
                                                 const std::vector<DatedAmount>& events,
                                                 std::span<const TradeSummary* const> trades,
                                                 std::optional<double> default_risk_dollars,
                                                 double sizing_equity_value,
                                                 const std::string& today = local_clock::today());
std::vector<RiskLimitState> compute_limit_states(const std::vector<AccountRiskLimit>& limits,
                                                 const std::vector<DatedAmount>& events,
                                                 const std::vector<TradeSummary>& trades,
                                                 std::optional<double> default_risk_dollars,
                                                 double sizing_equity_value,
                                                 const std::string& today = local_clock::today());
// The same with the new risk added up beforehand (over the same `today`).
std::vector<RiskLimitState> compute_limit_states(const std::vector<AccountRiskLimit>& limits,
                                                 const std::vector<DatedAmount>& events,
                                                 const NewRiskTally& new_risk,
                                                 std::optional<double> default_risk_dollars,
                                                 double sizing_equity_value,
                                                 const std::string& today = local_clock::today());

// All rules (or one account's), by account, then period (day, week, month), then metric.
std::vector<AccountRiskLimit> list_account_risk_limits(const db::Database& db,
                                                       std::optional<int64_t> account_id = std::nullopt);
std::vector<AccountRiskLimit> list_account_risk_limits(db::Connection& conn, std::optional<int64_t> account_id);

// Replaces the account's whole rule set and answers its rules. With `mark_custom` the account's
// style becomes "custom". Throws RequestError, checked in this order for each rule: "Period must
// be one of day, week, month.", "Metric must be one of realized_loss, new_risk.", "Unit must be
// ru or pct.", "Action must be lock or warn.", "Limit value must be a number.", "Limit value must
// be greater than zero."; then "Only one rule per period and metric." and "Account not found".
std::vector<AccountRiskLimit> replace_account_risk_limits(const db::Database& db, int64_t account_id,
                                                          const std::vector<RiskLimitIn>& limits,
                                                          bool mark_custom = true);

// Replaces rules and throttle with the style's presets, records the style and answers the
// account's rules. Throws RequestError "Trading style must be one of day, swing, position,
// custom." or "Account not found".
std::vector<AccountRiskLimit> apply_style_preset(const db::Database& db, int64_t account_id, std::string_view style);

// Sets (clamped and rounded) or clears the throttle fields that were sent, then answers the
// account's settings. With no field sent nothing is written. Throws RequestError "{field} must be
// a number." or "Account not found".
AccountEquitySettings update_account_throttle(const db::Database& db, int64_t account_id,
                                              const ThrottleUpdate& payload);

// Sets the account's style to "custom", creating its settings row when missing. Runs on the
// caller's connection and leaves the commit to it.
void mark_style_custom(db::Connection& conn, int64_t account_id);

}  // namespace lw::risk_limits
