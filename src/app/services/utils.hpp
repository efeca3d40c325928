#pragma once
// Pure parsing helpers shared by the broker importers, hand-typed fills and the repair tools:
// tickers, broker dates and times, money and quantity texts, the vocabulary of execution sides,
// the import hash and thinkorswim trade descriptions. No function here touches the database or
// keeps state, so all of them may be called from any thread.
//
// Failures the caller can report to the user are lw::RequestError with a fixed message.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "app/text.hpp"

namespace lw {

// ---------------------------------------------------------------------------------------------
// Sides and directions

inline constexpr std::string_view kSideBuy = "Buy";
inline constexpr std::string_view kSideSell = "Sell";
inline constexpr std::string_view kSideSellShort = "Sell Short";
inline constexpr std::string_view kSideBuyToCover = "Buy to Cover";

inline constexpr std::string_view kDirectionLong = "Long";
inline constexpr std::string_view kDirectionShort = "Short";

// "Long" for "Buy" and "Sell", "Short" for "Sell Short" and "Buy to Cover". The side must be
// spelled exactly. Throws RequestError "Unsupported side: {side}" for anything else.
std::string_view direction_for_side(std::string_view side);

// Whether `side` adds to (opens or grows) a position of `direction`: "Long"/"Buy" and
// "Short"/"Sell Short". False for every other pair, including unknown texts.
bool is_add_side(std::string_view direction, std::string_view side);

// Whether `side` reduces a position of `direction`: "Long"/"Sell" and "Short"/"Buy to Cover".
// False for every other pair.
bool is_reduce_side(std::string_view direction, std::string_view side);

// ---------------------------------------------------------------------------------------------
// Text

// trim() comes from app/text.hpp.

// The ticker as stored: trimmed and upper-cased (every letter, full Unicode mapping).
std::string normalize_ticker(std::string_view value);

// ---------------------------------------------------------------------------------------------
// Dates and times

// A broker row's date and time without any zone handling.
struct ParsedDateTime {
  std::string datetime;  // YYYY-MM-DDTHH:MM:SS
  std::string date;      // YYYY-MM-DD
};

// Reads a broker's date text and optional time text.
// Dates: 2024-03-07, 3/7/24, 3/7/2024, 3-7-24, 3-7-2024 (one- or two-digit month and day;
// two-digit years 69-99 are 19xx, 00-68 are 20xx), else any ISO 8601 date or date-time whose
// time is dropped. Byte-order marks anywhere in the date text are ignored.
// Times: H:M:S, H:M (24-hour), H:M:S AM, H:M AM (12-hour, blanks before AM/PM, any letter
// case). A missing or blank time is midnight.
// Throws RequestError "Unrecognized time value: '{time}'" for a time in none of the forms and
// "Unrecognized date value: '{date}'" for a date in none of the forms.
ParsedDateTime parse_date_time(std::string_view date_value,
                               std::optional<std::string_view> time_value = std::nullopt);

// The fields of an ISO 8601 date or date-time. A date alone reads as midnight; fractions of a
// second are read and dropped.
struct IsoDateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool has_time = false;
  std::optional<int> utc_offset_seconds;  // set when the text carries Z or +HH[:MM[:SS]]
};

// Parses YYYY-MM-DD or YYYYMMDD, optionally followed by "T" or one blank and a time HH, HH:MM,
// HH:MM:SS, HHMM or HHMMSS, a fraction after the seconds ("." or "," and digits) and a UTC
// offset (Z, +HH, +HH:MM, +HHMM, +HH:MM:SS; "-" likewise). The whole text must match and the
// calendar date must exist. Returns nullopt otherwise.
std::optional<IsoDateTime> parse_iso_datetime(std::string_view text);

// The clock time HH:MM:SS that follows a "T" in the text, if any.
std::optional<std::string> clock_time_of(std::string_view datetime);

// ---------------------------------------------------------------------------------------------
// Numbers

// A number from money or quantity text: "$1,234.50" -> 1234.5, "(12.50)" -> -12.5, "1e3".
// A missing value, an empty text (after trimming and dropping "$", "," and '"') and "--" give
// `default_value`. Throws RequestError "Unrecognized number value: '{value}'" otherwise.
double parse_number(std::optional<std::string_view> value, double default_value = 0.0);

// Refuses the figures of a fill that cannot exist: shares that are not finite or not greater than
// 0, a price that is not finite or below 0, fees that are not finite (a 400-digit quantity reads
// as infinity). Throws RequestError "Shares must be a finite number greater than 0.", "Price must
// be a finite number of at least 0." or "Fees must be a finite number.".
void check_fill_figures(double shares, double price, double fees);

// ---------------------------------------------------------------------------------------------
// Import hash

// One part of an import hash: null, an integer, a floating-point number or a text.
// Integers are written plainly ("100"), doubles in the shortest round-trip form with a point
// ("100.0", "12.5"), null as the empty text.
using HashPart = std::variant<std::monostate, std::int64_t, double, std::string>;

// An optional value as a hash part: nullopt becomes null.
template <typename T>
HashPart hash_part(const std::optional<T>& value) {
  if (!value) return std::monostate{};
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(*value);
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<std::int64_t>(*value);
  } else {
    return std::string(*value);
  }
}

// SHA-256 of the parts' texts joined with "|", as 64 lower-case hexadecimal characters.
// Example: {"a", 1, null} hashes the text "a|1|".
std::string make_import_hash(std::span<const HashPart> parts);
std::string make_import_hash(std::initializer_list<HashPart> parts);

// ---------------------------------------------------------------------------------------------
// thinkorswim trade descriptions

// A stock fill read from a statement description such as "SOLD -1,200 XYZ @12.345".
struct TosDescription {
  std::string side;  // "Buy" (BOT) or "Sell" (SOLD)
  double shares = 0.0;  // absolute quantity
  std::string ticker;   // normalised symbol
  double price = 0.0;
};

// Matches, at the start of the trimmed text and ignoring letter case: BOT or SOLD, blanks, a
// quantity ([+-], digits and commas, optional point and digits), blanks, a symbol (a letter, then
// letters, digits, points, hyphens), blanks, "@", optional blanks, a price (digits, commas,
// points). Anything may follow the price. Returns nullopt when the text does not match, for
// example an option description with more words between the symbol and "@".
// Throws RequestError when the matched price text is no number (such as "1.2.3").
std::optional<TosDescription> parse_tos_description(std::string_view description);

}  // namespace lw
