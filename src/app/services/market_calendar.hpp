#pragma once
// The US stock market's calendar: trading days, the ten exchange holidays and the 09:30-16:00
// regular session, plus the lenient ISO reader the chart code uses for every stored timestamp.
// Dates are calendar dates; date-times are naive wall-clock times of the market's zone. Pure
// date arithmetic without zones, files or network; safe to call from any thread.
//
// Weekdays passed as numbers count Monday = 0 through Sunday = 6. Early closes and one-off
// closures are not modelled.

#include <chrono>
#include <optional>
#include <set>
#include <string_view>

namespace lw::market_calendar {

using Date = std::chrono::year_month_day;
// A naive date-time: wall-clock time without a zone.
using DateTime = std::chrono::local_seconds;

// A date-time read from text; `utc_offset` is set when the text carried one.
struct IsoReading {
  DateTime value;
  std::optional<std::chrono::seconds> utc_offset;
};

// Reads a stored timestamp. Every "Z" is removed first; the rest is read as an ISO 8601 date or
// date-time (a date alone is midnight, an offset written in the text is kept, fractions of a
// second are dropped), else its first 19 characters as YYYY-MM-DDTHH:MM:SS with two-digit fields.
// Null, empty or unreadable text gives nullopt; it never throws.
std::optional<IsoReading> parse_iso(std::optional<std::string_view> value);

// Saturday moves to the Friday before, Sunday to the Monday after, other days stay.
Date observed_date(Date d);

// The n-th (1-based) `weekday` of the month: the first one on or after the 1st plus 7 * (n - 1)
// days. The result is not checked to stay inside the month.
Date nth_weekday(int year, unsigned month, int weekday, int n);

// The last `weekday` of the month.
Date last_weekday(int year, unsigned month, int weekday);

// Easter Sunday (anonymous Gregorian algorithm).
Date easter_date(int year);

// The holidays of `year`. A fixed-date holiday whose observed date falls in another year is
// dropped and not given to that year either: January 1 on a Saturday gives no New Year holiday.
std::set<Date> market_holidays(int year);

// Monday to Friday and not a holiday of its own year.
bool is_trading_day(Date d);

// The latest trading day strictly before `d`.
Date previous_trading_day(Date d);

// `d` when it is a trading day, else the latest trading day before it.
Date latest_trading_day_on_or_before(Date d);

// Steps one calendar day at a time (forward for n >= 0, backward for n < 0), counting only the
// trading days landed on, and returns the day on which |n| were counted. The start day is never
// counted and need not be a trading day; n = 0 returns `d`.
Date shift_trading_days(Date d, int n);

// 09:30:00 and 16:00:00 of `d`, the regular session's bounds.
DateTime market_open_dt(Date d);
DateTime market_close_dt(Date d);

}  // namespace lw::market_calendar
