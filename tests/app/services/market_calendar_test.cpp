/*
 * Checks the US stock market calendar against known dates: yearly holidays, the rules that produce
 * them, steps over trading days, session hours and the reading of stored timestamps. The tests
 * share no state and can run in any order. Most of them walk a table of cases, and SCOPED_TRACE
 * names the row that failed. The helpers ymd() and at() build the expected dates and times.
 */
#include "app/services/market_calendar.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

namespace mc = lw::market_calendar;
using mc::Date;
using std::chrono::local_days;
using namespace std::chrono_literals;

Date ymd(int y, unsigned m, unsigned d) { return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}}; }

// Built on local_days, so the result is a wall-clock time with no time zone attached.
mc::DateTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return local_days{ymd(y, m, d)} + std::chrono::hours{hh} + std::chrono::minutes{mm} + std::chrono::seconds{ss};
}

TEST(MarketHolidaysTest, FullYearsWithObservedDates) {
  struct Case {
    int year;
    std::set<Date> expected;
  };
  const Case cases[] = {
      {2024,
       {ymd(2024, 1, 1), ymd(2024, 1, 15), ymd(2024, 2, 19), ymd(2024, 3, 29), ymd(2024, 5, 27), ymd(2024, 6, 19),
        ymd(2024, 7, 4), ymd(2024, 9, 2), ymd(2024, 11, 28), ymd(2024, 12, 25)}},
      // July 4 is a Saturday: observed Friday July 3.
      {2026,
       {ymd(2026, 1, 1), ymd(2026, 1, 19), ymd(2026, 2, 16), ymd(2026, 4, 3), ymd(2026, 5, 25), ymd(2026, 6, 19),
        ymd(2026, 7, 3), ymd(2026, 9, 7), ymd(2026, 11, 26), ymd(2026, 12, 25)}},
      // January 1 is a Saturday: its observed date leaves the year, so 2022 has only nine holidays.
      // Juneteenth (Sunday) and Christmas (Sunday) move to the Monday after.
      {2022,
       {ymd(2022, 1, 17), ymd(2022, 2, 21), ymd(2022, 4, 15), ymd(2022, 5, 30), ymd(2022, 6, 20), ymd(2022, 7, 4),
        ymd(2022, 9, 5), ymd(2022, 11, 24), ymd(2022, 12, 26)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    // Whole sets are compared, so an extra holiday fails the test just as a missing one does.
    EXPECT_EQ(mc::market_holidays(c.year), c.expected);
  }
}

TEST(MarketHolidaysTest, DroppedNewYearIsNotGivenToThePreviousYear) {
  // January 1, 2022 is a Saturday, so its observed date would be December 31, 2021. Neither year
  // lists that day, and it therefore stays a trading day.
  EXPECT_FALSE(mc::market_holidays(2021).contains(ymd(2021, 12, 31)));
  EXPECT_TRUE(mc::is_trading_day(ymd(2021, 12, 31)));
  // Juneteenth applies in every year; 2021's fell on a Saturday.
  EXPECT_TRUE(mc::market_holidays(2021).contains(ymd(2021, 6, 18)));
  EXPECT_FALSE(mc::is_trading_day(ymd(2021, 6, 18)));
  EXPECT_TRUE(mc::market_holidays(2015).contains(ymd(2015, 6, 19)));
}

TEST(MarketCalendarRulesTest, EasterAndWeekdayRules) {
  // The Good Friday holiday depends on this date: Easter on March 31, 2024 puts it on March 29, as
  // in the 2024 list above.
  EXPECT_EQ(mc::easter_date(2024), ymd(2024, 3, 31));
  EXPECT_EQ(mc::easter_date(2025), ymd(2025, 4, 20));
  EXPECT_EQ(mc::easter_date(2000), ymd(2000, 4, 23));
  EXPECT_EQ(mc::easter_date(2019), ymd(2019, 4, 21));
  EXPECT_EQ(mc::easter_date(1818), ymd(1818, 3, 22));  // earliest possible date
  EXPECT_EQ(mc::easter_date(2038), ymd(2038, 4, 25));  // latest possible date

  EXPECT_EQ(mc::observed_date(ymd(2026, 7, 4)), ymd(2026, 7, 3));    // Saturday
  EXPECT_EQ(mc::observed_date(ymd(2022, 6, 19)), ymd(2022, 6, 20));  // Sunday
  EXPECT_EQ(mc::observed_date(ymd(2024, 7, 4)), ymd(2024, 7, 4));    // Thursday

  // Weekdays count from Monday as 0 to Sunday as 6, so this asks for the third Monday of January.
  EXPECT_EQ(mc::nth_weekday(2024, 1, /*weekday=*/0, 3), ymd(2024, 1, 15));
  EXPECT_EQ(mc::nth_weekday(2024, 9, /*weekday=*/0, 1), ymd(2024, 9, 2));
  // Not checked to stay inside the month: the fifth Monday of February 2024 is in March.
  EXPECT_EQ(mc::nth_weekday(2024, 2, /*weekday=*/0, 5), ymd(2024, 3, 4));
  EXPECT_EQ(mc::last_weekday(2024, 5, /*weekday=*/0), ymd(2024, 5, 27));
  EXPECT_EQ(mc::last_weekday(2021, 5, /*weekday=*/0), ymd(2021, 5, 31));  // the month's last day itself
  EXPECT_EQ(mc::last_weekday(2024, 12, /*weekday=*/6), ymd(2024, 12, 29));
}

TEST(TradingDaysTest, SteppingOverWeekendsAndHolidays) {
  struct Case {
    const char* name;
    Date start;
    int n;
    Date expected;
  };
  // The start day itself is not counted, whether it is a trading day or not. From Saturday June 15
  // one step back is Friday the 14th and one step forward is Monday the 17th. The step across the
  // year end counts December 31, 2021 as a session and so lands on January 3.
  const Case shifts[] = {
      {"Saturday back one", ymd(2024, 6, 15), -1, ymd(2024, 6, 14)},
      {"Saturday forward one", ymd(2024, 6, 15), 1, ymd(2024, 6, 17)},
      {"Juneteenth skipped", ymd(2024, 6, 18), 1, ymd(2024, 6, 20)},
      {"zero keeps a non-trading day", ymd(2024, 6, 15), 0, ymd(2024, 6, 15)},
      {"eighteen sessions back over two holidays", ymd(2024, 1, 16), -18, ymd(2023, 12, 18)},
      {"across the year end", ymd(2021, 12, 30), 2, ymd(2022, 1, 3)},
  };
  for (const Case& c : shifts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mc::shift_trading_days(c.start, c.n), c.expected);
  }

  // The result is strictly before the given day, even when that day is a trading day. From Tuesday
  // the 16th it passes the Monday holiday and the weekend.
  EXPECT_EQ(mc::previous_trading_day(ymd(2024, 1, 16)), ymd(2024, 1, 12));
  EXPECT_EQ(mc::previous_trading_day(ymd(2024, 1, 12)), ymd(2024, 1, 11));
  EXPECT_EQ(mc::latest_trading_day_on_or_before(ymd(2024, 6, 16)), ymd(2024, 6, 14));  // Sunday
  EXPECT_EQ(mc::latest_trading_day_on_or_before(ymd(2024, 3, 31)), ymd(2024, 3, 28));  // Good Friday before
  // Unlike previous_trading_day(), this returns the given day itself when it is a trading day.
  EXPECT_EQ(mc::latest_trading_day_on_or_before(ymd(2024, 6, 14)), ymd(2024, 6, 14));
  EXPECT_FALSE(mc::is_trading_day(ymd(2024, 11, 28)));
  EXPECT_TRUE(mc::is_trading_day(ymd(2024, 11, 29)));
}

TEST(TradingDaysTest, RegularSessionBounds) {
  EXPECT_EQ(mc::market_open_dt(ymd(2024, 1, 5)), at(2024, 1, 5, 9, 30, 0));
  EXPECT_EQ(mc::market_close_dt(ymd(2024, 1, 5)), at(2024, 1, 5, 16, 0, 0));
}

TEST(ParseIsoTest, LenientReadingOfStoredTimestamps) {
  struct Case {
    const char* input;
    std::optional<mc::DateTime> expected;
    std::optional<std::chrono::seconds> offset;
  };
  // The clock time is kept as written and is not shifted to another zone. A numeric offset such as
  // -05:00 is returned beside it, while a trailing Z leaves the offset empty. Fractions of a
  // second are cut off, and a date that does not exist, such as February 30, gives no result.
  const Case cases[] = {
      {"", std::nullopt, std::nullopt},
      {"not a date", std::nullopt, std::nullopt},
      {"2024-02-30", std::nullopt, std::nullopt},
      {"2024-01-05T14:30:00Z", at(2024, 1, 5, 14, 30, 0), std::nullopt},
      {"2024-01-05", at(2024, 1, 5, 0, 0, 0), std::nullopt},
      {"2024-01-05 09:31:15", at(2024, 1, 5, 9, 31, 15), std::nullopt},
      {"2024-01-05T09:31:15.250", at(2024, 1, 5, 9, 31, 15), std::nullopt},
      {"2024-01-05T09:31:15-05:00", at(2024, 1, 5, 9, 31, 15), -5h},
      // Not ISO as a whole: the first nineteen characters in the fixed pattern still read.
      {"2024-01-05T09:31:15 EST", at(2024, 1, 5, 9, 31, 15), std::nullopt},
      {"2024-1-05T09:31:15", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto got = mc::parse_iso(std::string_view{c.input});
    // This has to stop the test on a mismatch, because the expected value is dereferenced below
    // whenever a result was returned.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->value, *c.expected);
    EXPECT_EQ(got->utc_offset, c.offset);
  }
  // A missing timestamp gives no result, just like an empty one.
  EXPECT_FALSE(mc::parse_iso(std::nullopt).has_value());
}

}  // namespace
