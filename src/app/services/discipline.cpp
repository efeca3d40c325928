/*
 * Measures how well closed trades kept to their playbook rules and what the deviations go with in
 * money. Each report first loads the check counts per trade, then streams the trade summaries
 * through for_each_selected, which applies the filters and pairs each trade with its counts, or
 * with null when it has none. Ungraded trades still count as selected but add nothing to the
 * adherence figures. The adherence report also runs a second query, over the single broken checks,
 * to share each trade's P/L among the rules it broke; that works only because both queries count
 * the same broken checks.
 */
#include "app/services/discipline.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "app/services/report_core.hpp"
#include "app/services/trades.hpp"

namespace lw::discipline {

namespace {

using report_core::MetricsAccumulator;
using schemas::AdherenceBandRow;
using schemas::AdherenceRuleCostRow;
using schemas::SetupAdherenceSplit;

// Assessed, followed and readable broken checks per trade of the account.
constexpr std::string_view kChecksByTrade = R"sql(
  SELECT c.trade_id,
         SUM(CASE WHEN c.followed IN (0, 1) THEN 1 ELSE 0 END) AS assessed,
         SUM(CASE WHEN c.followed = 1 THEN 1 ELSE 0 END) AS followed,
         SUM(CASE WHEN c.followed = 0 AND s.setup_id IS NOT NULL THEN 1 ELSE 0 END) AS broken_readable
  FROM trade_rule_checks c
  JOIN trades t ON t.trade_id = c.trade_id
  LEFT JOIN playbook_rules r ON r.rule_id = c.rule_id
  LEFT JOIN setups s ON s.setup_id = r.setup_id
  WHERE ?1 IS NULL OR t.account_id = ?1
  GROUP BY c.trade_id
  HAVING assessed > 0)sql";

// Every broken check of the account with its rule and the rule's setup.
constexpr std::string_view kBrokenChecks = R"sql(
  SELECT c.trade_id, r.rule_id, r.rule_text, r.rule_type, s.name
  FROM trade_rule_checks c
  JOIN trades t ON t.trade_id = c.trade_id
  JOIN playbook_rules r ON r.rule_id = c.rule_id
  JOIN setups s ON s.setup_id = r.setup_id
  WHERE c.followed = 0 AND (?1 IS NULL OR t.account_id = ?1))sql";

// An empty text turns a filter off just as a missing one does.
bool applied(const std::optional<std::string>& text) { return text && !text->empty(); }

// The selection common to the three reports.
struct Selection {
  std::optional<std::string> date_from, date_to, setup, side;
};

// First 10 characters of the close date-time, or of the open one when the trade has no close.
std::string trade_date(const TradeSummary& t) {
  return (t.close_datetime ? *t.close_datetime : t.open_datetime).substr(0, 10);
}

// Open trades and trades in review never pass, whatever the filters.
bool selected(const TradeSummary& t, const Selection& s) {
  if (t.status != "Closed") return false;
  if (applied(s.date_from) || applied(s.date_to)) {
    const std::string date = trade_date(t);
    // Both bounds are inclusive and compared as text, so they must have the year-first,
    // ten-character form that trade_date returns.
    if (applied(s.date_from) && date < *s.date_from) return false;
    if (applied(s.date_to) && date > *s.date_to) return false;
  }
  // A trade without a setup never matches an applied setup filter.
  if (applied(s.setup) && t.setup != s.setup) return false;
  if (applied(s.side) && t.direction != *s.side) return false;
  return true;
}

// Streams the selected trades of the account, each with its checks (null when ungraded).
template <typename OnTrade>
void for_each_selected(db::Connection& conn, const std::optional<int64_t>& account_id, const Selection& selection,
                       const std::unordered_map<int64_t, TradeChecks>& checks, OnTrade on_trade) {
  // Only the account narrows the listing itself; dates, setup and side are tested on each summary
  // in the callback.
  trades::for_each_trade_summary(conn, trades::TradeFilters{account_id, std::nullopt, std::nullopt},
                                 [&](TradeSummary&& trade) {
                                   if (!selected(trade, selection)) return;
                                   auto found = checks.find(trade.trade_id);
                                   // The pointer leads into `checks`, so that map must stay
                                   // unchanged during the stream. The trade is on loan for the
                                   // call, and callers copy what they keep.
                                   on_trade(trade, found == checks.end() ? nullptr : &found->second);
                                 });
}

AdherenceBandRow band_row(std::string_view band, const MetricsAccumulator& acc) {
  const auto m = acc.metrics();
  AdherenceBandRow row;
  row.band = std::string(band);
  row.trade_count = m.trade_count;
  row.net_pl = m.net_pl;
  row.win_rate = m.win_rate;
  row.profit_factor = m.profit_factor;
  row.avg_r = m.avg_r;
  row.total_r = m.total_r;
  row.expectancy_dollars = m.expectancy_dollars;
  return row;
}

// Followed-all against deviation trades, one trade at a time.
struct SplitAccumulator {
  // Each graded trade goes into exactly one of the two, which is why split() can add their counts
  // and P/L without counting a trade twice.
  MetricsAccumulator followed_all, deviation;
  void add(const TradeSummary& trade, const TradeChecks& checks) {
    (checks.adherence() >= kFollowedAll ? followed_all : deviation).add(trade);
  }
  SetupAdherenceSplit split() const {
    const auto f = followed_all.metrics();
    const auto d = deviation.metrics();
    SetupAdherenceSplit s;
    // Three trades making 120 and two making -50 give 5 graded trades and a net of 70. Averages
    // can't be added like this and stay per side.
    s.graded_trade_count = f.trade_count + d.trade_count;
    s.net_pl = f.net_pl + d.net_pl;
    s.followed_all_count = f.trade_count;
    s.followed_all_avg_r = f.avg_r;
    s.followed_all_expectancy = f.expectancy_dollars;
    s.deviation_count = d.trade_count;
    s.deviation_avg_r = d.avg_r;
    s.deviation_expectancy = d.expectancy_dollars;
    return s;
  }
};

}  // namespace

// Returns a position in the `bands` array of adherence_report. The highest threshold is tested
// first; 0.5 itself still belongs to the middle band, while 0.49 falls in the last.
size_t adherence_band(double adherence) {
  if (adherence >= kFollowedAll) return 0;
  if (adherence >= 0.5) return 1;
  return 2;
}

// A trade with no assessed check gets no entry, and that absence is what the reports treat as
// ungraded.
std::unordered_map<int64_t, TradeChecks> adherence_by_trade(db::Connection& conn,
                                                            const std::optional<int64_t>& account_id) {
  std::unordered_map<int64_t, TradeChecks> out;
  auto rows = conn.prepare(kChecksByTrade);
  // The query uses ?1 in two places, and one bound value serves both.
  rows.bind_all(account_id);
  while (rows.step()) {
    // The query groups by trade, so an id comes up once and emplace never drops a row.
    out.emplace(rows.get_int(0), TradeChecks{rows.get_int(1), rows.get_int(2), rows.get_int(3)});
  }
  return out;
}

AdherenceReportResponse adherence_report(const db::Database& db, const AdherenceReportFilters& filters) {
  db::Connection conn = db.connect();
  const auto checks = adherence_by_trade(conn, filters.account_id);

  int64_t selected_count = 0;
  std::array<MetricsAccumulator, 3> bands;
  SplitAccumulator split;
  std::unordered_map<int64_t, double> broke_rules;  // trade id -> P/L of graded trades with broken checks
  AdherenceReportResponse out;
  out.filters = filters;
  for_each_selected(conn, filters.account_id,
                    Selection{filters.date_from, filters.date_to, filters.setup, filters.side}, checks, [&](const TradeSummary& trade, const TradeChecks* c) {
                      ++selected_count;
                      // An ungraded trade is counted and nothing more; the difference of the two
                      // counts later gives the ungraded total.
                      if (!c) return;
                      bands[adherence_band(c->adherence())].add(trade);
                      split.add(trade, *c);
                      // Broken checks whose rule or setup can't be joined aren't counted here. A
                      // trade with only such checks still enters its band and the split, but its
                      // P/L is attributed to no rule.
                      if (c->broken_readable > 0) {
                        broke_rules.emplace(trade.trade_id, trade.realized_pl);
                        out.totals.attributed_total += trade.realized_pl;
                      }
                    });

  // Each trade's P/L is shared equally among the rules it broke.
  std::map<int64_t, AdherenceRuleCostRow> by_rule;
  // Without a trade to share out, the second query isn't run.
  if (!broke_rules.empty()) {
    auto broken = conn.prepare(kBrokenChecks);
    broken.bind_all(filters.account_id);
    while (broken.step()) {
      // The query returns the broken checks of the whole account, including trades the filters
      // left out; those are skipped here.
      const auto trade = broke_rules.find(broken.get_int(0));
      if (trade == broke_rules.end()) continue;
      // Can't throw: an id enters broke_rules only after its checks were found in this map.
      const TradeChecks& c = checks.at(trade->first);
      AdherenceRuleCostRow& row = by_rule[broken.get_int(1)];
      // A count of 0 marks a row that operator[] has just created, so the rule's texts are read
      // once.
      if (row.broke_count == 0) {
        row.rule_id = broken.get_int(1);
        row.rule_text = broken.get_text(2);
        row.rule_type = broken.get_text(3);
        row.setup = broken.get_text(4);
      }
      ++row.broke_count;
      // The full P/L goes to each broken rule, so this column counts a trade once per broken check
      // and doesn't add up to a total.
      row.involvement_pl += trade->second;
      // A trade at -90 with three broken rules gives each -30. The divisor equals the number of
      // rows kBrokenChecks returns for the trade, so the shares add up to its P/L and, over all
      // rules, to attributed_total apart from rounding. Changing the joins or conditions of one
      // query alone would break that.
      row.attributed_pl += trade->second / static_cast<double>(c.broken_readable);
    }
  }
  for (auto& [rule_id, row] : by_rule) out.by_rule.push_back(std::move(row));
  // The costliest rule comes first: -200, then -30, then 50. Equal costs keep the map's order by
  // rule id.
  std::stable_sort(out.by_rule.begin(), out.by_rule.end(),
                   [](const auto& a, const auto& b) { return a.attributed_pl < b.attributed_pl; });

  // The three rows are written even when a band is empty, in the order adherence_band numbers
  // them.
  out.bands.push_back(band_row(kBandFollowedAll, bands[0]));
  out.bands.push_back(band_row(kBandMostly, bands[1]));
  out.bands.push_back(band_row(kBandUnderHalf, bands[2]));

  const SetupAdherenceSplit s = split.split();
  // Filled field by field through a reference, since attributed_total was already summed into the
  // same record during the stream.
  auto& totals = out.totals;
  totals.graded_trade_count = s.graded_trade_count;
  // With 12 selected trades and 9 graded ones, 3 are ungraded.
  totals.ungraded_trade_count = selected_count - s.graded_trade_count;
  totals.net_pl = s.net_pl;
  totals.followed_all_count = s.followed_all_count;
  totals.followed_all_avg_r = s.followed_all_avg_r;
  totals.followed_all_expectancy = s.followed_all_expectancy;
  totals.deviation_count = s.deviation_count;
  totals.deviation_avg_r = s.deviation_avg_r;
  totals.deviation_expectancy = s.deviation_expectancy;
  return out;
}

AdherenceBySetupResponse adherence_by_setup(const db::Database& db, const AdherenceBySetupFilters& filters) {
  db::Connection conn = db.connect();
  const auto checks = adherence_by_trade(conn, filters.account_id);

  int64_t selected_count = 0;
  SplitAccumulator all;
  std::vector<std::pair<std::string, SplitAccumulator>> setups;  // in the order first met
  std::map<std::string, size_t> setup_index;
  // The setup filter is left empty because the report compares setups with each other.
  for_each_selected(conn, filters.account_id, Selection{filters.date_from, filters.date_to, {}, filters.side},
                    checks, [&](const TradeSummary& trade, const TradeChecks* c) {
                      ++selected_count;
                      if (!c) return;
                      // Comes before the setup test, so graded trades without a setup are in the
                      // totals but in no row, and the rows may add up to less.
                      all.add(trade, *c);
                      if (!trade.setup) return;
                      // The index stored for a new setup is the position emplace_back fills next.
                      // Indexes stay right when the vector grows, where pointers would not.
                      auto [it, inserted] = setup_index.try_emplace(*trade.setup, setups.size());
                      if (inserted) setups.emplace_back(*trade.setup, SplitAccumulator{});
                      setups[it->second].second.add(trade, *c);
                    });

  AdherenceBySetupResponse out;
  out.filters = filters;
  // Assigns only the part the totals share with a row; the ungraded count is set separately below.
  static_cast<SetupAdherenceSplit&>(out.totals) = all.split();
  out.totals.ungraded_trade_count = selected_count - out.totals.graded_trade_count;
  for (const auto& [setup, acc] : setups) {
    schemas::SetupAdherenceRow row;
    static_cast<SetupAdherenceSplit&>(row) = acc.split();
    row.setup = setup;
    out.by_setup.push_back(std::move(row));
  }
  // The setup with the most graded trades comes first, and equal counts keep the order in which
  // the setups were first met.
  std::stable_sort(out.by_setup.begin(), out.by_setup.end(), [](const auto& a, const auto& b) {
    return a.graded_trade_count > b.graded_trade_count;
  });
  return out;
}

DisciplineTrendResponse discipline_trend(const db::Database& db, const DisciplineTrendFilters& filters) {
  db::Connection conn = db.connect();
  const auto checks = adherence_by_trade(conn, filters.account_id);

  struct Month {
    schemas::DisciplineMonthRow row;
    int64_t assessed = 0;
    int64_t followed = 0;
  };
  // Year-first month keys sort by time, so the first and last entries are the earliest and latest
  // month.
  std::map<std::string, Month> months;
  for_each_selected(conn, filters.account_id, Selection{filters.date_from, filters.date_to, {}, {}}, checks,
                    [&](const TradeSummary& trade, const TradeChecks* c) {
                      const std::string date = trade_date(trade);
                      // A date too short to hold a year and month leaves the trade out of every
                      // figure.
                      if (date.size() < 7) return;
                      Month& m = months[date.substr(0, 7)];
                      ++m.row.trade_count;
                      m.row.net_pl += trade.realized_pl;
                      // Done before the grading test, so ungraded trades count here too. A trade
                      // with several mistakes adds its P/L once.
                      if (!trade.mistake_names.empty()) {
                        ++m.row.mistake_trade_count;
                        m.row.mistake_pl += trade.realized_pl;
                      }
                      if (!c) return;
                      ++m.row.graded_trade_count;
                      m.assessed += c->assessed;
                      m.followed += c->followed;
                      // One assessed check that wasn't followed makes the trade a deviation.
                      if (c->followed < c->assessed) {
                        ++m.row.deviation_trade_count;
                        m.row.deviation_pl += trade.realized_pl;
                      }
                    });

  DisciplineTrendResponse out;
  out.filters = filters;
  // Months without a selected trade get no row, so neighbouring rows may lie more than a month
  // apart.
  for (auto& [key, m] : months) {
    m.row.month = key;
    // Weighted by checks, not by trades: 1 of 4 and 2 of 2 followed give 3 of 6, or 0.5, where the
    // mean of the two trades would be 0.625. A month without graded trades gets no percentage.
    if (m.assessed > 0) m.row.adherence_pct = static_cast<double>(m.followed) / static_cast<double>(m.assessed);
    out.months.push_back(std::move(m.row));
  }
  auto& summary = out.summary;
  summary.month_count = static_cast<int64_t>(out.months.size());
  // With no months, the first and last fields keep their initial values.
  if (!out.months.empty()) {
    summary.first_month = out.months.front().month;
    summary.last_month = out.months.back().month;
    summary.mistake_pl_first = out.months.front().mistake_pl;
    summary.mistake_pl_last = out.months.back().mistake_pl;
  }
  // The first and last adherence come from months that have a percentage, so they may belong to
  // other months than first_month and last_month. Percentages of none, 0.6, none, 0.8 give 0.6 and
  // 0.8; a single graded month supplies both.
  for (const auto& row : out.months) {
    if (!row.adherence_pct) continue;
    if (!summary.adherence_first) summary.adherence_first = row.adherence_pct;
    summary.adherence_last = row.adherence_pct;
  }
  return out;
}

}  // namespace lw::discipline
