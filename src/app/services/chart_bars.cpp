/*
 * Normalizes chart intervals, reads stored candles and writes new ones, either from a caller's
 * batch or from a CSV file. On import, the text passes through the header lookup, then record by
 * record through date and number parsing, and the accepted bars go to upsert_bars in one
 * transaction. A record that cannot be used raises a RequestError, which read_bar_csv turns into a
 * warning so the rest of the file still loads. Timestamps are written with fixed-width fields,
 * which lets range reads and the search for existing bars compare them as text.
 */
#include "app/services/chart_bars.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "app/csv_reader.hpp"
#include "app/errors.hpp"
#include "app/services/utils.hpp"
#include "app/text.hpp"

namespace lw::chart_bars {

namespace {

// ---- messages ----

constexpr std::string_view kTickerRequired = "Ticker is required.";
constexpr std::string_view kNoHeaderRow = "CSV does not contain a header row.";
constexpr std::string_view kNotBarFile =
    "This file is not a bar file: its header row needs a date or date-time column and open, high, low and close "
    "columns.";
constexpr std::string_view kNotUtf8 = "The file is not UTF-8 text.";
constexpr std::string_view kMissingDatetime = "Missing datetime/timestamp column or date + time columns.";
constexpr std::string_view kDatetimeUnreadable = "Could not parse datetime from row: ";

std::string unsupported_interval(std::string_view interval) {
  return "Unsupported interval '" + std::string(interval) + "'. Use one of: 15m, 1h, 1m, 2m, 30m, 5m, daily.";
}

// ---- SQL ----

// One statement per combination of bounds: a bound written as "?3 IS NULL OR ..." hides the
// range from the planner, which then walks the whole series of the (ticker, interval,
// bar_datetime) index instead of seeking to the range.
#define LW_SELECT_BARS(RANGE)                                                   \
  "SELECT ticker, interval, bar_datetime, open, high, low, close, volume, source " \
  "FROM intraday_bars WHERE ticker = ?1 AND interval = ?2" RANGE " ORDER BY bar_datetime"
constexpr std::string_view kSelectBars = LW_SELECT_BARS("");
constexpr std::string_view kSelectBarsFrom = LW_SELECT_BARS(" AND bar_datetime >= ?3");
// The lone upper bound also uses ?3, so get_bars can bind either single bound with the same call.
constexpr std::string_view kSelectBarsUntil = LW_SELECT_BARS(" AND bar_datetime <= ?3");
constexpr std::string_view kSelectBarsBetween = LW_SELECT_BARS(" AND bar_datetime >= ?3 AND bar_datetime <= ?4");
#undef LW_SELECT_BARS

// Fetches the stored timestamps between the earliest and latest bar of a batch, both ends
// included, so upsert_bars can tell new bars from known ones.
constexpr std::string_view kSelectStoredTimes = R"sql(
  SELECT bar_datetime FROM intraday_bars
  WHERE ticker = ?1 AND interval = ?2 AND bar_datetime BETWEEN ?3 AND ?4
)sql";

// The conflict target is checked before the import hash's uniqueness, so a bar whose identity is
// stored refreshes that row and keeps its hash.
constexpr std::string_view kUpsertBar = R"sql(
  INSERT INTO intraday_bars (ticker, interval, bar_datetime, open, high, low, close, volume, source, import_hash)
  VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)
  ON CONFLICT (ticker, interval, bar_datetime) DO UPDATE SET
    open = excluded.open,
    high = excluded.high,
    low = excluded.low,
    close = excluded.close,
    volume = COALESCE(excluded.volume, intraday_bars.volume),
    source = excluded.source
)sql";

// ---- intervals ----

struct IntervalInfo {
  std::string_view name;
  // Empty for daily, which has no length in minutes.
  std::optional<int> minutes;
};
// The canonical names. is_interval and interval_minutes both search this table, so a new interval
// is added here and also in the text of unsupported_interval.
constexpr IntervalInfo kIntervals[] = {
    {"1m", 1}, {"2m", 2}, {"5m", 5}, {"15m", 15}, {"30m", 30}, {"1h", 60}, {"daily", std::nullopt},
};

struct Alias {
  std::string_view input;
  std::string_view interval;
};
// Inputs are lower-case because normalize_interval lower-cases the text before comparing.
constexpr Alias kAliases[] = {
    {"1", "1m"},  {"2", "2m"},    {"5", "5m"},   {"15", "15m"},    {"30", "30m"}, {"60", "1h"},
    {"60m", "1h"}, {"1hr", "1h"}, {"1hour", "1h"}, {"d", "daily"}, {"1d", "daily"}, {"day", "daily"},
};

// Exact comparison with canonical names: "1h" passes, while the alias "60m" and the upper-case
// "1H" do not.
bool is_interval(std::string_view value) {
  for (const auto& info : kIntervals) {
    if (info.name == value) return true;
  }
  return false;
}

// ---- date-times ----

// The fields a pattern fills; the offset and has_time of the ISO record stay unused here.
using DateTimeFields = IsoDateTime;

void set_field(DateTimeFields& f, char letter, int value) {
  switch (letter) {
    case 'Y': f.year = value; break;
    // Two-digit years turn over after 68: 68 becomes 2068 and 69 becomes 1969.
    case 'y': f.year = value <= 68 ? 2000 + value : 1900 + value; break;
    case 'm': f.month = value; break;
    case 'd': f.day = value; break;
    case 'H': f.hour = value; break;
    case 'M': f.minute = value; break;
    case 'S': f.second = value; break;
    default: break;
  }
}

// Matches the whole of `text` against a pattern whose letters Y (four digits), y (two digits),
// m, d, H, M, S (one or two digits) are fields, a blank matches one or more blanks and any other
// character itself. A field of one or two digits tries two first and backs off.
bool match_pattern(std::string_view pattern, std::string_view text, DateTimeFields& f) {
  // The pattern is used up, so the match holds only if no text is left over.
  if (pattern.empty()) return text.empty();
  const char p = pattern.front();
  if (p == ' ') {
    size_t n = 0;
    while (n < text.size() && text[n] == ' ') ++n;
    return n > 0 && match_pattern(pattern.substr(1), text.substr(n), f);
  }
  if (std::string_view("YymdHMS").find(p) == std::string_view::npos) {
    return !text.empty() && text.front() == p && match_pattern(pattern.substr(1), text.substr(1), f);
  }
  const size_t longest = p == 'Y' ? 4 : 2;
  // Both year forms have a fixed width; the other fields may shrink to one digit. The lower limit
  // is at least 1, so the unsigned counter below cannot wrap past zero.
  const size_t shortest = p == 'Y' || p == 'y' ? longest : 1;
  // With "1/5/2024" against "m/d/Y", the month first tries "1/", which is not all digits, then
  // takes "1" and leaves "/5/2024" for the rest of the pattern.
  for (size_t len = longest; len >= shortest; --len) {
    if (text.size() < len) continue;
    int value = 0;
    bool digits = true;
    for (size_t i = 0; i < len; ++i) {
      digits = digits && is_ascii_digit(text[i]);
      // For a character that is not a digit this yields a meaningless number, which is dropped by
      // the check after the loop.
      value = value * 10 + (text[i] - '0');
    }
    if (!digits) continue;
    // The fields are restored when the remaining pattern fails, so an abandoned longer reading
    // leaves no values behind for the shorter one.
    const DateTimeFields saved = f;
    set_field(f, p, value);
    if (match_pattern(pattern.substr(1), text.substr(len), f)) return true;
    f = saved;
  }
  return false;
}

// match_pattern checks digits, not ranges, so this is where 30 February, month 13 or hour 24 is
// refused. Second 60 is refused as well.
bool is_real_moment(const DateTimeFields& f) {
  const std::chrono::year_month_day date{std::chrono::year(f.year), std::chrono::month(static_cast<unsigned>(f.month)),
                                         std::chrono::day(static_cast<unsigned>(f.day))};
  return f.month >= 1 && f.day >= 1 && date.ok() && f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

// Zero padding makes text order equal time order, which the SQL ranges and the minimum and maximum
// search in upsert_bars depend on.
std::string bar_timestamp(const DateTimeFields& f) {
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute, f.second);
  return out;
}

// Four-digit and two-digit years cannot be confused, because the whole text has to match: "1/5/24"
// lacks digits for m/d/Y, and "1/5/2024" leaves two digits over for m/d/y.
constexpr std::string_view kDateTimePatterns[] = {
    "Y-m-d H:M:S", "Y-m-d H:M", "Y-m-dTH:M:S", "Y-m-dTH:M", "m/d/Y H:M:S", "m/d/Y H:M", "m/d/y H:M:S",
    "m/d/y H:M",   "Y/m/d H:M:S", "Y/m/d H:M", "Y-m-d",      "m/d/Y",     "m/d/y",
};

// ---- CSV records ----

// Column names a bar is read from, in the order they are tried.
constexpr std::string_view kDatetimeColumns[] = {"datetime", "timestamp", "time", "date time", "date_time",
                                                 "bar_datetime"};
constexpr std::string_view kDateColumns[] = {"date", "day"};
constexpr std::string_view kTimeOfDayColumns[] = {"bar time", "bar_time", "trade time"};
constexpr std::string_view kOpenColumns[] = {"open", "o"};
constexpr std::string_view kHighColumns[] = {"high", "h"};
constexpr std::string_view kLowColumns[] = {"low", "l"};
constexpr std::string_view kCloseColumns[] = {"close", "c", "last"};
constexpr std::string_view kVolumeColumns[] = {"volume", "vol", "v"};

// The header of a bar file: column index by normalized name (a later duplicate wins).
class BarHeader {
 public:
  explicit BarHeader(const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i) m_columns[norm_header(names[i])] = i;
  }

  // Tells whether the header names a column at all; a record's cell there may still be blank.
  bool has_any(std::span<const std::string_view> wanted) const {
    for (auto name : wanted) {
      if (m_columns.contains(norm_header(name))) return true;
    }
    return false;
  }

  // The first of the wanted columns whose cell is present and not blank, trimmed.
  std::optional<std::string_view> cell(const std::vector<std::string>& row,
                                       std::span<const std::string_view> wanted) const {
    for (auto name : wanted) {
      const auto it = m_columns.find(norm_header(name));
      // A record shorter than the header simply lacks its trailing columns. The next wanted name
      // is then tried, as it is for a blank cell.
      if (it == m_columns.end() || it->second >= row.size()) continue;
      // The view points into the row, so it must be used before the reader refills that row.
      const std::string_view value = trim(row[it->second]);
      if (!value.empty()) return value;
    }
    return std::nullopt;
  }

 private:
  std::map<std::string, size_t> m_columns;
};

// Volume is optional, and a time-of-day column alone does not qualify because it gives no date.
bool is_bar_header(const BarHeader& header) {
  return (header.has_any(kDatetimeColumns) || header.has_any(kDateColumns)) && header.has_any(kOpenColumns) &&
         header.has_any(kHighColumns) && header.has_any(kLowColumns) && header.has_any(kCloseColumns);
}

// Picks the cells that together form a moment. With Date "2024-01-05" and Time "09:30", the Time
// cell has a colon but no dash or slash, so the two are joined as "2024-01-05 09:30". If Time held
// "2024-01-05 09:30" itself, it would be used alone and Date ignored.
std::string record_datetime(const BarHeader& header, const std::vector<std::string>& row) {
  const auto datetime = header.cell(row, kDatetimeColumns);
  const auto date = header.cell(row, kDateColumns);
  const auto time_of_day = header.cell(row, kTimeOfDayColumns);
  std::string candidate;
  // A date with an explicit time of day takes precedence, even when a date-time cell is filled
  // too.
  if (date && time_of_day) {
    candidate = std::string(*date) + " " + std::string(*time_of_day);
  } else if (datetime && date && datetime->find(':') != std::string_view::npos &&
             datetime->find_first_of("-/") == std::string_view::npos) {
    // A column named Time that holds only the time of day.
    candidate = std::string(*date) + " " + std::string(*datetime);
  } else if (datetime) {
    candidate = *datetime;
  } else if (date) {
    candidate = *date;
  } else {
    throw RequestError(std::string(kMissingDatetime));
  }
  return parse_bar_datetime(candidate);
}

// A missing column and a blank cell give the same error, since cell does not distinguish them.
double record_number(const BarHeader& header, const std::vector<std::string>& row,
                     std::span<const std::string_view> columns, std::string_view label) {
  const auto cell = header.cell(row, columns);
  if (!cell) throw RequestError("Missing " + std::string(label) + " column.");
  return parse_bar_number(*cell);
}

// Builds one complete bar or throws RequestError; the first problem found ends the record, so a
// warning names one reason.
BarRecord record_bar(const BarHeader& header, const std::vector<std::string>& row, std::string_view ticker,
                     std::string_view interval, std::string_view filename, int64_t record) {
  BarRecord bar;
  bar.ticker = ticker;
  bar.interval = interval;
  bar.bar_datetime = record_datetime(header, row);
  bar.open = record_number(header, row, kOpenColumns, "open");
  bar.high = record_number(header, row, kHighColumns, "high");
  bar.low = record_number(header, row, kLowColumns, "low");
  bar.close = record_number(header, row, kCloseColumns, "close");
  // A blank volume stays null, which on a refresh leaves the stored volume in place.
  if (const auto volume = header.cell(row, kVolumeColumns)) bar.volume = parse_bar_number(*volume);
  // Also catches cells such as "--", which parse to not-a-number without an error, and negative
  // figures such as "(12.5)".
  if (auto problem = bar_figures_problem(bar.open, bar.high, bar.low, bar.close, bar.volume)) {
    throw RequestError(*problem);
  }
  bar.source = std::string(filename);
  // The record number keeps the hashes of two records with the same timestamp in one file apart.
  bar.import_hash = make_import_hash({std::string(ticker), std::string(interval), bar.bar_datetime, record});
  return bar;
}

std::optional<std::string> price_problem(double value, std::string_view label) {
  // Zero is accepted; not-a-number and infinity fail the finiteness test.
  if (std::isfinite(value) && value >= 0) return std::nullopt;
  return std::string(label) + " must be a finite number of at least 0.";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Intervals

std::string normalize_interval(std::string_view interval) {
  // For example, " 1HR " becomes "1hr", which the alias table maps to "1h". A canonical name such
  // as "5m" has no alias and passes through the check below.
  const std::string value = to_lower(trim(interval));
  for (const auto& alias : kAliases) {
    if (alias.input == value) return std::string(alias.interval);
  }
  if (!is_interval(value)) throw RequestError(unsupported_interval(interval));
  return value;
}

// Expects a normalized name: the alias "60" finds no entry and gives nullopt, just as daily does.
std::optional<int> interval_minutes(std::string_view interval) {
  for (const auto& info : kIntervals) {
    if (info.name == interval) return info.minutes;
  }
  return std::nullopt;
}

std::optional<int> multiday_view_sessions(std::string_view interval) {
  if (interval == "15m") return 5;
  if (interval == "30m") return 10;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Reading

std::vector<ChartBar> get_bars(const db::Database& db, std::string_view ticker, std::string_view interval,
                               std::optional<std::string_view> start, std::optional<std::string_view> end) {
  // Normalized before connecting, so an unsupported interval throws without opening the database.
  const std::string normalized = normalize_interval(interval);
  // An empty bound is treated as absent before the statement is chosen. Left in place, an empty
  // upper bound would exclude all timestamps, since text sorts after the empty string.
  if (start && start->empty()) start.reset();
  if (end && end->empty()) end.reset();

  auto conn = db.connect();
  // The statement and the bind call below must agree on which bounds exist, because the number of
  // parameters differs.
  const std::string_view sql = start && end ? kSelectBarsBetween
                               : start      ? kSelectBarsFrom
                               : end        ? kSelectBarsUntil
                                            : kSelectBars;
  auto st = conn.prepare(sql);
  if (start && end) {
    st.bind_all(normalize_ticker(ticker), normalized, *start, *end);
  } else if (start || end) {
    st.bind_all(normalize_ticker(ticker), normalized, start ? *start : *end);
  } else {
    st.bind_all(normalize_ticker(ticker), normalized);
  }
  std::vector<ChartBar> bars;
  while (st.step()) {
    ChartBar bar;
    bar.ticker = st.get_text(0);
    bar.interval = st.get_text(1);
    bar.bar_datetime = st.get_text(2);
    bar.open = st.get_double(3);
    bar.high = st.get_double(4);
    bar.low = st.get_double(5);
    bar.close = st.get_double(6);
    bar.volume = st.get_opt_double(7);
    bar.source = st.get_opt_text(8);
    bars.push_back(std::move(bar));
  }
  return bars;
}

// ---------------------------------------------------------------------------------------------
// Writing

std::optional<std::string> bar_figures_problem(double open, double high, double low, double close,
                                               std::optional<double> volume) {
  // Checked in a fixed order, and only the first problem is returned.
  if (auto p = price_problem(open, "Open")) return p;
  if (auto p = price_problem(high, "High")) return p;
  if (auto p = price_problem(low, "Low")) return p;
  if (auto p = price_problem(close, "Close")) return p;
  if (volume) return price_problem(*volume, "Volume");
  return std::nullopt;
}

UpsertCounts upsert_bars(db::Connection& conn, std::span<const BarRecord> bars) {
  if (bars.empty()) return {};
  if (!conn.in_transaction()) throw std::logic_error("upsert_bars needs the caller's write transaction");
  // The whole batch is validated before the first write, so one bad bar rejects the batch without
  // leaving part of it written.
  for (const auto& bar : bars) {
    if (bar.ticker.empty() || !is_interval(bar.interval)) {
      throw std::invalid_argument("bar without ticker or with an unnormalized interval: '" + bar.interval + "'");
    }
    if (auto problem = bar_figures_problem(bar.open, bar.high, bar.low, bar.close, bar.volume)) {
      throw std::invalid_argument("bar " + bar.ticker + " " + bar.bar_datetime + ": " + *problem);
    }
  }

  // The database reports one change for an insert and for a conflict update alike, so which
  // bars are new is settled up front: one range probe per series.
  struct Series {
    // These point into the caller's bars rather than copying text, so the span must stay unchanged
    // during the call.
    const std::string* ticker;
    const std::string* interval;
    std::vector<const std::string*> times;
  };
  std::vector<Series> series;
  std::map<std::pair<std::string_view, std::string_view>, size_t> series_index;
  for (const auto& bar : bars) {
    // The map holds a position in the vector rather than a pointer, since growing the vector moves
    // its elements. The size passed here is the position the push_back below fills.
    const auto [it, added] = series_index.try_emplace({bar.ticker, bar.interval}, series.size());
    if (added) series.push_back({&bar.ticker, &bar.interval, {}});
    series[it->second].times.push_back(&bar.bar_datetime);
  }

  UpsertCounts counts;
  auto probe = conn.prepare(kSelectStoredTimes);
  for (const auto& s : series) {
    // A series is created together with its first timestamp, so front is valid here.
    const std::string* first = s.times.front();
    const std::string* last = s.times.front();
    for (const auto* t : s.times) {
      if (*t < *first) first = t;
      if (*last < *t) last = t;
    }
    // The statement is reused across series and has to be reset before new values are bound.
    probe.reset();
    probe.bind_all(*s.ticker, *s.interval, *first, *last);
    std::unordered_set<std::string> stored;
    while (probe.step()) stored.insert(probe.get_text(0));
    for (const auto* t : s.times) {
      // Adding the timestamp to the set makes a repeat in the batch count as refreshed. With 09:30
      // stored and a batch of 09:30, 09:32 and 09:32, one bar is inserted and two are refreshed.
      if (stored.insert(*t).second) {
        ++counts.inserted;
      } else {
        ++counts.refreshed;
      }
    }
  }

  auto write = conn.prepare(kUpsertBar);
  // Bars are written in batch order, so for a repeated timestamp the last prices and source win.
  for (const auto& bar : bars) {
    write.run_with(bar.ticker, bar.interval, bar.bar_datetime, bar.open, bar.high, bar.low, bar.close, bar.volume,
                   bar.source, bar.import_hash);
  }
  // These counts were settled before the writes, so they hold only if the caller commits.
  return counts;
}

// ---------------------------------------------------------------------------------------------
// CSV files

std::string norm_header(std::string_view name) {
  std::string out;
  for (char c : to_lower(trim(name))) {
    if (is_ascii_digit(c) || (c >= 'a' && c <= 'z')) {
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      // Characters beyond ASCII are kept whole (all their UTF-8 bytes); no bar column names one.
      out.push_back(c);
    }
  }
  return out;
}

std::string parse_bar_datetime(std::string_view text) {
  std::string clean;
  for (char c : trim(text)) {
    if (c != 'Z') clean.push_back(c);
  }
  clean = std::string(trim(clean));
  const size_t n = clean.size();
  // "2024-01-05T09:30:00-05:00" has 25 characters, with the sign at index 19 and the colon at 22,
  // so it is cut to its first 19. The length test comes first because the index subtraction would
  // wrap on a very short text.
  if (n > 19 && (clean[n - 6] == '+' || clean[n - 6] == '-') && clean[n - 3] == ':') clean.resize(n - 6);

  for (auto pattern : kDateTimePatterns) {
    // Fresh fields for each pattern, so values read by a pattern that failed do not carry over.
    DateTimeFields fields;
    if (match_pattern(pattern, clean, fields) && is_real_moment(fields)) return bar_timestamp(fields);
  }
  // Reached when no listed pattern gives a real moment, for instance when the seconds have a
  // fraction. Any offset found is ignored, keeping the written wall-clock time.
  if (const auto iso = parse_iso_datetime(clean)) {
    return bar_timestamp({iso->year, iso->month, iso->day, iso->hour, iso->minute, iso->second});
  }
  throw RequestError(std::string(kDatetimeUnreadable) + "'" + clean + "' is not a date-time in a known form");
}

// Not-a-number stands for a cell without a value; bar_figures_problem later refuses it, so it is
// not stored as a price or volume.
double parse_bar_number(std::string_view cell) {
  return parse_number(cell, std::numeric_limits<double>::quiet_NaN());
}

BarCsvReading read_bar_csv(std::string_view ticker, std::string_view interval, std::string_view filename,
                           std::string_view text) {
  CsvReader reader(text);
  std::vector<std::string> row;
  if (!reader.next(row) || row.empty()) throw RequestError(std::string(kNoHeaderRow));
  const BarHeader header(row);
  if (!is_bar_header(header)) throw RequestError(std::string(kNotBarFile));

  BarCsvReading reading;
  int64_t record = 1;
  while (reader.next(row)) {
    if (row.empty()) continue;
    // Counted before parsing, so a rejected record still uses up its number. The number in a
    // warning is the same one that goes into the hash of an accepted bar.
    ++record;
    // Only RequestError becomes a warning; any other exception ends the whole read.
    try {
      reading.bars.push_back(record_bar(header, row, ticker, interval, filename, record));
    } catch (const RequestError& e) {
      reading.warnings.push_back("Row " + std::to_string(record) + ": " + e.what());
    }
  }
  return reading;
}

ChartBarsImportResult import_chart_bars_csv(const db::Database& db, std::string_view ticker,
                                            std::string_view interval, std::string_view filename,
                                            std::string_view content) {
  ChartBarsImportResult result;
  result.ticker = normalize_ticker(ticker);
  if (result.ticker.empty()) throw RequestError(std::string(kTickerRequired));
  result.interval = normalize_interval(interval);
  result.source_file = filename;
  // The encoding is checked on the whole content before parsing, so invalid text fails the import
  // rather than single records.
  if (!is_valid_utf8(content)) throw RequestError(std::string(kNotUtf8));

  // The file is read completely before the database is opened, so header errors leave it untouched
  // and no transaction stays open during parsing.
  BarCsvReading reading = read_bar_csv(result.ticker, result.interval, filename, content);
  auto conn = db.connect();
  // The transaction must be open before upsert_bars, which refuses a non-empty batch without one,
  // and it is committed after the entire batch is written.
  db::Transaction tx(conn);
  const UpsertCounts counts = upsert_bars(conn, reading.bars);
  tx.commit();

  // Accepted records, including repeats within the file, so this equals inserted plus duplicate
  // bars. Rejected records appear in the warnings instead.
  result.parsed_bars = static_cast<int64_t>(reading.bars.size());
  result.inserted_bars = counts.inserted;
  result.duplicate_bars = counts.refreshed;
  result.warnings = std::move(reading.warnings);
  return result;
}

}  // namespace lw::chart_bars
