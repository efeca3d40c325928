/*
 * Turns trade summaries into report figures: it reads date text, selects closed trades, and
 * reduces them to totals, averages, ratings and equity points. A filter is prepared once as a
 * ReportFilterMatcher and then applied to each trade, whether the trades come from a list in
 * memory or are streamed from the database. ClosedTradeTally gathers sums for which order does not
 * matter; PerformanceTally builds on it and adds the latest trades, so it must be fed in closing
 * order. TradeRefs hold pointers into the caller's trades, which must outlive them.
 */
#include "app/services/report_core.hpp"

#include <algorithm>
#include <cstdio>

#include "app/services/trades.hpp"

namespace lw::report_core {

namespace {

// ---- ISO 8601 reading ----

bool digits_at(std::string_view s, size_t pos, size_t count, int& out) {
  // Tested before any character is read, so callers may pass positions beyond the end. The output
  // is written only when all the characters are digits.
  if (pos + count > s.size()) return false;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  out = value;
  return true;
}

// "YYYY-MM-DD" exactly.
std::optional<std::chrono::year_month_day> read_iso_date(std::string_view s) {
  int y = 0, m = 0, d = 0;
  // The length comes first, because the two dash positions are only valid to read in a text of 10
  // characters.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (!digits_at(s, 0, 4, y) || !digits_at(s, 5, 2, m) || !digits_at(s, 8, 2, d)) return std::nullopt;
  if (y < 1) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                   std::chrono::day{static_cast<unsigned>(d)}};
  // Rejects dates that have the right shape but do not exist, such as 2023-02-29.
  if (!date.ok()) return std::nullopt;
  return date;
}

// "+HH:MM", "+HH:MM:SS", "+HHMM" or "Z" filling the whole rest of the text.
std::optional<std::chrono::seconds> read_utc_offset(std::string_view s, bool& ok) {
  // Stays false on every early return, so text that is not an offset is told apart by this flag.
  ok = false;
  if (s == "Z") {
    ok = true;
    return std::chrono::seconds{0};
  }
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return std::nullopt;
  const int sign = s[0] == '-' ? -1 : 1;
  int h = 0, m = 0, sec = 0;
  // The length decides the form: 5 characters is "+0530", 6 is "+05:30", 9 is "+05:30:00". Any
  // other length is refused.
  if (s.size() == 5) {
    if (!digits_at(s, 1, 2, h) || !digits_at(s, 3, 2, m)) return std::nullopt;
  } else if (s.size() == 6 || s.size() == 9) {
    if (!digits_at(s, 1, 2, h) || s[3] != ':' || !digits_at(s, 4, 2, m)) return std::nullopt;
    if (s.size() == 9 && (s[6] != ':' || !digits_at(s, 7, 2, sec))) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (h > 23 || m > 59 || sec > 59) return std::nullopt;
  ok = true;
  // The sign covers the whole amount: "-05:30" gives -(18000 + 1800) = -19800 seconds.
  return std::chrono::seconds{sign * (h * 3600 + m * 60 + sec)};
}

// Accepts a bare date, read as midnight, or a date and time joined by "T" or a space. Seconds, a
// fraction and an offset may follow in that order, and nothing may be left over.
std::optional<ParsedDateTime> read_iso(std::string_view s) {
  if (s.size() == 10) {
    auto date = read_iso_date(s);
    if (!date) return std::nullopt;
    return ParsedDateTime{*date, std::chrono::microseconds{0}, std::nullopt};
  }
  // 16 characters is the shortest date with hours and minutes, "2024-03-05T09:30".
  if (s.size() < 16 || (s[10] != 'T' && s[10] != ' ')) return std::nullopt;
  auto date = read_iso_date(s.substr(0, 10));
  if (!date) return std::nullopt;

  int h = 0, m = 0, sec = 0;
  if (!digits_at(s, 11, 2, h) || s[13] != ':' || !digits_at(s, 14, 2, m)) return std::nullopt;
  size_t pos = 16;
  int64_t micros = 0;
  if (pos < s.size() && s[pos] == ':') {
    if (!digits_at(s, pos + 1, 2, sec)) return std::nullopt;
    pos += 3;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
      ++pos;
      const size_t start = pos;
      // Each digit is worth a tenth of the one before: ".25" gives 2 * 100000 + 5 * 10000 = 250000
      // microseconds. After six digits the scale is 0, so further digits are read but cut off, not
      // rounded.
      int64_t scale = 100000;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        micros += (s[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
      // A point or comma with no digit after it is an error.
      if (pos == start) return std::nullopt;
    }
  }
  if (h > 23 || m > 59 || sec > 59) return std::nullopt;

  std::optional<std::chrono::seconds> offset;
  // Whatever remains must be a complete offset; trailing text makes the whole value unreadable.
  if (pos < s.size()) {
    bool ok = false;
    offset = read_utc_offset(s.substr(pos), ok);
    if (!ok) return std::nullopt;
  }
  const auto time = std::chrono::hours{h} + std::chrono::minutes{m} + std::chrono::seconds{sec} +
                    std::chrono::microseconds{micros};
  // The offset is returned beside the time and not applied, so the date stays the one written in
  // the text.
  return ParsedDateTime{*date, std::chrono::duration_cast<std::chrono::microseconds>(time), offset};
}

bool is_applied(const std::optional<std::string>& text) { return text && !text->empty(); }

// The count must not be zero; callers test that first.
double mean(double sum, size_t count) { return sum / static_cast<double>(count); }

// Sum and mean of the R multiples present among rows [first, last).
struct RStats {
  double sum = 0;
  size_t count = 0;
  // No R values gives no result, which keeps "unknown" apart from a true total of 0.
  std::optional<double> total() const { return count ? std::optional<double>(sum) : std::nullopt; }
  std::optional<double> average() const { return count ? std::optional<double>(mean(sum, count)) : std::nullopt; }
};

// The range excludes last. Rows without an R multiple are left out of the count as well: R values
// of 2, none and -1 give a sum of 1 over 2 rows, an average of 0.5.
RStats r_stats(const TradeRefs& rows, size_t first, size_t last) {
  RStats stats;
  for (size_t i = first; i < last; ++i) {
    if (rows[i]->r_multiple) {
      stats.sum += *rows[i]->r_multiple;
      ++stats.count;
    }
  }
  return stats;
}

}  // namespace

// The pointers stay valid only while the vector lives and is not resized.
TradeRefs refs_of(const std::vector<TradeSummary>& trades) {
  TradeRefs refs;
  refs.reserve(trades.size());
  for (const auto& trade : trades) refs.push_back(&trade);
  return refs;
}

// Tries the strict reader first and falls back to the leading date alone. "2024-03-05 9:30" fails
// as a date-time because the hour has one digit, and is then read as 2024-03-05 at midnight. So a
// result does not prove that the time part was readable.
std::optional<ParsedDateTime> parse_date(std::string_view value) {
  if (value.empty()) return std::nullopt;
  if (auto parsed = read_iso(value)) return parsed;
  std::string spaced(value);
  std::replace(spaced.begin(), spaced.end(), ' ', 'T');
  if (auto parsed = read_iso(spaced)) return parsed;
  if (auto date = read_iso_date(value.substr(0, std::min<size_t>(10, value.size())))) {
    return ParsedDateTime{*date, std::chrono::microseconds{0}, std::nullopt};
  }
  return std::nullopt;
}

std::optional<ParsedDateTime> parse_date(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return parse_date(std::string_view(*value));
}

namespace {

// "YYYY-MM-DD": the first 10 characters of every date-time parse_date reads as this date.
std::string date_text(const std::chrono::year_month_day& date) {
  // Room for 10 characters and the terminator; years from the reader have at most four digits.
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

}  // namespace

// Prepares the filter once, so the dates are not parsed and the texts not folded again for each
// trade. A bound that is empty or unreadable stays unset and limits nothing.
ReportFilterMatcher::ReportFilterMatcher(const ReportFilter& filter) {
  if (auto parsed = parse_date(filter.date_from)) from = parsed->date;
  if (auto parsed = parse_date(filter.date_to)) to = parsed->date;
  // Filters match ignoring letter case, for every letter: both sides are compared case-folded.
  const auto folded = [&](const std::optional<std::string>& value) {
    return is_applied(value) ? std::optional<std::string>(fold_case(*value)) : std::nullopt;
  };
  setup = folded(filter.setup);
  side = folded(filter.side);
  symbol = folded(filter.symbol);
}

// Open trades never pass. Both date bounds are inclusive and compare the calendar date alone, so a
// trade closed at 23:59 on the last day still counts.
bool ReportFilterMatcher::matches(const TradeSummary& trade) const {
  if (trade.status != "Closed") return false;
  if (from || to) {
    auto closed_at = parse_date(trade.close_datetime);
    // A missing or unreadable closing time excludes a trade only when a date bound is set.
    if (!closed_at) return false;
    if (from && closed_at->date < *from) return false;
    if (to && closed_at->date > *to) return false;
  }
  // A trade without a setup is compared as empty text.
  if (setup && fold_case(trade.setup.value_or("")) != *setup) return false;
  if (side && fold_case(trade.direction) != *side) return false;
  if (symbol && fold_case(trade.ticker) != *symbol) return false;
  return true;
}

// Keeps the order of the input and copies no trades.
TradeRefs closed_trade_filter(const TradeRefs& trades, const ReportFilter& filter) {
  const ReportFilterMatcher prepared(filter);
  TradeRefs kept;
  for (const TradeSummary* trade : trades) {
    if (prepared.matches(*trade)) kept.push_back(trade);
  }
  return kept;
}

// Streams matching trades to the callback one at a time instead of building a list. The trade is
// moved into the callback, which may keep it.
void for_each_closed_trade(const db::Database& db, const std::optional<int64_t>& account_id,
                           const std::optional<std::string>& ticker, const ReportFilter& filter,
                           const std::function<void(TradeSummary&&)>& on_trade, bool figures_only) {
  const ReportFilterMatcher prepared(filter);
  // The listing narrows by columns to the trades that can pass (every date-time the date reader
  // reads starts with its date); the filter itself decides below.
  trades::TradeFilters listing{account_id, ticker, std::nullopt};
  listing.closed_only = true;
  listing.by_close = true;
  listing.figures_only = figures_only;
  // Bounds can be passed as text because zero-padded year-month-day strings sort in date order.
  if (prepared.from) listing.close_prefix_from = date_text(*prepared.from);
  if (prepared.to) listing.close_prefix_to = date_text(*prepared.to);
  if (prepared.setup) listing.setup_folded = prepared.setup;
  if (prepared.side) {
    std::string direction;  // no direction has an empty name: nothing passes
    // Maps the folded side back to the spelling of the known directions, so a filter of "SHORT"
    // asks the listing for "Short".
    for (const std::string_view known : {std::string_view("Long"), std::string_view("Short")}) {
      if (fold_case(known) == *prepared.side) direction = known;
    }
    listing.direction = direction;
  }
  trades::for_each_trade_summary(db, listing, [&](TradeSummary&& trade) {
    if (prepared.matches(trade)) on_trade(std::move(trade));
  });
}

// Copies the matching trades, so this result does not depend on the input staying alive.
std::vector<TradeSummary> closed_trade_filter(const std::vector<TradeSummary>& trades, const ReportFilter& filter) {
  std::vector<TradeSummary> out;
  for (const TradeSummary* trade : closed_trade_filter(refs_of(trades), filter)) out.push_back(*trade);
  return out;
}

// Expects losses as a negative sum: wins of 300 and losses of -200 give 1.5. Without losses there
// is no ratio, so the result is empty rather than infinite.
std::optional<double> profit_factor(double gross_wins, double gross_losses) {
  if (gross_losses < 0) return gross_wins / -gross_losses;
  return std::nullopt;
}

// A value of 0 is not a win but still counts as a trade: 50, 0, -20 and 10 give 2 wins of 4, or
// 0.5.
std::optional<double> win_rate(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  const auto wins = std::count_if(values.begin(), values.end(), [](double v) { return v > 0; });
  return mean(static_cast<double>(wins), values.size());
}

// A break-even trade raises the trade count but neither the wins nor the losses, so those two may
// add up to less than the total. Losses are summed with their sign and stay negative.
void ClosedTradeTally::add(double realized_pl, std::optional<double> r_multiple) {
  m_sums.net_pl += realized_pl;
  if (realized_pl > 0) {
    m_sums.gross_wins += realized_pl;
    ++m_sums.winning_trade_count;
  } else if (realized_pl < 0) {
    m_sums.gross_losses += realized_pl;
    ++m_sums.losing_trade_count;
  }
  ++m_sums.trade_count;
  // Counted apart from the trades, because some trades have no R multiple.
  if (r_multiple) {
    m_r_sum += *r_multiple;
    ++m_r_count;
  }
}

// Each average is set only if its divisor is not zero. Results of 300, 100, -200 and 0 give a win
// rate of 0.5, a profit factor of 2, an average win of 200, an average loss of -200 and an
// expectancy of 50. The tally is not changed, so more trades can be added afterwards.
ClosedTradeMetrics ClosedTradeTally::metrics() const {
  ClosedTradeMetrics m = m_sums;
  const auto n = static_cast<size_t>(m.trade_count);
  if (n) m.win_rate = mean(static_cast<double>(m.winning_trade_count), n);
  m.profit_factor = profit_factor(m.gross_wins, m.gross_losses);
  const RStats r{m_r_sum, static_cast<size_t>(m_r_count)};
  m.avg_r = r.average();
  m.total_r = r.total();
  if (m.winning_trade_count) m.avg_win = m.gross_wins / static_cast<double>(m.winning_trade_count);
  if (m.losing_trade_count) m.avg_loss = m.gross_losses / static_cast<double>(m.losing_trade_count);
  if (n) m.expectancy_dollars = mean(m.net_pl, n);
  return m;
}

ClosedTradeMetrics closed_trade_metrics(const TradeRefs& rows) {
  ClosedTradeTally tally;
  for (const TradeSummary* row : rows) tally.add(*row);
  return tally.metrics();
}

ClosedTradeMetrics closed_trade_metrics(const std::vector<TradeSummary>& rows) {
  return closed_trade_metrics(refs_of(rows));
}

// Compares closing times as text, which follows time order as long as they share one format.
// Trades without a closing time come first, and equal times are ordered by trade id, so the result
// is repeatable.
void sort_by_close(TradeRefs& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const TradeSummary* a, const TradeSummary* b) {
    const std::string_view ca = a->close_datetime ? std::string_view(*a->close_datetime) : std::string_view();
    const std::string_view cb = b->close_datetime ? std::string_view(*b->close_datetime) : std::string_view();
    if (ca != cb) return ca < cb;
    return a->trade_id < b->trade_id;
  });
}

// The result points into the given rows, which must outlive it.
TradeRefs sorted_by_close(const std::vector<TradeSummary>& rows) {
  TradeRefs refs = refs_of(rows);
  sort_by_close(refs);
  return refs;
}

// The tests run in order and the first match decides, so too small a sample is never rated,
// however good its figures.
std::string score_bucket(int64_t trade_count, double net_pl, std::optional<double> profit_factor,
                         std::optional<double> avg_r, std::optional<double> recent_5_avg_r, int64_t min_trades) {
  if (trade_count < min_trades) return std::string(kTooFewTrades);
  // A missing profit factor or average R counts as 0 here and so fails this test; a set without
  // losses therefore moves on to the ones below.
  if (net_pl > 0 && profit_factor.value_or(0) >= 1.5 && avg_r.value_or(0) > 0) {
    return std::string(recent_5_avg_r && *recent_5_avg_r < 0 ? kStrongWeakRecently : kStrong);
  }
  // Here missing values do not count against the trades; any one bad figure is enough. A net of
  // 500 with a profit factor of 1.2 and an average R of 0.3 passes neither test and ends up as
  // mixed.
  if (net_pl < 0 || (profit_factor && *profit_factor < 1) || (avg_r && *avg_r < 0)) {
    return std::string(recent_5_avg_r && *recent_5_avg_r > 0 ? kWeakImproving : kAvoidImprove);
  }
  return std::string(kWatchMixed);
}

// Trades must be added in closing order: the last one added supplies the last trade date, and the
// latest ones supply the recent figures.
void PerformanceTally::add(const TradeSummary& trade) {
  const double pl = trade.realized_pl;
  // The worst is the first smallest, the best the last largest.
  if (m_added == 0 || pl < m_worst) m_worst = pl;
  if (m_added == 0 || pl >= m_best) m_best = pl;
  m_block.add(trade);
  m_last_close = trade.close_datetime;
  // Works as a ring: once kKept entries are filled, each new trade overwrites the oldest. kKept
  // must be at least as large as the longest window read in metrics, which is 10.
  m_recent[m_added % kKept] = {pl, trade.r_multiple};
  ++m_added;
}

PerformanceMetrics PerformanceTally::metrics(int64_t min_trades) const {
  const ClosedTradeMetrics block = m_block.metrics();

  PerformanceMetrics p;
  p.trade_count = block.trade_count;
  p.winning_trade_count = block.winning_trade_count;
  p.losing_trade_count = block.losing_trade_count;
  p.net_pl = block.net_pl;
  p.gross_wins = block.gross_wins;
  p.gross_losses = block.gross_losses;
  p.win_rate = block.win_rate;
  p.profit_factor = block.profit_factor;
  p.avg_r = block.avg_r;
  p.total_r = block.total_r;
  p.avg_win = block.avg_win;
  p.avg_loss = block.avg_loss;
  p.expectancy_dollars = block.expectancy_dollars;
  // The mean R per trade is at the same time the expectancy in R, so both fields share one value.
  p.expectancy_r = block.avg_r;

  // With no trades there is no best, worst or recent figure, and these fields keep their defaults.
  if (m_added > 0) {
    p.best_trade = m_best;
    p.worst_trade = m_worst;
    p.last_trade_date = m_last_close ? m_last_close->substr(0, 10) : std::string();

    // The last `count` records, oldest first.
    const auto window = [&](size_t count, double& pl_sum, RStats& r) {
      // Fewer trades than asked for simply shorten the window. With 12 added and a count of 5,
      // positions 7 to 11 are read.
      const size_t taken = std::min(count, m_added);
      for (size_t i = m_added - taken; i < m_added; ++i) {
        // The same remainder as in add, so position i finds the slot where that trade was stored.
        const Recent& recent = m_recent[i % kKept];
        pl_sum += recent.realized_pl;
        if (recent.r_multiple) {
          r.sum += *recent.r_multiple;
          ++r.count;
        }
      }
    };
    double pl5 = 0, pl10 = 0;
    RStats r5, r10;
    window(5, pl5, r5);
    window(10, pl10, r10);
    p.recent_5_net_pl = pl5;
    p.recent_10_net_pl = pl10;
    // Averages only the R multiples present in the window, which may be fewer than 5, or none.
    p.recent_5_avg_r = r5.average();
    p.recent_10_avg_r = r10.average();
  }
  // Comes last because the rating needs the recent average computed above.
  p.bucket = score_bucket(p.trade_count, p.net_pl, p.profit_factor, p.avg_r, p.recent_5_avg_r, min_trades);
  return p;
}

// Sorts a copy, so the caller's order is kept and the rows may arrive in any order.
PerformanceMetrics compute_performance_metrics(const TradeRefs& rows, int64_t min_trades) {
  TradeRefs sorted = rows;
  sort_by_close(sorted);
  PerformanceTally tally;
  for (const TradeSummary* row : sorted) tally.add(*row);
  return tally.metrics(min_trades);
}

PerformanceMetrics compute_performance_metrics(const std::vector<TradeSummary>& rows, int64_t min_trades) {
  return compute_performance_metrics(refs_of(rows), min_trades);
}

// Expects the trades in closing order and does not sort them. Each point carries the running total
// up to its trade and figures over the last window trades, that trade included.
std::vector<EquityPoint> build_equity_points(const TradeRefs& closed, size_t window) {
  std::vector<EquityPoint> points;
  points.reserve(closed.size());
  double cumulative = 0;
  for (size_t i = 0; i < closed.size(); ++i) {
    const TradeSummary& t = *closed[i];
    EquityPoint p;
    p.trade_id = t.trade_id;
    p.close_datetime = t.close_datetime;
    p.close_date = t.close_datetime ? t.close_datetime->substr(0, 10) : std::string();
    p.account_id = t.account_id;
    p.account_name = t.account_name;
    p.account_display_name = t.account_display_name;
    p.direction = t.direction;
    p.realized_pl = t.realized_pl;
    cumulative += t.realized_pl;
    p.cumulative_pl = cumulative;
    p.r_multiple = t.r_multiple;
    // Early points use what is there: with a window of 3, index 1 covers rows 0 to 1 and index 4
    // covers rows 2 to 4. A window of 0 gives an empty range, with a rolling average that is not
    // set.
    const size_t first = i + 1 >= window ? i + 1 - window : 0;
    // Summed afresh for each point, so the work grows with the number of trades times the window.
    for (size_t k = first; k <= i; ++k) p.rolling_net_pl += closed[k]->realized_pl;
    p.rolling_avg_r = r_stats(closed, first, i + 1).average();
    points.push_back(std::move(p));
  }
  return points;
}

std::vector<EquityPoint> build_equity_points(const std::vector<TradeSummary>& closed, size_t window) {
  return build_equity_points(refs_of(closed), window);
}

// Offers only tickers and setups that some closed trade uses, since open trades never pass the
// filter. Blank names are left out because an empty filter value means no filter.
ReportFilterOptions report_filter_options(const db::Database& db) {
  constexpr std::string_view kClosedTickers = R"sql(
    SELECT DISTINCT ticker FROM trades
    WHERE status = 'Closed' AND ticker IS NOT NULL AND TRIM(ticker) <> ''
    ORDER BY ticker)sql";
  constexpr std::string_view kClosedSetups = R"sql(
    SELECT DISTINCT s.name FROM setups s
    JOIN trades t ON t.setup_id = s.setup_id
    WHERE t.status = 'Closed' AND s.name IS NOT NULL AND TRIM(s.name) <> ''
    ORDER BY s.name)sql";

  db::Connection conn = db.connect();
  ReportFilterOptions options;
  auto tickers = conn.prepare(kClosedTickers);
  while (tickers.step()) options.tickers.push_back(tickers.get_text(0));
  auto setups = conn.prepare(kClosedSetups);
  while (setups.step()) options.setups.push_back(setups.get_text(0));
  return options;
}

}  // namespace lw::report_core
