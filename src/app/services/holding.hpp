#pragma once
// The holding report: closed trades cut by how many calendar days they were held, with a
// setup-by-holding matrix. Aggregates while the summaries stream: what it holds grows with the
// number of buckets and setups, not with the number of trades.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/reports.hpp"
#include "app/schemas/trades.hpp"
#include "app/services/report_core.hpp"
#include "app/services/timing.hpp"

namespace lw::holding {

using schemas::HoldingReportFilters;
using schemas::HoldingReportResponse;
using schemas::TradeSummary;

// The holding buckets in answer order (the dashes are en dashes).
inline constexpr std::array<std::string_view, 7> kHoldingBuckets{
    "Intraday", "1 day", "2\u20133 days", "4\u20137 days", "1\u20132 weeks", "2\u20134 weeks", "1 month+"};

// The index in kHoldingBuckets of `days` held; null for a negative count.
std::optional<size_t> holding_bucket(int64_t days);

// Builds the report from trade summaries given one at a time, in listing order.
class HoldingReportBuilder {
 public:
  explicit HoldingReportBuilder(const HoldingReportFilters& filters);
  void add(const TradeSummary& trade);
  HoldingReportResponse finish() const;

 private:
  struct Bucket {
    report_core::MetricsAccumulator metrics;
    int64_t days = 0;
  };
  HoldingReportFilters m_filters;
  report_core::ReportFilterMatcher m_matcher;
  int64_t m_closed = 0;
  double m_net_pl = 0;
  std::array<std::optional<Bucket>, kHoldingBuckets.size()> m_buckets;
  timing::SetupMatrixBuilder m_matrix;
};

// The report over the trades the loader lists for the account and symbol.
HoldingReportResponse holding_report(const db::Database& db, const HoldingReportFilters& filters);
// The same over trades already restricted to the account and symbol the filters name.
HoldingReportResponse holding_report(const std::vector<TradeSummary>& loaded, const HoldingReportFilters& filters);

}  // namespace lw::holding
