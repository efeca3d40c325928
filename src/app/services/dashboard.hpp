#pragma once
// The home screen: headline figures, streaks and the exit-by-exit equity curve, computed from
// trade summaries the caller has loaded once, so every piece of the screen agrees.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/dashboard.hpp"
#include "app/schemas/trades.hpp"
#include "app/services/report_core.hpp"

namespace lw::dashboard {

// The headline figures added up one summary at a time, in listing order: fed a list's summaries,
// summary() equals dashboard_summary_from_trades of that list. Holds a few sums and, for the
// streaks, each closed trade's close date-time and sign.
class DashboardTally {
 public:
  void add(const schemas::TradeSummary& trade);
  schemas::DashboardResponse summary() const;

 private:
  struct Close {
    std::string close_datetime;
    int8_t sign = 0;
  };
  schemas::DashboardResponse m_out;
  report_core::ClosedTradeTally m_closed;
  std::vector<Close> m_closes;
};

// The equity curve made alongside the summaries: the exit points (of the account, when one is
// given) are read on construction; add() gives the points of one listed trade their trade's
// figures; take() answers the points of the trades added, with their running total, as
// dashboard_equity_curve_from_trades does over the same trades.
class EquityCurve {
 public:
  EquityCurve(db::Connection& conn, std::optional<int64_t> account_id);
  void add(const schemas::TradeSummary& trade);
  std::vector<schemas::EquityCurvePoint> take();

 private:
  std::vector<schemas::EquityCurvePoint> m_points;  // oldest first
  std::vector<std::pair<int64_t, size_t>> m_by_trade;  // (trade id, position in m_points), by id
  std::vector<bool> m_listed;
};

// Counts by status, realized P/L of every trade (partial exits of open trades included), the R,
// win-rate and profit-factor figures of the closed trades, the open trades' risk and P/L sums
// (null when no open trade has the figure) and the win and loss streaks in close order.
schemas::DashboardResponse dashboard_summary_from_trades(const std::vector<schemas::TradeSummary>& trades);

// One point per exit fill that realized P/L, oldest first, for the trades among `trades` (and of
// the account, when one is given), with the running total: its last point equals the sum of the
// trades' realized P/L.
std::vector<schemas::EquityCurvePoint> dashboard_equity_curve_from_trades(
    const db::Database& db, const std::vector<schemas::TradeSummary>& trades,
    std::optional<int64_t> account_id = std::nullopt);
std::vector<schemas::EquityCurvePoint> dashboard_equity_curve_from_trades(
    db::Connection& conn, const std::vector<schemas::TradeSummary>& trades,
    std::optional<int64_t> account_id = std::nullopt);

// The whole home screen for one account or all: the summaries stream once, each handed to the
// headline figures, the open-trade list, the equity curve, the account risk rows, the review
// counters and the portfolio return. Every piece reads one snapshot (one connection, one read
// transaction), so a write that commits meanwhile shows in all of them or in none.
schemas::DashboardBootstrapResponse dashboard_bootstrap(const db::Database& db,
                                                        std::optional<int64_t> account_id = std::nullopt);

}  // namespace lw::dashboard
