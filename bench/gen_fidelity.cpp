/*
 * Plans orders for a set of tickers day by day and writes them out twice, as a history CSV and as
 * an orders CSV, so both texts describe the same trades. The plan is a vector in time order, which
 * write_files walks backwards for the history and forwards for the orders file, counting what it
 * writes as it goes. Ticker prices and positions carry over from one planned day to the next. A
 * single SplitMix64 serves planning and then writing, so adding, removing or moving one draw
 * changes what follows it for a given seed.
 */
#include "gen_fidelity.hpp"

#include <date/date.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "splitmix64.hpp"

namespace lw::bench {

namespace {

// Seconds of the Eastern clock: the regular session is 09:30 to 16:00.
constexpr int64_t kSessionOpen = 9 * 3600 + 30 * 60;
constexpr int64_t kSessionLength = 6 * 3600 + 30 * 60;
// Tickers traded a day; the number of days follows from the row count.
constexpr int64_t kSessionsPerDay = 60;
// Must name the same account as the two file name constants in the header.
constexpr std::string_view kAccountCell = "X61231234";
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// One planned order, filled in full at a single price. Its ticker is an index into the TickerState
// vector, so the two vectors must be passed on together.
struct Order {
  date::sys_days day;
  int64_t second = 0;  // of the day, Eastern clock
  std::size_t ticker = 0;
  bool buy = true;
  int64_t shares = 0;
  int64_t price = 0;       // 1/10000 dollar
  int64_t first_part = 0;  // shares of the first of two history rows; 0 for one row
};

// Running state while orders are planned. The row writers read only the symbol; an order carries
// its own copy of the price.
struct TickerState {
  std::string symbol;
  int64_t price = 0;  // 1/10000 dollar
  int64_t lot = 0;
  // Shares held after the orders planned so far. Sales are sized from it, so it does not go below
  // zero.
  int64_t position = 0;
};

// "AAB", "KQZ": distinct three-letter symbols spread over the alphabet.
std::string symbol_of(int64_t index) {
  // 7919 shares no factor with 26, so indexes 0 to 17575 map to different values. Index 0 gives
  // 4241, "GHD"; index 1 gives 12160, "RZS".
  int64_t value = (index * 7919 + 4241) % (26 * 26 * 26);
  std::string s(3, 'A');
  for (int i = 2; i >= 0; --i) {
    s[static_cast<std::size_t>(i)] = static_cast<char>('A' + value % 26);
    value /= 26;
  }
  return s;
}

// A price in 1/10000 dollar with two to four decimals: 12.34, 12.345, 0.9875.
std::string price_text(int64_t price) {
  // Expects a price that is not negative. The digit count shrinks along with the fraction and then
  // sets the zero padding: 10500 leaves fraction 5 with two digits, so it prints 1.05 and not 1.5.
  int64_t fraction = price % 10000;
  int digits = 4;
  while (digits > 2 && fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%lld.%0*lld", static_cast<long long>(price / 10000), digits,
                static_cast<long long>(fraction));
  return buf;
}

std::string cents_text(int64_t cents) {
  char buf[40];
  // The sign is written apart from the digits because integer division would lose it on small
  // amounts: -5 / 100 is 0, yet the text must be "-0.05".
  const int64_t a = cents < 0 ? -cents : cents;
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", cents < 0 ? "-" : "", static_cast<long long>(a / 100),
                static_cast<long long>(a % 100));
  return buf;
}

std::string us_date(date::sys_days day) {
  const date::year_month_day ymd{day};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()));
  return buf;
}

// Moves at least one day on, so a Friday gives Monday. It serves both as the settlement date of a
// row and as the step between trading days.
date::sys_days next_weekday(date::sys_days day) {
  do {
    day += date::days{1};
  } while (date::weekday{day} == date::Saturday || date::weekday{day} == date::Sunday);
  return day;
}

// Cents of shares x price, rounded.
int64_t notional_cents(int64_t shares, int64_t price) { return (shares * price + 50) / 100; }

// A sale pays the regulatory fee: about 28 dollars a million, at least a cent.
int64_t sale_fee_cents(int64_t cents) { return 1 + cents * 278 / 10'000'000; }

// Appends one buy or sale row. Amounts are signed from the account's side: 100 shares at 200000
// come to 200000 cents, so a buy shows -2000.00, and a sale with its fee of 6 cents shows 1999.94.
void history_row(std::string& out, const Order& o, const TickerState& t, int64_t shares, bool with_fee) {
  const int64_t cents = notional_cents(shares, o.price);
  const int64_t fee = !o.buy && with_fee ? sale_fee_cents(cents) : 0;
  const int64_t amount = o.buy ? -cents : cents - fee;
  out += ' ';
  out += us_date(o.day);
  out += o.buy ? ", YOU BOUGHT " : ", YOU SOLD ";
  out += t.symbol + " INC COM (" + t.symbol + ") (Cash), " + t.symbol + ", " + t.symbol + " INC COM,Cash,";
  if (!o.buy) out += '-';
  out += std::to_string(shares);
  out += ',';
  out += price_text(o.price);
  out += ",,";
  // A charged fee is at least one cent, so zero means a buy or the second row of a split sale, and
  // the cell stays empty.
  if (fee != 0) out += cents_text(fee);
  out += ",," + cents_text(amount) + ',' + us_date(next_weekday(o.day)) + '\n';
}

void other_row(std::string& out, date::sys_days day, const TickerState& t, int64_t n) {
  out += ' ';
  out += us_date(day);
  // The parity of n alternates the two kinds. The caller counts from 1, so a transfer comes first.
  // Both leave quantity, price and settlement date empty.
  if (n % 2 == 0) {
    out += ", DIVIDEND RECEIVED " + t.symbol + " INC COM (" + t.symbol + ") (Cash), " + t.symbol + ", " + t.symbol +
           " INC COM,Cash,,,,,," + cents_text(100 + n % 5000) + ",\n";
  } else {
    out += ", Electronic Funds Transfer Received (Cash), , No Description,Cash,,,,,," + cents_text(100000) + ",\n";
  }
}

// "09:31:05 AM ET Mar-07-2024".
std::string order_time(const Order& o) {
  const date::year_month_day ymd{o.day};
  const int64_t hour = o.second / 3600;
  char buf[48];
  // Twelve-hour clock: hours 0 and 12 both print as 12, and 47107 seconds print as 01:05:07 PM.
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld %s ET %s-%02u-%04d",
                static_cast<long long>(hour % 12 == 0 ? 12 : hour % 12), static_cast<long long>(o.second / 60 % 60),
                static_cast<long long>(o.second % 60), hour < 12 ? "AM" : "PM",
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<unsigned>(ymd.day()),
                static_cast<int>(ymd.year()));
  return buf;
}

// A cancelled record keeps the order's size but shows nothing filled, such as 0/100 against
// 100/100, and its status carries no price.
void order_row(std::string& out, const Order& o, const TickerState& t, int64_t number, bool filled) {
  const std::string shares = std::to_string(o.shares);
  out += t.symbol;
  out += ',';
  out += kAccountCell;
  out += filled ? ",Filled at $" + price_text(o.price) : std::string(",Verified Canceled");
  out += o.buy ? ",Buy," : ",Sell,";
  out += order_time(o) + ',' + (filled ? shares : "0") + '/' + shares + ',' + shares + ",C" +
         std::to_string(number) + ",000" + t.symbol + "10," + t.symbol + " INC COM\n";
}

const char* kHistoryHead =
    "\n\nBrokerage\n\n"
    "Run Date,Action,Symbol,Security Description,Security Type,Quantity,Price ($),Commission ($),Fees ($),"
    "Accrued Interest ($),Amount ($),Settlement Date\n";
// The quotes keep the commas of the note inside one CSV cell.
const char* kHistoryTail =
    "\n\n\"The data and information in this spreadsheet is provided to you solely for your use,\"\n"
    "\"Date downloaded 01/02/2030 5:00 PM\"\n";
const char* kOrdersHead =
    "Symbol,Account,Status,Action,Order Time,Filled,Amount,Order Number,CUSIP,Security Description\n";
const char* kOrdersTail = "\"Disclosure: orders shown are for information only, with a comma.\"\n";

// Both files of a list of orders in time order, each booked as one or two history rows.
GeneratedFidelity write_files(const std::vector<Order>& orders, const std::vector<TickerState>& tickers,
                              std::size_t first_in_orders_file, SplitMix64& rng) {
  GeneratedFidelity out;
  FidelityStats& stats = out.stats;
  std::string& history = out.history;
  history.reserve(orders.size() * 130 + 4096);
  history += kHistoryHead;
  // The history lists the newest day first.
  date::sys_days day{};
  int64_t others = 0;
  // The test comes before the decrement, so index 0 is still visited and an empty list ends at
  // once despite the unsigned index.
  for (std::size_t i = orders.size(); i-- > 0;) {
    const Order& o = orders[i];
    const TickerState& t = tickers[o.ticker];
    // Counting changes of day is enough because orders of one day are adjacent. The initial value
    // is the 1970 epoch, which no planned order uses.
    if (o.day != day) {
      day = o.day;
      ++stats.days;
    }
    if (o.first_part > 0) {
      // The fee goes on the first row alone and is worked out from that part's value, not from the
      // whole order. The two parts add up to o.shares.
      history_row(history, o, t, o.first_part, true);
      history_row(history, o, t, o.shares - o.first_part, false);
      stats.history_rows += 2;
      ++stats.split_orders;
    } else {
      history_row(history, o, t, o.shares, true);
      ++stats.history_rows;
    }
    if (rng.chance(1)) {
      other_row(history, o.day, t, ++others);
      ++stats.other_rows;
    }
  }
  history += kHistoryTail;

  std::string& file = out.orders;
  // first_in_orders_file must not exceed orders.size(), or this unsigned subtraction wraps.
  file.reserve((orders.size() - first_in_orders_file) * 110 + 4096);
  file += kOrdersHead;
  int64_t number = 24'000'000;
  for (std::size_t i = first_in_orders_file; i < orders.size(); ++i) {
    const Order& o = orders[i];
    // The cancelled record copies the symbol, side, time and size of the filled order written
    // right after it, but takes a number of its own.
    if (rng.chance(3)) {
      order_row(file, o, tickers[o.ticker], ++number, false);
      ++stats.cancelled;
    }
    order_row(file, o, tickers[o.ticker], ++number, true);
    ++stats.orders;
  }
  file += kOrdersTail;
  return out;
}

}  // namespace

GeneratedFidelity generate_fidelity(const FidelityOptions& options) {
  // The ticker limit is the number of three-letter symbols; beyond it symbol_of would repeat.
  if (options.history_rows < 0 || options.orders < 0 || options.tickers < 1 || options.tickers > 26 * 26 * 26) {
    throw std::invalid_argument("generate_fidelity: rows and orders must be >= 0 and tickers in 1..17576");
  }
  SplitMix64 rng(options.seed);
  std::vector<TickerState> tickers(static_cast<std::size_t>(options.tickers));
  for (std::size_t i = 0; i < tickers.size(); ++i) {
    TickerState& t = tickers[i];
    t.symbol = symbol_of(static_cast<int64_t>(i));
    t.price = rng.chance(8) ? rng.range(8000, 50000) : rng.range(50000, 3'000'000);
    // A budget in whole dollars divided by the price: 10000 dollars at 330000 gives 303 shares,
    // rounded down to 300 on the next line.
    t.lot = std::max<int64_t>(1, rng.range(2000, 40000) * 10000 / t.price);
    if (t.lot >= 100) t.lot = t.lot / 10 * 10;
  }

  std::vector<Order> orders;
  int64_t rows = 0;
  std::vector<std::size_t> today;
  std::vector<Order> day_orders;
  // The day's tickers are drawn without repeats, so asking for more than exist would keep the
  // drawing loop below from ending.
  const int64_t sessions = std::min<int64_t>(kSessionsPerDay, options.tickers);
  // Each day plans at least one buy per chosen ticker, so the row count grows and the loop ends.
  // With history_rows at 0 no day is planned.
  for (date::sys_days day = date::year{2023} / 1 / 3; rows < options.history_rows; day = next_weekday(day)) {
    today.clear();
    while (static_cast<int64_t>(today.size()) < sessions) {
      const auto i = static_cast<std::size_t>(rng.range(0, options.tickers - 1));
      if (std::find(today.begin(), today.end(), i) == today.end()) today.push_back(i);
    }
    day_orders.clear();
    for (const std::size_t i : today) {
      TickerState& t = tickers[i];
      int64_t second = kSessionOpen + rng.range(0, kSessionLength / 2);
      // Each call moves the ticker's price, records the order, updates the position and advances
      // the clock, so later calls see the results of earlier ones.
      const auto push = [&](bool buy, int64_t shares) {
        // A step of at most 0.1 percent, held between 0.50 and 900 dollars.
        t.price = std::clamp<int64_t>(t.price + t.price * rng.range(-10, 10) / 10000, 5000, 9'000'000);
        t.price = std::max<int64_t>(100, t.price / 100 * 100 + (rng.chance(15) ? rng.range(0, 99) : 0));
        // Late orders are held at 15:59:59, so several orders of one ticker can share a second.
        Order o{day, std::min(second, kSessionOpen + kSessionLength - 1), i, buy, shares, t.price, 0};
        // About one order in twenty is booked as two rows.
        if (shares >= 2 && rng.chance(5)) o.first_part = std::clamp<int64_t>(shares * rng.range(30, 70) / 100, 1, shares - 1);
        day_orders.push_back(o);
        t.position += buy ? shares : -shares;
        second += rng.range(5, 900);
      };
      for (int64_t n = rng.range(1, 3); n > 0; --n) push(true, std::max<int64_t>(1, t.lot * rng.range(50, 150) / 100));
      // The position is tested again on each pass because push changes it: 100 shares sell 50,
      // then 25. Some shares remain, so the closing sale below has a positive size.
      for (int64_t n = rng.range(0, 2); n > 0 && t.position > 1; --n) push(false, std::max<int64_t>(1, t.position / 2));
      // Mostly flat by the close; otherwise held to a later day.
      if (rng.chance(85)) push(false, t.position);
    }
    // Stability matters for equal seconds: it keeps a ticker's sale behind the buys it depends on.
    std::stable_sort(day_orders.begin(), day_orders.end(),
                     [](const Order& a, const Order& b) { return a.second < b.second; });
    for (Order& o : day_orders) {
      if (rows >= options.history_rows) break;
      // A split order with room for only one more row is booked as one, so the total lands exactly
      // on history_rows.
      if (o.first_part > 0 && rows + 2 > options.history_rows) o.first_part = 0;
      rows += o.first_part > 0 ? 2 : 1;
      orders.push_back(o);
    }
  }
  // Takes the latest orders, or all of them when fewer exist than were asked for.
  const std::size_t in_file = std::min(orders.size(), static_cast<std::size_t>(options.orders));
  return write_files(orders, tickers, orders.size() - in_file, rng);
}

GeneratedFidelity generate_fidelity_busy_day(int64_t fills) {
  // The limit is one fill per second of the session, which gives each order its own time.
  if (fills < 0 || fills > kSessionLength) throw std::invalid_argument("generate_fidelity_busy_day: 0..23400 fills");
  SplitMix64 rng(0xb05ed4a7);
  std::vector<TickerState> tickers{{"BUSY", 200'000, 100, 0}};
  std::vector<Order> orders;
  const date::sys_days day = date::year{2024} / 3 / 7;
  for (int64_t i = 0; i < fills; ++i) {
    // Spreads the fills evenly: four of them fall at 09:30:00, 11:07:30, 12:45:00 and 14:22:30.
    const int64_t second = kSessionOpen + i * kSessionLength / std::max<int64_t>(fills, 1);
    // A buy and the sale after it share a price, and pairs cycle through 20.00, 20.01 and 20.02.
    // The final 0 keeps each order on one history row.
    orders.push_back({day, second, 0, i % 2 == 0, 100, 200'000 + (i / 2 % 3) * 100, 0});
  }
  GeneratedFidelity out = write_files(orders, tickers, 0, rng);
  return out;
}

}  // namespace lw::bench
