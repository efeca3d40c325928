/*
 * Checks how zone names are resolved and how the text of an execution time becomes a normalized
 * timestamp. There are two ways to treat a bad zone name: safe_zoneinfo falls back to another
 * zone, while validate_timezone raises a request error. The normalizing tests follow the strict
 * way and expect four results from each input: the source wall clock, the target wall clock, the
 * UTC instant and the trade day. Most of the cases sit where these drift apart, such as midnight,
 * explicit offsets and the two clock changes of 2024.
 */
#include "app/services/timezones.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <string>

#include "app/errors.hpp"
#include "support/journal.hpp"

namespace {

using lw::testing::request_error_of;

using lw::RequestError;

TEST(TimezoneDefaultsTest, NamesPerSource) {
  EXPECT_EQ(lw::kDefaultTosTimezone, "America/Denver");
  EXPECT_EQ(lw::kDefaultFidelityHistoryTimezone, "America/New_York");
  EXPECT_EQ(lw::kDefaultFidelityAtpTimezone, "America/New_York");
  EXPECT_EQ(lw::kDefaultManualTimezone, "America/New_York");
  EXPECT_EQ(lw::kDefaultTargetTimezone, "America/New_York");
}

// Expects a usable zone for every name in the table, so a caller gets no error when a name is
// wrong; validate_timezone is the one that reports it.
TEST(SafeZoneinfoTest, UnknownOrEmptyNamesFallBack) {
  struct Case {
    const char* name;
    std::string_view zone;
    std::string_view fallback;
    const char* expected;
  };
  // The name is trimmed before the lookup, and case counts, so "america/denver" is unknown. Two
  // cases use "UTC" as the fallback to show that the argument is honoured for blank and for
  // unknown names, and that New York is not built in.
  const Case cases[] = {
      {"known zone", "America/Denver", "America/New_York", "America/Denver"},
      {"trimmed", "  Europe/London\t", "America/New_York", "Europe/London"},
      {"unknown name gives New York", "Mars/Olympus_Mons", "America/New_York", "America/New_York"},
      {"empty name gives the fallback", "", "America/New_York", "America/New_York"},
      {"blank name gives the fallback", "   ", "UTC", "UTC"},
      {"names are case-sensitive", "america/denver", "America/New_York", "America/New_York"},
      {"other fallback", "nowhere", "UTC", "UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const date::time_zone* zone = lw::safe_zoneinfo(c.zone, c.fallback);
    // Must stop the test on a null pointer, because the next line reads through it.
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(zone->name(), c.expected);
  }
  // Without a second argument the fallback is New York.
  EXPECT_EQ(lw::safe_zoneinfo("Mars/Olympus_Mons")->name(), "America/New_York");
}

// The returned text is the cleaned name, so callers should go on with the result and not with what
// they passed in.
TEST(ValidateTimezoneTest, ReturnsTrimmedKnownNames) {
  EXPECT_EQ(lw::validate_timezone("America/Denver"), "America/Denver");
  EXPECT_EQ(lw::validate_timezone("  America/Los_Angeles \n"), "America/Los_Angeles");
  EXPECT_EQ(lw::validate_timezone("UTC"), "UTC");
}

TEST(ValidateTimezoneTest, EmptyOrUnknownNamesFail) {
  struct Case {
    std::string_view name;
    const char* message;
  };
  // Trimming comes first, which has two effects: a name made of blanks counts as missing and not
  // as unsupported, and the message quotes the name without its outer blanks. Everyday names such
  // as "Eastern" are not translated into a zone.
  const Case cases[] = {
      {"", "Timestamp timezone is required."},
      {" \t ", "Timestamp timezone is required."},
      {"Mars/Olympus_Mons", "Unsupported timezone: Mars/Olympus_Mons"},
      {"  Mars/Olympus_Mons  ", "Unsupported timezone: Mars/Olympus_Mons"},
      {"america/new_york", "Unsupported timezone: america/new_york"},
      {"Eastern", "Unsupported timezone: Eastern"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(request_error_of([&] { lw::validate_timezone(c.name); }), c.message);
  }
}

struct NormalizeCase {
  const char* name;
  std::string_view input;
  std::string_view source_zone;
  std::string_view target_zone;
  const char* source_datetime;
  // Holds the wall clock of the target zone, whichever zone that is. With Asia/Tokyo as target,
  // 09:31 in New York is 14:31 UTC and this field reads 23:31.
  const char* eastern_datetime;
  const char* utc_datetime;
  // The date on the target clock, not on the source clock: 22:30 on 7 March in Los Angeles is
  // 01:30 in New York, so the trade day is 8 March.
  const char* trade_day;
};

void expect_normalized(const NormalizeCase& c) {
  // The trace lasts until the helper returns, so a mismatch in any of the four fields is reported
  // with the name of its case.
  SCOPED_TRACE(c.name);
  const lw::NormalizedTimestamp ts = lw::normalize_execution_datetime(c.input, c.source_zone, c.target_zone);
  EXPECT_EQ(ts.source_datetime, c.source_datetime);
  EXPECT_EQ(ts.eastern_datetime, c.eastern_datetime);
  EXPECT_EQ(ts.utc_datetime, c.utc_datetime);
  EXPECT_EQ(ts.trade_day, c.trade_day);
}

// A marker or offset in the text fixes the instant, and the source zone then just decides how it
// is displayed: 09:31 at -05:00 is 14:31 UTC, shown as 07:31 in Denver. Without one, the text is
// read as a wall clock in the source zone. Text that fails as a whole gets another try with its
// first nineteen characters, the length of a full date and time, so a trailing "EST" is ignored
// and does not change the zone.
TEST(NormalizeExecutionDatetimeTest, ConvertsWallClockTimes) {
  const NormalizeCase cases[] = {
      {"Denver to Eastern", "2024-03-07T09:31:00", "America/Denver", "America/New_York", "2024-03-07T09:31:00",
       "2024-03-07T11:31:00", "2024-03-07T16:31:00Z", "2024-03-07"},
      {"Los Angeles late evening moves the trade day", "2024-03-07T22:30:00", "America/Los_Angeles",
       "America/New_York", "2024-03-07T22:30:00", "2024-03-08T01:30:00", "2024-03-08T06:30:00Z", "2024-03-08"},
      {"UTC marker converts into the source zone", "2024-03-07T14:31:00Z", "America/New_York", "America/New_York",
       "2024-03-07T09:31:00", "2024-03-07T09:31:00", "2024-03-07T14:31:00Z", "2024-03-07"},
      {"explicit offset converts into the source zone", "2024-03-07T09:31:00-05:00", "America/Denver",
       "America/New_York", "2024-03-07T07:31:00", "2024-03-07T09:31:00", "2024-03-07T14:31:00Z", "2024-03-07"},
      {"basic offset", "2024-07-01T12:00:00+0530", "UTC", "America/New_York", "2024-07-01T06:30:00",
       "2024-07-01T02:30:00", "2024-07-01T06:30:00Z", "2024-07-01"},
      {"blank instead of T", "2024-03-07 09:31:00", "America/New_York", "America/New_York",
       "2024-03-07T09:31:00", "2024-03-07T09:31:00", "2024-03-07T14:31:00Z", "2024-03-07"},
      {"date alone is midnight", "2024-03-07", "America/Denver", "America/New_York", "2024-03-07T00:00:00",
       "2024-03-07T02:00:00", "2024-03-07T07:00:00Z", "2024-03-07"},
      {"minutes only", "2024-03-07T09:31", "America/New_York", "America/New_York", "2024-03-07T09:31:00",
       "2024-03-07T09:31:00", "2024-03-07T14:31:00Z", "2024-03-07"},
      {"fraction dropped, not rounded", "2024-03-07T09:31:59.999999", "America/New_York", "America/New_York",
       "2024-03-07T09:31:59", "2024-03-07T09:31:59", "2024-03-07T14:31:59Z", "2024-03-07"},
      {"fraction dropped before offset", "2024-03-07T14:31:59.9Z", "America/New_York", "America/New_York",
       "2024-03-07T09:31:59", "2024-03-07T09:31:59", "2024-03-07T14:31:59Z", "2024-03-07"},
      {"unreadable tail: first nineteen characters", "2024-03-07T09:31:00.123 EST", "America/New_York",
       "America/New_York", "2024-03-07T09:31:00", "2024-03-07T09:31:00", "2024-03-07T14:31:00Z", "2024-03-07"},
      {"first nineteen characters with one-digit fields", "2024-3-7 9:31:5", "America/New_York",
       "America/New_York", "2024-03-07T09:31:05", "2024-03-07T09:31:05", "2024-03-07T14:31:05Z", "2024-03-07"},
      {"surrounding blanks trimmed", "  2024-03-07T09:31:00 ", "America/New_York", "America/New_York",
       "2024-03-07T09:31:00", "2024-03-07T09:31:00", "2024-03-07T14:31:00Z", "2024-03-07"},
      {"target other than Eastern", "2024-03-07T09:31:00", "America/New_York", "Asia/Tokyo",
       "2024-03-07T09:31:00", "2024-03-07T23:31:00", "2024-03-07T14:31:00Z", "2024-03-07"},
      {"year end crossing", "2023-12-31T23:30:00", "America/Denver", "America/New_York", "2023-12-31T23:30:00",
       "2024-01-01T01:30:00", "2024-01-01T06:30:00Z", "2024-01-01"},
  };
  for (const auto& c : cases) expect_normalized(c);
}

// The rule matters only for reading a wall clock. An instant reached through UTC or another zone
// is not ambiguous, and then the second 01:30 can come out: 05:30 UTC and 06:30 UTC both show
// 01:30 in New York. The local text cannot tell the two apart, so utc_datetime is the field to
// order by.
TEST(NormalizeExecutionDatetimeTest, RepeatedHourReadsAsDaylightTime) {
  // 2024-11-03: clocks go back from 02:00 daylight time to 01:00 standard time, so 01:xx occurs
  // twice. The first (daylight-time) occurrence is meant.
  const NormalizeCase cases[] = {
      {"New York 01:30 is EDT", "2024-11-03T01:30:00", "America/New_York", "America/New_York",
       "2024-11-03T01:30:00", "2024-11-03T01:30:00", "2024-11-03T05:30:00Z", "2024-11-03"},
      {"New York 00:59:59 before the repeat", "2024-11-03T00:59:59", "America/New_York", "America/New_York",
       "2024-11-03T00:59:59", "2024-11-03T00:59:59", "2024-11-03T04:59:59Z", "2024-11-03"},
      {"New York 02:00 is standard time", "2024-11-03T02:00:00", "America/New_York", "America/New_York",
       "2024-11-03T02:00:00", "2024-11-03T02:00:00", "2024-11-03T07:00:00Z", "2024-11-03"},
      {"Denver 01:30 is MDT", "2024-11-03T01:30:00", "America/Denver", "America/New_York", "2024-11-03T01:30:00",
       "2024-11-03T02:30:00", "2024-11-03T07:30:00Z", "2024-11-03"},
      {"Denver 01:59:59 is still MDT", "2024-11-03T01:59:59", "America/Denver", "America/New_York",
       "2024-11-03T01:59:59", "2024-11-03T02:59:59", "2024-11-03T07:59:59Z", "2024-11-03"},
      {"Denver before its repeat lands in New York's second 01:30", "2024-11-03T00:30:00", "America/Denver",
       "America/New_York", "2024-11-03T00:30:00", "2024-11-03T01:30:00", "2024-11-03T06:30:00Z", "2024-11-03"},
      {"UTC instant in New York's second 01:30", "2024-11-03T06:30:00Z", "America/New_York", "America/New_York",
       "2024-11-03T01:30:00", "2024-11-03T01:30:00", "2024-11-03T06:30:00Z", "2024-11-03"},
  };
  for (const auto& c : cases) expect_normalized(c);
}

// The source text is kept as written, even for a time that never showed on the clock, while the
// target clock shows the shifted one. Denver 02:30 is read at -07:00 as 09:30 UTC, which is 05:30
// in New York, already on daylight time. New York 02:00 and 03:00 both become 07:00 UTC, so
// different inputs can meet in one instant.
TEST(NormalizeExecutionDatetimeTest, SkippedHourReadsWithTheOffsetBeforeTheChange) {
  // 2024-03-10: clocks jump from 02:00 standard time to 03:00 daylight time; 02:xx does not exist
  // and is read with the standard-time offset, landing one hour later on the daylight clock.
  const NormalizeCase cases[] = {
      {"New York 02:30", "2024-03-10T02:30:00", "America/New_York", "America/New_York", "2024-03-10T02:30:00",
       "2024-03-10T03:30:00", "2024-03-10T07:30:00Z", "2024-03-10"},
      {"New York 02:00 exactly", "2024-03-10T02:00:00", "America/New_York", "America/New_York",
       "2024-03-10T02:00:00", "2024-03-10T03:00:00", "2024-03-10T07:00:00Z", "2024-03-10"},
      {"New York 01:59:59 just before the gap", "2024-03-10T01:59:59", "America/New_York", "America/New_York",
       "2024-03-10T01:59:59", "2024-03-10T01:59:59", "2024-03-10T06:59:59Z", "2024-03-10"},
      {"New York 03:00 just after the gap", "2024-03-10T03:00:00", "America/New_York", "America/New_York",
       "2024-03-10T03:00:00", "2024-03-10T03:00:00", "2024-03-10T07:00:00Z", "2024-03-10"},
      {"Denver 02:30 to Eastern", "2024-03-10T02:30:00", "America/Denver", "America/New_York",
       "2024-03-10T02:30:00", "2024-03-10T05:30:00", "2024-03-10T09:30:00Z", "2024-03-10"},
      {"Denver 02:59:59 to Eastern", "2024-03-10T02:59:59", "America/Denver", "America/New_York",
       "2024-03-10T02:59:59", "2024-03-10T05:59:59", "2024-03-10T09:59:59Z", "2024-03-10"},
      {"Denver 01:30 before its gap meets New York's new offset", "2024-03-10T01:30:00", "America/Denver",
       "America/New_York", "2024-03-10T01:30:00", "2024-03-10T04:30:00", "2024-03-10T08:30:00Z", "2024-03-10"},
  };
  for (const auto& c : cases) expect_normalized(c);
}

TEST(NormalizeExecutionDatetimeTest, SourceZoneNameIsTrimmed) {
  const lw::NormalizedTimestamp ts =
      lw::normalize_execution_datetime("2024-03-07T09:31:00", "  America/Denver ", " America/New_York ");
  // The zone is handed back in its trimmed form, so it can be stored or looked up again as it is.
  EXPECT_EQ(ts.source_timezone, "America/Denver");
  // The target name was padded too; 09:31 in Denver is 16:31 UTC in winter and 11:31 in New York.
  EXPECT_EQ(ts.eastern_datetime, "2024-03-07T11:31:00");
}

TEST(NormalizeExecutionDatetimeTest, Failures) {
  struct Case {
    const char* name;
    std::string_view input;
    std::string_view source_zone;
    std::string_view target_zone;
    const char* message;
  };
  // Inputs with two faults pin down the order of the checks: source zone, target zone, then the
  // text. Hour 24 and 30 February have the right shape but are refused and not rolled over to the
  // next day. The try with nineteen characters cannot rescue them, as they are exactly that long.
  const Case cases[] = {
      {"empty source zone", "2024-03-07T09:31:00", "", "America/New_York", "Timestamp timezone is required."},
      {"unknown source zone", "2024-03-07T09:31:00", "Nowhere/City", "America/New_York",
       "Unsupported timezone: Nowhere/City"},
      {"empty target zone", "2024-03-07T09:31:00", "America/Denver", " ", "Timestamp timezone is required."},
      {"unknown target zone", "2024-03-07T09:31:00", "America/Denver", "Eastern", "Unsupported timezone: Eastern"},
      {"source checked before target", "2024-03-07T09:31:00", "Bad/One", "Bad/Two", "Unsupported timezone: Bad/One"},
      {"zones checked before the text", "", "Bad/One", "America/New_York", "Unsupported timezone: Bad/One"},
      {"empty text", "", "America/New_York", "America/New_York", "Datetime value is required."},
      {"blank text", "   ", "America/New_York", "America/New_York", "Datetime value is required."},
      {"unreadable text", "3/7/24 9:31", "America/New_York", "America/New_York",
       "Unrecognized datetime value: '3/7/24 9:31'"},
      {"hour 24", "2024-03-07T24:00:00", "America/New_York", "America/New_York",
       "Unrecognized datetime value: '2024-03-07T24:00:00'"},
      {"impossible date", "2024-02-30T09:00:00", "America/New_York", "America/New_York",
       "Unrecognized datetime value: '2024-02-30T09:00:00'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the message matters here, so the returned timestamp is dropped inside the lambda.
    EXPECT_EQ(request_error_of([&] { lw::normalize_execution_datetime(c.input, c.source_zone, c.target_zone); }),
              c.message);
  }
}

// Leaves out the target zone, and uses a July date so that daylight time applies: Denver is at
// -06:00 and New York at -04:00, which takes 08:00 to 14:00 UTC and then to 10:00.
TEST(NormalizeExecutionDatetimeTest, DefaultTargetIsNewYork) {
  const lw::NormalizedTimestamp ts = lw::normalize_execution_datetime("2024-07-01T08:00:00", "America/Denver");
  EXPECT_EQ(ts.eastern_datetime, "2024-07-01T10:00:00");
  EXPECT_EQ(ts.utc_datetime, "2024-07-01T14:00:00Z");
}

}  // namespace
