#pragma once
// The home screen: headline figures, streaks and the exit-by-exit equity curve, computed from
// trade summaries the caller has loaded once, so every piece of the screen agrees.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/database.hpp"
#include "app/json_writer.hpp"
#include "app/schemas/dashboard.hpp"
#include "app/schemas/trades.hpp"
#include "app/services/report_core.hpp"
#include "app/services/trades.hpp"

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

// The equity curve made alongside the summaries: add() keeps, of each listed trade, its exits
// that realized P/L (a few bytes each: the fill's time, order and P/L) and, once, what its points
// show of the trade; for_each_point() then sorts the exits by time and hands on one point at a
// time with its running total, as dashboard_equity_curve_from_trades answers them over the same
// trades. No point is held as a record, and no second read of the journal is needed.
class EquityCurve {
 public:
  // One listed trade with its assignment rows and their places, as the listing read them.
  void add(const schemas::TradeSummary& trade, const std::vector<schemas::Assignment>& assignments,
           const std::vector<trades::AssignmentPlace>& places);
  // The point handed on is valid during the call only.
  void for_each_point(const std::function<void(const schemas::EquityCurvePoint&)>& on_point);

 private:
  static constexpr int32_t kNoName = -1;
  struct Trade {
    int64_t trade_id = 0;
    int64_t account_id = 0;
    std::optional<double> risk;  // the initial risk in dollars, when above 0
    // Positions in m_names.
    int32_t account_name = 0, account_display_name = 0, ticker = 0, direction = 0, status = 0, setup = kNoName;
  };
  struct Exit {
    int64_t assignment_id = 0;
    int64_t assignment_order = 0;
    double realized_pl = 0;
    uint32_t trade = 0;  // position in m_trades
    uint32_t time_at = 0, time_size = 0;  // the fill's New York date-time, in m_times
  };
  int32_t name_of(std::string_view text);

  std::vector<Trade> m_trades;
  std::vector<Exit> m_exits;
  std::string m_times;
  std::vector<std::string> m_names;  // each account name, ticker, direction, status and setup once
  std::map<std::string, int32_t, std::less<>> m_name_index;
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

// The same screen written into `w` as its JSON text, byte for byte what dashboard_bootstrap's
// record writes: one pass over the summaries, then the pieces in order, the equity curve point by
// point, so only the open trades (as text), a few bytes per exit and per listed trade, and the
// figures of each account are held.
void write_dashboard_bootstrap(const db::Database& db, std::optional<int64_t> account_id, JsonWriter& w);

}  // namespace lw::dashboard
