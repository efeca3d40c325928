/*
 * Groups closed trades by the clock time and weekday of their entry or exit, and reports
 * performance, mistakes and a setup-by-time matrix for the groups. A builder takes trades one at a
 * time through add, which filters each and updates running totals, and finish turns those totals
 * into sorted rows and picks the leaders. Both report functions drive the same builder, one from a
 * loaded list and one from the database. A trade can count in the totals yet lack a weekday or
 * time bucket when its timestamp does not supply one.
 */
#include "app/services/timing.hpp"

#include <algorithm>
#include <cstdio>

#include "app/services/trades.hpp"

namespace lw::timing {

namespace {

using report_core::MetricsAccumulator;
using schemas::TimingBucketRow;
using schemas::TimingMistakeBucketRow;
using schemas::TimingWeekdayRow;

// Monday comes first because the weekday slots are indexed by ISO weekday number minus one.
constexpr std::array<std::string_view, 7> kWeekdayNames{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                        "Friday", "Saturday", "Sunday"};

// Case is ignored; any other text, an empty one included, means entry.
bool is_exit_basis(const std::string& basis) { return fold_case(basis) == "exit"; }

// Just two widths exist: 45, 0 and negative values give 30, and 90 gives 60. The result is thus a
// non-zero divisor for bucket_text.
int64_t normalized_bin_minutes(int64_t given) { return given >= 60 ? 60 : 30; }

// "HH:MM" of the bin that holds `minutes` since midnight.
std::string bucket_text(int64_t minutes, int64_t bin_minutes) {
  // Integer division drops the remainder: minute 605 in bins of 30 gives 20 * 30 = 600, hence
  // "10:00". Zero padding makes text order equal time order.
  const int64_t start = minutes / bin_minutes * bin_minutes;
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(start / 60), static_cast<int>(start % 60));
  return text;
}

// The member pointer says which field takes the label, so time and weekday rows share this code.
// The cast assigns just the metrics base of the row.
template <typename Row>
Row labelled_row(std::string Row::*label, std::string value, const MetricsAccumulator& acc) {
  Row row{};
  static_cast<BucketMetrics&>(row) = bucket_metrics(acc);
  row.*label = std::move(value);
  return row;
}

template <typename Row>
std::optional<std::string> label_at(const std::vector<Row>& rows, std::string Row::*label, std::optional<size_t> i) {
  if (!i) return std::nullopt;
  return rows[*i].*label;
}

}  // namespace

BucketMetrics bucket_metrics(const MetricsAccumulator& acc) {
  const auto m = acc.metrics();
  BucketMetrics b;
  b.trade_count = m.trade_count;
  b.net_pl = m.net_pl;
  b.win_rate = m.win_rate;
  b.profit_factor = m.profit_factor;
  b.avg_r = m.avg_r;
  b.total_r = m.total_r;
  b.avg_win = m.avg_win;
  b.avg_loss = m.avg_loss;
  return b;
}

std::string setup_label(const TradeSummary& trade) {
  return trade.setup && !trade.setup->empty() ? *trade.setup : std::string(kUnassigned);
}

// `m_cell_index` maps a setup and bucket to a position in `m_cells`. The size before the push is
// the new cell's position, so the index entry and the push must stay paired. The setup's P/L is
// summed across buckets to order the setups later.
void SetupMatrixBuilder::add(const TradeSummary& trade, const std::string& bucket) {
  std::string setup = setup_label(trade);
  m_setup_pl[setup] += trade.realized_pl;
  auto [it, inserted] = m_cell_index.try_emplace({setup, bucket}, m_cells.size());
  if (inserted) m_cells.push_back(Cell{std::move(setup), bucket, {}});
  m_cells[it->second].metrics.add(trade);
}

// Setups run from highest to lowest net P/L, ties keeping the order of `m_setup_pl`. Cells exist
// just for pairs that had a trade, so a reader must expect gaps in the grid.
TimingSetupMatrix SetupMatrixBuilder::finish(std::vector<std::string> bucket_order) const {
  TimingSetupMatrix matrix;
  std::vector<std::pair<std::string, double>> setups(m_setup_pl.begin(), m_setup_pl.end());
  std::stable_sort(setups.begin(), setups.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (auto& [setup, pl] : setups) matrix.setups.push_back(setup);
  matrix.buckets = std::move(bucket_order);
  for (const Cell& cell : m_cells) {
    schemas::TimingMatrixCell out{};
    static_cast<BucketMetrics&>(out) = bucket_metrics(cell.metrics);
    out.setup = cell.setup;
    out.bucket = cell.bucket;
    matrix.cells.push_back(std::move(out));
  }
  return matrix;
}

// The matcher gets setup and side alone; add tests the dates itself. The stored filters are
// overwritten with the normalised basis and bin width, so the response echoes what was applied. A
// date that does not parse leaves its bound unset.
TimingReportBuilder::TimingReportBuilder(const TimingReportFilters& filters)
    : m_filters(filters), m_matcher(report_core::ReportFilter{{}, {}, filters.setup, filters.side, {}}) {
  m_filters.basis = is_exit_basis(filters.basis) ? "exit" : "entry";
  m_filters.bin_minutes = normalized_bin_minutes(filters.bin_minutes);
  if (auto parsed = report_core::parse_date(filters.date_from)) m_from = parsed->date;
  if (auto parsed = report_core::parse_date(filters.date_to)) m_to = parsed->date;
}

void TimingReportBuilder::add(const TradeSummary& trade) {
  if (!m_matcher.matches(trade)) return;
  // The conditional yields a temporary optional, which this reference keeps alive to the end of
  // the function; `text` below points into it.
  const std::optional<std::string>& basis_text =
      m_filters.basis == "exit" ? trade.close_datetime : std::optional<std::string>(trade.open_datetime);
  const auto basis = report_core::parse_date(basis_text);
  // The date range bounds the basis timestamp, not the close date.
  if (m_from || m_to) {
    // With a date bound set, a trade without a readable timestamp is left out entirely. Without
    // one it still counts in the totals below. Both bounds are inclusive.
    if (!basis) return;
    if (m_from && basis->date < *m_from) return;
    if (m_to && basis->date > *m_to) return;
  }
  ++m_closed;
  m_net_pl += trade.realized_pl;
  if (!basis) return;

  const std::chrono::weekday weekday{std::chrono::sys_days{basis->date}};
  // ISO numbering runs from 1 for Monday to 7 for Sunday. A slot stays empty until its first
  // trade, which lets finish leave out unused weekdays.
  auto& day = m_weekdays[weekday.iso_encoding() - 1];
  if (!day) day.emplace();
  day->add(trade);

  // Only a date with a clock time has a time bucket.
  const std::string& text = *basis_text;
  // Sixteen characters are the length of "YYYY-MM-DDTHH:MM". Without this check a bare date would
  // be counted as a trade at midnight.
  if (text.find('T') == std::string::npos || text.size() < 16) return;
  ++m_timed;
  // Seconds are cut off, not rounded: 09:59:59 is minute 599 and falls in the 09:30 bin of a
  // 30-minute report.
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(basis->time_of_day).count();
  const std::string bucket = bucket_text(minutes, m_filters.bin_minutes);
  TimeBucket& slot = m_buckets[bucket];
  slot.metrics.add(trade);
  if (trade.mistake_names.empty()) {
    slot.mistakes.clean_pl += trade.realized_pl;
  } else {
    // A trade counts once as mistaken, with its whole P/L, however many mistakes it names. Each
    // name adds to its own tag, so tag counts can sum to more than the mistaken trades.
    ++slot.mistakes.mistaken;
    slot.mistakes.mistaken_pl += trade.realized_pl;
    for (const std::string& name : trade.mistake_names) {
      auto& tags = slot.mistakes.tags;
      auto found = std::find_if(tags.begin(), tags.end(), [&](const auto& tag) { return tag.first == name; });
      if (found == tags.end()) {
        tags.emplace_back(name, 1);
      } else {
        ++found->second;
      }
    }
  }
  // Reached by timed trades alone, so the matrix and its setup order leave out untimed ones.
  m_matrix.add(trade, bucket);
}

TimingReportResponse TimingReportBuilder::finish() const {
  TimingReportResponse out;
  out.filters = m_filters;
  out.basis = m_filters.basis;
  out.bin_minutes = m_filters.bin_minutes;

  std::vector<std::string> bucket_order;
  for (const auto& [bucket, slot] : m_buckets) {
    bucket_order.push_back(bucket);
    out.time_buckets.push_back(labelled_row(&TimingBucketRow::bucket, bucket, slot.metrics));

    TimingMistakeBucketRow row;
    row.bucket = bucket;
    row.trade_count = slot.metrics.trade_count();
    row.mistaken_trade_count = slot.mistakes.mistaken;
    // A fraction, not a percentage: 2 mistaken trades of 8 give 0.25.
    if (row.trade_count) row.mistake_rate = static_cast<double>(row.mistaken_trade_count) / row.trade_count;
    row.mistaken_pl = slot.mistakes.mistaken_pl;
    row.clean_pl = slot.mistakes.clean_pl;
    // Sorted as a copy because finish is const. Equally frequent tags keep the order in which they
    // were first seen.
    auto tags = slot.mistakes.tags;
    std::stable_sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (auto& [name, count] : tags) row.tags.push_back(schemas::TimingMistakeTag{std::move(name), count});
    out.mistake_buckets.push_back(std::move(row));
  }
  for (size_t i = 0; i < m_weekdays.size(); ++i) {
    if (m_weekdays[i]) {
      out.weekday_buckets.push_back(
          labelled_row(&TimingWeekdayRow::weekday, std::string(kWeekdayNames[i]), *m_weekdays[i]));
    }
  }
  // The order is moved away here, so this has to follow the loop that fills it. The matrix columns
  // thus match the time rows.
  out.setup_matrix = m_matrix.finish(std::move(bucket_order));

  auto& totals = out.totals;
  totals.closed_trade_count = m_closed;
  totals.timed_trade_count = m_timed;
  // Covers trades without a readable timestamp as well as those with a date but no clock time.
  totals.untimed_trade_count = m_closed - m_timed;
  totals.net_pl = m_net_pl;
  const int64_t min_trades = m_filters.min_trades;
  totals.best_bucket = label_at(out.time_buckets, &TimingBucketRow::bucket, leading_row(out.time_buckets, min_trades, true));
  totals.worst_bucket =
      label_at(out.time_buckets, &TimingBucketRow::bucket, leading_row(out.time_buckets, min_trades, false));
  totals.best_weekday =
      label_at(out.weekday_buckets, &TimingWeekdayRow::weekday, leading_row(out.weekday_buckets, min_trades, true));
  totals.worst_weekday =
      label_at(out.weekday_buckets, &TimingWeekdayRow::weekday, leading_row(out.weekday_buckets, min_trades, false));

  // These point into `out.mistake_buckets`, which must not grow while they are in use. The
  // costliest bucket has the lowest mistaken P/L, so -300 beats -120, and it may be positive if
  // every mistaken group made money. Strict comparisons let the earlier bucket win a tie.
  const TimingMistakeBucketRow* costliest = nullptr;
  const TimingMistakeBucketRow* most = nullptr;
  for (const auto& row : out.mistake_buckets) {
    if (row.mistaken_trade_count < 1) continue;
    if (!costliest || row.mistaken_pl < costliest->mistaken_pl) costliest = &row;
    if (!most || row.mistaken_trade_count > most->mistaken_trade_count) most = &row;
  }
  if (costliest) totals.costliest_mistake_bucket = costliest->bucket;
  if (most) totals.most_mistakes_bucket = most->bucket;
  return out;
}

// The builder does not test account or symbol, so the list must already be restricted to them.
TimingReportResponse timing_report(const std::vector<TradeSummary>& loaded, const TimingReportFilters& filters) {
  TimingReportBuilder builder(filters);
  for (const TradeSummary& trade : loaded) builder.add(trade);
  return builder.finish();
}

TimingReportResponse timing_report(const db::Database& db, const TimingReportFilters& filters) {
  TimingReportBuilder builder(filters);
  // Account and symbol are applied by the query; each summary goes straight into the builder, and
  // no list of trades is built here.
  trades::for_each_trade_summary(db, trades::TradeFilters{filters.account_id, filters.symbol, std::nullopt},
                                 [&](TradeSummary&& trade) { builder.add(trade); });
  return builder.finish();
}

}  // namespace lw::timing
