/*
 * Builds the home screen from trade summaries, either as a record or as JSON text written piece by
 * piece. ScreenPass streams the summaries once and feeds each to the headline tally, the curve,
 * the account risks and the review counts; results are read from these only after the stream has
 * ended. DashboardTally settles what depends on the whole list, such as streaks, in summary(), and
 * EquityCurve likewise sorts its exits only when its points are asked for. A separate path reads
 * the exits by query for summaries already loaded, and has to choose, order and total them by the
 * same rules as EquityCurve.
 */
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

// The account id is bound twice, and a null one turns the filter off. The reader takes columns by
// position, so the select list can't be reordered alone. The sort keys match those in
// EquityCurve::for_each_point; changing one side would give the two curves different running
// totals.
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

// Writes `text`, one JSON value, as the next value of `w` a piece at a time, so a writer that
// drains as it goes never holds more than a piece of it.
void write_raw_in_pieces(JsonWriter& w, std::string_view text) {
  // 65,536 bytes: a text of 150,000 goes out as two full pieces and one of 18,928.
  constexpr size_t kPiece = size_t{64} << 10;
  // Only the first piece goes through raw(); the later ones are appended to the buffer because
  // they continue the same value and aren't values of their own.
  w.raw(text.substr(0, kPiece));
  for (size_t at = kPiece; at < text.size(); at += kPiece) {
    w.checkpoint();
    w.buffer().append(text.substr(at, kPiece));
  }
  w.checkpoint();
}

// Adds `value` to a sum that stays null until a first value arrives.
void add_to(std::optional<double>& sum, const std::optional<double>& value) {
  // A missing value leaves the sum as it is: null, 5, null, -2 gives 3.
  if (value) sum = sum.value_or(0.0) + *value;
}

}  // namespace

// ---- headline figures ----

void DashboardTally::add(const TradeSummary& t) {
  // Added before the status is looked at, so a trade in review or with an unlisted status still
  // counts here.
  m_out.total_realized_pl += t.realized_pl;
  if (t.status == "Open") {
    ++m_out.open_trades;
    // A missing risk counts as 0, so this sum is a plain number, unlike the three below, which can
    // stay null.
    m_out.current_open_risk += t.current_open_risk.value_or(0.0);
    add_to(m_out.open_now_pl_dollars, t.now_pl_dollars);
    add_to(m_out.open_stop_pl_dollars, t.stop_pl_dollars);
    add_to(m_out.open_giveback_to_stop_dollars, t.giveback_to_stop_dollars);
  } else if (t.status == "Closed") {
    ++m_out.closed_trades;
    m_closed.add(t);
    // The streaks need only win, loss or scratch, so the amount itself isn't kept.
    const int8_t sign = t.realized_pl > 0 ? 1 : t.realized_pl < 0 ? -1 : 0;
    m_closes.push_back({t.close_datetime.value_or(""), sign});
  } else if (t.status == "Review") {
    ++m_out.review_trades;
  }
}

// Works on a copy of m_out, so it can be called between add() calls and again later without the
// derived figures piling up.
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
  // Pointers spare copying the date texts; m_closes doesn't change while they are in use.
  for (const Close& c : m_closes) ordered.push_back(&c);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Close* a, const Close* b) { return a->close_datetime < b->close_datetime; });
  // Closes of win, win, loss, loss, loss, scratch, win give runs of 1, 2, -1, -2, -3, 0, 1:
  // longest win streak 2, longest loss streak 3, current win streak 1, current loss streak 0.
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
  // The last run has one sign, so at most one of the two current streaks is above 0.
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

int32_t EquityCurve::name_of(std::string_view text) {
  // The map's std::less<> lets a string_view be looked up without building a string first.
  const auto it = m_name_index.find(text);
  if (it != m_name_index.end()) return it->second;
  // The position is taken before the append, so it is the new name's own. Names are only ever
  // appended, which keeps positions handed out earlier valid.
  const auto at = static_cast<int32_t>(m_names.size());
  m_names.emplace_back(text);
  m_name_index.emplace(std::string(text), at);
  return at;
}

// `places` runs parallel to `assignments`: entry i of one describes entry i of the other, so it
// must be at least as long.
void EquityCurve::add(const TradeSummary& trade, const std::vector<schemas::Assignment>& assignments,
                      const std::vector<trades::AssignmentPlace>& places) {
  bool has_exit = false;
  for (size_t i = 0; i < assignments.size(); ++i) {
    const schemas::Assignment& a = assignments[i];
    if (!a.realized_pl || !is_reduce_side(trade.direction, a.side)) continue;
    // The same fallback as the COALESCE in kSelectExits, so both curves sort by the same time.
    const auto& et = places[i].execution_datetime_et;
    const std::string& time = et ? *et : a.execution_datetime;
    Exit exit;
    exit.assignment_id = a.assignment_id;
    exit.assignment_order = places[i].assignment_order;
    exit.realized_pl = *a.realized_pl;
    // The trade is pushed only after this loop, so the current size is the position it will get.
    exit.trade = static_cast<uint32_t>(m_trades.size());
    // Times stand end to end in m_times. With 19-character texts the first exit has offset 0 and
    // the second 19. Offsets survive the string's growth, which pointers or views would not.
    exit.time_at = static_cast<uint32_t>(m_times.size());
    exit.time_size = static_cast<uint32_t>(time.size());
    m_times += time;
    m_exits.push_back(exit);
    has_exit = true;
  }
  // Without an exit nothing refers to the reserved position, and the next trade takes it.
  if (!has_exit) return;
  Trade t;
  t.trade_id = trade.trade_id;
  t.account_id = trade.account_id;
  // A missing, zero or negative risk stays null, so the later division never meets it.
  if (trade.initial_risk_dollars && *trade.initial_risk_dollars > 0) t.risk = trade.initial_risk_dollars;
  t.account_name = name_of(trade.account_name);
  t.account_display_name = name_of(trade.account_display_name.value_or(trade.account_name));
  t.ticker = name_of(trade.ticker);
  t.direction = name_of(trade.direction);
  t.status = name_of(trade.status);
  if (trade.setup) t.setup = name_of(*trade.setup);
  m_trades.push_back(t);
}

// Sorts m_exits in place and starts the total from 0 on each call, so a repeated call hands on the
// same points.
void EquityCurve::for_each_point(const std::function<void(const EquityCurvePoint&)>& on_point) {
  const auto time_of = [&](const Exit& e) { return std::string_view(m_times).substr(e.time_at, e.time_size); };
  // Oldest first: by the fill's time (as text), then assignment order and id.
  std::sort(m_exits.begin(), m_exits.end(), [&](const Exit& a, const Exit& b) {
    // Text order is time order as long as the times share one year-first, fixed-width form.
    if (const int c = time_of(a).compare(time_of(b)); c != 0) return c < 0;
    if (a.assignment_order != b.assignment_order) return a.assignment_order < b.assignment_order;
    // The id settles the last ties; std::sort alone promises no order for equal entries.
    return a.assignment_id < b.assignment_id;
  });
  // One point, filled again for each exit: its texts keep their room from one to the next.
  EquityCurvePoint p;
  p.event_type = "Realized Exit";
  double running = 0;
  for (const Exit& e : m_exits) {
    const Trade& t = m_trades[e.trade];
    p.trade_id = t.trade_id;
    p.assignment_id = e.assignment_id;
    p.realized_pl = e.realized_pl;
    // Exits of 100, -40 and 25 show totals of 100, 60 and 85.
    running += e.realized_pl;
    p.cumulative_pl = running;
    p.close_datetime.assign(time_of(e));
    p.close_date.assign(p.close_datetime, 0, 10);
    p.account_id = t.account_id;
    p.account_name = m_names[t.account_name];
    p.account_display_name = m_names[t.account_display_name];
    p.ticker = m_names[t.ticker];
    p.direction = m_names[t.direction];
    p.status = m_names[t.status];
    // The point still carries the previous exit's values, so a figure this trade lacks must be
    // cleared. With a risk of 200, an exit of 50 shows 0.25.
    p.r_multiple.reset();
    if (t.risk) p.r_multiple = e.realized_pl / *t.risk;
    if (t.setup != kNoName) {
      p.setup = m_names[t.setup];
    } else {
      p.setup.reset();
    }
    on_point(p);
  }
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
  // The exit points read whole, then given their trades' figures; the points of trades not among
  // `trades` drop out, and a trade given twice shows its first summary.
  std::vector<EquityCurvePoint> points;
  db::Statement st = conn.prepare(kSelectExits);
  st.bind_all(account_id, account_id);
  while (st.step()) {
    std::string direction = st.get_text(9);
    // Leaves out fills that don't reduce the position, as EquityCurve::add does.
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
    points.push_back(std::move(p));
  }
  std::vector<std::pair<int64_t, const TradeSummary*>> by_id;
  for (const TradeSummary& t : trades) by_id.emplace_back(t.trade_id, &t);
  // Stable, so of two summaries with one id the earlier stays in front, and that is where
  // lower_bound stops.
  std::stable_sort(by_id.begin(), by_id.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Kept points are moved down over dropped ones. If the second of four is dropped, the third and
  // fourth move to positions 1 and 2 and `kept` ends at 3.
  size_t kept = 0;
  double running = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    EquityCurvePoint& p = points[i];
    const auto it = std::lower_bound(by_id.begin(), by_id.end(), p.trade_id,
                                     [](const auto& entry, int64_t id) { return entry.first < id; });
    if (it == by_id.end() || it->first != p.trade_id) continue;
    const TradeSummary& trade = *it->second;
    p.status = trade.status;
    if (trade.initial_risk_dollars && *trade.initial_risk_dollars > 0) {
      p.r_multiple = p.realized_pl / *trade.initial_risk_dollars;
    }
    // The setup read with the exit wins; the summary's fills in only when there is none.
    if (!p.setup) p.setup = trade.setup;
    // Summed after the filter, so dropped points leave no jump in the total.
    running += p.realized_pl;
    p.cumulative_pl = running;
    if (kept != i) points[kept] = std::move(p);
    ++kept;
  }
  // Cuts off the tail, which holds only dropped or moved-from points.
  points.resize(kept);
  return points;
}

// ---- the whole screen ----

namespace {

// One pass over the summaries feeds every piece of the screen; only the open trades (handed to
// `on_open`), the exits for the curve, each closed trade's close time for the streaks and a few
// figures per account are held.
struct ScreenPass {
  account_values::AccountRiskTally risks;
  EquityCurve curve;
  DashboardTally headline;
  schemas::ReviewCounts review_counts;

  // The constructor does the whole pass, so the members are complete once it returns.
  ScreenPass(db::Connection& conn, std::optional<int64_t> account_id,
             const std::function<void(TradeSummary&&)>& on_open)
      : risks(conn, account_id) {
    trades::TradeFilters filters;
    filters.account_id = account_id;
    trades::for_each_trade_summary(
        conn, filters,
        [&](const TradeSummary& t, const std::vector<schemas::Assignment>& assignments,
            const std::vector<trades::AssignmentPlace>& places) { curve.add(t, assignments, places); },
        [&](TradeSummary&& t) {
          risks.add(t);
          headline.add(t);
          review::count_for_review(review_counts, t, /*include_open=*/true);
          // Has to come last: the move may empty the summary the calls above read.
          if (t.status == "Open") on_open(std::move(t));
        });
  }
};

}  // namespace

schemas::DashboardBootstrapResponse dashboard_bootstrap(const db::Database& db, std::optional<int64_t> account_id) {
  db::Connection conn = db.connect();
  db::Transaction snapshot(conn, db::TxnMode::Deferred);
  schemas::DashboardBootstrapResponse out;
  ScreenPass pass(conn, account_id, [&](TradeSummary&& t) { out.open_trades.push_back(std::move(t)); });
  snapshot.commit();
  out.summary = pass.headline.summary();
  // The point is filled again for the next exit, so it is copied here.
  pass.curve.for_each_point([&](const EquityCurvePoint& p) { out.equity_curve.push_back(p); });
  out.account_risks = pass.risks.summaries();
  out.review_counts = pass.review_counts;
  out.portfolio_return = pass.risks.portfolio_return(out.account_risks);
  return out;
}

void write_dashboard_bootstrap(const db::Database& db, std::optional<int64_t> account_id, JsonWriter& w) {
  // The open trades come after the headline figures, which need every summary: they wait as their
  // text, a fraction of the records' size.
  JsonWriter open_trades;
  open_trades.begin_array();
  // Optional, so that the pass can be built inside the block below and still be read after it.
  std::optional<ScreenPass> pass;
  {
    // The connection closes at the end of this block while the pass is still read below, so no
    // result taken from the pass may need the database.
    db::Connection conn = db.connect();
    db::Transaction snapshot(conn, db::TxnMode::Deferred);
    pass.emplace(conn, account_id, [&](TradeSummary&& t) { write_json(open_trades, t); });
    snapshot.commit();
  }
  open_trades.end_array();
  // Taken once, because both the risk rows and the portfolio return are made from it.
  const auto account_risks = pass->risks.summaries();

  // The members of DashboardBootstrapResponse, in its order.
  w.begin_object();
  w.key("summary");
  write_json(w, pass->headline.summary());
  w.key("open_trades");
  write_raw_in_pieces(w, open_trades.buffer());
  // Frees the open trades' text before the curve is written.
  open_trades = JsonWriter();
  w.key("equity_curve");
  w.begin_array();
  pass->curve.for_each_point([&](const EquityCurvePoint& p) { write_json(w, p); });
  w.end_array();
  w.key("account_risks");
  write_json(w, account_risks);
  w.key("review_counts");
  write_json(w, pass->review_counts);
  w.key("portfolio_return");
  write_json(w, pass->risks.portfolio_return(account_risks));
  w.end_object();
}

}  // namespace lw::dashboard
