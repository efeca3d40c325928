#pragma once
// The R-distribution report: closed trades sorted into fixed-width bins of R multiple (or of
// percent return), the spread behind the single expectancy figure. Aggregates while the
// summaries stream: it holds one counter per occupied bin, not the trades.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/reports.hpp"
#include "app/schemas/trades.hpp"
#include "app/services/report_core.hpp"

namespace lw::r_distribution {

using schemas::RDistributionBin;
using schemas::RDistributionFilters;
using schemas::RDistributionOptions;
using schemas::RDistributionReportResponse;
using schemas::TradeSummary;

inline constexpr int64_t kMaxBuckets = 40;
inline constexpr std::array<double, 4> kAllowedBinWidths{0.25, 0.5, 0.75, 1.0};

// A bin edge: two decimals, trailing zeros and point dropped, "-0" written 0.
std::string format_edge(double value);

// The grade of a trade: its R multiple in mode "r"; in mode "pct" its return in the trade's
// favour in per cent of the average entry. Null when ungraded.
std::optional<double> trade_metric(const TradeSummary& trade, bool pct_mode);

// Graded values counted per bin index (floor(value / width)).
struct BinCount {
  int64_t count = 0;
  double net_pl = 0;
};

// The bins over the counted indices: every index from the lowest to the highest, at most 40,
// with open tails collecting what lies beyond a narrowed range. `graded` is the total count.
std::vector<RDistributionBin> build_bins(const std::map<int64_t, BinCount>& counts, double width,
                                         const std::string& unit, int64_t graded);

// Builds the report from trade summaries given one at a time.
class RDistributionBuilder {
 public:
  RDistributionBuilder(const RDistributionFilters& filters, const RDistributionOptions& options);
  void add(const TradeSummary& trade);
  RDistributionReportResponse finish() const;

 private:
  RDistributionFilters m_filters;
  bool m_pct = false;
  double m_width = 1.0;
  report_core::ReportFilterMatcher m_matcher;
  int64_t m_closed = 0;
  int64_t m_graded = 0;
  int64_t m_wins = 0;
  double m_sum = 0;
  std::optional<double> m_best, m_worst;
  std::map<int64_t, BinCount> m_counts;
};

// The report over the trades the loader lists for the account and symbol.
RDistributionReportResponse r_distribution_report(const db::Database& db, const RDistributionFilters& filters,
                                                  const RDistributionOptions& options);
// The same over trades already restricted to the account and symbol the filters name.
RDistributionReportResponse r_distribution_report(const std::vector<TradeSummary>& loaded,
                                                  const RDistributionFilters& filters,
                                                  const RDistributionOptions& options);

}  // namespace lw::r_distribution
