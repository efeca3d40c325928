/*
 * Sorts trades into equal-width bins by R multiple or by percentage move, and reports counts, net
 * P/L and summary figures. A builder filters and measures one trade at a time and adds it to a
 * sparse map from bin index to count and P/L, so the trades themselves need not be kept. Once all
 * are added, finish turns the map into a gapless row of labelled bins, with far values gathered in
 * open tails. Both report functions drive this builder, one from a loaded list, the other straight
 * from the database.
 */
#include "app/services/r_distribution.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/services/trades.hpp"

namespace lw::r_distribution {

namespace {

// The range narrowed to when more than kMaxBuckets bins would be needed.
constexpr int64_t kLowestIndex = -20;
// The range is symmetric around zero: with a width of 0.5, indices -20 to 19 cover -10 to 10.
constexpr int64_t kHighestIndex = 19;
// Indices are kept within this magnitude so that no value, however extreme, overflows them.
constexpr double kIndexLimit = 1e15;

// A bin includes its lower edge. With width 0.5, both 1.0 and 1.2 give index 2. Floor, unlike a
// plain cast, puts -0.1 into bin -1 instead of bin 0.
int64_t bin_index(double value, double width) {
  const double index = std::floor(value / width);
  // NaN would pass through clamp unchanged, and converting it to an integer is undefined.
  if (std::isnan(index)) return 0;
  return static_cast<int64_t>(std::clamp(index, -kIndexLimit, kIndexLimit));
}

}  // namespace

std::string format_edge(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string s = text;
  // Zeros are stripped only behind a decimal point: "0.50" becomes "0.5", and "2.00" becomes "2."
  // and then "2". A tiny negative value prints as "-0.00" and ends as "0".
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s.empty() || s == "-0") return "0";
  return s;
}

std::optional<double> trade_metric(const TradeSummary& trade, bool pct_mode) {
  if (!pct_mode) return trade.r_multiple;
  const auto& entry = trade.average_entry_price;
  const auto& exit = trade.average_exit_price;
  // A zero entry price would divide by zero, so such a trade stays ungraded. A short entered at 50
  // and left at 45 scores 10.
  if (!entry || *entry == 0 || !exit) return std::nullopt;
  if (trade.direction == "Short") return (*entry - *exit) / *entry * 100;
  return (*exit - *entry) / *entry * 100;
}

std::vector<RDistributionBin> build_bins(const std::map<int64_t, BinCount>& counts, double width,
                                         const std::string& unit, int64_t graded) {
  std::vector<RDistributionBin> bins;
  if (counts.empty()) return bins;
  const int64_t lo = counts.begin()->first;
  const int64_t hi = counts.rbegin()->first;
  int64_t low = lo, high = hi;
  // Without this limit a single extreme value would make the loop below create an enormous number
  // of empty bins.
  if (hi - lo + 1 > kMaxBuckets) {
    low = std::max(lo, kLowestIndex);
    high = std::min(hi, kHighestIndex);
    // Every value lies beyond the narrowed range on one side: the window of kMaxBuckets bins
    // starts at the values nearest zero and its far end is the open tail.
    if (low > high) {
      // Indices 30 to 500, for example, first give low 30 and high 19; the window then starts at
      // 30.
      if (lo > kHighestIndex) {
        low = lo;
        high = lo + kMaxBuckets - 1;
      } else {
        high = hi;
        low = hi - kMaxBuckets + 1;
      }
    }
  }
  const bool lower_tail = low > lo;
  const bool upper_tail = high < hi;

  for (int64_t i = low; i <= high; ++i) {
    const std::string lower = format_edge(static_cast<double>(i) * width);
    // Edges are computed from the index rather than by repeated addition, so rounding errors do
    // not build up.
    const std::string upper = format_edge(static_cast<double>(i + 1) * width);
    RDistributionBin bin;
    if (i == low && lower_tail) {
      bin.label = "\u2264 " + upper + unit;
      bin.short_label = "\u2264" + upper;
    } else if (i == high && upper_tail) {
      bin.label = "\u2265 " + lower + unit;
      bin.short_label = "\u2265" + lower;
    } else {
      bin.label = lower + " to " + upper + unit;
      bin.short_label = lower;
    }
    bin.negative = i < 0;
    bins.push_back(std::move(bin));
  }
  for (const auto& [index, count] : counts) {
    // Clamping folds values beyond the range into the tail bins: with low at -20, index -35 lands
    // in position 0.
    RDistributionBin& bin = bins[static_cast<size_t>(std::clamp(index, low, high) - low)];
    bin.count += count.count;
    bin.net_pl += count.net_pl;
  }
  // A fraction from 0 to 1. `graded` is at least 1 here, since the map is not empty.
  for (RDistributionBin& bin : bins) bin.pct = static_cast<double>(bin.count) / static_cast<double>(graded);
  return bins;
}

RDistributionBuilder::RDistributionBuilder(const RDistributionFilters& filters, const RDistributionOptions& options)
    : m_filters(filters),
      m_pct(fold_case(options.mode) == "pct"),
      m_matcher(report_core::ReportFilter{filters.date_from, filters.date_to, filters.setup, filters.side, {}}) {
  // Compared exactly; a width that is not listed is ignored and m_width keeps its initial value.
  if (std::find(kAllowedBinWidths.begin(), kAllowedBinWidths.end(), options.bin_width) != kAllowedBinWidths.end()) {
    m_width = options.bin_width;
  }
}

void RDistributionBuilder::add(const TradeSummary& trade) {
  if (!m_matcher.matches(trade)) return;
  ++m_closed;
  const auto value = trade_metric(trade, m_pct);
  // The trade is already counted as closed, so it shows up in the ungraded count.
  if (!value) return;
  ++m_graded;
  m_sum += *value;
  // A result of exactly zero is graded but is not a win.
  if (*value > 0) ++m_wins;
  if (!m_best || *value > *m_best) m_best = *value;
  if (!m_worst || *value < *m_worst) m_worst = *value;
  BinCount& bin = m_counts[bin_index(*value, m_width)];
  ++bin.count;
  bin.net_pl += trade.realized_pl;
}

RDistributionReportResponse RDistributionBuilder::finish() const {
  RDistributionReportResponse out;
  out.filters = m_filters;
  out.mode = m_pct ? "pct" : "r";
  out.unit = m_pct ? "%" : "R";
  out.bin_width = m_width;
  auto& totals = out.totals;
  totals.closed_trade_count = m_closed;
  totals.graded_trade_count = m_graded;
  totals.ungraded_trade_count = m_closed - m_graded;
  // Skipped when nothing is graded, which avoids dividing by zero.
  if (m_graded) {
    totals.avg = m_sum / static_cast<double>(m_graded);
    totals.total = m_sum;
    totals.win_rate = static_cast<double>(m_wins) / static_cast<double>(m_graded);
    totals.best = m_best;
    totals.worst = m_worst;
  }
  out.bins = build_bins(m_counts, m_width, out.unit, m_graded);
  return out;
}

RDistributionReportResponse r_distribution_report(const std::vector<TradeSummary>& loaded,
                                                  const RDistributionFilters& filters,
                                                  const RDistributionOptions& options) {
  // The account and symbol filters are not applied to the list here, only echoed in the response.
  RDistributionBuilder builder(filters, options);
  for (const TradeSummary& trade : loaded) builder.add(trade);
  return builder.finish();
}

RDistributionReportResponse r_distribution_report(const db::Database& db, const RDistributionFilters& filters,
                                                  const RDistributionOptions& options) {
  RDistributionBuilder builder(filters, options);
  // Account and symbol are narrowed by the query; the builder's matcher handles dates, setup and
  // side.
  trades::for_each_trade_summary(db, trades::TradeFilters{filters.account_id, filters.symbol, std::nullopt},
                                 [&](TradeSummary&& trade) { builder.add(trade); });
  return builder.finish();
}

}  // namespace lw::r_distribution
