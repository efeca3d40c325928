#pragma once
// Response records of the home screen.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/json_record.hpp"
#include "app/schemas/account_values.hpp"
#include "app/schemas/review.hpp"
#include "app/schemas/trades.hpp"

namespace lw::schemas {

// Query of GET /api/dashboard/bootstrap: absent means all accounts.
struct DashboardQuery {
  std::optional<int64_t> account_id;
};

// The headline figures.
struct DashboardResponse {
  int64_t open_trades = 0;
  int64_t closed_trades = 0;
  int64_t review_trades = 0;
  double total_realized_pl = 0;
  std::optional<double> total_r;
  std::optional<double> average_r;
  std::optional<double> win_rate;  // a fraction
  std::optional<double> profit_factor;
  double current_open_risk = 0;
  std::optional<double> open_now_pl_dollars;
  std::optional<double> open_stop_pl_dollars;
  std::optional<double> open_giveback_to_stop_dollars;
  int64_t current_win_streak = 0;
  int64_t current_loss_streak = 0;
  int64_t longest_win_streak = 0;
  int64_t longest_loss_streak = 0;
};
LW_JSON_RECORD(DashboardResponse, open_trades, closed_trades, review_trades, total_realized_pl, total_r, average_r,
               win_rate, profit_factor, current_open_risk, open_now_pl_dollars, open_stop_pl_dollars,
               open_giveback_to_stop_dollars, current_win_streak, current_loss_streak, longest_win_streak,
               longest_loss_streak)

// One exit fill that realized P/L, with the running total up to and including it.
struct EquityCurvePoint {
  int64_t trade_id = 0;
  std::optional<int64_t> assignment_id;
  std::optional<std::string> event_type;
  std::string close_datetime;  // the exit fill's New York date-time
  std::string close_date;
  int64_t account_id = 0;
  std::string account_name;
  std::optional<std::string> account_display_name;
  std::string ticker;
  std::string direction;
  std::optional<std::string> status;
  double realized_pl = 0;
  double cumulative_pl = 0;
  std::optional<double> r_multiple;
  std::optional<std::string> setup;
};
LW_JSON_RECORD(EquityCurvePoint, trade_id, assignment_id, event_type, close_datetime, close_date, account_id,
               account_name, account_display_name, ticker, direction, status, realized_pl, cumulative_pl, r_multiple,
               setup)

// Everything the home screen shows, from one load of the trade summaries.
struct DashboardBootstrapResponse {
  DashboardResponse summary;
  std::vector<TradeSummary> open_trades;
  std::vector<EquityCurvePoint> equity_curve;
  std::vector<AccountRiskSummary> account_risks;
  ReviewCounts review_counts;
  PortfolioReturn portfolio_return;
};
LW_JSON_RECORD(DashboardBootstrapResponse, summary, open_trades, equity_curve, account_risks, review_counts,
               portfolio_return)

}  // namespace lw::schemas
