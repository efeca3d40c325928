/*
 * Builds the symbol, setup and mistake reports and their detail views from closed trades. Each
 * report has a form over an already loaded list and one over the database; both feed trades in
 * close order into per-label tallies and share the function that turns those tallies into ranked
 * rows and totals. A detail view gathers one group's trades, sorts them by close and derives
 * equity points, recent trades, a summary and, for setups and mistakes, breakdown tables; its
 * database form loads just that group and hands it to the list form. Order matters: trades are in
 * close order before they are tallied or turned into points, and rows are ranked before the
 * leaders are read or the list is cut.
 */
#include "app/services/reports.hpp"

#include <algorithm>
#include <concepts>
#include <map>
#include <optional>

#include "app/services/report_core.hpp"
#include "app/services/trades.hpp"

namespace lw::reports {

namespace {

using report_core::ReportFilter;
using report_core::TradeRefs;
using schemas::MistakePerformanceRow;
using schemas::PerformanceMetrics;
using schemas::SetupBreakdownRow;
using schemas::SetupPerformanceRow;
using schemas::SymbolPerformanceRow;

// Where a row without any R multiple ranks by total R: after every row that has one.
constexpr double kMissingTotalRRank = -1'000'000'000.0;
// Applied after ranking, so the rows cut from a breakdown are the lowest ranked ones.
constexpr size_t kBreakdownRowLimit = 12;
constexpr size_t kRecentTradeCount = 10;
// The placeholder labels double as group keys: asking for the detail of setup "Unassigned" or
// mistake "None" returns the trades that have no setup or no tag.
constexpr std::string_view kUnassigned = "Unassigned";
constexpr std::string_view kNoMistake = "None";
constexpr std::string_view kMixed = "Mixed";
constexpr std::string_view kMultiple = "Multiple";

// The closed trades that pass the filter and belong to one group (`in_group`), in close order, with
// the figures the performance rows and points read: what a detail report reads, holding only its
// own group.
template <typename InGroup>
std::vector<TradeSummary> load_group(const db::Database& db, const std::optional<int64_t>& account_id,
                                     const std::optional<std::string>& ticker, const ReportFilter& filter,
                                     InGroup in_group) {
  std::vector<TradeSummary> group;
  report_core::for_each_closed_trade(
      db, account_id, ticker, filter, [&](TradeSummary&& t) {
        // The callback receives an rvalue, so a kept trade is moved into the group; in_group must
        // run first, while the summary is still whole.
        if (in_group(t)) group.push_back(std::move(t));
      },
      /*figures_only=*/true);
  return group;
}

// Only null and zero-length text are blank here; text made of spaces is a label of its own, unlike
// in dominant_value, which trims.
bool blank(const std::optional<std::string>& text) { return !text || text->empty(); }

// ---- group labels ----

std::string symbol_label(const TradeSummary& t) { return to_upper(t.ticker); }
// Differs from symbol_label only for an empty ticker, which here becomes "Unassigned" instead of
// an empty label.
std::string breakdown_symbol_label(const TradeSummary& t) {
  return t.ticker.empty() ? std::string(kUnassigned) : to_upper(t.ticker);
}
std::string setup_label(const TradeSummary& t) { return blank(t.setup) ? std::string(kUnassigned) : *t.setup; }
std::string side_label(const TradeSummary& t) {
  return t.direction.empty() ? std::string(kUnassigned) : t.direction;
}
// Reads the single `mistake` field, so each trade has exactly one label here; tag_labels reads the
// whole tag list and can give several.
std::string primary_mistake_label(const TradeSummary& t) {
  return blank(t.mistake) ? std::string(kNoMistake) : *t.mistake;
}
// Never returns an empty list: an untagged trade gets the one label "None".
// MistakeTallies::add_trade relies on this when it divides by the number of labels.
std::vector<std::string> tag_labels(const TradeSummary& t) {
  if (t.mistake_names.empty()) return {std::string(kNoMistake)};
  return t.mistake_names;
}

// Groups come out in ascending label order, and each group keeps its trades in input order, so a
// group taken from a close-ordered list is itself in close order. The pointers still refer to the
// caller's summaries.
template <typename LabelFn>
std::map<std::string, TradeRefs> group_by(const TradeRefs& trades, LabelFn label_of) {
  std::map<std::string, TradeRefs> groups;
  for (const TradeSummary* t : trades) groups[label_of(*t)].push_back(t);
  return groups;
}

// `field` may point to a plain string or to an optional one; both convert to the optional elements
// dominant_value takes, which skips nulls and blanks.
template <typename Field>
std::string dominant_of(const TradeRefs& trades, Field field, std::string_view mixed_label) {
  std::vector<std::optional<std::string>> values;
  values.reserve(trades.size());
  for (const TradeSummary* t : trades) values.emplace_back(t->*field);
  return dominant_value(values, mixed_label);
}

// ---- row order ----

// Rated rows first (list reports only), then greater total R (a missing one last), greater net
// P/L, label ascending.
template <typename Row>
void rank_by_total_r(std::vector<Row>& rows, std::string Row::*label, bool rated_first) {
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    // Breakdown rows do not derive from PerformanceMetrics, so this test is compiled out for them
    // and they need no bucket member; for them `rated_first` has no effect.
    if constexpr (std::derived_from<Row, PerformanceMetrics>) {
      const bool a_rated = a.bucket != report_core::kTooFewTrades;
      const bool b_rated = b.bucket != report_core::kTooFewTrades;
      if (rated_first && a_rated != b_rated) return a_rated;
    }
    const double a_r = a.total_r.value_or(kMissingTotalRRank);
    const double b_r = b.total_r.value_or(kMissingTotalRRank);
    if (a_r != b_r) return a_r > b_r;
    if (a.net_pl != b.net_pl) return a.net_pl > b.net_pl;
    // Labels are unique within a report, since rows come from map keys, so this last comparison
    // makes the order fully determined.
    return a.*label < b.*label;
  });
}

// Smaller net P/L first (the worst first), then label ascending.
template <typename Row>
void rank_by_net_pl_ascending(std::vector<Row>& rows, std::string Row::*label) {
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    if (a.net_pl != b.net_pl) return a.net_pl < b.net_pl;
    return a.*label < b.*label;
  });
}

// Call after ranking: it drops rows from the end, and a list already within the limit is left
// alone.
template <typename Row>
void keep_first(std::vector<Row>& rows, size_t count) {
  if (rows.size() > count) rows.resize(count);
}

// The first row (in row order) that `better` prefers over every earlier one.
template <typename Row, typename Better, typename Eligible>
std::optional<std::string> leading_label(const std::vector<Row>& rows, std::string Row::*label, Better better,
                                         Eligible eligible) {
  const Row* lead = nullptr;
  for (const Row& row : rows) {
    if (!eligible(row)) continue;
    // `better` must be a strict comparison, so that on a tie the earlier row stays in the lead.
    // The row order therefore decides ties: of two symbols with 7 trades each, the one ranked
    // higher is named most traded.
    if (!lead || better(row, *lead)) lead = &row;
  }
  // Null when there are no rows or none is eligible.
  if (!lead) return std::nullopt;
  return (*lead).*label;
}

struct Leaders {
  std::optional<std::string> best, worst, most_traded;
};

// Expects rows already ranked by rank_by_total_r, because the best label is simply the first
// row's. Best thus follows total R with rated rows ahead, while worst and most traded search all
// rows, rated or not, by net P/L and trade count. With a single row all three name the same label;
// with none all are null.
template <typename Row>
Leaders leaders_of(const std::vector<Row>& rows, std::string Row::*label) {
  auto any = [](const Row&) { return true; };
  Leaders leaders;
  if (!rows.empty()) leaders.best = rows.front().*label;
  leaders.worst = leading_label(rows, label, [](const Row& a, const Row& b) { return a.net_pl < b.net_pl; }, any);
  leaders.most_traded =
      leading_label(rows, label, [](const Row& a, const Row& b) { return a.trade_count > b.trade_count; }, any);
  return leaders;
}

// The groups of a list report added up as the closed trades arrive in close order: one tally per
// label, and the totals over all of them.
struct GroupTallies {
  // An ordered map, so that rows_of emits its rows in label order. A label's first trade creates
  // its empty tally.
  std::map<std::string, report_core::PerformanceTally> groups;
  int64_t closed_trade_count = 0;
  double net_pl = 0;

  // Kept apart from count() because a trade with several mistake tags is added to several groups
  // but must enter the totals once. Trades must arrive in close order, as PerformanceTally
  // requires.
  void add(const std::string& label, const TradeSummary& t) { groups[label].add(t); }
  void count(const TradeSummary& t) {
    ++closed_trade_count;
    net_pl += t.realized_pl;
  }
};

// Feeds `on_trade` the closed trades of `loaded` that pass `filter`, in close order: the listing
// forms of the reports, fed as the database forms are.
template <typename OnTrade>
void for_each_closed_of(const std::vector<TradeSummary>& loaded, const ReportFilter& filter, OnTrade on_trade) {
  // The references point into `loaded`, and filtering before sorting means only the closed trades
  // that pass are ordered.
  TradeRefs closed = report_core::closed_trade_filter(report_core::refs_of(loaded), filter);
  report_core::sort_by_close(closed);
  for (const TradeSummary* t : closed) on_trade(*t);
}

// The performance rows of the groups, labelled, in label order.
template <typename Row>
std::vector<Row> rows_of(const GroupTallies& tallies, std::string Row::*label, int64_t min_trades) {
  std::vector<Row> rows;
  rows.reserve(tallies.groups.size());
  for (const auto& [name, tally] : tallies.groups) {
    Row row{};
    // Assigns only the metrics part of the row; members the row type adds itself keep their
    // initial values until set, as the label is on the next line.
    static_cast<PerformanceMetrics&>(row) = tally.metrics(min_trades);
    row.*label = name;
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- detail pieces ----

template <typename Point>
std::vector<Point> newest_first(const std::vector<Point>& points) {
  // Points arrive oldest first, so reading from the back gives the newest first: of 14 points it
  // returns the 14th down to the 5th. With fewer than ten it returns them all reversed, and with
  // none an empty list.
  const size_t count = std::min(kRecentTradeCount, points.size());
  return std::vector<Point>(points.rbegin(), points.rbegin() + static_cast<std::ptrdiff_t>(count));
}

SetupBreakdownRow breakdown_figures(const TradeRefs& trades) {
  const auto m = report_core::closed_trade_metrics(trades);
  SetupBreakdownRow row;
  row.trade_count = m.trade_count;
  row.net_pl = m.net_pl;
  row.win_rate = m.win_rate;
  row.profit_factor = m.profit_factor;
  row.avg_r = m.avg_r;
  row.total_r = m.total_r;
  return row;
}

// Makes one row per label, in label order and still unranked; the caller sorts and cuts. `fill`
// runs after the shared figures and the label are set and gets the group's trades, for columns
// that need more than the metric block.
template <typename Row, typename LabelFn, typename Fill>
std::vector<Row> breakdown(const TradeRefs& group, LabelFn label_of, std::string Row::*label, Fill fill) {
  std::vector<Row> rows;
  for (const auto& [name, trades] : group_by(group, label_of)) {
    Row row{};
    static_cast<SetupBreakdownRow&>(row) = breakdown_figures(trades);
    row.*label = name;
    fill(row, trades);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<schemas::SetupSideBreakdownRow> side_breakdown(const TradeRefs& group) {
  using Row = schemas::SetupSideBreakdownRow;
  auto rows = breakdown<Row>(group, side_label, &Row::side, [](Row&, const TradeRefs&) {});
  rank_by_total_r(rows, &Row::side, /*rated_first=*/false);
  keep_first(rows, kBreakdownRowLimit);
  return rows;
}

}  // namespace

// The first matching rule wins, so a loss on either measure outweighs a gain on the other. With 8
// trades, a minimum of 5, net P/L 120 and average R -0.1, the result is the costly label, or the
// improving one if the last five average above 0 R. A positive net P/L with no R at all falls
// through to the watch label, because a missing average is read as 0 in the last test.
std::string mistake_bucket(int64_t trade_count, double net_pl, std::optional<double> avg_r,
                           std::optional<double> recent_5_avg_r, int64_t min_trades) {
  if (trade_count < min_trades) return std::string(report_core::kTooFewTrades);
  if (net_pl < 0 || (avg_r && *avg_r < 0)) {
    return std::string(recent_5_avg_r && *recent_5_avg_r > 0 ? kCostlyImproving : kCostly);
  }
  if (net_pl > 0 && avg_r.value_or(0) > 0) return std::string(kLessHarmful);
  return std::string(kWatch);
}

// Sums up a column in one text. Values are trimmed and then compared case-sensitively; null and
// blank ones are not counted. No value gives a dash, one distinct value gives that value, a single
// most frequent value gives it with a suffix, and a tie for the top gives `mixed_label`. For
// example "A", "A " and "B" give "A + mixed", while "A" and "B" give the mixed label.
std::string dominant_value(const std::vector<std::optional<std::string>>& values, std::string_view mixed_label) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  std::map<std::string, int64_t> counts;
  for (const auto& value : values) {
    if (!value) continue;
    const size_t first = value->find_first_not_of(kBlanks);
    if (first == std::string::npos) continue;
    const size_t last = value->find_last_not_of(kBlanks);
    ++counts[value->substr(first, last - first + 1)];
  }
  if (counts.empty()) return "\u2014";
  if (counts.size() == 1) return counts.begin()->first;
  // Two passes are needed: the highest count must be known before the values that share it can be
  // counted. `leader` points at a key of `counts`, which is not changed after this.
  int64_t top = 0;
  for (const auto& [value, count] : counts) top = std::max(top, count);
  const std::string* leader = nullptr;
  int64_t leaders = 0;
  for (const auto& [value, count] : counts) {
    if (count == top) {
      leader = &value;
      ++leaders;
    }
  }
  if (leaders == 1) return *leader + " + mixed";
  return std::string(mixed_label);
}

// ---- symbols ----

namespace {

// The symbol member stays empty because this report covers every symbol; the detail view picks its
// symbol by label instead.
ReportFilter symbol_report_filter(const SymbolReportFilters& filters) {
  return ReportFilter{filters.date_from, filters.date_to, filters.setup, filters.side, {}};
}

void add_symbol_trade(GroupTallies& tallies, const TradeSummary& t) {
  tallies.add(symbol_label(t), t);
  tallies.count(t);
}

SymbolReportResponse symbol_report_of(const GroupTallies& tallies, const SymbolReportFilters& filters) {
  SymbolReportResponse out;
  out.filters = filters;
  out.symbols = rows_of(tallies, &SymbolPerformanceRow::symbol, filters.min_trades);
  // Must come before leaders_of, which reads the best symbol from the first row.
  rank_by_total_r(out.symbols, &SymbolPerformanceRow::symbol, /*rated_first=*/true);

  const Leaders leaders = leaders_of(out.symbols, &SymbolPerformanceRow::symbol);
  out.totals.symbol_count = static_cast<int64_t>(out.symbols.size());
  out.totals.closed_trade_count = tallies.closed_trade_count;
  out.totals.net_pl = tallies.net_pl;
  out.totals.best_symbol = leaders.best;
  out.totals.worst_symbol = leaders.worst;
  out.totals.most_traded_symbol = leaders.most_traded;
  return out;
}

}  // namespace

// The list form does not apply `filters.account_id`; the caller passes trades already narrowed to
// the account. The value is only echoed in the response.
SymbolReportResponse symbol_report(const std::vector<TradeSummary>& loaded, const SymbolReportFilters& filters) {
  GroupTallies tallies;
  for_each_closed_of(loaded, symbol_report_filter(filters), [&](const TradeSummary& t) { add_symbol_trade(tallies, t); });
  return symbol_report_of(tallies, filters);
}

SymbolReportResponse symbol_report(const db::Database& db, const SymbolReportFilters& filters) {
  GroupTallies tallies;
  // No ticker is passed, so the listing covers all symbols. Each trade is added to its tally and
  // then dropped, so memory grows with the number of symbols and not of trades.
  report_core::for_each_closed_trade(db, filters.account_id, std::nullopt, symbol_report_filter(filters),
                                     [&](TradeSummary&& t) { add_symbol_trade(tallies, t); }, /*figures_only=*/true);
  return symbol_report_of(tallies, filters);
}

SymbolDetailResponse symbol_detail(const std::vector<TradeSummary>& loaded, const std::string& symbol,
                                   const SymbolReportFilters& filters, size_t window) {
  using Point = schemas::SymbolTradePoint;
  SymbolDetailResponse out;
  out.symbol = to_upper(symbol);

  const TradeRefs closed = report_core::closed_trade_filter(
      report_core::refs_of(loaded), ReportFilter{filters.date_from, filters.date_to, filters.setup, filters.side, {}});
  TradeRefs group;
  // Both sides are upper-cased, so the requested symbol matches in any letter case.
  for (const TradeSummary* t : closed) {
    if (symbol_label(*t) == out.symbol) group.push_back(t);
  }
  report_core::sort_by_close(group);

  // The symbol is the same for every point, so it is set once in the template that each point is
  // copied from.
  Point fixed;
  fixed.symbol = out.symbol;
  out.points = report_core::build_equity_points(group, fixed, window);
  // build_equity_points gives one point per record in the same order, so points[i] belongs to
  // group[i]. `group` must not be reordered between that call and this loop.
  for (size_t i = 0; i < group.size(); ++i) {
    out.points[i].setup = group[i]->setup;
    out.points[i].mistake = group[i]->mistake;
  }
  // Taken after the loop above, so that the copies carry setup and mistake too.
  out.recent_trades = newest_first(out.points);

  SymbolReportFilters rate_every_symbol = filters;
  // A group that exists has at least one trade, so a minimum of 1 keeps the summary's bucket from
  // being "Too Few Trades", whatever minimum the caller asked for.
  rate_every_symbol.min_trades = 1;
  // Looping over a member of the returned response keeps the whole temporary alive until the loop
  // ends, so its rows can be moved from. If no trade of the symbol passes, no row matches and the
  // summary is not assigned.
  for (auto& row : symbol_report(loaded, rate_every_symbol).symbols) {
    if (row.symbol == out.symbol) out.summary = std::move(row);
  }
  return out;
}

SymbolDetailResponse symbol_detail(const db::Database& db, const std::string& symbol,
                                   const SymbolReportFilters& filters, size_t window) {
  // The summary comes from a symbol report over the loaded trades; the symbol's own are enough.
  const std::string label = to_upper(symbol);
  return symbol_detail(load_group(db, filters.account_id, label, symbol_report_filter(filters),
                                  [&](const TradeSummary& t) { return symbol_label(t) == label; }),
                       symbol, filters, window);
}

// ---- setups ----

namespace {

// The setup member stays empty because this report lists all setups; side and symbol still narrow
// it.
ReportFilter setup_report_filter(const SetupReportFilters& filters) {
  return ReportFilter{filters.date_from, filters.date_to, {}, filters.side, filters.symbol};
}

void add_setup_trade(GroupTallies& tallies, const TradeSummary& t) {
  tallies.add(setup_label(t), t);
  tallies.count(t);
}

SetupReportResponse setup_report_of(const GroupTallies& tallies, const SetupReportFilters& filters) {
  SetupReportResponse out;
  out.filters = filters;
  out.setups = rows_of(tallies, &SetupPerformanceRow::setup, filters.min_trades);
  rank_by_total_r(out.setups, &SetupPerformanceRow::setup, /*rated_first=*/true);

  const Leaders leaders = leaders_of(out.setups, &SetupPerformanceRow::setup);
  out.totals.setup_count = static_cast<int64_t>(out.setups.size());
  out.totals.closed_trade_count = tallies.closed_trade_count;
  out.totals.net_pl = tallies.net_pl;
  out.totals.best_setup = leaders.best;
  out.totals.worst_setup = leaders.worst;
  out.totals.most_traded_setup = leaders.most_traded;
  return out;
}

}  // namespace

SetupReportResponse setup_report(const std::vector<TradeSummary>& loaded, const SetupReportFilters& filters) {
  GroupTallies tallies;
  for_each_closed_of(loaded, setup_report_filter(filters), [&](const TradeSummary& t) { add_setup_trade(tallies, t); });
  return setup_report_of(tallies, filters);
}

SetupReportResponse setup_report(const db::Database& db, const SetupReportFilters& filters) {
  GroupTallies tallies;
  // The symbol is given both as the listing's ticker and inside the filter, so a trade must
  // satisfy both.
  report_core::for_each_closed_trade(db, filters.account_id, filters.symbol, setup_report_filter(filters),
                                     [&](TradeSummary&& t) { add_setup_trade(tallies, t); }, /*figures_only=*/true);
  return setup_report_of(tallies, filters);
}

SetupDetailResponse setup_detail(const std::vector<TradeSummary>& loaded, const std::string& setup,
                                 const SetupReportFilters& filters, size_t window) {
  using Point = schemas::SetupTradePoint;
  SetupDetailResponse out;
  out.setup = setup;

  const TradeRefs closed = report_core::closed_trade_filter(
      report_core::refs_of(loaded), ReportFilter{filters.date_from, filters.date_to, {}, filters.side, filters.symbol});
  TradeRefs group;
  for (const TradeSummary* t : closed) {
    // An exact, case-sensitive match on the label, unlike the case-insensitive setup filter of the
    // other reports: "breakout" does not select trades labelled "Breakout".
    if (setup_label(*t) == setup) group.push_back(t);
  }
  report_core::sort_by_close(group);

  Point fixed;
  fixed.setup = setup;
  out.points = report_core::build_equity_points(group, fixed, window);
  for (size_t i = 0; i < group.size(); ++i) {
    out.points[i].symbol = symbol_label(*group[i]);
    out.points[i].mistake = group[i]->mistake;
  }
  out.recent_trades = newest_first(out.points);
  // Skipped for an empty group, so the summary is not assigned instead of showing a row of zeros.
  // The minimum of 1 has the same purpose as in symbol_detail.
  if (!group.empty()) out.summary = report_core::performance_row(&SetupPerformanceRow::setup, setup, group, 1);

  using SymbolRow = schemas::SetupSymbolBreakdownRow;
  out.symbol_breakdown = breakdown<SymbolRow>(group, breakdown_symbol_label, &SymbolRow::symbol,
                                              [](SymbolRow& row, const TradeRefs& trades) {
                                                // Only the fallback for a tie differs between the
                                                // two columns: "Multiple" for mistakes, "Mixed" for
                                                // sides.
                                                row.mistake = dominant_of(trades, &TradeSummary::mistake, kMultiple);
                                                row.side = dominant_of(trades, &TradeSummary::direction, kMixed);
                                              });
  rank_by_total_r(out.symbol_breakdown, &SymbolRow::symbol, /*rated_first=*/false);
  keep_first(out.symbol_breakdown, kBreakdownRowLimit);

  using MistakeRow = schemas::SetupMistakeBreakdownRow;
  // Grouped by the primary mistake, so each trade falls into exactly one row and the rows add up
  // to the group before the cut to the limit.
  out.mistake_breakdown = breakdown<MistakeRow>(group, primary_mistake_label, &MistakeRow::mistake,
                                                [](MistakeRow&, const TradeRefs&) {});
  rank_by_total_r(out.mistake_breakdown, &MistakeRow::mistake, /*rated_first=*/false);
  keep_first(out.mistake_breakdown, kBreakdownRowLimit);

  out.side_breakdown = side_breakdown(group);
  return out;
}

SetupDetailResponse setup_detail(const db::Database& db, const std::string& setup, const SetupReportFilters& filters,
                                 size_t window) {
  return setup_detail(load_group(db, filters.account_id, filters.symbol, setup_report_filter(filters),
                                 [&](const TradeSummary& t) { return setup_label(t) == setup; }),
                      setup, filters, window);
}

// ---- mistakes ----

namespace {

ReportFilter mistake_report_filter(const MistakeReportFilters& filters) {
  return ReportFilter{filters.date_from, filters.date_to, filters.setup, filters.side, filters.symbol};
}

// A trade counts whole in the group of each of its tags; its P/L is split equally among them for
// the attributed figure.
struct MistakeTallies : GroupTallies {
  // Gets a key exactly when `groups` does, since add_trade writes both for each label;
  // mistake_report_of depends on this when it looks labels up with at().
  std::map<std::string, double> attributed;

  void add_trade(const TradeSummary& t) {
    const std::vector<std::string> labels = tag_labels(t);
    // A loss of 90 with three tags gives each tag -30 here, while each tag's own tally records the
    // full -90.
    const double share = t.realized_pl / static_cast<double>(labels.size());
    for (const std::string& label : labels) {
      add(label, t);
      attributed[label] += share;
    }
    // Outside the loop, so a trade with three tags still counts once in the report totals.
    count(t);
  }
};

MistakeReportResponse mistake_report_of(const MistakeTallies& tallies, const MistakeReportFilters& filters) {
  MistakeReportResponse out;
  out.filters = filters;
  for (const auto& [label, tally] : tallies.groups) {
    MistakePerformanceRow row{};
    static_cast<PerformanceMetrics&>(row) = tally.metrics(filters.min_trades);
    row.mistake = label;
    // Replaces the general score bucket that metrics() has just set, so it must follow that
    // assignment; the sort below reads the new value.
    row.bucket = mistake_bucket(row.trade_count, row.net_pl, row.avg_r, row.recent_5_avg_r, filters.min_trades);
    // Involvement is the full P/L of every trade carrying the tag. These figures overlap between
    // tags and can add up to more than the report's net P/L, unlike the attributed ones.
    row.involvement_pl = row.net_pl;
    row.attributed_pl = tallies.attributed.at(label);
    out.mistakes.push_back(std::move(row));
  }
  // Rated rows first, then the lowest attributed P/L, so the costliest mistakes lead; the label
  // settles ties.
  std::stable_sort(out.mistakes.begin(), out.mistakes.end(),
                   [](const MistakePerformanceRow& a, const MistakePerformanceRow& b) {
                     const bool a_rated = a.bucket != report_core::kTooFewTrades;
                     const bool b_rated = b.bucket != report_core::kTooFewTrades;
                     if (a_rated != b_rated) return a_rated;
                     if (a.attributed_pl != b.attributed_pl) return a.attributed_pl < b.attributed_pl;
                     return a.mistake < b.mistake;
                   });

  using Row = MistakePerformanceRow;
  // Keeps the "None" group from being named as a mistake in the totals, though it still has a row
  // and counts in mistake_count.
  auto tagged = [](const Row& row) { return row.mistake != kNoMistake; };
  auto any = [](const Row&) { return true; };
  out.totals.mistake_count = static_cast<int64_t>(out.mistakes.size());
  out.totals.closed_trade_count = tallies.closed_trade_count;
  out.totals.net_pl = tallies.net_pl;
  // Includes the "None" row, so the sum matches the net P/L apart from floating-point rounding:
  // the shares of a trade add up to its whole P/L.
  for (const Row& row : out.mistakes) out.totals.attributed_total += row.attributed_pl;
  out.totals.costliest_mistake = leading_label(
      out.mistakes, &Row::mistake, [](const Row& a, const Row& b) { return a.attributed_pl < b.attributed_pl; },
      tagged);
  out.totals.most_frequent_mistake = leading_label(
      out.mistakes, &Row::mistake, [](const Row& a, const Row& b) { return a.trade_count > b.trade_count; }, tagged);
  // Here the "None" group may win, which says that the untagged trades earned the most.
  out.totals.best_mistake_context = leading_label(
      out.mistakes, &Row::mistake, [](const Row& a, const Row& b) { return a.net_pl > b.net_pl; }, any);
  return out;
}

}  // namespace

MistakeReportResponse mistake_report(const std::vector<TradeSummary>& loaded, const MistakeReportFilters& filters) {
  MistakeTallies tallies;
  for_each_closed_of(loaded, mistake_report_filter(filters), [&](const TradeSummary& t) { tallies.add_trade(t); });
  return mistake_report_of(tallies, filters);
}

MistakeReportResponse mistake_report(const db::Database& db, const MistakeReportFilters& filters) {
  MistakeTallies tallies;
  report_core::for_each_closed_trade(db, filters.account_id, filters.symbol, mistake_report_filter(filters),
                                     [&](TradeSummary&& t) { tallies.add_trade(t); }, /*figures_only=*/true);
  return mistake_report_of(tallies, filters);
}

MistakeDetailResponse mistake_detail(const std::vector<TradeSummary>& loaded, const std::string& mistake,
                                     const MistakeReportFilters& filters, size_t window) {
  using Point = schemas::MistakeTradePoint;
  MistakeDetailResponse out;
  out.mistake = mistake;

  const TradeRefs closed = report_core::closed_trade_filter(
      report_core::refs_of(loaded),
      ReportFilter{filters.date_from, filters.date_to, filters.setup, filters.side, filters.symbol});
  TradeRefs group;
  for (const TradeSummary* t : closed) {
    const auto labels = tag_labels(*t);
    // Matches any of the trade's tags, not just the primary one, so a trade with two tags appears
    // in the detail of both. Its points and summary carry the whole P/L, not the split share.
    if (std::find(labels.begin(), labels.end(), mistake) != labels.end()) group.push_back(t);
  }
  report_core::sort_by_close(group);

  Point fixed;
  fixed.mistake = mistake;
  out.points = report_core::build_equity_points(group, fixed, window);
  for (size_t i = 0; i < group.size(); ++i) {
    out.points[i].symbol = symbol_label(*group[i]);
    out.points[i].setup = group[i]->setup;
  }
  out.recent_trades = newest_first(out.points);
  if (!group.empty()) {
    auto summary = report_core::performance_row(&MistakePerformanceRow::mistake, mistake, group, 1);
    // performance_row fills in the general score bucket; it is replaced by the mistake bucket,
    // with the same minimum of 1, so the summary uses the labels of the mistake report.
    summary.bucket = mistake_bucket(summary.trade_count, summary.net_pl, summary.avg_r, summary.recent_5_avg_r, 1);
    out.summary = std::move(summary);
  }

  using SetupRow = schemas::MistakeSetupBreakdownRow;
  out.setup_breakdown = breakdown<SetupRow>(group, setup_label, &SetupRow::setup,
                                            [](SetupRow& row, const TradeRefs& trades) {
                                              row.symbol = dominant_of(trades, &TradeSummary::ticker, kMixed);
                                              row.side = dominant_of(trades, &TradeSummary::direction, kMixed);
                                            });
  // Mistake breakdowns put the largest loss first, so the cut to the limit keeps the setups where
  // the mistake cost most; the side breakdown below still ranks by total R.
  rank_by_net_pl_ascending(out.setup_breakdown, &SetupRow::setup);
  keep_first(out.setup_breakdown, kBreakdownRowLimit);

  using SymbolRow = schemas::MistakeSymbolBreakdownRow;
  out.symbol_breakdown = breakdown<SymbolRow>(group, breakdown_symbol_label, &SymbolRow::symbol,
                                              [](SymbolRow& row, const TradeRefs& trades) {
                                                row.setup = dominant_of(trades, &TradeSummary::setup, kMultiple);
                                                row.side = dominant_of(trades, &TradeSummary::direction, kMixed);
                                              });
  rank_by_net_pl_ascending(out.symbol_breakdown, &SymbolRow::symbol);
  keep_first(out.symbol_breakdown, kBreakdownRowLimit);

  out.side_breakdown = side_breakdown(group);
  return out;
}

MistakeDetailResponse mistake_detail(const db::Database& db, const std::string& mistake,
                                     const MistakeReportFilters& filters, size_t window) {
  return mistake_detail(load_group(db, filters.account_id, filters.symbol, mistake_report_filter(filters),
                                   [&](const TradeSummary& t) {
                                     // The same tag test as in the list form, applied while
                                     // streaming, so only trades carrying this mistake are held in
                                     // memory.
                                     const auto labels = tag_labels(t);
                                     return std::find(labels.begin(), labels.end(), mistake) != labels.end();
                                   }),
                        mistake, filters, window);
}

}  // namespace lw::reports
