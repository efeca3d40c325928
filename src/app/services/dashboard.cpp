#include "app/services/dashboard.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "app/services/account_values.hpp"
#include "app/services/report_core.hpp"
#include "app/services/review.hpp"
#include "app/services/trades.hpp"
#include "app/services/utils.hpp"

namespace lw::dashboard {

using schemas::DashboardResponse;
using schemas::EquityCurvePoint;
using schemas::TradeSummary;

namespace {

constexpr std::string_view kSelectExits = R"sql(
  SELECT a.assignment_id, a.trade_id, a.side, a.realized_pl,
         COALESCE(r.execution_datetime_et, r.execution_datetime) AS exit_datetime,
         t.account_id, acc.name, acc.display_name, t.ticker, t.direction, s.name
  FROM execution_assignments a
  JOIN raw_executions r ON r.raw_execution_id = a.raw_execution_id
  JOIN trades t ON t.trade_id = a.trade_id
  JOIN accounts acc ON acc.account_id = t.account_id
  LEFT JOIN setups s ON s.setup_id = t.setup_id
  WHERE a.realized_pl IS NOT NULL AND (? IS NULL OR t.account_id = ?)
  ORDER BY exit_datetime, a.assignment_order, a.assignment_id)sql";

// Adds `value` to a sum that stays null until a first value arrives.
void add_to(std::optional<double>& sum, const std::optional<double>& value) {
  if (value) sum = sum.value_or(0.0) + *value;
}

struct Streaks {
  int64_t current_win = 0;
  int64_t current_loss = 0;
  int64_t longest_win = 0;
  int64_t longest_loss = 0;
};

// Walks the closed trades in close order (text order of the close date-time, a missing one first;
// equal ones keep listing order) with a signed run: wins count up, losses down, a scratch ends
// any run.
Streaks streaks_of(const std::vector<const TradeSummary*>& closed) {
  std::vector<const TradeSummary*> ordered = closed;
  std::stable_sort(ordered.begin(), ordered.end(), [](const TradeSummary* a, const TradeSummary* b) {
    return a->close_datetime.value_or("") < b->close_datetime.value_or("");
  });
  Streaks s;
  int64_t run = 0;
  for (const TradeSummary* t : ordered) {
    if (t->realized_pl > 0) {
      run = run > 0 ? run + 1 : 1;
      s.longest_win = std::max(s.longest_win, run);
    } else if (t->realized_pl < 0) {
      run = run < 0 ? run - 1 : -1;
      s.longest_loss = std::max(s.longest_loss, -run);
    } else {
      run = 0;
    }
  }
  s.current_win = run > 0 ? run : 0;
  s.current_loss = run < 0 ? -run : 0;
  return s;
}

}  // namespace

DashboardResponse dashboard_summary_from_trades(const std::vector<TradeSummary>& trades) {
  DashboardResponse out;
  report_core::TradeRefs closed;
  for (const TradeSummary& t : trades) {
    out.total_realized_pl += t.realized_pl;
    if (t.status == "Open") {
      ++out.open_trades;
      out.current_open_risk += t.current_open_risk.value_or(0.0);
      add_to(out.open_now_pl_dollars, t.now_pl_dollars);
      add_to(out.open_stop_pl_dollars, t.stop_pl_dollars);
      add_to(out.open_giveback_to_stop_dollars, t.giveback_to_stop_dollars);
    } else if (t.status == "Closed") {
      ++out.closed_trades;
      closed.push_back(&t);
    } else if (t.status == "Review") {
      ++out.review_trades;
    }
  }

  const auto metrics = report_core::closed_trade_metrics(closed);
  out.total_r = metrics.total_r;
  out.average_r = metrics.avg_r;
  out.win_rate = metrics.win_rate;
  out.profit_factor = metrics.profit_factor;

  const Streaks streaks = streaks_of(closed);
  out.current_win_streak = streaks.current_win;
  out.current_loss_streak = streaks.current_loss;
  out.longest_win_streak = streaks.longest_win;
  out.longest_loss_streak = streaks.longest_loss;
  return out;
}

std::vector<EquityCurvePoint> dashboard_equity_curve_from_trades(const db::Database& db,
                                                                const std::vector<TradeSummary>& trades,
                                                                std::optional<int64_t> account_id) {
  db::Connection conn = db.connect();
  return dashboard_equity_curve_from_trades(conn, trades, account_id);
}

std::vector<EquityCurvePoint> dashboard_equity_curve_from_trades(db::Connection& conn,
                                                                const std::vector<TradeSummary>& trades,
                                                                std::optional<int64_t> account_id) {
  std::vector<EquityCurvePoint> points;
  if (trades.empty()) return points;
  std::unordered_map<int64_t, const TradeSummary*> by_id;
  by_id.reserve(trades.size());
  for (const TradeSummary& t : trades) by_id.emplace(t.trade_id, &t);

  db::Statement st = conn.prepare(kSelectExits);
  st.bind_all(account_id, account_id);
  double running = 0;
  while (st.step()) {
    const auto it = by_id.find(st.get_int(1));
    if (it == by_id.end()) continue;
    const TradeSummary& trade = *it->second;
    const std::string direction = st.get_text(9);
    if (!is_reduce_side(direction, st.get_text_view(2))) continue;

    EquityCurvePoint p;
    p.trade_id = trade.trade_id;
    p.assignment_id = st.get_int(0);
    p.event_type = "Realized Exit";
    p.realized_pl = st.get_double(3);
    running += p.realized_pl;
    p.cumulative_pl = running;
    p.close_datetime = st.get_text(4);
    p.close_date = p.close_datetime.substr(0, 10);
    p.account_id = st.get_int(5);
    p.account_name = st.get_text(6);
    p.account_display_name = st.get_opt_text(7);
    if (!p.account_display_name) p.account_display_name = p.account_name;
    p.ticker = st.get_text(8);
    p.direction = direction;
    p.status = trade.status;
    if (trade.initial_risk_dollars && *trade.initial_risk_dollars > 0) {
      p.r_multiple = p.realized_pl / *trade.initial_risk_dollars;
    }
    p.setup = st.get_opt_text(10);
    if (!p.setup) p.setup = trade.setup;
    points.push_back(std::move(p));
  }
  return points;
}

schemas::DashboardBootstrapResponse dashboard_bootstrap(const db::Database& db, std::optional<int64_t> account_id) {
  db::Connection conn = db.connect();
  db::Transaction snapshot(conn, db::TxnMode::Deferred);
  trades::TradeFilters filters;
  filters.account_id = account_id;
  const std::vector<TradeSummary> trades = trades::trade_summaries(conn, filters);

  schemas::DashboardBootstrapResponse out;
  out.account_risks = account_values::account_risk_summary(conn, account_id, trades);
  out.summary = dashboard_summary_from_trades(trades);
  for (const TradeSummary& t : trades) {
    if (t.status == "Open") out.open_trades.push_back(t);
  }
  out.equity_curve = dashboard_equity_curve_from_trades(conn, trades, account_id);
  out.review_counts = review::review_counts_from_summaries(trades, /*include_open=*/true);
  out.portfolio_return = account_values::portfolio_return(conn, account_id, trades, out.account_risks);
  snapshot.commit();
  return out;
}

}  // namespace lw::dashboard
