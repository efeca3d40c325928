/*
 * Checks the arithmetic of a position that is walked fill by fill: the signed profit on closed
 * shares, the average price after adds and reduces, and the tolerance within which a remainder
 * counts as flat. A walk carries its quantity and average from call to call, so each expectation
 * depends on the adds and reduces before it.
 */
#include "app/services/position_math.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lw::position_math::kCloseEpsilon;
using lw::position_math::PositionWalk;
using lw::position_math::realized_pl;

TEST(PositionMathTest, RealizedPlIsPriceOnlyAndSignedByDirection) {
  struct Case {
    const char* name;
    const char* direction;
    double avg_price;
    double price;
    double shares;
    double expected;
  };
  const Case cases[] = {
      {"long gain", "Long", 10.5, 15.0, 150.0, 675.0},
      {"long loss", "Long", 10.0, 9.25, 40.0, -30.0},
      {"short gain", "Short", 20.0, 18.0, 50.0, 100.0},
      {"short loss", "Short", 20.0, 21.5, 10.0, -15.0},
      {"fractional shares", "Long", 100.0, 101.0, 0.5, 0.5},
      {"nothing moved", "Short", 12.0, 12.0, 300.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(realized_pl(c.direction, c.avg_price, c.price, c.shares), c.expected);
  }
}

TEST(PositionMathTest, AddAveragesAndReduceKeepsTheAverage) {
  PositionWalk walk{"Long"};
  walk.add(100, 10);
  walk.add(100, 11);
  EXPECT_DOUBLE_EQ(walk.open_qty, 200);
  // (100 * 10 + 100 * 11) / 200 = 10.5.
  EXPECT_DOUBLE_EQ(walk.avg_price, 10.5);

  EXPECT_DOUBLE_EQ(walk.reduce(150, 15), 675);
  EXPECT_DOUBLE_EQ(walk.open_qty, 50);
  EXPECT_DOUBLE_EQ(walk.avg_price, 10.5);
  EXPECT_FALSE(walk.is_flat());

  // A later add re-averages only the shares still open.
  walk.add(50, 12.5);
  // 50 shares at 10.5 were left, so the average is (50 * 10.5 + 50 * 12.5) / 100 = 11.5.
  EXPECT_DOUBLE_EQ(walk.avg_price, 11.5);
  EXPECT_DOUBLE_EQ(walk.reduce(100, 11), -50);
  EXPECT_TRUE(walk.is_flat());

  PositionWalk short_walk{"Short"};
  short_walk.add(30, 20);
  EXPECT_DOUBLE_EQ(short_walk.reduce(30, 18), 60);
  EXPECT_TRUE(short_walk.is_flat());
}

TEST(PositionMathTest, AddOfNothingToAnEmptyWalkLeavesAverageZero) {
  PositionWalk walk{"Long"};
  // A plain weighted average would divide 0 by 0 here and leave NaN in the walk.
  walk.add(0, 25);
  EXPECT_DOUBLE_EQ(walk.open_qty, 0);
  EXPECT_DOUBLE_EQ(walk.avg_price, 0);
  EXPECT_TRUE(walk.is_flat());
}

TEST(PositionMathTest, FlatWithinTheClosingTolerance) {
  EXPECT_DOUBLE_EQ(kCloseEpsilon, 1e-9);
  struct Case {
    double open_qty;
    bool flat;
  };
  // The bound itself still counts as flat, and so does a tiny negative quantity left by rounding.
  const Case cases[] = {{0.0, true}, {1e-10, true}, {1e-9, true}, {1.5e-9, false}, {1e-6, false}, {-1e-12, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.open_qty);
    PositionWalk walk{"Short", c.open_qty, 10.0};
    EXPECT_EQ(walk.is_flat(), c.flat);
  }

  // Floating-point remainders of split exits count as flat.
  PositionWalk walk{"Long"};
  walk.add(100, 10);
  for (double part : {33.3, 33.3, 33.4}) walk.reduce(part, 11);
  EXPECT_TRUE(walk.is_flat());
}

}  // namespace
