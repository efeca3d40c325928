/*
 * Turns closed trades and cached bars into excursion rows, and those rows into a report. Both
 * public entry points cut each summary down to a TradeInput and hand the list to rows_of, which
 * opens the connection, gets price extremes from interval_extremes and works out each row in
 * row_of. A trade's index in the input list ties the stages together: it goes into the query,
 * comes back with the result and keys an ordered map. A trade without usable bars simply gets no
 * row, and the report finds how many by subtraction.
 */
#include "app/services/mae_mfe.hpp"

#include <algorithm>
#include <map>

#include "app/json_writer.hpp"
#include "app/number_format.hpp"
#include "app/services/trades.hpp"
#include "app/text.hpp"

namespace lw::mae_mfe {

namespace {

// Per trade window (a JSON array of [seq, ticker, open, close] bound as one parameter), the
// bars of one interval within it, for the windows with at least kMinBars bars.
constexpr std::string_view kIntervalExtremes = R"sql(
  SELECT json_extract(w.value, '$[0]') AS seq, COUNT(*) AS bar_count,
         MIN(b.low) AS lowest_low, MAX(b.high) AS highest_high
  FROM json_each(?1) AS w
  CROSS JOIN intraday_bars AS b
  WHERE b.ticker = json_extract(w.value, '$[1]') AND b.interval = ?2
    AND b.bar_datetime >= json_extract(w.value, '$[2]') AND b.bar_datetime <= json_extract(w.value, '$[3]')
  GROUP BY w.key
  HAVING COUNT(*) >= ?3)sql";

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
  // row_of dereferences this without a check, so interval_extremes must keep out trades that lack
  // it.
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
  // Nineteen characters hold YYYY-MM-DDTHH:MM:SS, so a fraction or offset after the seconds never
  // reaches the query's window bounds. Shorter text is kept whole.
  in.open_text = t.open_datetime.substr(0, 19);
  // A missing close time becomes empty text, which interval_extremes takes as a reason to skip the
  // trade.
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

// What the bars say about one trade. An entry exists only when its interval had at least kMinBars
// bars in the window, so the zero defaults never stand for prices.
struct Extremes {
  std::string interval;
  int64_t bar_count = 0;
  double lowest_low = 0;
  double highest_high = 0;
};

// The extremes of the finest interval with enough bars, per index into `inputs`, for the trades
// that can have a row at all.
std::map<size_t, Extremes> interval_extremes(db::Connection& conn, const std::vector<TradeInput>& inputs) {
  // Indexes of the trades still waiting for an interval with enough bars; the list shrinks after
  // each pass.
  std::vector<size_t> pending;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const TradeInput& in = inputs[i];
    if (in.avg_entry && !in.open_text.empty() && !in.close_text.empty() && in.shares > 0) pending.push_back(i);
  }
  std::map<size_t, Extremes> found;
  auto query = conn.prepare(kIntervalExtremes);
  for (std::string_view interval : kPreferredIntervals) {
    // Once every trade is answered, or if none qualified, the coarser intervals are not queried.
    if (pending.empty()) break;
    JsonWriter windows(pending.size() * 64);
    windows.begin_array();
    for (size_t i : pending) {
      windows.begin_array();
      // The position in `inputs` serves as seq, so a result row leads straight back to its trade.
      windows.integer(static_cast<int64_t>(i));
      windows.string(inputs[i].ticker);
      windows.string(inputs[i].open_text);
      windows.string(inputs[i].close_text);
      windows.end_array();
    }
    windows.end_array();
    // The statement was stepped in the previous pass, and SQLite takes new bindings only after a
    // reset.
    query.reset();
    query.bind_all(windows.buffer(), interval, kMinBars);
    // Windows with too few bars return no row and stay pending. With two 2m bars and five 5m bars,
    // a trade is passed over in the first pass and answered in the second.
    while (query.step()) {
      const auto i = static_cast<size_t>(query.get_int(0));
      found[i] = Extremes{std::string(interval), query.get_int(1), query.get_double(2), query.get_double(3)};
    }
    // Answered trades leave the list, otherwise a coarser interval would overwrite the finer
    // result in a later pass.
    std::erase_if(pending, [&](size_t i) { return found.contains(i); });
  }
  return found;
}

// Requires avg_entry to be set. Example: Long at 50 with 100 shares, low 48.5 and high 53 gives
// 1.5 against and 3 in favour per share, or 150 and 300 dollars. An initial risk of 200 makes that
// 0.75 R and 1.5 R; a realized 180 gives a capture of 0.6 and an excursion ratio of 0.5.
MaeMfeTradeRow row_of(const TradeInput& in, const Extremes& x) {
  const double entry = *in.avg_entry;
  double mae_ps = 0, mfe_ps = 0;
  // Only the exact text "Long" takes this branch; any other direction gets the mirrored formula.
  if (in.direction == "Long") {
    mae_ps = entry - x.lowest_low;
    mfe_ps = x.highest_high - entry;
  } else {
    mae_ps = x.highest_high - entry;
    mfe_ps = entry - x.lowest_low;
  }
  // A Long at 50 whose low was 50.4 yields -0.4, which counts as no adverse move. Shares are the
  // total added, so the dollars treat the full size as held at the extreme. They come from the
  // unrounded per-share value, so rounding does not build up.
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
  row.interval_used = x.interval;
  row.bar_count = x.bar_count;
  row.mae_per_share = mae_ps < 0 ? 0 : numfmt::round_half_even(mae_ps, 4);
  row.mfe_per_share = mfe_ps < 0 ? 0 : numfmt::round_half_even(mfe_ps, 4);
  row.mae_dollars = numfmt::round_half_even(mae_dollars, 2);
  row.mfe_dollars = numfmt::round_half_even(mfe_dollars, 2);
  // Without a positive risk the R values stay unset, which avoids dividing by zero and keeps the
  // trade out of the report's R averages.
  if (in.initial_risk && *in.initial_risk > 0) {
    row.mae_r = numfmt::round_half_even(mae_dollars / *in.initial_risk, 3);
    row.mfe_r = numfmt::round_half_even(mfe_dollars / *in.initial_risk, 3);
  }
  // Both ratios divide by the favourable move and stay unset when there was none. A losing trade
  // gives a negative capture: -90 on 300 is -0.3.
  if (mfe_dollars > 0) {
    row.capture_efficiency = numfmt::round_half_even(in.realized_pl / mfe_dollars, 4);
    row.excursion_ratio = numfmt::round_half_even(mae_dollars / mfe_dollars, 4);
  }
  return row;
}

std::vector<MaeMfeTradeRow> rows_of(const db::Database& db, const std::vector<TradeInput>& inputs) {
  db::Connection conn = db.connect();
  const auto found = interval_extremes(conn, inputs);
  std::vector<MaeMfeTradeRow> rows;
  rows.reserve(found.size());
  // The map iterates by ascending index, which keeps the rows in input order.
  for (const auto& [i, extremes] : found) rows.push_back(row_of(inputs[i], extremes));
  return rows;
}

// Empty input gives nullopt, so a report without values shows no average instead of the result of
// 0 / 0.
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
  // For 0.2, 0.5, 0.9 and 1.4 the index is 2 and the result 0.9; the two middle values are not
  // averaged.
  return values[values.size() / 2];
}

}  // namespace

bool passes_filter(const TradeSummary& trade, const MaeMfeFilters& filters) {
  if (trade.status != "Closed") return false;
  // Dates written YYYY-MM-DD sort as text in calendar order, and both bounds are inclusive. A
  // missing close time gives empty text, which fails any lower bound but passes an upper one.
  const std::string close_date = trade.close_datetime ? trade.close_datetime->substr(0, 10) : std::string();
  if (filters.date_from && !filters.date_from->empty() && close_date < *filters.date_from) return false;
  if (filters.date_to && !filters.date_to->empty() && close_date > *filters.date_to) return false;
  // An empty filter text means no filter, here as in the other tests. A trade without a setup
  // never matches a setup that is asked for.
  if (filters.setup && !filters.setup->empty() && trade.setup != filters.setup) return false;
  if (filters.side && !filters.side->empty() && fold_case(trade.direction) != fold_case(*filters.side)) return false;
  return true;
}

std::vector<MaeMfeTradeRow> compute_mae_mfe_for_trades(const db::Database& db,
                                                       const std::vector<TradeSummary>& trades) {
  std::vector<TradeInput> inputs;
  for (const TradeSummary& t : trades) {
    if (t.status == "Closed") inputs.push_back(input_of(t));
  }
  return rows_of(db, inputs);
}

MaeMfeReportResponse mae_mfe_report(const db::Database& db, const MaeMfeFilters& filters) {
  // Only what a row needs is kept of each summary while they stream.
  std::vector<TradeInput> inputs;
  // Only the account is passed on to the trade reader; dates, setup and side are tested here on
  // each summary.
  trades::for_each_trade_summary(db, trades::TradeFilters{filters.account_id, std::nullopt, std::nullopt},
                                 [&](TradeSummary&& trade) {
                                   if (passes_filter(trade, filters)) inputs.push_back(input_of(trade));
                                 });
  MaeMfeReportResponse out;
  out.filters = filters;
  out.trades = rows_of(db, inputs);

  // Each figure can be missing on its own, so each average divides by its own number of values and
  // not by the trade count.
  std::vector<double> mae_r, mfe_r, capture;
  for (const MaeMfeTradeRow& row : out.trades) {
    if (row.mae_r) mae_r.push_back(*row.mae_r);
    if (row.mfe_r) mfe_r.push_back(*row.mfe_r);
    if (row.capture_efficiency) capture.push_back(*row.capture_efficiency);
  }
  auto& summary = out.summary;
  summary.trade_count = static_cast<int64_t>(out.trades.size());
  // Counts every filtered trade that got no row, which includes those lacking an entry price, a
  // time or shares. Ten inputs and seven rows give 3.
  summary.trades_without_bars = static_cast<int64_t>(inputs.size()) - summary.trade_count;
  summary.avg_mae_r = mean_of(mae_r);
  summary.avg_mfe_r = mean_of(mfe_r);
  summary.avg_capture_efficiency = mean_of(capture);
  // The medians must come after the means, because moving the vectors away leaves nothing
  // dependable to average.
  summary.median_mae_r = median_of(std::move(mae_r));
  summary.median_mfe_r = median_of(std::move(mfe_r));
  return out;
}

}  // namespace lw::mae_mfe
