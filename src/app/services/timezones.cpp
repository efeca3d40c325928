/*
 * Turns a broker's timestamp text into an instant and writes that instant out as source,
 * target-zone and UTC text. The zone names are resolved first, then the text is tidied and parsed,
 * then an offset from the text or from the source zone's rules fixes the instant, from which the
 * target and UTC forms and the trade day follow. Two lookups serve different callers: one yields
 * null for a bad name so that a fallback can be used, the other throws a RequestError. No state is
 * kept here between calls; the zone pointers belong to the date library.
 */
#include "app/services/timezones.hpp"

#include <date/tz.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "app/errors.hpp"
#include "app/services/utils.hpp"
#include "app/text.hpp"

namespace lw {

namespace {

constexpr std::string_view kTimezoneRequired = "Timestamp timezone is required.";
constexpr std::string_view kUnsupportedTimezone = "Unsupported timezone: ";
constexpr std::string_view kDatetimeRequired = "Datetime value is required.";
constexpr std::string_view kUnrecognizedDatetime = "Unrecognized datetime value: ";

// The zone of that exact name, or null.
const date::time_zone* find_zone(std::string_view name) {
  // An empty name is settled here, without asking the library.
  if (name.empty()) return nullptr;
  try {
    // The library reports an unknown name by throwing; the catch turns that into null so callers
    // can choose between a fallback and an error.
    return date::locate_zone(name);
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

// The strict counterpart of find_zone: its result is never null, so callers use it unchecked.
const date::time_zone* require_zone(std::string_view name) {
  const std::string_view trimmed = trim(name);
  if (trimmed.empty()) throw RequestError(std::string(kTimezoneRequired));
  const date::time_zone* zone = find_zone(trimmed);
  if (zone == nullptr) {
    std::string message(kUnsupportedTimezone);
    message += trimmed;
    throw RequestError(message);
  }
  return zone;
}

// One to two digits (exactly four for the year) at `pos`.
std::optional<int> read_field(std::string_view s, size_t& pos, size_t min_digits, size_t max_digits) {
  // `pos` moves only on success. Digits beyond `max_digits` stay unread, so a month of "123" is
  // read as 12 and the "3" then fails the separator check.
  size_t end = pos;
  int value = 0;
  while (end < s.size() && end - pos < max_digits && is_ascii_digit(s[end])) value = value * 10 + (s[end++] - '0');
  if (end - pos < min_digits) return std::nullopt;
  pos = end;
  return value;
}

bool read_sep(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// The lenient YYYY-MM-DDTHH:MM:SS reading of a prefix: month, day and the clock fields may have
// one or two digits, and the whole prefix must be used.
std::optional<IsoDateTime> read_prefix_datetime(std::string_view s) {
  size_t pos = 0;
  IsoDateTime out;
  const auto year = read_field(s, pos, 4, 4);
  if (!year || !read_sep(s, pos, '-')) return std::nullopt;
  const auto month = read_field(s, pos, 1, 2);
  if (!month || !read_sep(s, pos, '-')) return std::nullopt;
  const auto day = read_field(s, pos, 1, 2);
  if (!day || !read_sep(s, pos, 'T')) return std::nullopt;
  const auto hour = read_field(s, pos, 1, 2);
  if (!hour || !read_sep(s, pos, ':')) return std::nullopt;
  const auto minute = read_field(s, pos, 1, 2);
  if (!minute || !read_sep(s, pos, ':')) return std::nullopt;
  const auto second = read_field(s, pos, 1, 2);
  // Text left over after the seconds makes the reading fail instead of being ignored.
  if (!second || pos != s.size()) return std::nullopt;
  // A leap second written as 60 is refused too.
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                 date::day{static_cast<unsigned>(*day)}};
  // ok() checks the day against its month and year, so 30 February is refused, as is year 0000.
  if (*year < 1 || !ymd.ok()) return std::nullopt;
  out.year = *year;
  out.month = *month;
  out.day = *day;
  out.hour = *hour;
  out.minute = *minute;
  out.second = *second;
  out.has_time = true;
  return out;
}

// "YYYY-MM-DDTHH:MM:SS" of a wall-clock or UTC time in whole seconds.
std::string format_datetime(std::chrono::seconds since_epoch) {
  using namespace std::chrono;
  // floor rounds towards the past, where a plain cast would round towards zero. One second before
  // the epoch thus becomes day -1 at 23:59:59, and the time of day stays non-negative.
  const auto days_part = date::floor<date::days>(since_epoch);
  const date::year_month_day ymd{date::sys_days{days_part}};
  const date::hh_mm_ss<seconds> tod{since_epoch - days_part};
  const int year = static_cast<int>(ymd.year());
  if (year >= 0 && year <= 9999) {
    // Written digit by digit: this runs three times for every imported fill.
    std::string out(19, '0');
    // Holds for values below 100 only; the year is therefore split, 2024 into 20 and 24.
    auto two = [&out](size_t at, unsigned value) {
      out[at] = static_cast<char>('0' + value / 10);
      out[at + 1] = static_cast<char>('0' + value % 10);
    };
    two(0, static_cast<unsigned>(year / 100));
    two(2, static_cast<unsigned>(year % 100));
    out[4] = '-';
    two(5, static_cast<unsigned>(ymd.month()));
    out[7] = '-';
    two(8, static_cast<unsigned>(ymd.day()));
    out[10] = 'T';
    two(11, static_cast<unsigned>(tod.hours().count()));
    out[13] = ':';
    two(14, static_cast<unsigned>(tod.minutes().count()));
    out[16] = ':';
    two(17, static_cast<unsigned>(tod.seconds().count()));
    return out;
  }
  // Years outside four digits can arise from a zone shift: 23:00 on the last day of 9999 in New
  // York is already year 10000 in UTC.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", year, static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(tod.hours().count()),
                static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()));
  return buf;
}

}  // namespace

const date::time_zone* safe_zoneinfo(std::string_view name, std::string_view fallback) {
  if (const date::time_zone* zone = find_zone(trim(name))) return zone;
  // Looked up directly, not through find_zone, so an unknown fallback throws instead of returning
  // null.
  return date::locate_zone(trim(fallback));
}

void load_zone_database() {
  const date::time_zone* target = require_zone(kDefaultTargetTimezone);
  // The offset itself is discarded; asking for it makes the library load this zone's transitions,
  // which finding the zone by name need not do.
  target->get_info(date::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

std::string validate_timezone(std::string_view name) {
  require_zone(name);
  return std::string(trim(name));
}

NormalizedTimestamp normalize_execution_datetime(std::string_view execution_datetime,
                                                 std::string_view source_timezone,
                                                 std::string_view target_timezone) {
  using namespace std::chrono;
  // Both zones are resolved before the text is looked at, so a bad zone is reported ahead of a bad
  // date.
  const date::time_zone* source = require_zone(source_timezone);
  const date::time_zone* target = require_zone(target_timezone);

  std::string text(trim(execution_datetime));
  for (char& c : text) {
    if (c == ' ') c = 'T';
  }
  if (text.empty()) throw RequestError(std::string(kDatetimeRequired));
  // Must follow the empty check, since back() needs a character. "2024-03-01 09:30:00Z" has become
  // "2024-03-01T09:30:00+00:00" by now.
  if (text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");

  std::optional<IsoDateTime> parsed = parse_iso_datetime(text);
  // The second chance for text such as "2024-3-1T9:5:7" if the ISO reader refuses it. substr
  // shortens the count itself when the text has fewer than nineteen characters.
  if (!parsed) parsed = read_prefix_datetime(std::string_view(text).substr(0, 19));
  if (!parsed) {
    std::string message(kUnrecognizedDatetime);
    message += '\'';
    // Quotes the caller's text, not the copy with its blanks and "Z" rewritten.
    message += trim(execution_datetime);
    message += '\'';
    throw RequestError(message);
  }

  const date::year_month_day ymd{date::year{parsed->year}, date::month{static_cast<unsigned>(parsed->month)},
                                 date::day{static_cast<unsigned>(parsed->day)}};
  const seconds clock = hours{parsed->hour} + minutes{parsed->minute} + seconds{parsed->second};
  // A local time carries no zone yet; its distinct type keeps it from being mixed up with an
  // instant before an offset is applied.
  const date::local_seconds written{date::local_days{ymd}.time_since_epoch() + clock};

  date::sys_seconds instant;
  date::local_seconds source_local;
  if (parsed->utc_offset_seconds) {
    // UTC is wall-clock time minus offset: 09:30 at -05:00 is 14:30 UTC, which a Denver source
    // zone in winter shows as 07:30.
    instant = date::sys_seconds{written.time_since_epoch() - seconds{*parsed->utc_offset_seconds}};
    source_local = date::local_seconds{instant.time_since_epoch() + source->get_info(instant).offset};
  } else {
    // `first` is the period in force before a transition. For a repeated hour that is the
    // daylight-time reading (the earlier instant); for a skipped hour it reads the wall-clock time
    // with the offset before the change, so 02:30 on a spring-forward day lands at 03:30 after it.
    // date/tz's own choose::earliest would map every skipped time to the transition instant.
    const date::local_info info = source->get_info(written);
    instant = date::sys_seconds{written.time_since_epoch() - info.first.offset};
    source_local = written;
  }
  // Asked for by instant, not by wall-clock time, so exactly one offset applies even around a
  // clock change.
  const seconds target_offset = target->get_info(instant).offset;

  NormalizedTimestamp out;
  out.source_datetime = format_datetime(source_local.time_since_epoch());
  out.source_timezone = std::string(trim(source_timezone));
  out.eastern_datetime = format_datetime(instant.time_since_epoch() + target_offset);
  out.utc_datetime = format_datetime(instant.time_since_epoch());
  out.utc_datetime += 'Z';
  // The day follows the target zone: a fill at 23:30 in Denver is 01:30 in New York and belongs to
  // the next day.
  out.trade_day = out.eastern_datetime.substr(0, 10);
  return out;
}

}  // namespace lw
