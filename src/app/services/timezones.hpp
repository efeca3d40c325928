#pragma once
// Time zones of execution times: the default zone of each broker source, zone-name checks, and
// the normalisation of a broker's wall-clock time into the Eastern and UTC forms that executions
// store. Zones come from the system's IANA database through date/tz. Pure functions; safe to call
// from any thread.

#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace lw {

// Zone of thinkorswim statements.
inline constexpr std::string_view kDefaultTosTimezone = "America/Denver";
// Zone of Fidelity account-history files.
inline constexpr std::string_view kDefaultFidelityHistoryTimezone = "America/New_York";
// Zone of Fidelity Active Trader Pro order files.
inline constexpr std::string_view kDefaultFidelityAtpTimezone = "America/New_York";
// Zone of hand-typed fills.
inline constexpr std::string_view kDefaultManualTimezone = "America/New_York";
// Zone in which execution times are stored.
inline constexpr std::string_view kDefaultTargetTimezone = "America/New_York";

// One execution time in the forms an execution stores. All texts have whole seconds.
struct NormalizedTimestamp {
  std::string source_datetime;   // broker wall-clock time, YYYY-MM-DDTHH:MM:SS
  std::string source_timezone;   // the source zone's name, trimmed
  std::string eastern_datetime;  // the instant as wall-clock time in the target zone
  std::string utc_datetime;      // the instant in UTC, YYYY-MM-DDTHH:MM:SSZ
  std::string trade_day;         // the date of eastern_datetime, YYYY-MM-DD
};

// The zone named `name` (trimmed). An empty or unknown name silently gives the zone named
// `fallback`. REQUIRES: `fallback` names a known zone (else std::runtime_error).
// The pointer refers to the process-wide zone database and stays valid for the process lifetime.
const date::time_zone* safe_zoneinfo(std::string_view name, std::string_view fallback = "America/New_York");

// The trimmed name if it names a known zone. Throws RequestError
// "Timestamp timezone is required." for an empty name and "Unsupported timezone: {name}" for an
// unknown one.
std::string validate_timezone(std::string_view name);

// Reads the zone database and the target zone's rules now. The server calls it at start, so the
// first import of the day does not pay for reading the zone folder.
void load_zone_database();

// Normalises an execution time. The text is trimmed, blanks become "T", a final "Z" means UTC;
// it is read as an ISO 8601 date or date-time (fraction and offset optional; a date alone is
// midnight), else its first nineteen characters as YYYY-MM-DDTHH:MM:SS.
// Without an offset the text is wall-clock time in the source zone: a repeated wall-clock hour
// reads as its first (daylight-time) occurrence, a skipped one with the offset in force before
// the change (02:30 on a New York spring-forward day is 07:30 UTC). With an offset, the source
// time is that instant's wall-clock time in the source zone. Fractions of a second are dropped.
// Throws RequestError: the zone messages of validate_timezone (source checked first),
// "Datetime value is required." for empty text, "Unrecognized datetime value: '{text}'" for
// text in no readable form.
NormalizedTimestamp normalize_execution_datetime(std::string_view execution_datetime,
                                                 std::string_view source_timezone,
                                                 std::string_view target_timezone = kDefaultTargetTimezone);

}  // namespace lw
