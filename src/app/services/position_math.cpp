/*
 * Keeps the open quantity and average entry price of a position and computes the profit of closed
 * shares.
 */
#include "app/services/position_math.hpp"

namespace lw::position_math {

double realized_pl(std::string_view direction, double avg_price, double price, double shares) {
  if (direction == "Long") return (price - avg_price) * shares;
  return (avg_price - price) * shares;
}

void PositionWalk::add(double shares, double price) {
  const double new_qty = open_qty + shares;
  // Holding 100 at 10 and adding 50 at 16 gives 1800 / 150 = 12.
  avg_price = new_qty > 0.0 ? (avg_price * open_qty + price * shares) / new_qty : 0.0;
  open_qty = new_qty;
}

double PositionWalk::reduce(double shares, double price) {
  const double pl = realized_pl(direction, avg_price, price, shares);
  open_qty -= shares;
  return pl;
}

bool PositionWalk::is_flat() const { return open_qty <= kCloseEpsilon; }

}  // namespace lw::position_math
