/*
 * Turns fills with a stored realized P/L into one month's calendar. Control starts in
 * calendar_month, which works out the month's first and last date, reads the matching rows in
 * order and hands them to build_calendar_month. There, rows are grouped by booking day, each group
 * is reduced to one summary, and those summaries feed the day list, the week grid and the month
 * totals. The grouped rows are moved into the result last, because the summaries are computed from
 * them first.
 */
#include "app/services/calendar.hpp"

#include <date/date.h>

#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "app/services/utils.hpp"

namespace lw::calendar {

namespace {

// Both date bounds are inclusive and compared as text, which works because date_text pads its
// fields. A null ?3 lets all accounts through. The column order is tied to the indexes in
// read_row, so change the two together.
constexpr std::string_view kSelectMonthRows = R"sql(
  SELECT a.assignment_id, a.raw_execution_id, a.trade_id, e.execution_datetime, e.trade_day, e.ticker, a.side,
         a.assigned_shares, a.price, a.realized_pl, a.position_after_assignment, t.direction, t.account_id,
         acc.name AS account_name, COALESCE(acc.display_name, acc.name) AS account_display_name,
         s.name AS setup
  FROM execution_assignments a
  JOIN raw_executions e ON e.raw_execution_id = a.raw_execution_id
  JOIN trades t ON t.trade_id = a.trade_id
  JOIN accounts acc ON acc.account_id = t.account_id
  LEFT JOIN setups s ON s.setup_id = t.setup_id
  WHERE a.realized_pl IS NOT NULL
    AND e.trade_day >= ?1 AND e.trade_day <= ?2
    AND (?3 IS NULL OR t.account_id = ?3)
  ORDER BY e.trade_day, e.execution_datetime, a.assignment_order, a.assignment_id)sql";

std::string date_text(date::sys_days day) {
  const date::year_month_day ymd{day};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

std::optional<date::sys_days> read_date(std::string_view text) {
  const auto parsed = parse_iso_datetime(text);
  if (!parsed) return std::nullopt;
  const date::year_month_day ymd{date::year{parsed->year}, date::month{static_cast<unsigned>(parsed->month)},
                                 date::day{static_cast<unsigned>(parsed->day)}};
  // Rejects dates that parse but do not exist, such as 30 February, before the conversion to a day
  // count.
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days{ymd};
}

// The day a fill is booked on: its trade day, else the date of its execution time.
std::optional<date::sys_days> booking_day(const CalendarDayDetail& row) {
  if (auto day = read_date(std::string_view(row.trade_day).substr(0, 10))) return day;
  return read_date(row.execution_datetime);
}

// 0 for Monday to 6 for Sunday.
int64_t weekday_index(date::sys_days day) {
  // The ISO encoding runs from 1 for Monday to 7 for Sunday, hence the subtraction.
  return static_cast<int64_t>(date::weekday{day}.iso_encoding()) - 1;
}

CalendarDaySummary empty_summary(date::sys_days day) {
  CalendarDaySummary summary;
  summary.date = date_text(day);
  summary.weekday = weekday_index(day);
  return summary;
}

// Several fills of one trade count as one trade but as separate assignments. A fill with exactly 0
// is neither a win nor a loss, so the two counts can add up to less than assignment_count.
CalendarDaySummary summarize_day(date::sys_days day, const std::vector<CalendarDayDetail>& details) {
  CalendarDaySummary summary = empty_summary(day);
  std::set<int64_t> trades;
  for (const auto& detail : details) {
    summary.realized_pl += detail.realized_pl;
    trades.insert(detail.trade_id);
    ++summary.assignment_count;
    if (detail.realized_pl > 0) ++summary.win_count;
    if (detail.realized_pl < 0) ++summary.loss_count;
  }
  summary.trade_count = static_cast<int64_t>(trades.size());
  return summary;
}

CalendarDayDetail read_row(const db::Statement& st) {
  CalendarDayDetail row;
  row.assignment_id = st.get_int(0);
  row.raw_execution_id = st.get_int(1);
  row.trade_id = st.get_int(2);
  row.execution_datetime = st.get_text(3);
  row.trade_day = st.get_text(4);
  row.ticker = st.get_text(5);
  row.side = st.get_text(6);
  row.assigned_shares = st.get_double(7);
  row.price = st.get_double(8);
  row.realized_pl = st.get_double(9);
  row.position_after_assignment = st.get_double(10);
  row.direction = st.get_text(11);
  row.account_id = st.get_int(12);
  row.account_name = st.get_text(13);
  row.account_display_name = st.get_opt_text(14);
  row.setup = st.get_opt_text(15);
  return row;
}

}  // namespace

// Rows are not compared with the month here: the totals cover whatever weekday rows are passed in,
// so the caller must supply rows of that month.
CalendarMonthResponse build_calendar_month(int year, int month, std::optional<int64_t> account_id,
                                           std::vector<CalendarDayDetail> rows) {
  if (month < 1 || month > 12) throw std::invalid_argument("month must lie between 1 and 12");
  const date::sys_days first{date::year{year} / date::month{static_cast<unsigned>(month)} / date::day{1}};
  const date::sys_days last{date::year{year} / date::month{static_cast<unsigned>(month)} / date::last};

  CalendarMonthResponse out;
  out.year = year;
  out.month = month;
  out.account_id = account_id;

  // File each weekday row under its day; the map keeps the days in date order.
  std::map<date::sys_days, std::vector<CalendarDayDetail>> by_day;
  for (auto& row : rows) {
    const auto day = booking_day(row);
    if (!day || weekday_index(*day) >= 5) continue;
    // The text is normalized before the row is moved into its group; after the move the row must
    // not be read again.
    row.trade_day = date_text(*day);
    by_day[*day].push_back(std::move(row));
  }

  std::map<date::sys_days, CalendarDaySummary> summaries;
  for (const auto& [day, details] : by_day) {
    CalendarDaySummary summary = summarize_day(day, details);
    out.days.push_back(summary);
    summaries.emplace(day, std::move(summary));
  }

  // Weeks from the Monday on or before the first day while the Monday is not after the last day.
  date::sys_days monday = first - (date::weekday{first} - date::Monday);
  // For February 2024, the 1st is a Thursday, three days after Monday, so the grid starts on 29
  // January. It ends with the week of 26 February, since 4 March is past the last day.
  for (; monday <= last; monday += date::days{7}) {
    CalendarWeek week;
    week.week_start = date_text(monday);
    for (int offset = 0; offset < 5; ++offset) {
      const date::sys_days day = monday + date::days{offset};
      // A day of a neighbouring month becomes an empty slot, so a week keeps five positions and
      // its sum covers this month alone. A month starting on a Saturday opens with five empty
      // slots.
      if (day < first || day > last) {
        week.days.emplace_back(std::nullopt);
        continue;
      }
      const auto found = summaries.find(day);
      // A day inside the month without fills gets a summary of zeros, which keeps it distinct from
      // an empty slot.
      CalendarDaySummary summary = found != summaries.end() ? found->second : empty_summary(day);
      week.week_realized_pl += summary.realized_pl;
      week.days.emplace_back(std::move(summary));
    }
    out.weeks.push_back(std::move(week));
  }

  // Month figures. Days come in date order, so a strict comparison keeps the earliest of equal days.
  for (const auto& day : out.days) {
    out.month_realized_pl += day.realized_pl;
    ++out.trade_days;
    if (day.realized_pl > 0) ++out.green_days;
    if (day.realized_pl < 0) ++out.red_days;
    // The first day seeds both best and worst, so a month with one traded day reports that day as
    // both, whatever its sign.
    if (!out.best_day || day.realized_pl > out.best_day->realized_pl) out.best_day = day;
    if (!out.worst_day || day.realized_pl < out.worst_day->realized_pl) out.worst_day = day;
  }

  // Moving the rows out empties the groups, so this has to follow the work that reads them.
  for (auto& [day, details] : by_day) out.details_by_date.emplace(date_text(day), std::move(details));
  return out;
}

CalendarMonthResponse calendar_month(const db::Database& db, int year, int month, std::optional<int64_t> account_id) {
  // Checked before the month is converted and the database is opened; build_calendar_month repeats
  // the check for callers that come to it directly.
  if (month < 1 || month > 12) throw std::invalid_argument("month must lie between 1 and 12");
  const date::year_month ym{date::year{year}, date::month{static_cast<unsigned>(month)}};
  const std::string first = date_text(date::sys_days{ym / date::day{1}});
  const std::string last = date_text(date::sys_days{ym / date::last});

  db::Connection conn = db.connect();
  db::Statement st = conn.prepare(kSelectMonthRows);
  st.bind(1, first);
  st.bind(2, last);
  st.bind(3, account_id);
  std::vector<CalendarDayDetail> rows;
  while (st.step()) rows.push_back(read_row(st));
  return build_calendar_month(year, month, account_id, std::move(rows));
}

}  // namespace lw::calendar
