#pragma once
// Request and response records of the month calendar: realized P/L booked per weekday, the
// Monday-to-Friday grid of the month, and the fills behind each day's figure.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/json_record.hpp"

namespace lw::schemas {

// ---- requests ----

// Query of GET /api/calendar/month. A missing year or month means the current local one.
struct CalendarMonthQuery {
  std::optional<int64_t> year;
  std::optional<int64_t> month;
  std::optional<int64_t> account_id;
};

// ---- responses ----

// One weekday's figures. Adding fills count as fills of their day with a P/L of 0.
struct CalendarDaySummary {
  std::string date;  // YYYY-MM-DD
  int64_t weekday = 0;  // 0 Monday to 4 Friday
  double realized_pl = 0;
  int64_t trade_count = 0;  // distinct trades among the day's fills
  int64_t assignment_count = 0;
  int64_t win_count = 0;
  int64_t loss_count = 0;
};
LW_JSON_RECORD(CalendarDaySummary, date, weekday, realized_pl, trade_count, assignment_count, win_count, loss_count)

// One row of the grid: Monday to Friday, null for a day outside the month.
struct CalendarWeek {
  std::string week_start;  // the Monday, possibly in the previous month
  std::vector<std::optional<CalendarDaySummary>> days;
  double week_realized_pl = 0;
};
LW_JSON_RECORD(CalendarWeek, week_start, days, week_realized_pl)

// One fill behind a day's figure.
struct CalendarDayDetail {
  int64_t assignment_id = 0;
  int64_t raw_execution_id = 0;
  int64_t trade_id = 0;
  std::string execution_datetime;
  std::string trade_day;  // YYYY-MM-DD
  std::string ticker;
  std::string side;  // the assignment's side
  double assigned_shares = 0;
  double price = 0;  // the assignment's price
  double realized_pl = 0;
  double position_after_assignment = 0;
  std::string direction;  // the trade's
  int64_t account_id = 0;
  std::string account_name;
  std::optional<std::string> account_display_name;  // the display name, else the name
  std::optional<std::string> setup;
};
LW_JSON_RECORD(CalendarDayDetail, assignment_id, raw_execution_id, trade_id, execution_datetime, trade_day, ticker, side,
               assigned_shares, price, realized_pl, position_after_assignment, direction, account_id, account_name,
               account_display_name, setup)

struct CalendarMonthResponse {
  int64_t year = 0;
  int64_t month = 0;
  std::optional<int64_t> account_id;
  double month_realized_pl = 0;
  int64_t trade_days = 0;
  int64_t green_days = 0;
  int64_t red_days = 0;
  std::optional<CalendarDaySummary> best_day;
  std::optional<CalendarDaySummary> worst_day;
  std::vector<CalendarDaySummary> days;
  std::vector<CalendarWeek> weeks;
  // Keyed by YYYY-MM-DD, so the map's order is date order.
  std::map<std::string, std::vector<CalendarDayDetail>> details_by_date;
};
LW_JSON_RECORD(CalendarMonthResponse, year, month, account_id, month_realized_pl, trade_days, green_days, red_days,
               best_day, worst_day, days, weeks, details_by_date)

}  // namespace lw::schemas
