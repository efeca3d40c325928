#pragma once
// The home screen: headline figures, streaks and the exit-by-exit equity curve, computed from
// trade summaries the caller has loaded once, so every piece of the screen agrees.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/dashboard.hpp"
#include "app/schemas/trades.hpp"

namespace lw::dashboard {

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

// The whole home screen for one account or all: the summaries are loaded once and handed to the
// headline figures, the open-trade list, the equity curve, the account risk rows, the review
// counters and the portfolio return. Every piece reads one snapshot (one connection, one read
// transaction), so a write that commits meanwhile shows in all of them or in none.
schemas::DashboardBootstrapResponse dashboard_bootstrap(const db::Database& db,
                                                        std::optional<int64_t> account_id = std::nullopt);

}  // namespace lw::dashboard
