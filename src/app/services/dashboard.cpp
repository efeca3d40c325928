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

}  // namespace

// ---- headline figures ----

void DashboardTally::add(const TradeSummary& t) {
  m_out.total_realized_pl += t.realized_pl;
  if (t.status == "Open") {
    ++m_out.open_trades;
    m_out.current_open_risk += t.current_open_risk.value_or(0.0);
    add_to(m_out.open_now_pl_dollars, t.now_pl_dollars);
    add_to(m_out.open_stop_pl_dollars, t.stop_pl_dollars);
    add_to(m_out.open_giveback_to_stop_dollars, t.giveback_to_stop_dollars);
  } else if (t.status == "Closed") {
    ++m_out.closed_trades;
    m_closed.add(t);
    const int8_t sign = t.realized_pl > 0 ? 1 : t.realized_pl < 0 ? -1 : 0;
    m_closes.push_back({t.close_datetime.value_or(""), sign});
  } else if (t.status == "Review") {
    ++m_out.review_trades;
  }
}

DashboardResponse DashboardTally::summary() const {
  DashboardResponse out = m_out;
  const auto metrics = m_closed.metrics();
  out.total_r = metrics.total_r;
  out.average_r = metrics.avg_r;
  out.win_rate = metrics.win_rate;
  out.profit_factor = metrics.profit_factor;

  // The closed trades in close order (text order of the close date-time, a missing one first;
  // equal ones keep listing order) with a signed run: wins count up, losses down, a scratch ends
  // any run.
  std::vector<const Close*> ordered;
  ordered.reserve(m_closes.size());
  for (const Close& c : m_closes) ordered.push_back(&c);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Close* a, const Close* b) { return a->close_datetime < b->close_datetime; });
  int64_t run = 0;
  for (const Close* c : ordered) {
    if (c->sign > 0) {
      run = run > 0 ? run + 1 : 1;
      out.longest_win_streak = std::max(out.longest_win_streak, run);
    } else if (c->sign < 0) {
      run = run < 0 ? run - 1 : -1;
      out.longest_loss_streak = std::max(out.longest_loss_streak, -run);
    } else {
      run = 0;
    }
  }
  out.current_win_streak = run > 0 ? run : 0;
  out.current_loss_streak = run < 0 ? -run : 0;
  return out;
}

DashboardResponse dashboard_summary_from_trades(const std::vector<TradeSummary>& trades) {
  DashboardTally tally;
  for (const TradeSummary& t : trades) tally.add(t);
  return tally.summary();
}

// ---- equity curve ----

EquityCurve::EquityCurve(db::Connection& conn, std::optional<int64_t> account_id) {
  db::Statement st = conn.prepare(kSelectExits);
  st.bind_all(account_id, account_id);
  while (st.step()) {
    std::string direction = st.get_text(9);
    if (!is_reduce_side(direction, st.get_text_view(2))) continue;
    EquityCurvePoint p;
    p.trade_id = st.get_int(1);
    p.assignment_id = st.get_int(0);
    p.event_type = "Realized Exit";
    p.realized_pl = st.get_double(3);
    p.close_datetime = st.get_text(4);
    p.close_date = p.close_datetime.substr(0, 10);
    p.account_id = st.get_int(5);
    p.account_name = st.get_text(6);
    p.account_display_name = st.get_opt_text(7);
    if (!p.account_display_name) p.account_display_name = p.account_name;
    p.ticker = st.get_text(8);
    p.direction = std::move(direction);
    p.setup = st.get_opt_text(10);
    m_points.push_back(std::move(p));
  }
  m_by_trade.reserve(m_points.size());
  for (size_t i = 0; i < m_points.size(); ++i) m_by_trade.emplace_back(m_points[i].trade_id, i);
  std::sort(m_by_trade.begin(), m_by_trade.end());
  m_listed.assign(m_points.size(), false);
}

void EquityCurve::add(const TradeSummary& trade) {
  auto it = std::lower_bound(m_by_trade.begin(), m_by_trade.end(), std::pair<int64_t, size_t>(trade.trade_id, 0));
  for (; it != m_by_trade.end() && it->first == trade.trade_id; ++it) {
    const size_t i = it->second;
    EquityCurvePoint& p = m_points[i];
    if (m_listed[i]) continue;  // a trade is listed once; its points take its first summary
    m_listed[i] = true;
    p.status = trade.status;
    if (trade.initial_risk_dollars && *trade.initial_risk_dollars > 0) {
      p.r_multiple = p.realized_pl / *trade.initial_risk_dollars;
    }
    if (!p.setup) p.setup = trade.setup;
  }
}

std::vector<EquityCurvePoint> EquityCurve::take() {
  // The points of trades never added drop out in place; the rest keep their order.
  size_t kept = 0;
  double running = 0;
  for (size_t i = 0; i < m_points.size(); ++i) {
    if (!m_listed[i]) continue;
    running += m_points[i].realized_pl;
    m_points[i].cumulative_pl = running;
    if (kept != i) m_points[kept] = std::move(m_points[i]);
    ++kept;
  }
  m_points.resize(kept);
  m_by_trade = {};
  m_listed = {};
  return std::move(m_points);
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
  if (trades.empty()) return {};
  EquityCurve curve(conn, account_id);
  for (const TradeSummary& t : trades) curve.add(t);
  return curve.take();
}

// ---- the whole screen ----

schemas::DashboardBootstrapResponse dashboard_bootstrap(const db::Database& db, std::optional<int64_t> account_id) {
  db::Connection conn = db.connect();
  db::Transaction snapshot(conn, db::TxnMode::Deferred);
  // One pass over the summaries feeds every piece; only the open trades (answered whole), the
  // equity points and a few figures per account are held.
  account_values::AccountRiskTally risks(conn, account_id);
  EquityCurve curve(conn, account_id);
  DashboardTally headline;
  schemas::DashboardBootstrapResponse out;
  trades::TradeFilters filters;
  filters.account_id = account_id;
  trades::for_each_trade_summary(conn, filters, [&](TradeSummary&& t) {
    risks.add(t);
    curve.add(t);
    headline.add(t);
    review::count_for_review(out.review_counts, t, /*include_open=*/true);
    if (t.status == "Open") out.open_trades.push_back(std::move(t));
  });

  out.account_risks = risks.summaries();
  out.summary = headline.summary();
  out.equity_curve = curve.take();
  out.portfolio_return = risks.portfolio_return(out.account_risks);
  snapshot.commit();
  return out;
}

}  // namespace lw::dashboard
