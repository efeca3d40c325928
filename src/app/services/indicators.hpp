#pragma once
// Indicator arithmetic over cached candles (moving average, anchored VWAP, step resampling onto
// another interval's candles) and the chart context of one trade: its candles, execution arrows,
// stop lines and indicator lines. Nothing here contacts the market-data service; the context only
// says whether a download would help.
//
// The indicator functions are pure and expect bars in ascending time order (as get_bars returns
// them); unreadable timestamps are skipped, never fatal. trade_chart_context opens its own
// connections and only reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/chart_context.hpp"
#include "app/services/bar_fetch.hpp"

namespace lw::indicators {

using market_calendar::DateTime;
using schemas::ChartBar;
using schemas::LinePoint;
using schemas::OverlayLine;

// Whether the bar's time reads, falls on Monday to Friday and lies from 09:30 through 16:00, both
// included. Holidays are not tested (the cache holds no bars for them).
bool regular_session_bar(const ChartBar& bar);

// (high + low + close) / 3.
double typical_price(const ChartBar& bar);

// A point at the bar's time with the value rounded to 6 decimals (half to even).
LinePoint line_point(const ChartBar& bar, double value);

// Simple moving average of the closes of regular-session bars over max(1, window_bars) bars, the
// window running across sessions; a point for every bar from `plot_from_dt` through `plot_to_dt`
// once the window is full. One pass with a running sum: the cost per bar does not depend on the
// window length.
std::vector<LinePoint> sma_series(const std::vector<ChartBar>& bars, DateTime plot_from_dt, DateTime plot_to_dt,
                                  int window_bars);

// Volume-weighted average of the typical price over the regular-session bars from `anchor_dt`
// through `plot_to_dt`, one running total that never resets at a new day; a point for each bar
// with volume from `plot_from_dt` on. Bars without volume (null, 0 or less) add nothing and get
// no point.
std::vector<LinePoint> anchored_vwap_series(const std::vector<ChartBar>& bars, DateTime anchor_dt,
                                            DateTime plot_from_dt, DateTime plot_to_dt);

// The line as steps on the display bars: each display bar gets the latest point value at or
// before its time; bars before the first point get none. One merge pass over both lists.
std::vector<LinePoint> resample_overlay_to_bar_times(const std::vector<LinePoint>& points,
                                                     const std::vector<ChartBar>& display_bars);

struct OverlayResult {
  std::vector<OverlayLine> lines;
  std::vector<std::string> messages;  // one per line that has no points
};

// The 5-day moving average and the open-day and prior-day anchored VWAPs of the ticker, from its
// cached 2-minute bars, plotted from `chart_data_from_dt` through `chart_data_to_dt` and, for any
// other interval, resampled onto that interval's cached bars.
OverlayResult build_overlay_lines(const db::Database& db, std::string_view ticker, std::string_view interval,
                                  DateTime open_dt, DateTime visible_from_dt, DateTime visible_to_dt,
                                  DateTime chart_data_from_dt, DateTime chart_data_to_dt);

// The chart of one trade from the bar cache. `padding_minutes` widens the visible span around the
// executions (clamped to 0-1440). Throws RequestError "Trade not found." and the interval's message.
schemas::ChartContext trade_chart_context(const db::Database& db, std::string_view chart_timezone, int64_t trade_id,
                                          std::string_view interval, int64_t padding_minutes,
                                          const bar_fetch::ChartClock& clock);

}  // namespace lw::indicators
