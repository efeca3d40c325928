#pragma once
// The answer of a trade's chart context: the cached candles around the trade, an arrow per
// execution, a line per active stop, the indicator lines and what the front end needs to know to
// ask for a download.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/json_record.hpp"
#include "app/schemas/chart_bars.hpp"

namespace lw::schemas {

// Query of GET /api/review/trades/{trade_id}/chart-context.
struct ChartContextQuery {
  std::string interval = "2m";
  int64_t padding_minutes = 60;
};

// One point of an indicator line: the time of the bar it belongs to and the value, rounded to 6
// decimals.
struct LinePoint {
  std::string time;
  double value = 0;
};
LW_JSON_RECORD(LinePoint, time, value)

struct OverlayLine {
  std::string key;
  std::string label;
  std::string color;
  std::string lineStyle;
  std::vector<LinePoint> points;
};
LW_JSON_RECORD(OverlayLine, key, label, color, lineStyle, points)

// The arrow of one assignment. `sort_order` is its 1-based place in the trade's assignment order.
struct ExecutionMarker {
  int64_t assignment_id = 0;
  std::string time;
  std::string position;
  std::string shape;
  std::string color;
  std::string text;
  std::string side;
  double shares = 0;
  double price = 0;
  int64_t sort_order = 0;
};
LW_JSON_RECORD(ExecutionMarker, assignment_id, time, position, shape, color, text, side, shares, price, sort_order)

struct StopLine {
  int64_t stop_id = 0;
  std::string role;
  double price = 0;
  std::string label;
  int64_t leg_number = 1;
};
LW_JSON_RECORD(StopLine, stop_id, role, price, label, leg_number)

// The windows the chart was drawn from: times in bar form, dates as YYYY-MM-DD.
struct ChartBatchWindow {
  std::string fetch_start;
  std::string fetch_end;
  std::string open_day_anchor;
  std::string previous_day_anchor;
  std::string chart_data_from;
  std::string chart_data_to;
  std::string open_date;
  std::string chart_end_date;
  std::string previous_trading_date;
  bool open_trade_includes_current_day = false;
};
LW_JSON_RECORD(ChartBatchWindow, fetch_start, fetch_end, open_day_anchor, previous_day_anchor, chart_data_from,
               chart_data_to, open_date, chart_end_date, previous_trading_date, open_trade_includes_current_day)

struct ChartContext {
  int64_t trade_id = 0;
  std::string ticker;
  std::string direction;
  std::string interval;
  std::string visible_from;
  std::string visible_to;
  std::string chart_data_from;
  std::string chart_data_to;
  std::optional<std::string> last_bar_time;
  std::vector<ChartBar> bars;
  std::vector<ExecutionMarker> markers;
  std::vector<StopLine> stop_lines;
  std::vector<OverlayLine> overlay_lines;
  std::vector<std::string> overlay_messages;
  int64_t bar_count = 0;
  bool has_bars = false;
  std::vector<IntervalAvailability> available_intervals;
  std::string chart_timezone;
  std::optional<std::string> missing_data_message;
  bool needs_yfinance_fetch = false;
  BarCacheSummary cache_summary;
  ChartBatchWindow batch_window;
};
LW_JSON_RECORD(ChartContext, trade_id, ticker, direction, interval, visible_from, visible_to, chart_data_from,
               chart_data_to, last_bar_time, bars, markers, stop_lines, overlay_lines, overlay_messages, bar_count,
               has_bars, available_intervals, chart_timezone, missing_data_message, needs_yfinance_fetch,
               cache_summary, batch_window)

}  // namespace lw::schemas
