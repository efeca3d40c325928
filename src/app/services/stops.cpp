/*
 * Stores the stop legs of a trade as rows that are switched off, not deleted, when a newer set
 * replaces them. Both ways of saving run the same steps: check the shape of the legs, read the
 * trade's figures, fill default dates and shares while applying the price and share rules, then
 * deactivate the role's old rows and insert the new ones. The explicit save replaces the one role
 * named in the legs, while the smart save chooses the roles by whether an active initial stop
 * exists. Each save returns the trade's full stop history, read back on the same connection.
 */
#include "app/services/stops.hpp"

#include <cmath>
#include <optional>
#include <set>
#include <string_view>

#include "app/errors.hpp"
#include "app/local_clock.hpp"
#include "app/number_format.hpp"
#include "app/services/trades.hpp"
#include "app/services/utils.hpp"

namespace lw::stops {

namespace {

using schemas::StopRow;

constexpr const char* kNoLegs = "At least one stop leg is required.";
constexpr const char* kMixedRoles = "All stop legs in one request must have the same stop_role.";
constexpr const char* kBadRole = "stop_role must be initial or current.";
constexpr const char* kTooManyLegs = "A stop can be split into no more than three legs.";
constexpr const char* kDuplicateLegNumbers = "Stop leg numbers must be unique.";
constexpr const char* kTradeNotFound = "Trade not found.";
constexpr const char* kLongInitialAboveEntry =
    "For a long trade, the initial stop should be below average entry price.";
constexpr const char* kShortInitialBelowEntry =
    "For a short trade, the initial stop should be above average entry price.";

std::string split_current_message(double open_shares) {
  return "For split current stops, shares covered must equal open shares (" + numfmt::general(open_shares) + ").";
}
std::string split_initial_message(double added_shares) {
  return "For split initial stops, shares covered must equal total added shares (" + numfmt::general(added_shares) +
         ").";
}

constexpr std::string_view kRoleInitial = "initial";
constexpr std::string_view kRoleCurrent = "current";
// Absorbs rounding in fractional splits: three legs of 33.33333 sum to 99.99999 and still count as
// covering 100 shares.
constexpr double kShareTolerance = 0.0001;

// Ascending role order puts "current" before "initial". Within a role the active legs come first
// by leg number, and the highest stop_id breaks ties.
constexpr std::string_view kSelectStops = R"sql(
  SELECT stop_id, trade_id, stop_role, stop_date, stop_price, shares_covered, leg_number, reason, notes, is_active
  FROM trade_stop_history
  WHERE trade_id = ?
  ORDER BY stop_role ASC, is_active DESC, leg_number ASC, stop_id DESC)sql";

constexpr std::string_view kHasActiveInitial =
    "SELECT 1 FROM trade_stop_history WHERE trade_id = ? AND stop_role = 'initial' AND is_active = 1 LIMIT 1";

constexpr std::string_view kDeactivateRole =
    "UPDATE trade_stop_history SET is_active = 0 WHERE trade_id = ? AND stop_role = ? AND is_active = 1";

constexpr std::string_view kInsertLeg = R"sql(
  INSERT INTO trade_stop_history
    (trade_id, stop_role, stop_date, stop_price, shares_covered, leg_number, reason, notes, is_active)
  VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1))sql";

// The figures of the trade that the checks and defaults need, taken from its summary.
struct TradeFigures {
  std::string direction;
  std::string open_datetime;
  std::optional<std::string> close_datetime;
  // Target for a split initial stop; it stays at the full added size after part of the trade is
  // closed.
  double total_added_shares = 0;
  // Target for a split current stop; at zero the share rules are skipped.
  double open_shares = 0;
  std::optional<double> average_entry_price;
};

std::optional<TradeFigures> read_trade_figures(db::Connection& conn, int64_t trade_id) {
  auto summary = trades::get_trade_summary(conn, trade_id);
  if (!summary) return std::nullopt;
  return TradeFigures{summary->direction,          summary->open_datetime, summary->close_datetime,
                      summary->total_added_shares, summary->open_shares,   summary->average_entry_price};
}


// A leg without a number takes its one-based position. An explicit number can collide with that:
// legs numbered 2 and none both resolve to 2 and are refused as duplicates.
int64_t leg_number_of(const StopLeg& leg, size_t index) {
  return leg.leg_number.value_or(static_cast<int64_t>(index) + 1);
}

// A leg without shares counts as zero, so a split that omits a figure normally falls short of the
// target and is refused.
double shares_sum(const std::vector<StopLeg>& legs) {
  double sum = 0;
  for (const auto& leg : legs) sum += leg.shares_covered.value_or(0.0);
  return sum;
}

// Checks that need no trade: count, one valid role, at most three legs, distinct numbers.
// Returns the role.
std::string check_leg_shape(const std::vector<StopLeg>& legs) {
  if (legs.empty()) throw RequestError(kNoLegs);
  const std::string& role = legs.front().stop_role;
  // Comparing every leg with the first means the role's validity needs testing only once
  // afterwards.
  for (const auto& leg : legs) {
    if (leg.stop_role != role) throw RequestError(kMixedRoles);
  }
  if (role != kRoleInitial && role != kRoleCurrent) throw RequestError(kBadRole);
  if (legs.size() > 3) throw RequestError(kTooManyLegs);
  std::set<int64_t> numbers;
  for (size_t i = 0; i < legs.size(); ++i) {
    if (!numbers.insert(leg_number_of(legs[i], i)).second) throw RequestError(kDuplicateLegNumbers);
  }
  return role;
}

// Fills default dates and shares into the legs and applies the price and share rules.
void complete_and_check(std::vector<StopLeg>& legs, std::string_view role, const TradeFigures& trade) {
  const bool initial = role == kRoleInitial;

  // An absent or empty date is filled from the first ten characters of a trade timestamp, so
  // "2024-03-05 09:30:00" gives "2024-03-05". Initial stops take the opening day; current stops
  // take the closing day, or today while the trade is open.
  for (auto& leg : legs) {
    if (leg.stop_date && !leg.stop_date->empty()) continue;
    if (initial) {
      leg.stop_date = trade.open_datetime.empty() ? local_clock::today() : trade.open_datetime.substr(0, 10);
    } else {
      leg.stop_date = trade.close_datetime && !trade.close_datetime->empty() ? trade.close_datetime->substr(0, 10)
                                                                             : local_clock::today();
    }
  }

  // A current stop may sit anywhere: a trailed stop in profit is normal.
  if (initial && trade.average_entry_price) {
    // A stop exactly at entry is refused as well: for a long entered at 50, 49.99 passes and 50
    // does not.
    const double entry = *trade.average_entry_price;
    for (const auto& leg : legs) {
      if (trade.direction == kDirectionLong && leg.stop_price >= entry) throw RequestError(kLongInitialAboveEntry);
      if (trade.direction == kDirectionShort && leg.stop_price <= entry) throw RequestError(kShortInitialBelowEntry);
    }
  }

  const double target = initial ? trade.total_added_shares : trade.open_shares;
  // Two or more legs must add up to the target. A single leg may cover any amount it states, and
  // takes the whole target only when it states none.
  if (legs.size() >= 2) {
    if (target > 0 && std::fabs(shares_sum(legs) - target) > kShareTolerance) {
      throw RequestError(initial ? split_initial_message(target) : split_current_message(target));
    }
  } else if (!legs.front().shares_covered && target > 0) {
    legs.front().shares_covered = target;
  }
}

// Makes the legs the role's only active rows. The caller owns the transaction.
void write_legs(db::Connection& conn, int64_t trade_id, std::string_view role, const std::vector<StopLeg>& legs) {
  // Must run before the inserts: new rows start active under the same role, so a later update
  // would switch them off too.
  conn.execute(kDeactivateRole, trade_id, role);
  db::Statement insert = conn.prepare(kInsertLeg);
  for (size_t i = 0; i < legs.size(); ++i) {
    const StopLeg& leg = legs[i];
    // Dereferencing stop_date relies on complete_and_check having filled it in every leg.
    insert.run_with(trade_id, role, *leg.stop_date, leg.stop_price, leg.shares_covered, leg_number_of(leg, i),
                    leg.reason, leg.notes);
  }
}

TradeFigures require_trade(db::Connection& conn, int64_t trade_id) {
  auto figures = read_trade_figures(conn, trade_id);
  if (!figures) throw RequestError(kTradeNotFound);
  return std::move(*figures);
}

// Column indexes follow the order of the select list in kSelectStops, so the two must change
// together.
std::vector<StopRow> read_stops(db::Connection& conn, int64_t trade_id) {
  db::Statement st = conn.prepare(kSelectStops);
  st.bind(1, trade_id);
  std::vector<StopRow> rows;
  while (st.step()) {
    StopRow row;
    row.stop_id = st.get_int(0);
    row.trade_id = st.get_int(1);
    row.stop_role = st.get_text(2);
    row.stop_date = st.get_text(3);
    row.stop_price = st.get_double(4);
    row.shares_covered = st.get_opt_double(5);
    row.leg_number = st.get_int(6);
    row.reason = st.get_opt_text(7);
    row.notes = st.get_opt_text(8);
    row.is_active = st.get_int(9);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The legs as copies for one role of a smart save.
std::vector<StopLeg> smart_copies(const std::vector<StopLeg>& legs, std::string_view role, std::string_view reason) {
  // Works on copies so each role gets its own default date, shares and reason. A reason the user
  // entered is kept for both roles.
  std::vector<StopLeg> copies = legs;
  for (size_t i = 0; i < copies.size(); ++i) {
    copies[i].stop_role = std::string(role);
    copies[i].leg_number = leg_number_of(copies[i], i);
    if (!copies[i].reason || copies[i].reason->empty()) copies[i].reason = std::string(reason);
  }
  return copies;
}

}  // namespace

std::vector<StopLeg> stop_legs_from_request(const std::vector<schemas::StopLegIn>& legs) {
  std::vector<StopLeg> out;
  out.reserve(legs.size());
  for (const auto& leg : legs) {
    out.push_back(StopLeg{leg.stop_role, leg.stop_date, leg.stop_price, leg.shares_covered, leg.leg_number, leg.reason,
                          leg.notes});
  }
  return out;
}

std::vector<StopRow> get_stops(const db::Database& db, int64_t trade_id) {
  db::Connection conn = db.connect();
  return read_stops(conn, trade_id);
}

// The legs are changed in place, so the caller sees the filled dates and shares. Shape errors are
// thrown before a connection is opened.
std::vector<StopRow> replace_active_stops(const db::Database& db, int64_t trade_id, std::vector<StopLeg>& legs) {
  const std::string role = check_leg_shape(legs);
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  const TradeFigures trade = require_trade(conn, trade_id);
  complete_and_check(legs, role, trade);
  write_legs(conn, trade_id, role, legs);
  tx.commit();
  return read_stops(conn, trade_id);
}

schemas::StopSmartResult save_smart_stop(const db::Database& db, int64_t trade_id, const std::vector<StopLeg>& legs) {
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  schemas::StopSmartResult result = save_smart_stop(conn, trade_id, legs);
  tx.commit();
  return result;
}

// Opens no transaction of its own, so the caller must hold one and commit only on a normal return;
// a throw can come after some rows are already written.
schemas::StopSmartResult save_smart_stop(db::Connection& conn, int64_t trade_id, const std::vector<StopLeg>& legs) {
  if (legs.empty()) throw RequestError(kNoLegs);
  std::vector<StopLeg> initial = smart_copies(legs, kRoleInitial, "Initial stop");
  std::vector<StopLeg> current = smart_copies(legs, kRoleCurrent, "Current stop");

  // An active initial stop is left untouched, as the record of the first risk; only the current
  // role is replaced. No scaling happens here, so a split must already match the open shares.
  if (conn.query_int(kHasActiveInitial, trade_id)) {
    check_leg_shape(current);
    const TradeFigures trade = require_trade(conn, trade_id);
    complete_and_check(current, kRoleCurrent, trade);
    write_legs(conn, trade_id, kRoleCurrent, current);
    return {"updated_current", "Current stop updated.", read_stops(conn, trade_id)};
  }

  const TradeFigures trade = require_trade(conn, trade_id);
  // A split entered for the whole entry of a partly closed trade: the working stop covers what
  // is still open, in the same proportions.
  const double added = trade.total_added_shares;
  const double open = trade.open_shares;
  // Scaling applies only when the legs add up to the total added shares. Without it, the same
  // split would pass the initial check and then fail the current one, whose target is the open
  // shares.
  if (current.size() >= 2 && added > 0 && open > 0 && std::fabs(added - open) > kShareTolerance) {
    const double entered = shares_sum(current);
    if (entered > 0 && std::fabs(entered - added) <= kShareTolerance) {
      // With 300 added and 150 open, legs of 200 and 100 become 100 and 50.
      for (auto& leg : current) leg.shares_covered = leg.shares_covered.value_or(0.0) / added * open;
    }
  }

  check_leg_shape(initial);
  complete_and_check(initial, kRoleInitial, trade);
  write_legs(conn, trade_id, kRoleInitial, initial);
  // The initial rows are already written at this point, so an error from these checks must keep
  // the caller from committing.
  check_leg_shape(current);
  complete_and_check(current, kRoleCurrent, trade);
  write_legs(conn, trade_id, kRoleCurrent, current);
  return {"created_initial_and_current", "Initial stop and current working stop saved.", read_stops(conn, trade_id)};
}

}  // namespace lw::stops
