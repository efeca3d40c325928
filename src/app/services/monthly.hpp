#pragma once
// The monthly report: closed trades by calendar month of their exit, with a running total and
// each month's best and worst day. Aggregates while the summaries stream: what it holds grows
// with the number of months and trading days, not with the number of trades.

#include <map>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/reports.hpp"
#include "app/schemas/trades.hpp"
#include "app/services/report_core.hpp"

namespace lw::monthly {

using schemas::MonthlyReportFilters;
using schemas::MonthlyReportResponse;
using schemas::TradeSummary;

// "Mar 2024" for 2024-03.
std::string month_label(const std::chrono::year_month& month);

// Builds the report from trade summaries given one at a time.
class MonthlyReportBuilder {
 public:
  explicit MonthlyReportBuilder(const MonthlyReportFilters& filters);
  void add(const TradeSummary& trade);
  MonthlyReportResponse finish() const;

 private:
  struct Month {
    report_core::MetricsAccumulator metrics;
    std::map<std::string, double> day_pl;  // by the first 10 characters of the close text
  };
  MonthlyReportFilters m_filters;
  report_core::ReportFilterMatcher m_matcher;
  int64_t m_closed = 0;
  double m_net_pl = 0;
  std::map<std::chrono::year_month, Month> m_months;
};

// The report over the trades the loader lists for the account and symbol.
MonthlyReportResponse monthly_report(const db::Database& db, const MonthlyReportFilters& filters);
// The same over trades already restricted to the account and symbol the filters name.
MonthlyReportResponse monthly_report(const std::vector<TradeSummary>& loaded, const MonthlyReportFilters& filters);

}  // namespace lw::monthly
