/*
 * Sorts closed trades into calendar-month buckets and turns these into report rows and totals.
 * Both report functions drive the same builder: trades go through add one at a time, then finish
 * reads the gathered state without changing it. The builder passes dates, setup and side to its
 * matcher but not account or symbol, so those must be applied before add, by the loader or by the
 * caller. The bucket map is ordered by month, and the running total in finish depends on that
 * order.
 */
#include "app/services/monthly.hpp"

#include <array>
#include <cstdio>
#include <string_view>

#include "app/services/timing.hpp"
#include "app/services/trades.hpp"

namespace lw::monthly {

namespace {

constexpr std::array<std::string_view, 12> kMonthAbbreviations{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Zero padding makes the keys sort as text in calendar order: March 2024 gives "2024-03", ahead of
// "2024-11".
std::string month_key(const std::chrono::year_month& month) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u", static_cast<int>(month.year()), static_cast<unsigned>(month.month()));
  return text;
}

}  // namespace

std::string month_label(const std::chrono::year_month& month) {
  char year[8];
  std::snprintf(year, sizeof year, "%04d", static_cast<int>(month.year()));
  // Months count from 1 and the array from 0, so March (3) reads index 2.
  return std::string(kMonthAbbreviations[static_cast<unsigned>(month.month()) - 1]) + " " + year;
}

MonthlyReportBuilder::MonthlyReportBuilder(const MonthlyReportFilters& filters)
    : m_filters(filters),
      m_matcher(report_core::ReportFilter{filters.date_from, filters.date_to, filters.setup, filters.side, {}}) {}

void MonthlyReportBuilder::add(const TradeSummary& trade) {
  if (!m_matcher.matches(trade)) return;
  // Count and net are taken before the close date is parsed, so a matching trade without a
  // readable date is in these two totals but in no month row.
  ++m_closed;
  m_net_pl += trade.realized_pl;
  const auto closed = report_core::parse_date(trade.close_datetime);
  if (!closed) return;
  // The bucket is created by its first trade, so no month is ever empty; the division by
  // trade_count in finish relies on this.
  Month& month = m_months[closed->date.year() / closed->date.month()];
  month.metrics.add(trade);
  // Cutting the time off makes closes at "2024-03-05 10:00" and "2024-03-05 15:30" add up under
  // one day.
  month.day_pl[trade.close_datetime->substr(0, 10)] += trade.realized_pl;
}

MonthlyReportResponse MonthlyReportBuilder::finish() const {
  using schemas::MonthlyRow;
  MonthlyReportResponse out;
  out.filters = m_filters;
  double cumulative = 0;
  for (const auto& [key, month] : m_months) {
    MonthlyRow row{};
    // Assigning through the base reference fills just the shared metrics and leaves the row's own
    // fields to the lines below.
    static_cast<schemas::BucketMetrics&>(row) = timing::bucket_metrics(month.metrics);
    row.month = month_key(key);
    row.label = month_label(key);
    // Months of +100, -30 and +50 give running totals of 100, 70 and 120.
    cumulative += row.net_pl;
    row.cumulative_pl = cumulative;
    row.expectancy_dollars = row.net_pl / static_cast<double>(row.trade_count);
    // The first day sets both extremes, so a month with a single trading day reports it as best
    // and worst alike, whatever its sign.
    for (const auto& [day, pl] : month.day_pl) {
      if (!row.best_day || pl > *row.best_day) row.best_day = pl;
      if (!row.worst_day || pl < *row.worst_day) row.worst_day = pl;
    }
    out.months.push_back(std::move(row));
  }

  auto& totals = out.totals;
  totals.closed_trade_count = m_closed;
  totals.net_pl = m_net_pl;
  totals.month_count = static_cast<int64_t>(out.months.size());
  // These point into out.months, which must not grow or be reordered while they are in use.
  const MonthlyRow* best = nullptr;
  const MonthlyRow* worst = nullptr;
  double month_sum = 0;
  for (const MonthlyRow& row : out.months) {
    if (row.net_pl > 0) ++totals.profitable_months;
    month_sum += row.net_pl;
    // Strict comparisons let the earlier month win a tie.
    if (!best || row.net_pl > best->net_pl) best = &row;
    if (!worst || row.net_pl < worst->net_pl) worst = &row;
  }
  // The average is over months that have rows, not over calendar months: January at 300 and March
  // at 100 give 200, with no share for February.
  if (!out.months.empty()) totals.avg_per_month = month_sum / static_cast<double>(out.months.size());
  if (best) {
    totals.best_month = best->label;
    totals.best_month_pl = best->net_pl;
  }
  if (worst) {
    totals.worst_month = worst->label;
    totals.worst_month_pl = worst->net_pl;
  }
  return out;
}

MonthlyReportResponse monthly_report(const std::vector<TradeSummary>& loaded, const MonthlyReportFilters& filters) {
  MonthlyReportBuilder builder(filters);
  for (const TradeSummary& trade : loaded) builder.add(trade);
  return builder.finish();
}

MonthlyReportResponse monthly_report(const db::Database& db, const MonthlyReportFilters& filters) {
  MonthlyReportBuilder builder(filters);
  trades::for_each_trade_summary(db, trades::TradeFilters{filters.account_id, filters.symbol, std::nullopt},
                                 [&](TradeSummary&& trade) { builder.add(trade); });
  return builder.finish();
}

}  // namespace lw::monthly
