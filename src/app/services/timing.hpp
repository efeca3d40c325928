#pragma once
// The timing report: closed trades cut by the clock time and weekday of their entry (or exit),
// with where mistakes cluster and a setup-by-time matrix. Also the pieces the holding and
// monthly reports share with it: the eight bucket figures and the setup matrix.
//
// The reports aggregate while the summaries stream: what they hold grows with the number of
// buckets, weekdays, setups and tags, not with the number of trades.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/reports.hpp"
#include "app/schemas/trades.hpp"
#include "app/services/report_core.hpp"

namespace lw::timing {

using schemas::BucketMetrics;
using schemas::TimingReportFilters;
using schemas::TimingReportResponse;
using schemas::TimingSetupMatrix;
using schemas::TradeSummary;

// Matrix label of a trade without a setup.
inline constexpr std::string_view kUnassigned = "Unassigned";

// The eight bucket figures of the metric block.
BucketMetrics bucket_metrics(const report_core::MetricsAccumulator& acc);

// The setup label of a trade: its setup name, "Unassigned" when it has none.
std::string setup_label(const TradeSummary& trade);

// Setup by bucket, built one trade at a time. `setups` come out by their total P/L descending,
// then name; `buckets` in the order `bucket_order` gives; cells in the order each pair first
// occurred.
class SetupMatrixBuilder {
 public:
  void add(const TradeSummary& trade, const std::string& bucket);
  // `bucket_order` lists the occurring buckets in answer order.
  TimingSetupMatrix finish(std::vector<std::string> bucket_order) const;

 private:
  struct Cell {
    std::string setup;
    std::string bucket;
    report_core::MetricsAccumulator metrics;
  };
  std::vector<Cell> m_cells;
  std::map<std::pair<std::string, std::string>, size_t> m_cell_index;
  std::map<std::string, double> m_setup_pl;
};

// The index of the row chosen as best (or worst) by `net_pl`: among the rows with at least
// `min_trades` trades, or all rows when none has that many; the earliest row on ties. Null
// without rows.
template <typename Row>
std::optional<size_t> leading_row(const std::vector<Row>& rows, int64_t min_trades, bool largest) {
  bool any_qualifies = false;
  for (const Row& row : rows) any_qualifies = any_qualifies || row.trade_count >= min_trades;
  std::optional<size_t> lead;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (any_qualifies && rows[i].trade_count < min_trades) continue;
    if (!lead || (largest ? rows[i].net_pl > rows[*lead].net_pl : rows[i].net_pl < rows[*lead].net_pl)) lead = i;
  }
  return lead;
}

// Builds the timing report from trade summaries given one at a time, in listing order (newest
// open first). The given filters are taken as sent; the response echoes them normalized.
class TimingReportBuilder {
 public:
  explicit TimingReportBuilder(const TimingReportFilters& filters);
  void add(const TradeSummary& trade);
  TimingReportResponse finish() const;

 private:
  struct MistakeBucket {
    int64_t mistaken = 0;
    double mistaken_pl = 0;
    double clean_pl = 0;
    std::vector<std::pair<std::string, int64_t>> tags;  // in the order first met
  };
  struct TimeBucket {
    report_core::MetricsAccumulator metrics;
    MistakeBucket mistakes;
  };

  TimingReportFilters m_filters;
  report_core::ReportFilterMatcher m_matcher;
  std::optional<std::chrono::year_month_day> m_from, m_to;
  int64_t m_closed = 0;
  int64_t m_timed = 0;
  double m_net_pl = 0;
  std::map<std::string, TimeBucket> m_buckets;
  std::array<std::optional<report_core::MetricsAccumulator>, 7> m_weekdays;  // Monday first
  SetupMatrixBuilder m_matrix;
};

// The report over the trades the loader lists for the account and symbol.
TimingReportResponse timing_report(const db::Database& db, const TimingReportFilters& filters);
// The same over trades already restricted to the account and symbol the filters name.
TimingReportResponse timing_report(const std::vector<TradeSummary>& loaded, const TimingReportFilters& filters);

}  // namespace lw::timing
