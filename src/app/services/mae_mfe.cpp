#include "app/services/mae_mfe.hpp"

#include <algorithm>
#include <unordered_map>

#include "app/number_format.hpp"
#include "app/services/trades.hpp"
#include "app/text.hpp"

namespace lw::mae_mfe {

namespace {

// The bars of one interval within one trade's life, through the (ticker, interval, bar_datetime)
// index; the candles themselves never leave the database.
constexpr std::string_view kWindowExtremes = R"sql(
  SELECT COUNT(*), MIN(low), MAX(high) FROM intraday_bars
  WHERE ticker = ?1 AND interval = ?2 AND bar_datetime >= ?3 AND bar_datetime <= ?4)sql";

// The first and last bar time of one series (each a single seek on the same index).
constexpr std::string_view kSeriesSpan = R"sql(
  SELECT (SELECT MIN(bar_datetime) FROM intraday_bars WHERE ticker = ?1 AND interval = ?2),
         (SELECT MAX(bar_datetime) FROM intraday_bars WHERE ticker = ?1 AND interval = ?2))sql";

// What a row needs of a trade summary.
struct TradeInput {
  int64_t trade_id = 0;
  std::string ticker;  // upper-cased
  std::string direction;
  std::string open_text;   // first 19 characters
  std::string close_text;  // first 19 characters
  int64_t account_id = 0;
  std::string account_name;
  std::optional<std::string> account_display_name;
  std::optional<std::string> setup;
  std::optional<double> avg_entry;
  double realized_pl = 0;
  std::optional<double> r_multiple;
  std::optional<double> initial_risk;
  double shares = 0;
};

TradeInput input_of(const TradeSummary& t) {
  TradeInput in;
  in.trade_id = t.trade_id;
  in.ticker = to_upper(t.ticker);
  in.direction = t.direction;
  in.open_text = t.open_datetime.substr(0, 19);
  in.close_text = t.close_datetime ? t.close_datetime->substr(0, 19) : std::string();
  in.account_id = t.account_id;
  in.account_name = t.account_name;
  in.account_display_name = t.account_display_name;
  in.setup = t.setup;
  in.avg_entry = t.average_entry_price;
  in.realized_pl = t.realized_pl;
  in.r_multiple = t.r_multiple;
  in.initial_risk = t.initial_risk_dollars;
  in.shares = t.total_added_shares;
  return in;
}

struct Extremes {
  std::string_view interval;  // one of kPreferredIntervals
  int64_t bar_count = 0;
  double lowest_low = 0;
  double highest_high = 0;
};

// Whether a trade can have a row at all, bars aside.
bool can_have_row(const TradeInput& in) {
  return in.avg_entry && !in.open_text.empty() && !in.close_text.empty() && in.shares > 0;
}

// The extremes of the finest interval with enough bars over a trade's life, one trade at a time
// on one connection with its statements prepared once. The span of each (ticker, interval)
// series is read once per ticker, so a trade whose life lies outside a series (or a series that
// does not exist) costs no query: what is kept grows with the tickers, not the trades.
class ExtremesReader {
 public:
  explicit ExtremesReader(db::Connection& conn)
      : m_window(conn.prepare(kWindowExtremes)), m_span(conn.prepare(kSeriesSpan)) {}

  std::optional<Extremes> extremes_of(const TradeInput& in) {
    const SeriesSpans& spans = spans_of(in.ticker);
    for (size_t k = 0; k < kPreferredIntervals.size(); ++k) {
      const std::optional<Span>& span = spans[k];
      if (!span || in.close_text < span->first || span->last < in.open_text) continue;
      m_window.reset();
      m_window.bind_all(in.ticker, kPreferredIntervals[k], in.open_text, in.close_text);
      if (!m_window.step()) continue;
      const int64_t count = m_window.get_int(0);
      if (count < kMinBars) continue;
      return Extremes{kPreferredIntervals[k], count, m_window.get_double(1), m_window.get_double(2)};
    }
    return std::nullopt;
  }

 private:
  struct Span {
    std::string first;
    std::string last;
  };
  using SeriesSpans = std::array<std::optional<Span>, kPreferredIntervals.size()>;

  const SeriesSpans& spans_of(const std::string& ticker) {
    auto found = m_spans.find(ticker);
    if (found != m_spans.end()) return found->second;
    SeriesSpans spans;
    for (size_t k = 0; k < kPreferredIntervals.size(); ++k) {
      m_span.reset();
      m_span.bind_all(ticker, kPreferredIntervals[k]);
      if (m_span.step() && !m_span.is_null(0)) spans[k] = Span{m_span.get_text(0), m_span.get_text(1)};
    }
    return m_spans.emplace(ticker, std::move(spans)).first->second;
  }

  db::Statement m_window;
  db::Statement m_span;
  std::unordered_map<std::string, SeriesSpans> m_spans;
};

MaeMfeTradeRow row_of(const TradeInput& in, const Extremes& x) {
  const double entry = *in.avg_entry;
  double mae_ps = 0, mfe_ps = 0;
  if (in.direction == "Long") {
    mae_ps = entry - x.lowest_low;
    mfe_ps = x.highest_high - entry;
  } else {
    mae_ps = x.highest_high - entry;
    mfe_ps = entry - x.lowest_low;
  }
  const double mae_dollars = std::max(mae_ps, 0.0) * in.shares;
  const double mfe_dollars = std::max(mfe_ps, 0.0) * in.shares;

  MaeMfeTradeRow row;
  row.trade_id = in.trade_id;
  row.ticker = in.ticker;
  row.direction = in.direction;
  row.open_datetime = in.open_text;
  row.close_datetime = in.close_text;
  row.account_id = in.account_id;
  row.account_name = in.account_name;
  row.account_display_name = in.account_display_name;
  row.setup = in.setup;
  row.avg_entry = entry;
  row.realized_pl = in.realized_pl;
  row.realized_r = in.r_multiple;
  row.initial_risk_dollars = in.initial_risk;
  row.total_shares = in.shares;
  row.interval_used = std::string(x.interval);
  row.bar_count = x.bar_count;
  row.mae_per_share = mae_ps < 0 ? 0 : numfmt::round_half_even(mae_ps, 4);
  row.mfe_per_share = mfe_ps < 0 ? 0 : numfmt::round_half_even(mfe_ps, 4);
  row.mae_dollars = numfmt::round_half_even(mae_dollars, 2);
  row.mfe_dollars = numfmt::round_half_even(mfe_dollars, 2);
  if (in.initial_risk && *in.initial_risk > 0) {
    row.mae_r = numfmt::round_half_even(mae_dollars / *in.initial_risk, 3);
    row.mfe_r = numfmt::round_half_even(mfe_dollars / *in.initial_risk, 3);
  }
  if (mfe_dollars > 0) {
    row.capture_efficiency = numfmt::round_half_even(in.realized_pl / mfe_dollars, 4);
    row.excursion_ratio = numfmt::round_half_even(mae_dollars / mfe_dollars, 4);
  }
  return row;
}

std::optional<double> mean_of(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// The element at floor(n / 2) of the values in ascending order (the upper middle for an even n).
std::optional<double> median_of(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

bool passes_filter(const TradeSummary& trade, const MaeMfeFilters& filters) {
  if (trade.status != "Closed") return false;
  const std::string close_date = trade.close_datetime ? trade.close_datetime->substr(0, 10) : std::string();
  if (filters.date_from && !filters.date_from->empty() && close_date < *filters.date_from) return false;
  if (filters.date_to && !filters.date_to->empty() && close_date > *filters.date_to) return false;
  if (filters.setup && !filters.setup->empty() && trade.setup != filters.setup) return false;
  if (filters.side && !filters.side->empty() && fold_case(trade.direction) != fold_case(*filters.side)) return false;
  return true;
}

std::vector<MaeMfeTradeRow> compute_mae_mfe_for_trades(const db::Database& db,
                                                       const std::vector<TradeSummary>& trades) {
  db::Connection conn = db.connect();
  ExtremesReader reader(conn);
  std::vector<MaeMfeTradeRow> rows;
  for (const TradeSummary& t : trades) {
    if (t.status != "Closed") continue;
    const TradeInput in = input_of(t);
    if (!can_have_row(in)) continue;
    if (auto x = reader.extremes_of(in)) rows.push_back(row_of(in, *x));
  }
  return rows;
}

MaeMfeSummary for_each_mae_mfe_row(const db::Database& db, const MaeMfeFilters& filters,
                                   const std::function<void(MaeMfeTradeRow&&)>& on_row) {
  // The bars are read on a connection of their own while the summaries stream on another.
  db::Connection conn = db.connect();
  ExtremesReader reader(conn);
  int64_t kept = 0;
  int64_t rows = 0;
  std::vector<double> mae_r, mfe_r;  // the medians need every value
  double capture_sum = 0;
  int64_t capture_count = 0;
  trades::for_each_trade_summary(db, trades::TradeFilters{filters.account_id, std::nullopt, std::nullopt},
                                 [&](TradeSummary&& trade) {
                                   if (!passes_filter(trade, filters)) return;
                                   ++kept;
                                   const TradeInput in = input_of(trade);
                                   if (!can_have_row(in)) return;
                                   const auto x = reader.extremes_of(in);
                                   if (!x) return;
                                   MaeMfeTradeRow row = row_of(in, *x);
                                   ++rows;
                                   if (row.mae_r) mae_r.push_back(*row.mae_r);
                                   if (row.mfe_r) mfe_r.push_back(*row.mfe_r);
                                   if (row.capture_efficiency) {
                                     capture_sum += *row.capture_efficiency;
                                     ++capture_count;
                                   }
                                   on_row(std::move(row));
                                 });
  MaeMfeSummary summary;
  summary.trade_count = rows;
  summary.trades_without_bars = kept - rows;
  summary.avg_mae_r = mean_of(mae_r);
  summary.avg_mfe_r = mean_of(mfe_r);
  if (capture_count > 0) summary.avg_capture_efficiency = capture_sum / static_cast<double>(capture_count);
  summary.median_mae_r = median_of(std::move(mae_r));
  summary.median_mfe_r = median_of(std::move(mfe_r));
  return summary;
}

MaeMfeReportResponse mae_mfe_report(const db::Database& db, const MaeMfeFilters& filters) {
  MaeMfeReportResponse out;
  out.filters = filters;
  out.summary = for_each_mae_mfe_row(db, filters, [&](MaeMfeTradeRow&& row) { out.trades.push_back(std::move(row)); });
  return out;
}

}  // namespace lw::mae_mfe
