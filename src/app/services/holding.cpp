/*
 * Cuts closed trades by holding time in a single pass. The builder filters each trade, adds it to
 * the overall totals, and puts it in a bucket and in the setup matrix when both of its dates can
 * be read. Turning the sums into averages, rows and the best and worst bucket waits until finish.
 * Both report functions feed the same builder, one from a loaded vector and the other from the
 * database stream.
 */
#include "app/services/holding.hpp"

#include "app/services/trades.hpp"

namespace lw::holding {

// The limits are inclusive upper ends: 3 days gives index 2, 4 days gives index 3 and 31 days
// gives index 6. The indexes must stay in step with kHoldingBuckets.
std::optional<size_t> holding_bucket(int64_t days) {
  if (days < 0) return std::nullopt;
  if (days == 0) return 0;
  if (days == 1) return 1;
  if (days <= 3) return 2;
  if (days <= 7) return 3;
  if (days <= 15) return 4;
  if (days <= 30) return 5;
  return 6;
}

HoldingReportBuilder::HoldingReportBuilder(const HoldingReportFilters& filters)
    : m_filters(filters),
      m_matcher(report_core::ReportFilter{filters.date_from, filters.date_to, filters.setup, filters.side, {}}) {}

void HoldingReportBuilder::add(const TradeSummary& trade) {
  if (!m_matcher.matches(trade)) return;
  // Counted before the dates are read, so a trade with an unreadable date or a close before its
  // open still adds to the closed count and net P/L, though not to a bucket.
  ++m_closed;
  m_net_pl += trade.realized_pl;
  // Whole calendar days between the dates as written.
  const auto opened = report_core::parse_date(std::string_view(trade.open_datetime));
  const auto closed = report_core::parse_date(trade.close_datetime);
  if (!opened || !closed) return;
  // Clock times play no part: opened late on January 31 and closed early on February 2 gives 2
  // days, index 2.
  const int64_t days = (std::chrono::sys_days{closed->date} - std::chrono::sys_days{opened->date}).count();
  const auto index = holding_bucket(days);
  if (!index) return;
  auto& bucket = m_buckets[*index];
  // Assigned, not emplaced: clang decides too early that the nested struct has no default constructor.
  if (!bucket) bucket = Bucket{};
  bucket->metrics.add(trade);
  bucket->days += days;
  m_matrix.add(trade, std::string(kHoldingBuckets[*index]));
}

HoldingReportResponse HoldingReportBuilder::finish() const {
  using schemas::HoldingBucketRow;
  HoldingReportResponse out;
  out.filters = m_filters;
  std::vector<std::string> bucket_order;
  int64_t dated = 0, days = 0;
  for (size_t i = 0; i < m_buckets.size(); ++i) {
    // A bucket comes into being with its first trade, so skipping unset ones also keeps the
    // average below from dividing by zero.
    if (!m_buckets[i]) continue;
    const Bucket& bucket = *m_buckets[i];
    HoldingBucketRow row{};
    static_cast<schemas::BucketMetrics&>(row) = timing::bucket_metrics(bucket.metrics);
    row.bucket = std::string(kHoldingBuckets[i]);
    row.avg_days = static_cast<double>(bucket.days) / static_cast<double>(row.trade_count);
    dated += row.trade_count;
    days += bucket.days;
    bucket_order.push_back(row.bucket);
    out.buckets.push_back(std::move(row));
  }
  out.setup_matrix = m_matrix.finish(std::move(bucket_order));

  auto& totals = out.totals;
  totals.closed_trade_count = m_closed;
  totals.dated_trade_count = dated;
  totals.net_pl = m_net_pl;
  if (dated) totals.avg_days_held = static_cast<double>(days) / static_cast<double>(dated);
  if (auto best = timing::leading_row(out.buckets, m_filters.min_trades, true)) {
    totals.best_bucket = out.buckets[*best].bucket;
  }
  if (auto worst = timing::leading_row(out.buckets, m_filters.min_trades, false)) {
    totals.worst_bucket = out.buckets[*worst].bucket;
  }
  return out;
}

HoldingReportResponse holding_report(const std::vector<TradeSummary>& loaded, const HoldingReportFilters& filters) {
  HoldingReportBuilder builder(filters);
  for (const TradeSummary& trade : loaded) builder.add(trade);
  return builder.finish();
}

HoldingReportResponse holding_report(const db::Database& db, const HoldingReportFilters& filters) {
  HoldingReportBuilder builder(filters);
  trades::for_each_trade_summary(db, trades::TradeFilters{filters.account_id, filters.symbol, std::nullopt},
                                 [&](TradeSummary&& trade) { builder.add(trade); });
  return builder.finish();
}

}  // namespace lw::holding
