#pragma once
// The position arithmetic shared by the rebuild of a ticker and the recalculation of a single
// trade: the realized P/L rule and the walk state of one trade. Pure functions and plain values;
// nothing here touches the database, so any thread may use it.
//
// Realized P/L is price only: fees never enter it or the average price. Figures are unrounded.

#include <cstdint>
#include <string>
#include <string_view>

namespace lw::position_math {

// A trade whose open quantity falls to this many shares or fewer counts as flat. It absorbs
// floating-point remainders such as 100 - 33.3 - 33.3 - 33.4.
inline constexpr double kCloseEpsilon = 1e-9;

// P/L of closing `shares` at `price` against the average entry `avg_price`:
// (price - avg_price) * shares for "Long", (avg_price - price) * shares otherwise ("Short").
double realized_pl(std::string_view direction, double avg_price, double price, double shares);

// The walk state of one trade.
struct PositionWalk {
  std::string direction;  // "Long" or "Short"
  double open_qty = 0.0;
  double avg_price = 0.0;

  // Folds `shares` at `price` into the average (0 when the new quantity is not positive), then
  // grows the open quantity.
  void add(double shares, double price);
  // Lowers the open quantity by `shares` and returns the realized P/L of that part; the average
  // stays. REQUIRES: shares <= open_qty (callers never over-reduce).
  double reduce(double shares, double price);
  // True when open_qty <= kCloseEpsilon.
  bool is_flat() const;
};

// A trade that is open during a rebuild: its walk state, the trade it feeds (0 before the row is
// written), the trade day of its latest add and its opening time.
struct OpenTradeState {
  PositionWalk walk;
  int64_t trade_id = 0;
  std::string last_add_day;
  std::string open_datetime;
};

}  // namespace lw::position_math
