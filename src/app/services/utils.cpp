/*
 * Reads dates, times of day, numbers and fill descriptions out of text, hashes a list of values
 * into hex text, and holds the rules on order sides and fill figures. The small readers in the
 * unnamed namespace share one pattern: they take the text and a position, move the position past
 * what they accept, and leave it to the caller to check what follows. The public parsers chain
 * these readers and try the accepted formats in turn. Input that does not fit ends either in a
 * RequestError or in nullopt, depending on the function. Nothing is kept between calls except the
 * digest object, so the calls need no order.
 */
#include "app/services/utils.hpp"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "app/errors.hpp"
#include "app/number_format.hpp"
#include "app/text.hpp"

namespace lw {

namespace {

// Every message these helpers raise.
constexpr std::string_view kUnsupportedSide = "Unsupported side: ";
// These three prefixes go through quoted(), which puts the offending text in single quotes after
// them. The side message above is joined without quotes.
constexpr std::string_view kUnrecognizedTime = "Unrecognized time value: ";
constexpr std::string_view kUnrecognizedDate = "Unrecognized date value: ";
constexpr std::string_view kUnrecognizedNumber = "Unrecognized number value: ";
constexpr const char* kBadShares = "Shares must be a finite number greater than 0.";
constexpr const char* kBadPrice = "Price must be a finite number of at least 0.";
constexpr const char* kBadFees = "Fees must be a finite number.";

std::string quoted(std::string_view prefix, std::string_view value) {
  std::string message;
  message.reserve(prefix.size() + value.size() + 2);
  message += prefix;
  message += '\'';
  message += value;
  message += '\'';
  return message;
}

bool is_ascii_space(char c) {
  // ASCII white space, including the information separators 0x1c-0x1f that Unicode counts as white space.
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

bool is_alpha_ascii(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads one to `max_digits` digits at `pos` (as many as there are, up to the limit).
std::optional<int> read_number(std::string_view s, size_t& pos, size_t min_digits, size_t max_digits) {
  size_t end = pos;
  int value = 0;
  while (end < s.size() && end - pos < max_digits && is_ascii_digit(s[end])) {
    value = value * 10 + (s[end] - '0');
    ++end;
  }
  // Too few digits leave `pos` where it was. Digits beyond the limit stay unread, so with a limit
  // of 2 the text "123" gives 12 and the caller's next check meets the "3". The limit also keeps
  // `value` inside an int: the calls here ask for at most 4 digits.
  if (end - pos < min_digits) return std::nullopt;
  pos = end;
  return value;
}

// Steps over `c` only when it is there. At the end of the text it answers false without reading,
// so callers need no length check of their own.
bool expect_char(std::string_view s, size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// Century years count only when divisible by 400: 2000 is a leap year, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[static_cast<size_t>(month - 1)];
}

// The order of the tests matters: the month must be known to be 1 to 12 before days_in_month uses
// it as an array index.
bool valid_date(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= days_in_month(year, month);
}

struct Date {
  int year;
  int month;
  int day;
};

// Month, day and year in that order with `sep` between them; the year has exactly
// `year_digits` digits. Two-digit years pivot like C's %y: 69-99 are 19xx, 00-68 are 20xx.
std::optional<Date> read_mdy(std::string_view s, char sep, size_t year_digits) {
  size_t pos = 0;
  const auto month = read_number(s, pos, 1, 2);
  if (!month || !expect_char(s, pos, sep)) return std::nullopt;
  const auto day = read_number(s, pos, 1, 2);
  if (!day || !expect_char(s, pos, sep)) return std::nullopt;
  auto year = read_number(s, pos, year_digits, year_digits);
  // The whole text must be used up. That is what tells the two year lengths apart: for "3/5/2024"
  // the two-digit reading stops after "20" and fails here, so the four-digit reading gets its
  // turn.
  if (!year || pos != s.size()) return std::nullopt;
  if (year_digits == 2) *year += *year >= 69 ? 1900 : 2000;
  if (!valid_date(*year, *month, *day)) return std::nullopt;
  return Date{*year, *month, *day};
}

// The year needs four digits, but month and day may have one, so "2024-3-5" passes here while
// parse_iso_datetime would refuse it.
std::optional<Date> read_ymd(std::string_view s) {
  size_t pos = 0;
  const auto year = read_number(s, pos, 4, 4);
  if (!year || !expect_char(s, pos, '-')) return std::nullopt;
  const auto month = read_number(s, pos, 1, 2);
  if (!month || !expect_char(s, pos, '-')) return std::nullopt;
  const auto day = read_number(s, pos, 1, 2);
  if (!day || pos != s.size()) return std::nullopt;
  if (!valid_date(*year, *month, *day)) return std::nullopt;
  return Date{*year, *month, *day};
}

// The first format that fits wins. The slash and hyphen forms put the month first, so "3/5/24" is
// 5 March 2024. The ISO reader comes last and adds the compact form "20240305" and dates followed
// by a time, of which only the date is kept.
std::optional<Date> read_broker_date(std::string_view s) {
  if (auto d = read_ymd(s)) return d;
  if (auto d = read_mdy(s, '/', 2)) return d;
  if (auto d = read_mdy(s, '/', 4)) return d;
  if (auto d = read_mdy(s, '-', 2)) return d;
  if (auto d = read_mdy(s, '-', 4)) return d;
  if (auto iso = parse_iso_datetime(s)) return Date{iso->year, iso->month, iso->day};
  return std::nullopt;
}

struct Clock {
  int hour;
  int minute;
  int second;
};

// H:M[:S] with one- or two-digit fields, then either the end of the text (24-hour) or blanks
// and AM/PM (12-hour). Returns the position after the minutes or seconds through `pos`.
std::optional<Clock> read_hms(std::string_view s, size_t& pos, bool with_seconds) {
  // The hour's range is left to the callers, since it is 0 to 23 on one clock and 1 to 12 on the
  // other.
  const auto hour = read_number(s, pos, 1, 2);
  if (!hour || !expect_char(s, pos, ':')) return std::nullopt;
  const auto minute = read_number(s, pos, 1, 2);
  if (!minute || *minute > 59) return std::nullopt;
  int second = 0;
  if (with_seconds) {
    if (!expect_char(s, pos, ':')) return std::nullopt;
    const auto sec = read_number(s, pos, 1, 2);
    if (!sec || *sec > 59) return std::nullopt;
    second = *sec;
  }
  return Clock{*hour, *minute, second};
}

std::optional<Clock> read_24_hour(std::string_view s, bool with_seconds) {
  size_t pos = 0;
  auto clock = read_hms(s, pos, with_seconds);
  // Anything after the last field fails, so "9:30 PM" is not taken for 09:30 and falls through to
  // the 12-hour reader.
  if (!clock || pos != s.size() || clock->hour > 23) return std::nullopt;
  return clock;
}

std::optional<Clock> read_12_hour(std::string_view s, bool with_seconds) {
  size_t pos = 0;
  auto clock = read_hms(s, pos, with_seconds);
  if (!clock || clock->hour < 1 || clock->hour > 12) return std::nullopt;
  const size_t blanks_start = pos;
  while (pos < s.size() && is_ascii_space(s[pos])) ++pos;
  // At least one blank must stand before the marker, and exactly two characters must remain: "9:30
  // PM" passes, "9:30PM" and "9:30 P.M." do not.
  if (pos == blanks_start || s.size() - pos != 2) return std::nullopt;
  const char meridiem = ascii_lower(s[pos]);
  if ((meridiem != 'a' && meridiem != 'p') || ascii_lower(s[pos + 1]) != 'm') return std::nullopt;
  // Hour 12 becomes 0 before the PM shift, so 12:05 AM gives 00:05, 12:05 PM gives 12:05 and 2:07
  // PM gives 14:07.
  clock->hour %= 12;
  if (meridiem == 'p') clock->hour += 12;
  return clock;
}

// The four readings exclude one another, since each must account for the whole text and either
// demands or refuses seconds and the AM/PM marker. Null means that none fitted.
std::optional<Clock> read_broker_time(std::string_view s) {
  if (auto c = read_24_hour(s, /*with_seconds=*/true)) return c;
  if (auto c = read_24_hour(s, /*with_seconds=*/false)) return c;
  if (auto c = read_12_hour(s, /*with_seconds=*/true)) return c;
  if (auto c = read_12_hour(s, /*with_seconds=*/false)) return c;
  return std::nullopt;
}

// Drops the three-byte UTF-8 mark wherever it occurs, not just at the start. The text between
// marks is copied unchanged.
std::string remove_byte_order_marks(std::string_view s) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (true) {
    const size_t found = s.find(kBom, pos);
    out.append(s.substr(pos, found == std::string_view::npos ? std::string_view::npos : found - pos));
    if (found == std::string_view::npos) break;
    pos = found + kBom.size();
  }
  return out;
}

// ISO 8601 time of day HH[:MM[:SS]] or HH[MM[SS]] (the separator use must be consistent),
// with a fraction after the seconds. Fills hour, minute, second; the fraction is dropped.
bool read_iso_clock(std::string_view s, int& hour, int& minute, int& second, bool allow_fraction) {
  size_t pos = 0;
  int comps[3] = {0, 0, 0};
  bool extended = false;
  int count = 0;
  for (int i = 0; i < 3; ++i) {
    const auto v = read_number(s, pos, 2, 2);
    if (!v) return false;
    comps[i] = *v;
    ++count;
    if (pos == s.size() || i == 2) break;
    // The character after the hour settles the style for the rest. "12:3045" and "1230:45" both
    // leave the loop with text unread after two fields, and the check below refuses them.
    if (i == 0) extended = s[pos] == ':';
    if (extended) {
      if (s[pos] != ':') break;
      ++pos;
    } else if (!is_ascii_digit(s[pos])) {
      break;
    }
  }
  if (pos < s.size()) {
    // Leftover text can only be a fraction, and only after all three fields: "09:30:15.25" passes,
    // "09:30.5" does not. At least one digit must follow the point or comma.
    if (!allow_fraction || count != 3 || (s[pos] != '.' && s[pos] != ',')) return false;
    ++pos;
    if (pos == s.size()) return false;
    for (; pos < s.size(); ++pos) {
      if (!is_ascii_digit(s[pos])) return false;
    }
  }
  // The results are written only once every check has passed, so a failed call leaves the caller's
  // values untouched.
  if (comps[0] > 23 || comps[1] > 59 || comps[2] > 59) return false;
  hour = comps[0];
  minute = comps[1];
  second = comps[2];
  return true;
}

// Fetched once: handing EVP_Digest the built-in EVP_sha256() makes it look the algorithm up again
// on every call, a third of the cost of hashing one imported fill. The fetched object lives as long
// as the process.
const EVP_MD* sha256() {
  // The static is set by the first call, and the language makes that safe across threads. If the
  // fetch fails, the built-in algorithm is used, so the pointer is still usable.
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return md;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string_view direction_for_side(std::string_view side) {
  // Opening and closing sides map alike: the direction is that of the position, not of the single
  // order. Sides are compared exactly, and any other text throws.
  if (side == kSideBuy || side == kSideSell) return kDirectionLong;
  if (side == kSideSellShort || side == kSideBuyToCover) return kDirectionShort;
  std::string message(kUnsupportedSide);
  message += side;
  throw RequestError(message);
}

// A pair that belongs to neither direction, such as a long trade with a short-sale side, is false
// here and in is_reduce_side. A false answer therefore does not mean that the fill reduces the
// trade.
bool is_add_side(std::string_view direction, std::string_view side) {
  return (direction == kDirectionLong && side == kSideBuy) ||
         (direction == kDirectionShort && side == kSideSellShort);
}

bool is_reduce_side(std::string_view direction, std::string_view side) {
  return (direction == kDirectionLong && side == kSideSell) ||
         (direction == kDirectionShort && side == kSideBuyToCover);
}

std::string normalize_ticker(std::string_view value) {
  return to_upper(trim(value));
}

// Tries each "T" in turn until one is followed by eight characters shaped like 09:30:00, so a "T"
// in other text before it does no harm. Only the shape is checked, not the ranges, and anything
// after the seconds is ignored.
std::optional<std::string> clock_time_of(std::string_view datetime) {
  const auto digit = is_ascii_digit;
  for (size_t pos = datetime.find('T'); pos != std::string_view::npos; pos = datetime.find('T', pos + 1)) {
    const std::string_view t = datetime.substr(pos + 1, 8);
    if (t.size() == 8 && digit(t[0]) && digit(t[1]) && t[2] == ':' && digit(t[3]) && digit(t[4]) && t[5] == ':' &&
        digit(t[6]) && digit(t[7])) {
      return std::string(t);
    }
  }
  return std::nullopt;
}

std::optional<IsoDateTime> parse_iso_datetime(std::string_view text) {
  IsoDateTime out;
  size_t pos = 0;
  const auto year = read_number(text, pos, 4, 4);
  if (!year) return std::nullopt;
  std::optional<int> month;
  std::optional<int> day;
  if (expect_char(text, pos, '-')) {
    month = read_number(text, pos, 2, 2);
    if (!month || !expect_char(text, pos, '-')) return std::nullopt;
    day = read_number(text, pos, 2, 2);
  } else {
    // The compact form YYYYMMDD. If the month cannot be read, the day stays empty as well, and the
    // shared check below refuses both cases.
    month = read_number(text, pos, 2, 2);
    if (month) day = read_number(text, pos, 2, 2);
  }
  if (!month || !day || !valid_date(*year, *month, *day)) return std::nullopt;
  out.year = *year;
  out.month = *month;
  out.day = *day;
  if (pos == text.size()) return out;

  if (text[pos] != 'T' && text[pos] != ' ') return std::nullopt;
  std::string_view rest = text.substr(pos + 1);
  // The offset starts at the first sign or Z; the time of day itself holds neither.
  const size_t tz_pos = rest.find_first_of("+-Z");
  const std::string_view clock = rest.substr(0, tz_pos);
  if (!read_iso_clock(clock, out.hour, out.minute, out.second, /*allow_fraction=*/true)) {
    return std::nullopt;
  }
  out.has_time = true;
  if (tz_pos == std::string_view::npos) return out;

  const char sign = rest[tz_pos];
  const std::string_view zone = rest.substr(tz_pos + 1);
  if (sign == 'Z') {
    if (!zone.empty()) return std::nullopt;
    // Z sets an offset of zero explicitly, which differs from a text without a zone: that one
    // returns earlier and never sets the offset.
    out.utc_offset_seconds = 0;
    return out;
  }
  int oh = 0;
  int om = 0;
  int os = 0;
  // These are the lengths of HH, HHMM, HH:MM, HHMMSS and HH:MM:SS.
  if (zone.size() != 2 && zone.size() != 4 && zone.size() != 5 && zone.size() != 6 && zone.size() != 8) {
    return std::nullopt;
  }
  if (!read_iso_clock(zone, oh, om, os, /*allow_fraction=*/false)) return std::nullopt;
  const int offset = oh * 3600 + om * 60 + os;
  // Seconds east of UTC: "+05:30" gives 5 * 3600 + 30 * 60 = 19800, and "-0500" gives -18000.
  out.utc_offset_seconds = sign == '-' ? -offset : offset;
  return out;
}

// Joins a date and an optional time into one fixed-width text: "3/5/24" with "2:07 PM" gives
// "2024-03-05T14:07:00" and the date "2024-03-05". No time zone is applied. A time standing inside
// the date value is not used.
ParsedDateTime parse_date_time(std::string_view date_value, std::optional<std::string_view> time_value) {
  const std::string date_clean = remove_byte_order_marks(date_value);
  // Trimming comes after the marks are removed, so blanks behind a leading mark go too. The view
  // points into `date_clean`, which must outlive it.
  const std::string_view date_text = trim(date_clean);
  const std::string_view time_text = time_value ? trim(*time_value) : std::string_view{};

  const auto date = read_broker_date(date_text);
  if (!date) throw RequestError(quoted(kUnrecognizedDate, date_text));

  // A missing or blank time means midnight; only a time that is present but unreadable throws.
  Clock clock{0, 0, 0};
  if (!time_text.empty()) {
    const auto parsed = read_broker_time(time_text);
    if (!parsed) throw RequestError(quoted(kUnrecognizedTime, time_text));
    clock = *parsed;
  }

  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", date->year, date->month, date->day,
                clock.hour, clock.minute, clock.second);
  ParsedDateTime out;
  // The lengths 19 and 10 hold because valid_date keeps the year within four digits and the other
  // fields have at most two, all padded with zeros.
  out.datetime.assign(buf, 19);
  out.date.assign(buf, 10);
  return out;
}

// Absent, blank and "--" values give the default. Otherwise currency signs, thousands commas and
// double quotes are dropped and parentheses mean a negative amount: "($1,234.50)" becomes
// "(1234.50)" and then -1234.5.
double parse_number(std::optional<std::string_view> value, double default_value) {
  if (!value) return default_value;
  const std::string_view trimmed = trim(*value);
  std::string text;
  text.reserve(trimmed.size());
  for (char c : trimmed) {
    if (c != '$' && c != ',' && c != '"') text.push_back(c);
  }
  // Trimmed a second time because dropping a character can expose a blank, as in "$ 5".
  std::string_view body = trim(text);
  if (body.empty() || body == "--") return default_value;

  bool negate = false;
  if (body.size() >= 2 && body.front() == '(' && body.back() == ')') {
    negate = true;
    body = trim(body.substr(1, body.size() - 2));
  }

  // Grammar: [+-] (digits [. digits] | . digits) [(e|E) [+-] digits]. Checked by hand because
  // from_chars also takes "inf", "nan" and hexadecimal forms.
  size_t pos = 0;
  bool negative = false;
  if (pos < body.size() && (body[pos] == '+' || body[pos] == '-')) {
    negative = body[pos] == '-';
    ++pos;
  }
  const size_t mantissa_start = pos;
  size_t digits = 0;
  while (pos < body.size() && is_ascii_digit(body[pos])) ++pos, ++digits;
  if (pos < body.size() && body[pos] == '.') {
    ++pos;
    while (pos < body.size() && is_ascii_digit(body[pos])) ++pos, ++digits;
  }
  // One digit on either side of the point is enough, so "5." and ".5" pass while "." alone fails.
  // An exponent mark needs digits as well: "12e" fails.
  bool valid = digits > 0;
  if (valid && pos < body.size() && (body[pos] == 'e' || body[pos] == 'E')) {
    ++pos;
    if (pos < body.size() && (body[pos] == '+' || body[pos] == '-')) ++pos;
    size_t exp_digits = 0;
    while (pos < body.size() && is_ascii_digit(body[pos])) ++pos, ++exp_digits;
    valid = exp_digits > 0;
  }
  // The message quotes the text as it was given, before the signs and commas were dropped.
  if (!valid || pos != body.size()) throw RequestError(quoted(kUnrecognizedNumber, trimmed));

  // The sign is cut off and applied at the end because from_chars does not accept a leading "+".
  const std::string_view unsigned_text = body.substr(mantissa_start);
  double result = 0.0;
  const auto [end, ec] = std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(),
                                         result, std::chars_format::general);
  // On this error from_chars leaves `result` unchanged, so the value has to come from elsewhere.
  // strtod needs a terminated string, hence the copy.
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero or a denormal, as strtod does.
    const std::string copy(unsigned_text);
    result = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || end != unsigned_text.data() + unsigned_text.size()) {
    throw RequestError(quoted(kUnrecognizedNumber, trimmed));
  }
  if (negative) result = -result;
  return negate ? -result : result;
}

// Joins the parts with "|" and answers the SHA-256 of that text in lowercase hex: 7 and "AB" are
// hashed as "7|AB". The order of the parts, the separator and the number formatting all shape the
// result, so changing one of them gives the same values a different hash.
std::string make_import_hash(std::span<const HashPart> parts) {
  std::string text;
  text.reserve(parts.size() * 16);
  bool first = true;
  for (const HashPart& part : parts) {
    // The separator is written even when a part adds no text, so an empty part still keeps its
    // place: 7, an empty text and 9 give "7||9".
    if (!first) text.push_back('|');
    first = false;
    if (const auto* i = std::get_if<std::int64_t>(&part)) {
      text += std::to_string(*i);
    } else if (const auto* d = std::get_if<double>(&part)) {
      numfmt::append_shortest(text, *d);
    } else if (const auto* s = std::get_if<std::string>(&part)) {
      text += *s;
    }
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &digest_len, sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(static_cast<size_t>(digest_len) * 2, '0');
  for (unsigned int i = 0; i < digest_len; ++i) {
    // Each byte gives two characters, high half first, so the 32-byte digest becomes 64
    // characters.
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return hex;
}

void check_fill_figures(double shares, double price, double fees) {
  // The finite test is needed beside the comparison because NaN <= 0 is false and would pass. It
  // also stops the infinity that parse_number returns for a number too large for a double.
  if (!std::isfinite(shares) || shares <= 0.0) throw RequestError(kBadShares);
  if (!std::isfinite(price) || price < 0.0) throw RequestError(kBadPrice);
  // Fees have no lower bound, so a negative amount passes.
  if (!std::isfinite(fees)) throw RequestError(kBadFees);
}

std::string make_import_hash(std::initializer_list<HashPart> parts) {
  // The span only borrows the list, which lives until the call is over.
  return make_import_hash(std::span<const HashPart>(parts.begin(), parts.size()));
}

// Reads a description from left to right as side, quantity, symbol, "@" and price: "sold -1,000
// XYZ @12.50" gives a sell of 1000 shares of XYZ at 12.5. Text after the price is ignored. A text
// of another shape gives nullopt, but a price run such as "1.2.3" reaches parse_number, which
// throws.
std::optional<TosDescription> parse_tos_description(std::string_view description) {
  const std::string_view s = trim(description);
  size_t pos = 0;
  auto skip_blanks = [&]() {
    const size_t start = pos;
    while (pos < s.size() && is_ascii_space(s[pos])) ++pos;
    return pos > start;
  };
  auto match_word = [&](std::string_view word) {
    if (!has_ascii_word_at(s, pos, word)) return false;
    pos += word.size();
    return true;
  };

  std::string side;
  if (match_word("bot")) {
    side = kSideBuy;
  } else if (match_word("sold")) {
    side = kSideSell;
  } else {
    return std::nullopt;
  }
  if (!skip_blanks()) return std::nullopt;

  // Quantity: [+-], digits and commas, optionally a point and digits.
  const size_t qty_start = pos;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
  const size_t qty_digits_start = pos;
  while (pos < s.size() && (is_ascii_digit(s[pos]) || s[pos] == ',')) ++pos;
  if (pos == qty_digits_start) return std::nullopt;
  // The point is taken only when a digit follows. Otherwise it stays unread and the blank required
  // next is missing, so "100. XYZ" is refused.
  if (pos + 1 < s.size() && s[pos] == '.' && is_ascii_digit(s[pos + 1])) {
    ++pos;
    while (pos < s.size() && is_ascii_digit(s[pos])) ++pos;
  }
  const std::string_view quantity = s.substr(qty_start, pos - qty_start);
  if (!skip_blanks()) return std::nullopt;

  // Symbol: a letter, then letters, digits, points and hyphens.
  const size_t symbol_start = pos;
  if (pos >= s.size() || !is_alpha_ascii(s[pos])) return std::nullopt;
  ++pos;
  while (pos < s.size() && (is_alpha_ascii(s[pos]) || is_ascii_digit(s[pos]) || s[pos] == '.' || s[pos] == '-')) ++pos;
  const std::string_view symbol = s.substr(symbol_start, pos - symbol_start);
  if (!skip_blanks()) return std::nullopt;

  if (!expect_char(s, pos, '@')) return std::nullopt;
  skip_blanks();
  const size_t price_start = pos;
  while (pos < s.size() && (is_ascii_digit(s[pos]) || s[pos] == ',' || s[pos] == '.')) ++pos;
  if (pos == price_start) return std::nullopt;
  const std::string_view price_text = s.substr(price_start, pos - price_start);

  TosDescription out;
  out.side = std::move(side);
  const double qty = parse_number(quantity);
  // The sign is dropped because the side already says whether shares were bought or sold.
  out.shares = std::fabs(qty);
  out.ticker = normalize_ticker(symbol);
  out.price = parse_number(price_text);
  return out;
}

}  // namespace lw
