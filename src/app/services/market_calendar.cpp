/*
 * Works out trading days and session bounds from calendar rules, and reads stored timestamps into
 * naive date-times. market_holidays builds a year's closures from fixed dates, counted weekdays
 * and Easter; is_trading_day looks a date up there, and the functions that search or step through
 * days call it one day at a time. No result is cached, so each weekday tested builds its year's
 * set again. Timestamps take a separate path: parse_iso tries the general ISO reader first and
 * falls back to a fixed pattern.
 */
#include "app/services/market_calendar.hpp"

#include <string>

#include "app/services/utils.hpp"

namespace lw::market_calendar {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

// Monday = 0 ... Sunday = 6.
int weekday_number(Date d) { return static_cast<int>(std::chrono::weekday{sys_days{d}}.iso_encoding()) - 1; }

// Counting in serial days carries over month and year ends: 2024-02-28 plus 2 is 2024-03-01.
Date plus_days(Date d, int n) { return Date{sys_days{d} + days{n}}; }

// Floor division and a non-negative remainder, as the Easter algorithm requires.
int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
// For a positive b the result lies in 0 to b - 1: floor_mod(-2, 7) is 5, where the % operator
// gives -2. The weekday offsets below rely on this.
int floor_mod(int a, int b) { return a - b * floor_div(a, b); }

// Reads s[pos] and s[pos + 1] without a bounds check, so the caller must have checked the length.
std::optional<int> two_digits(std::string_view s, size_t pos) {
  if (s[pos] < '0' || s[pos] > '9' || s[pos + 1] < '0' || s[pos + 1] > '9') return std::nullopt;
  return (s[pos] - '0') * 10 + (s[pos + 1] - '0');
}

// The exact pattern YYYY-MM-DDTHH:MM:SS on the first 19 characters.
std::optional<IsoReading> read_fixed_pattern(std::string_view s) {
  if (s.size() < 19) return std::nullopt;
  s = s.substr(0, 19);
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  // The year is read as two pairs: "2024" gives 20 and 24, joined as 20 * 100 + 24.
  const auto hi = two_digits(s, 0);
  const auto lo = two_digits(s, 2);
  const auto month = two_digits(s, 5);
  const auto day = two_digits(s, 8);
  const auto hour = two_digits(s, 11);
  const auto minute = two_digits(s, 14);
  const auto second = two_digits(s, 17);
  if (!hi || !lo || !month || !day || !hour || !minute || !second) return std::nullopt;
  const Date date{std::chrono::year{*hi * 100 + *lo}, std::chrono::month(*month), std::chrono::day(*day)};
  // Field ranges are checked before the time is built, because chrono arithmetic would otherwise
  // carry an hour of 25 into the next day. February 30 and a second of 60 are refused too.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return IsoReading{DateTime{sys_days{date}.time_since_epoch()} + std::chrono::hours{*hour} +
                        std::chrono::minutes{*minute} + std::chrono::seconds{*second},
                    std::nullopt};
}

// Of the fixed holidays only January 1 can leave its year: 2022-01-01 was a Saturday, so its
// observed date is 2021-12-31.
void add_if_in_year(std::set<Date>& holidays, Date d, int year) {
  if (static_cast<int>(d.year()) == year) holidays.insert(d);
}

}  // namespace

std::optional<IsoReading> parse_iso(std::optional<std::string_view> value) {
  if (!value || value->empty()) return std::nullopt;
  std::string text;
  text.reserve(value->size());
  for (char c : *value) {
    // With the "Z" gone, a UTC mark leaves no trace in the result: the time reads as written and
    // utc_offset is not set by it.
    if (c != 'Z') text.push_back(c);
  }
  if (auto iso = parse_iso_datetime(text)) {
    const Date date{std::chrono::year{iso->year}, std::chrono::month(iso->month), std::chrono::day(iso->day)};
    IsoReading out{DateTime{sys_days{date}.time_since_epoch()} + std::chrono::hours{iso->hour} +
                       std::chrono::minutes{iso->minute} + std::chrono::seconds{iso->second},
                   std::nullopt};
    // The offset is handed over beside the value and not applied to it; converting is up to the
    // caller.
    if (iso->utc_offset_seconds) out.utc_offset = std::chrono::seconds{*iso->utc_offset_seconds};
    return out;
  }
  return read_fixed_pattern(text);
}

// July 4 shows both moves: Saturday in 2026 gives July 3, Sunday in 2021 gives July 5.
Date observed_date(Date d) {
  switch (weekday_number(d)) {
    case 5:
      return plus_days(d, -1);
    case 6:
      return plus_days(d, 1);
    default:
      return d;
  }
}

Date nth_weekday(int year, unsigned month, int weekday, int n) {
  const Date first{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{1}};
  // Days from the 1st to the first wanted weekday. For the fourth Thursday of November 2024 the
  // 1st is a Friday (4), so floor_mod(3 - 4, 7) is 6, and 1 + 6 + 21 gives the 28th.
  const int offset = floor_mod(weekday - weekday_number(first), 7);
  return plus_days(first, offset + 7 * (n - 1));
}

Date last_weekday(int year, unsigned month, int weekday) {
  const Date last{std::chrono::year_month_day_last{std::chrono::year{year},
                                                   std::chrono::month_day_last{std::chrono::month{month}}}};
  // Steps back from the month's end by 0 to 6 days. May 31, 2024 is a Friday (4), so the last
  // Monday is 4 days earlier, May 27.
  return plus_days(last, -floor_mod(weekday_number(last) - weekday, 7));
}

Date easter_date(int year) {
  const int a = floor_mod(year, 19);
  const int b = floor_div(year, 100);
  const int c = floor_mod(year, 100);
  const int d = floor_div(b, 4);
  const int e = floor_mod(b, 4);
  const int f = floor_div(b + 8, 25);
  const int g = floor_div(b - f + 1, 3);
  const int h = floor_mod(19 * a + b - d - g + 15, 30);
  const int i = floor_div(c, 4);
  const int k = floor_mod(c, 4);
  const int l = floor_mod(32 + 2 * e + 2 * i - h - k, 7);
  const int m = floor_div(a + 11 * h + 22 * l, 451);
  // The same sum yields month and day. For 2024, h = 4, l = 5 and m = 0 make it 123: 123 / 31 is 3
  // and the remainder 30, plus 1, is 31, so March 31.
  const int month = floor_div(h + l - 7 * m + 114, 31);
  const int day = floor_mod(h + l - 7 * m + 114, 31) + 1;
  return Date{std::chrono::year{year}, std::chrono::month(static_cast<unsigned>(month)),
              std::chrono::day(static_cast<unsigned>(day))};
}

std::set<Date> market_holidays(int year) {
  using namespace std::chrono;
  const auto fixed = [year](unsigned m, unsigned d) {
    return observed_date(Date{std::chrono::year{year}, month{m}, day{d}});
  };
  constexpr int kMonday = 0;
  constexpr int kThursday = 3;
  std::set<Date> holidays;
  add_if_in_year(holidays, fixed(1, 1), year);
  // Holidays defined by a weekday stay inside their month, so they need neither the observed-date
  // shift nor the year check.
  holidays.insert(nth_weekday(year, 1, kMonday, 3));
  holidays.insert(nth_weekday(year, 2, kMonday, 3));
  // Good Friday, two days before Easter Sunday: March 29 in 2024.
  holidays.insert(plus_days(easter_date(year), -2));
  holidays.insert(last_weekday(year, 5, kMonday));
  add_if_in_year(holidays, fixed(6, 19), year);
  add_if_in_year(holidays, fixed(7, 4), year);
  holidays.insert(nth_weekday(year, 9, kMonday, 1));
  holidays.insert(nth_weekday(year, 11, kThursday, 4));
  add_if_in_year(holidays, fixed(12, 25), year);
  return holidays;
}

bool is_trading_day(Date d) {
  // Weekends are answered here without building the holiday set.
  if (weekday_number(d) >= 5) return false;
  return !market_holidays(static_cast<int>(d.year())).contains(d);
}

// From Tuesday 2024-09-03 it passes Labor Day and the weekend and returns Friday 2024-08-30.
Date previous_trading_day(Date d) {
  Date day = plus_days(d, -1);
  while (!is_trading_day(day)) day = plus_days(day, -1);
  return day;
}

Date latest_trading_day_on_or_before(Date d) { return is_trading_day(d) ? d : previous_trading_day(d); }

Date shift_trading_days(Date d, int n) {
  const int step = n >= 0 ? 1 : -1;
  const int wanted = n >= 0 ? n : -n;
  Date day = d;
  // The counter moves only on trading days. From Thursday 2024-03-28 with n = 1 it passes Good
  // Friday and the weekend uncounted and ends on Monday 2024-04-01.
  for (int counted = 0; counted < wanted;) {
    day = plus_days(day, step);
    if (is_trading_day(day)) ++counted;
  }
  return day;
}

DateTime market_open_dt(Date d) {
  // The day count is reused directly as local time, so no zone or daylight-saving conversion takes
  // place.
  return DateTime{sys_days{d}.time_since_epoch()} + std::chrono::hours{9} + std::chrono::minutes{30};
}

DateTime market_close_dt(Date d) { return DateTime{sys_days{d}.time_since_epoch()} + std::chrono::hours{16}; }

}  // namespace lw::market_calendar
