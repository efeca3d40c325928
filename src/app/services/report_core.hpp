#pragma once
// The one definition of what the reports count over finished trades: the report filter, win rate
// and profit factor, the closed-trade metric block, the performance row with its recent windows
// and score bucket, and equity points with rolling windows. The dashboard and every report take
// their figures from here, so two screens over the same trades never disagree.
//
// Rules that hold throughout: a win is a realized P/L above 0 and a loss one below 0; a scratch
// (exactly 0) is neither but counts in every trade count and in the win-rate denominator. A
// missing R multiple is left out of every R statistic, never counted as 0. Nothing is rounded.
//
// Everything except report_filter_options is a pure function over trade summaries, holds no
// state and may run on any thread.

#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/reports.hpp"
#include "app/schemas/trades.hpp"
#include "app/text.hpp"

namespace lw::report_core {

using schemas::ClosedTradeMetrics;
using schemas::EquityPoint;
using schemas::PerformanceMetrics;
using schemas::ReportFilterOptions;
using schemas::TradeSummary;

// Trades referred to without copying them; the referenced summaries must outlive the list.
using TradeRefs = std::vector<const TradeSummary*>;
TradeRefs refs_of(const std::vector<TradeSummary>& trades);

// Score bucket labels.
inline constexpr std::string_view kTooFewTrades = "Too Few Trades";
inline constexpr std::string_view kStrong = "Strong";
inline constexpr std::string_view kStrongWeakRecently = "Strong Overall / Weak Recently";
inline constexpr std::string_view kWeakImproving = "Weak Overall / Improving";
inline constexpr std::string_view kAvoidImprove = "Avoid / Improve";
inline constexpr std::string_view kWatchMixed = "Watch / Mixed";

// A date or date-time as written. The UTC offset, when one was written, is kept but never applied:
// callers look only at the calendar date and time of day as written.
struct ParsedDateTime {
  std::chrono::year_month_day date;
  std::chrono::microseconds time_of_day{0};  // midnight for a date alone
  std::optional<std::chrono::seconds> utc_offset;
};

// Reads an ISO 8601 date ("2024-03-01") or date-time (date and time joined by "T" or a space, with
// optional seconds, fraction and UTC offset or "Z"); failing that, the text with every space made
// "T"; failing that, its first 10 characters as a date. Null for empty or unreadable text. Never
// throws.
std::optional<ParsedDateTime> parse_date(std::string_view value);
std::optional<ParsedDateTime> parse_date(const std::optional<std::string>& value);

// The report filter. A null or empty member is no filter. Dates compare by calendar date, both
// bounds inclusive; an unreadable bound is ignored. `setup` and `side` compare case-insensitively,
// `symbol` against the upper-cased ticker; all are whole-value comparisons.
struct ReportFilter {
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> setup;
  std::optional<std::string> side;
  std::optional<std::string> symbol;
};

// The records whose status is exactly "Closed" and that pass every applied filter, in input order.
// With a date bound applied, a record without a readable close date-time is dropped.
std::vector<TradeSummary> closed_trade_filter(const std::vector<TradeSummary>& trades, const ReportFilter& filter = {});
TradeRefs closed_trade_filter(const TradeRefs& trades, const ReportFilter& filter = {});

// gross_wins / |gross_losses| when gross_losses is below 0, else null (no losing trade).
std::optional<double> profit_factor(double gross_wins, double gross_losses);

// Share of values above 0 among all values; null for an empty list.
std::optional<double> win_rate(const std::vector<double>& values);

// The metric block over the records in the order given.
ClosedTradeMetrics closed_trade_metrics(const std::vector<TradeSummary>& rows);
ClosedTradeMetrics closed_trade_metrics(const TradeRefs& rows);

// The metric block added up one record at a time, in the order given: after adding a list's
// records, metrics() equals closed_trade_metrics of that list. Holds a few numbers, never the
// records.
class ClosedTradeTally {
 public:
  void add(double realized_pl, std::optional<double> r_multiple);
  void add(const TradeSummary& trade) { add(trade.realized_pl, trade.r_multiple); }
  int64_t trade_count() const { return m_sums.trade_count; }
  ClosedTradeMetrics metrics() const;

 private:
  ClosedTradeMetrics m_sums;
  double m_r_sum = 0;
  int64_t m_r_count = 0;
};

// The performance row added up one record at a time. The records must come in close order
// (sort_by_close order, as a listing `by_close` gives them); metrics() then equals
// compute_performance_metrics of the same records. Holds the last ten records' figures only.
class PerformanceTally {
 public:
  void add(const TradeSummary& trade);
  int64_t trade_count() const { return m_block.trade_count(); }
  PerformanceMetrics metrics(int64_t min_trades) const;

 private:
  struct Recent {
    double realized_pl = 0;
    std::optional<double> r_multiple;
  };
  static constexpr size_t kKept = 10;
  ClosedTradeTally m_block;
  double m_best = 0;
  double m_worst = 0;
  std::optional<std::string> m_last_close;
  std::array<Recent, kKept> m_recent{};  // a ring: the newest at (m_added - 1) % kKept
  size_t m_added = 0;
};

// Ascending by close date-time text (null as empty), then trade id: the order in which "latest",
// "recent" and equity curves are meant.
void sort_by_close(TradeRefs& rows);
TradeRefs sorted_by_close(const std::vector<TradeSummary>& rows);

// One of the five bucket labels, by the first rule that applies: too few trades; strong (positive
// net P/L, profit factor at least 1.5, positive average R), flagged when the last five average
// a negative R; weak (negative net P/L, profit factor below 1 or negative average R), flagged when
// the last five average a positive R; otherwise watch.
std::string score_bucket(int64_t trade_count, double net_pl, std::optional<double> profit_factor,
                         std::optional<double> avg_r, std::optional<double> recent_5_avg_r, int64_t min_trades);

// The performance row: the metric block plus expectancy in R, best and worst trade, last trade
// date and the last-5 and last-10 windows, and the score bucket with `min_trades`. The records are
// sorted by sort_by_close first (any input order gives the same row).
PerformanceMetrics compute_performance_metrics(const std::vector<TradeSummary>& rows, int64_t min_trades);
PerformanceMetrics compute_performance_metrics(const TradeRefs& rows, int64_t min_trades);

// A labelled performance row: `Row` derives from PerformanceMetrics and `label_key` names its
// label member, for example performance_row(&SymbolPerformanceRow::symbol, "ABC", rows, 5).
template <typename Row, typename Rows>
  requires std::derived_from<Row, PerformanceMetrics>
Row performance_row(std::string Row::*label_key, std::string label_value, const Rows& rows, int64_t min_trades) {
  Row row{};
  static_cast<PerformanceMetrics&>(row) = compute_performance_metrics(rows, min_trades);
  row.*label_key = std::move(label_value);
  return row;
}

// One equity point per record, in the order given (sort with sort_by_close first): running P/L
// and, over the last `window` points up to each one, the rolling net P/L and average R.
// REQUIRES: window >= 1.
std::vector<EquityPoint> build_equity_points(const TradeRefs& closed, size_t window = 5);
std::vector<EquityPoint> build_equity_points(const std::vector<TradeSummary>& closed, size_t window = 5);

// Equity points of a report's own point type: each point starts as a copy of `fixed_fields` (the
// report's constant fields) and gets the equity fields of its record.
template <typename Point>
  requires std::derived_from<Point, EquityPoint>
std::vector<Point> build_equity_points(const TradeRefs& closed, const Point& fixed_fields, size_t window = 5) {
  std::vector<EquityPoint> core = build_equity_points(closed, window);
  std::vector<Point> out;
  out.reserve(core.size());
  for (auto& point : core) {
    Point p = fixed_fields;
    static_cast<EquityPoint&>(p) = std::move(point);
    out.push_back(std::move(p));
  }
  return out;
}

// The report filter prepared once for testing trades one at a time, as the reports that
// aggregate while the summaries stream do: matches(t) is true exactly when closed_trade_filter
// would keep t.
class ReportFilterMatcher {
 public:
  explicit ReportFilterMatcher(const ReportFilter& filter);
  bool matches(const TradeSummary& trade) const;

  // The filter as read: date bounds parsed, texts case-folded (for narrowing a listing first).
  std::optional<std::chrono::year_month_day> from, to;
  std::optional<std::string> setup, side, symbol;
};

// Hands over, one at a time in close order (sort_by_close order), the summaries of the closed
// trades of the account and ticker (each null for all; the ticker as the trade listing compares it)
// that pass `filter`. The listing reads only trades that can pass; nothing is held. With
// `figures_only` the summaries carry only what the performance rows read (see
// trades::TradeFilters::figures_only).
void for_each_closed_trade(const db::Database& db, const std::optional<int64_t>& account_id,
                           const std::optional<std::string>& ticker, const ReportFilter& filter,
                           const std::function<void(TradeSummary&&)>& on_trade, bool figures_only = false);

// Distinct tickers and setup names of closed trades over all accounts, byte-wise ascending,
// leaving out blank values and setups used only by open trades. Reads on its own connection.
ReportFilterOptions report_filter_options(const db::Database& db);

}  // namespace lw::report_core
