#pragma once
// Risk and open-trade figures of a trade: breakeven, the initial risk (1R) on which every
// R-multiple rests, the working stop and its display text, the open risk to that stop, and the
// now-versus-at-the-stop figures of an open trade.
//
// Pure functions of their arguments: the caller passes the trade's active stop legs (both roles,
// ordered by leg number, then newest row first). Nothing is rounded; only display texts format
// numbers. Any thread may call them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lw::risk_metrics {

inline constexpr std::string_view kRoleInitial = "initial";
inline constexpr std::string_view kRoleCurrent = "current";

inline constexpr std::string_view kSourceCurrent = "Current Stop";
inline constexpr std::string_view kSourceInitial = "Initial Stop";
inline constexpr std::string_view kSourceNone = "No Stop";

// Split legs whose shares differ from the open shares by more than this mismatch.
inline constexpr double kCoverageTolerance = 0.0001;

// An active row of `trade_stop_history`.
struct StopLeg {
  std::string stop_role;  // "initial" or "current"
  double stop_price = 0;
  std::optional<double> shares_covered;
  std::optional<int64_t> leg_number;
};

// A working leg after normalisation: a lone leg covers the open shares and is leg 1.
struct WorkingLeg {
  double stop_price = 0;
  double shares_covered = 0;
  int64_t leg_number = 1;
};

struct WorkingStopInfo {
  std::string stop_source{kSourceNone};
  // The source for one leg, "Split " and the source for several, or "No Stop".
  std::string stop_status{kSourceNone};
  std::optional<std::string> active_stop_display;  // "48.50", "100 @ 48.50 / 50 @ 47.00"
  std::vector<WorkingLeg> active_stop_legs;
  std::optional<double> stop_shares_covered;
  bool stop_coverage_mismatch = false;
};

struct ManagementMetrics {
  std::string stop_source{kSourceNone};
  std::string stop_status{kSourceNone};
  std::optional<std::string> active_stop_display;
  std::optional<double> stop_shares_covered;
  bool stop_coverage_mismatch = false;
  std::optional<double> now_pl_dollars;
  std::optional<double> now_pl_percent;  // a fraction of the entry dollars
  std::optional<double> now_r_multiple;
  std::optional<double> giveback_to_stop_dollars;
  std::optional<double> stop_pl_dollars;
  std::optional<double> stop_r_multiple;
  std::optional<double> current_risk_to_stop_dollars;
  // Set only for a trade with open shares and an average entry.
  std::optional<bool> past_stop;
};

// The legs of one role, order kept.
std::vector<StopLeg> active_stop_legs(std::span<const StopLeg> active_stops, std::string_view role);

// The price at which closing the open shares brings the whole trade to zero P/L: for "Long" the
// average entry minus realized P/L per open share, for "Short" plus. Null without an average entry
// or open shares.
std::optional<double> calculate_breakeven_price(std::string_view direction, std::optional<double> avg_entry,
                                                double open_shares, double realized_pl);

// The trade's 1R from its average entry to its active initial legs. A lone leg risks its distance
// over all added shares; split legs sum the distance times each leg's own shares, skipping legs on
// the wrong side of the entry. Null when there is no average entry, nothing was added, no initial
// leg, or the risk is not above 0.
std::optional<double> calculate_initial_risk_dollars(std::string_view direction, std::optional<double> avg_entry,
                                                     double total_added, std::span<const StopLeg> active_stops);

// The working stop: the current legs when there are any, else the initial legs.
WorkingStopInfo get_active_working_stop_info(double open_shares, std::span<const StopLeg> active_stops);

// Dollars still lost from the reference price (the quote, else the average entry) if the working
// stop were hit. 0 without open shares; null without any reference price, and for a short trade
// without a stop (its risk has no cap).
std::optional<double> calculate_current_open_risk(std::string_view direction, std::optional<double> avg_entry,
                                                  double open_shares, std::optional<double> current_price,
                                                  std::span<const StopLeg> active_stops);

// Now versus at-the-stop figures. `stop_info` is the working-stop information of the same legs.
ManagementMetrics calculate_open_trade_management_metrics(std::string_view direction, std::optional<double> avg_entry,
                                                          double open_shares, double realized_pl,
                                                          std::optional<double> initial_risk,
                                                          double total_entry_dollars,
                                                          std::optional<double> current_price,
                                                          const WorkingStopInfo& stop_info,
                                                          std::span<const StopLeg> active_stops);

}  // namespace lw::risk_metrics
