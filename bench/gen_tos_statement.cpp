#include "gen_tos_statement.hpp"

#include <date/date.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "splitmix64.hpp"

namespace lw::bench {

namespace {

// Seconds of the statement clock (America/Denver): the regular session is 07:30 to 16:00 Eastern.
constexpr int64_t kSessionOpen = 7 * 3600 + 30 * 60;
constexpr int64_t kSessionLength = 6 * 3600 + 30 * 60;
// About this many stock fills a day; the number of days follows from the fill count.
constexpr int64_t kSessionsPerDay = 90;
constexpr int64_t kOpeningBalanceCents = 250'000'00;

enum class Kind { Open, ScaleIn, LaterAdd, Cover, Partial, Full, Oversell, NoLong, Option, Dividend };

struct Row {
  int64_t second = 0;  // of the day, statement clock
  std::size_t ticker = 0;
  Kind kind = Kind::Open;
  bool buy = true;
  int64_t shares = 0;
  int64_t price = 0;  // 1/10000 dollar
};

struct TickerState {
  std::string symbol;
  int64_t price = 0;     // 1/10000 dollar
  int64_t lot = 0;       // shares of a typical order
  int64_t position = 0;  // the trader's: long positive, short negative
  int64_t opened_day = -1;
};

// A symbol of three letters (four beyond 17,576 tickers), spread over the alphabet so that
// neighbouring indexes do not look alike. Multiplying by a number prime to 26 permutes.
std::string symbol_of(int64_t index, int64_t count) {
  const int letters = count <= 26 * 26 * 26 ? 3 : 4;
  int64_t space = 1;
  for (int i = 0; i < letters; ++i) space *= 26;
  int64_t value = (index * 7919 + 4241) % space;
  std::string s(static_cast<std::size_t>(letters), 'A');
  for (int i = letters - 1; i >= 0; --i) {
    s[static_cast<std::size_t>(i)] = static_cast<char>('A' + value % 26);
    value /= 26;
  }
  return s;
}

void append_int(std::string& out, int64_t v, int min_digits = 1) {
  char buf[24];
  int n = 0;
  uint64_t u = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (n < min_digits) buf[n++] = '0';
  if (v < 0) out += '-';
  while (n > 0) out += buf[--n];
}

// 1234567 -> "1,234,567".
void append_grouped(std::string& out, int64_t v) {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  std::string digits;
  append_int(digits, v);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
}

// Cents as the statement writes amounts: "-2,810.00", quoted when a comma is in it.
void append_amount_cell(std::string& out, int64_t cents) {
  std::string text;
  if (cents < 0) text += '-';
  const int64_t a = cents < 0 ? -cents : cents;
  append_grouped(text, a / 100);
  text += '.';
  append_int(text, a % 100, 2);
  if (text.find(',') != std::string::npos) {
    out += '"';
    out += text;
    out += '"';
  } else {
    out += text;
  }
}

// A price in 1/10000 dollar with two to four decimals: 12.34, 12.345, 0.9875.
void append_price(std::string& out, int64_t price) {
  append_int(out, price / 10000);
  out += '.';
  int64_t fraction = price % 10000;
  int digits = 4;
  while (digits > 2 && fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  append_int(out, fraction, digits);
}

void append_time(std::string& out, int64_t second) {
  append_int(out, second / 3600, 2);
  out += ':';
  append_int(out, second / 60 % 60, 2);
  out += ':';
  append_int(out, second % 60, 2);
}

// A price step of a tenth of a percent at most, kept in a plausible band; mostly whole cents,
// sometimes sub-penny fills as the statement shows them (@12.345).
int64_t next_price(SplitMix64& rng, int64_t price) {
  price += price * rng.range(-10, 10) / 10000;
  price = std::clamp<int64_t>(price, 5000, 9'000'000);
  const int64_t r = rng.range(0, 99);
  const int64_t grain = price < 10000 ? 1 : (r < 85 ? 100 : 10);
  return std::max(grain, price / grain * grain);
}

// Part of a position, in whole lots of ten where the position allows it; at least one share and
// less than the whole.
int64_t part_of(SplitMix64& rng, int64_t position) {
  int64_t part = position * rng.range(20, 60) / 100;
  if (position >= 50) part = part / 10 * 10;
  return std::clamp<int64_t>(part, 1, position - 1);
}

int64_t order_size(SplitMix64& rng, const TickerState& t) {
  int64_t shares = t.lot * rng.range(50, 150) / 100;
  if (shares >= 100) shares = shares / 10 * 10;
  return std::max<int64_t>(1, shares);
}

class Planner {
 public:
  Planner(SplitMix64& rng, std::vector<TickerState>& tickers) : m_rng(rng), m_tickers(tickers) {}

  // One ticker's fills of the day, starting at a random time.
  void session(std::size_t index, int64_t day, std::vector<Row>& out) {
    TickerState& t = m_tickers[index];
    m_second = m_rng.range(0, kSessionLength - 600);
    m_index = index;
    m_out = &out;

    if (t.position > 0) {
      if (m_rng.chance(30)) {
        for (int64_t n = m_rng.range(1, 2); n > 0; --n) buy(order_size(m_rng, t), day);
      }
      exits(day, /*partials_max=*/2, /*full=*/75, /*over=*/10);
    } else if (t.position < 0) {
      covers(day, /*full=*/80);
    } else if (const int64_t r = m_rng.range(0, 99); r < 75) {
      for (int64_t n = buys_in_a_row(); n > 0; --n) buy(order_size(m_rng, t), day);
      exits(day, /*partials_max=*/3, /*full=*/80, /*over=*/8);
    } else if (r < 95) {
      for (int64_t n = m_rng.range(1, 3); n > 0; --n) sell(order_size(m_rng, t), Kind::NoLong, day);
      covers(day, /*full=*/80);
    } else {
      // A position opened before the statement's period is sold: nothing in the file opened it.
      for (int64_t n = m_rng.range(1, 2); n > 0; --n) push(Kind::NoLong, false, order_size(m_rng, t));
    }
  }

 private:
  int64_t buys_in_a_row() {
    const int64_t r = m_rng.range(0, 99);
    return r < 40 ? 1 : r < 70 ? 2 : r < 90 ? 3 : 4;
  }

  void exits(int64_t day, int64_t partials_max, int64_t full, int64_t over) {
    TickerState& t = m_tickers[m_index];
    for (int64_t n = m_rng.range(0, partials_max); n > 0 && t.position > 1; --n) {
      sell(part_of(m_rng, t.position), Kind::Partial, day);
    }
    const int64_t r = m_rng.range(0, 99);
    if (r < full) {
      sell(t.position, Kind::Full, day);
    } else if (r < full + over) {
      sell(t.position + order_size(m_rng, t), Kind::Oversell, day);
    }
    // Otherwise the position is held overnight.
  }

  void covers(int64_t day, int64_t full) {
    TickerState& t = m_tickers[m_index];
    if (t.position >= 0) return;
    if (m_rng.chance(40) && -t.position > 1) buy(part_of(m_rng, -t.position), day);
    if (m_rng.chance(full)) buy(-t.position, day);
  }

  void buy(int64_t shares, int64_t day) {
    TickerState& t = m_tickers[m_index];
    Kind kind = Kind::Open;
    if (t.position < 0) {
      kind = Kind::Cover;
    } else if (t.position > 0) {
      kind = t.opened_day == day ? Kind::ScaleIn : Kind::LaterAdd;
    } else {
      t.opened_day = day;
    }
    push(kind, true, shares);
    t.position += shares;
  }

  void sell(int64_t shares, Kind kind, int64_t day) {
    TickerState& t = m_tickers[m_index];
    if (t.position <= 0) {
      kind = Kind::NoLong;
      if (t.position == 0) t.opened_day = day;
    }
    push(kind, false, shares);
    t.position -= shares;
  }

  void push(Kind kind, bool buy, int64_t shares) {
    TickerState& t = m_tickers[m_index];
    t.price = next_price(m_rng, t.price);
    m_out->push_back({kSessionOpen + std::min(m_second, kSessionLength - 1), m_index, kind, buy, shares, t.price});
    m_second += m_rng.range(5, 900);
  }

  SplitMix64& m_rng;
  std::vector<TickerState>& m_tickers;
  std::size_t m_index = 0;
  int64_t m_second = 0;
  std::vector<Row>* m_out = nullptr;
};

class Writer {
 public:
  Writer(std::string& out, TosStatementStats& stats) : m_out(out), m_stats(stats) {}

  void start_day(const date::year_month_day& ymd) {
    m_date.clear();
    append_int(m_date, static_cast<unsigned>(ymd.month()));
    m_date += '/';
    append_int(m_date, static_cast<unsigned>(ymd.day()));
    m_date += '/';
    append_int(m_date, static_cast<int>(ymd.year()) % 100, 2);

    m_out += m_date;
    m_out += ",01:00:00,BAL,,Cash balance at the start of business day ";
    append_int(m_out, static_cast<unsigned>(ymd.day()), 2);
    m_out += '.';
    append_int(m_out, static_cast<unsigned>(ymd.month()), 2);
    m_out += " CST,,,,";
    append_amount_cell(m_out, m_balance);
    m_out += '\n';
    ++m_stats.other_rows;
  }

  void fill(const Row& r, const TickerState& t) {
    const int64_t cents = (r.shares * r.price + 50) / 100;
    // Sales pay the regulatory fees (about 28 dollars a million plus a small per-share fee).
    const int64_t fees = r.buy ? 0 : -(1 + cents * 278 / 10'000'000 + std::min<int64_t>(830, r.shares * 166 / 10000));
    begin_row(r.second);
    // Share counts of a thousand and more carry a comma, so the cell is quoted.
    const bool quoted = r.shares >= 1000;
    if (quoted) m_out += '"';
    m_out += r.buy ? "BOT +" : "SOLD -";
    append_grouped(m_out, r.shares);
    m_out += ' ';
    m_out += t.symbol;
    m_out += " @";
    append_price(m_out, r.price);
    if (quoted) m_out += '"';
    m_out += ',';
    if (fees != 0) append_amount_cell(m_out, fees);
    m_out += ",,";
    end_row(r.buy ? -cents : cents, fees);
    count(r.kind);
  }

  // A row that is no stock fill: an option trade or a dividend.
  void other(const Row& r, const TickerState& t) {
    begin_row(r.second);
    int64_t cents = 0;
    int64_t fees = 0;
    if (r.kind == Kind::Option) {
      const int64_t contracts = r.shares;
      const int64_t premium = r.price / 100 % 900 + 5;  // cents a share
      cents = (r.buy ? -1 : 1) * contracts * premium * 100;
      fees = -65 * contracts;
      m_out += r.buy ? "BOT +" : "SOLD -";
      append_int(m_out, contracts);
      m_out += ' ';
      m_out += t.symbol;
      m_out += " 100 17 JAN 25 ";
      append_int(m_out, r.price / 10000 / 5 * 5 + 5);
      m_out += r.shares % 2 == 0 ? " CALL @" : " PUT @";
      append_int(m_out, premium / 100);
      m_out += '.';
      append_int(m_out, premium % 100, 2);
      m_out += ",-0.02,";
      append_amount_cell(m_out, fees);
      m_out += ',';
      fees -= 2;
    } else {
      cents = r.shares;
      m_out += "Ordinary Dividend~";
      m_out += t.symbol;
      m_out += ",,,";
    }
    end_row(cents, fees);
    ++m_stats.other_rows;
  }

  void total() {
    m_out += ",,,,TOTAL,,,,";
    append_amount_cell(m_out, m_balance);
    m_out += '\n';
    ++m_stats.other_rows;
  }

 private:
  void begin_row(int64_t second) {
    m_out += m_date;
    m_out += ',';
    append_time(m_out, second);
    m_out += ",TRD,=\"";
    m_ref += 1 + static_cast<int64_t>(m_ref % 7);
    append_int(m_out, m_ref);
    m_out += "\",";
  }

  void end_row(int64_t amount_cents, int64_t fees_cents) {
    append_amount_cell(m_out, amount_cents);
    m_out += ',';
    m_balance += amount_cents + fees_cents;
    append_amount_cell(m_out, m_balance);
    m_out += '\n';
  }

  void count(Kind kind) {
    ++m_stats.fills;
    switch (kind) {
      case Kind::ScaleIn: ++m_stats.scale_ins; break;
      case Kind::Partial: ++m_stats.partial_exits; break;
      case Kind::Full: ++m_stats.full_exits; break;
      case Kind::Oversell: ++m_stats.oversells; break;
      case Kind::NoLong: ++m_stats.sells_without_long; break;
      default: break;
    }
    const bool buy = kind == Kind::Open || kind == Kind::ScaleIn || kind == Kind::LaterAdd || kind == Kind::Cover;
    ++(buy ? m_stats.buys : m_stats.sells);
  }

  std::string& m_out;
  TosStatementStats& m_stats;
  std::string m_date;
  int64_t m_ref = 5'012'345'678;
  int64_t m_balance = kOpeningBalanceCents;
};

}  // namespace

GeneratedTosStatement generate_tos_statement(const TosStatementOptions& options) {
  if (options.fills < 0 || options.tickers < 1 || options.tickers > 26 * 26 * 26 * 26) {
    throw std::invalid_argument("generate_tos_statement: fills must be >= 0 and tickers in 1..456976");
  }
  SplitMix64 rng(options.seed);
  std::vector<TickerState> tickers(static_cast<std::size_t>(options.tickers));
  for (std::size_t i = 0; i < tickers.size(); ++i) {
    TickerState& t = tickers[i];
    t.symbol = symbol_of(static_cast<int64_t>(i), options.tickers);
    // Mostly 5 to 300 dollars, some below 5 (four decimals, lots of hundreds).
    t.price = rng.chance(8) ? rng.range(8000, 50000) : rng.range(50000, 3'000'000);
    const int64_t dollars = rng.range(2000, 40000);
    t.lot = std::max<int64_t>(1, dollars * 10000 / t.price);
    t.lot = t.lot >= 100 ? t.lot / 10 * 10 : t.lot;
  }

  GeneratedTosStatement out;
  TosStatementStats& stats = out.stats;
  std::string& text = out.text;
  text.reserve(static_cast<std::size_t>(options.fills) * 96 + 4096);

  // The period's first and last days are only known at the end; the account line is written
  // then, in front.
  Writer writer(text, stats);
  Planner planner(rng, tickers);
  std::vector<char> traded(tickers.size(), 0);
  std::vector<char> chosen(tickers.size(), 0);
  std::vector<std::size_t> today;
  std::vector<Row> rows;

  const date::sys_days first_day = date::year{2023} / 1 / 3;
  date::sys_days day = first_day;
  date::sys_days last_day = first_day;
  const int64_t sessions = std::min<int64_t>(kSessionsPerDay, options.tickers);
  for (int64_t day_index = 0; stats.fills < options.fills; ++day_index, day += date::days{1}) {
    const date::weekday wd{day};
    if (wd == date::Saturday || wd == date::Sunday) {
      --day_index;
      continue;
    }
    // Open positions come back about every other day; the rest of the day's tickers at random.
    today.clear();
    std::fill(chosen.begin(), chosen.end(), 0);
    for (std::size_t i = 0; i < tickers.size(); ++i) {
      if (tickers[i].position != 0 && rng.chance(50) && static_cast<int64_t>(today.size()) < sessions) {
        chosen[i] = 1;
        today.push_back(i);
      }
    }
    while (static_cast<int64_t>(today.size()) < sessions) {
      const auto i = static_cast<std::size_t>(rng.range(0, options.tickers - 1));
      if (chosen[i]) continue;
      chosen[i] = 1;
      today.push_back(i);
    }

    rows.clear();
    for (std::size_t i : today) planner.session(i, day_index, rows);
    // About one row in two hundred is an option trade or a dividend.
    for (int64_t n = static_cast<int64_t>(rows.size()) / 200; n > 0; --n) {
      const std::size_t i = today[static_cast<std::size_t>(rng.range(0, static_cast<int64_t>(today.size()) - 1))];
      const bool option = rng.chance(80);
      rows.push_back({kSessionOpen + rng.range(0, kSessionLength - 1), i, option ? Kind::Option : Kind::Dividend,
                      rng.chance(50), option ? rng.range(1, 10) : rng.range(100, 5000), tickers[i].price});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.second < b.second; });

    writer.start_day(date::year_month_day{day});
    last_day = day;
    ++stats.days;
    for (const Row& r : rows) {
      if (r.kind == Kind::Option || r.kind == Kind::Dividend) {
        writer.other(r, tickers[r.ticker]);
        continue;
      }
      if (stats.fills == options.fills) break;
      writer.fill(r, tickers[r.ticker]);
      traded[r.ticker] = 1;
    }
  }
  writer.total();
  text += "\nFutures Statements\n"
          "Trade Date,Exec Date,Exec Time,Type,Ref #,Description,Misc Fees,Commissions & Fees,Amount,Balance\n"
          "\nTotal Cash $";
  append_amount_cell(text, 0);
  text += '\n';
  stats.tickers_traded = std::count(traded.begin(), traded.end(), 1);

  auto short_date = [](std::string& s, const date::year_month_day& ymd) {
    append_int(s, static_cast<unsigned>(ymd.month()));
    s += '/';
    append_int(s, static_cast<unsigned>(ymd.day()));
    s += '/';
    append_int(s, static_cast<int>(ymd.year()) % 100, 2);
  };
  std::string head = "Account Statement for 493-871205 (margin) since ";
  short_date(head, date::year_month_day{first_day});
  head += " through ";
  short_date(head, date::year_month_day{last_day});
  head += "\n\nCash Balance\nDATE,TIME,TYPE,REF #,DESCRIPTION,Misc Fees,Commissions & Fees,AMOUNT,BALANCE\n";
  text.insert(0, head);
  return out;
}

}  // namespace lw::bench
