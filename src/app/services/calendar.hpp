#pragma once
// The month calendar: realized P/L booked on the day of each fill that realized it (a trade
// scaled out over three days shows on three days), the month's totals with its best and worst
// day, a Monday-to-Friday grid of weeks, and the fills behind each day. Weekend fills are left out
// of the calendar entirely.
//
// Nothing here writes. calendar_month opens its own connection; build_calendar_month is the pure
// part over rows already read.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/calendar.hpp"

namespace lw::calendar {

using schemas::CalendarDayDetail;
using schemas::CalendarDaySummary;
using schemas::CalendarMonthResponse;
using schemas::CalendarWeek;

// The calendar of one month from its fill rows, given in reading order (trade day, execution
// time, assignment order, assignment id). A row's day is the date of the first ten characters of
// its `trade_day`, else the date of its `execution_datetime`; a row with neither, or whose day is a
// Saturday or Sunday, is dropped. Kept rows get `trade_day` rewritten as YYYY-MM-DD.
// REQUIRES: 1 <= month <= 12 (throws std::invalid_argument otherwise).
CalendarMonthResponse build_calendar_month(int year, int month, std::optional<int64_t> account_id,
                                           std::vector<CalendarDayDetail> rows);

// The calendar of one month over every account, or one account when given: every fill with a
// stored realized P/L (adding fills carry 0) whose execution's trade day lies in the month.
// Reducing fills of a trade under review (P/L null) are not counted.
// REQUIRES: 1 <= month <= 12.
CalendarMonthResponse calendar_month(const db::Database& db, int year, int month,
                                     std::optional<int64_t> account_id = std::nullopt);

}  // namespace lw::calendar
