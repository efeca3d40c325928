/*
 * Turns a trade's direction, average entry, share counts and active stop legs into risk and profit
 * figures. The working stop is resolved first: the legs are filtered by role and normalised into
 * one set of prices and shares. Open risk and the at-the-stop result are both summed over that
 * set, while the initial risk reads only the initial legs. The management figures combine these
 * with a quote and divide by the initial risk that the caller passes in. No state is kept between
 * calls, and a figure that cannot be computed is null rather than 0.
 */
#include "app/services/risk_metrics.hpp"

#include <algorithm>
#include <cmath>

#include "app/number_format.hpp"

namespace lw::risk_metrics {

namespace {

// The match is exact, so any other text, "long" included, is calculated as a short trade.
bool is_long(std::string_view direction) { return direction == "Long"; }

// P/L of `shares` closed at `price` against the average entry.
double open_pl_at(std::string_view direction, double avg_entry, double price, double shares) {
  return is_long(direction) ? (price - avg_entry) * shares : (avg_entry - price) * shares;
}

// Dollars per share still lost from `reference` if the stop at `stop_price` were hit. When the
// price already sits at or beyond the stop, the loss below the entry is what is at risk.
double risk_per_share_at(std::string_view direction, std::optional<double> avg_entry, double reference,
                         double stop_price) {
  // With a long entry of 50, a price of 47 and a stop of 48, the distance to the stop is -1, so
  // the result is 50 - 47 = 3 per share. If the price is above the entry as well, the result is 0.
  if (is_long(direction)) {
    if (reference - stop_price > 0) return reference - stop_price;
    return avg_entry ? std::max(*avg_entry - reference, 0.0) : 0.0;
  }
  if (stop_price - reference > 0) return stop_price - reference;
  return avg_entry ? std::max(reference - *avg_entry, 0.0) : 0.0;
}

// Null for a missing, zero or negative initial risk, which keeps the division defined and the sign
// of the multiple equal to that of the dollars.
std::optional<double> in_r(double dollars, std::optional<double> initial_risk) {
  if (initial_risk && *initial_risk > 0) return dollars / *initial_risk;
  return std::nullopt;
}

std::optional<double> as_fraction_of(double dollars, double entry_dollars) {
  if (entry_dollars > 0) return dollars / entry_dollars;
  return std::nullopt;
}

}  // namespace

std::vector<StopLeg> active_stop_legs(std::span<const StopLeg> active_stops, std::string_view role) {
  std::vector<StopLeg> out;
  for (const auto& leg : active_stops) {
    if (leg.stop_role == role) out.push_back(leg);
  }
  return out;
}

std::optional<double> calculate_breakeven_price(std::string_view direction, std::optional<double> avg_entry,
                                                double open_shares, double realized_pl) {
  // Open shares are the divisor below, so zero must leave here. Long at 50 with 100 shares open
  // and 200 realized breaks even at 50 - 2 = 48; the same short breaks even at 52.
  if (!avg_entry || open_shares <= 0) return std::nullopt;
  if (is_long(direction)) return *avg_entry - realized_pl / open_shares;
  return *avg_entry + realized_pl / open_shares;
}

std::optional<double> calculate_initial_risk_dollars(std::string_view direction, std::optional<double> avg_entry,
                                                     double total_added, std::span<const StopLeg> active_stops) {
  if (!avg_entry || total_added <= 0) return std::nullopt;
  const std::vector<StopLeg> legs = active_stop_legs(active_stops, kRoleInitial);
  if (legs.empty()) return std::nullopt;
  auto risk_per_share = [&](const StopLeg& leg) {
    return is_long(direction) ? *avg_entry - leg.stop_price : leg.stop_price - *avg_entry;
  };
  if (legs.size() == 1) {
    // A lone leg protects the whole position, whatever share count it stores.
    const double per_share = risk_per_share(legs.front());
    // A stop at or beyond the entry risks nothing, and null keeps such a trade from getting
    // R-multiples.
    if (per_share <= 0) return std::nullopt;
    return per_share * total_added;
  }
  double total = 0;
  // An entry of 50 with long legs of 100 shares at 48 and 50 at 47 gives 200 + 150 = 350. A leg at
  // 51 adds nothing instead of lowering the sum, and a leg without a share count counts as 0
  // shares.
  for (const auto& leg : legs) {
    const double per_share = risk_per_share(leg);
    if (per_share > 0) total += per_share * leg.shares_covered.value_or(0.0);
  }
  if (total <= 0) return std::nullopt;
  return total;
}

WorkingStopInfo get_active_working_stop_info(double open_shares, std::span<const StopLeg> active_stops) {
  WorkingStopInfo info;
  std::vector<StopLeg> legs = active_stop_legs(active_stops, kRoleCurrent);
  std::string_view source = kSourceCurrent;
  // The initial legs are a fallback for the whole set: one current leg is enough to leave them all
  // out, so the two roles never mix.
  if (legs.empty()) {
    legs = active_stop_legs(active_stops, kRoleInitial);
    source = kSourceInitial;
  }
  if (legs.empty()) return info;

  info.stop_source = std::string(source);
  if (legs.size() == 1) {
    info.stop_status = std::string(source);
    // The leg's stored share count and number are ignored here, so a lone leg cannot cause a
    // coverage mismatch below.
    info.active_stop_legs.push_back({legs.front().stop_price, open_shares, 1});
    info.active_stop_display = numfmt::two_decimals(legs.front().stop_price);
  } else {
    info.stop_status = "Split " + std::string(source);
    std::string display;
    for (const auto& leg : legs) {
      // The fallback number is the leg's position, taken from the legs already pushed, so it must
      // be read before this leg is added. A third leg without a number becomes 3.
      const auto number = leg.leg_number.value_or(static_cast<int64_t>(info.active_stop_legs.size()) + 1);
      const WorkingLeg working{leg.stop_price, leg.shares_covered.value_or(0.0), number};
      if (!display.empty()) display += " / ";
      display += numfmt::general(working.shares_covered) + " @ " + numfmt::two_decimals(working.stop_price);
      info.active_stop_legs.push_back(working);
    }
    info.active_stop_display = std::move(display);
  }

  double covered = 0;
  for (const auto& leg : info.active_stop_legs) covered += leg.shares_covered;
  info.stop_shares_covered = covered;
  // Legs of 100 and 50 against 120 open shares differ by 30 and are flagged. The tolerance absorbs
  // rounding in fractional share sums.
  info.stop_coverage_mismatch = open_shares > 0 && std::fabs(covered - open_shares) > kCoverageTolerance;
  return info;
}

std::optional<double> calculate_current_open_risk(std::string_view direction, std::optional<double> avg_entry,
                                                  double open_shares, std::optional<double> current_price,
                                                  std::span<const StopLeg> active_stops) {
  // Tested before the prices, so a closed trade answers 0 even when neither a quote nor an entry
  // exists.
  if (open_shares <= 0) return 0.0;
  const std::optional<double> reference = current_price ? current_price : avg_entry;
  if (!reference) return std::nullopt;

  const WorkingStopInfo info = get_active_working_stop_info(open_shares, active_stops);
  if (info.active_stop_legs.empty()) {
    // Without a stop a long position can lose everything down to zero; a short one has no cap.
    if (is_long(direction)) return std::max(*reference, 0.0) * open_shares;
    return std::nullopt;
  }
  // Long at a price of 52 with 100 shares at 48.50 and 50 at 47 risks 350 + 250 = 600.
  double risk = 0;
  for (const auto& leg : info.active_stop_legs) {
    const double per_share = std::max(risk_per_share_at(direction, avg_entry, *reference, leg.stop_price), 0.0);
    risk += per_share * leg.shares_covered;  // a lone leg covers the open shares
  }
  return risk;
}

ManagementMetrics calculate_open_trade_management_metrics(std::string_view direction, std::optional<double> avg_entry,
                                                          double open_shares, double realized_pl,
                                                          std::optional<double> initial_risk,
                                                          double total_entry_dollars,
                                                          std::optional<double> current_price,
                                                          const WorkingStopInfo& stop_info,
                                                          std::span<const StopLeg> active_stops) {
  ManagementMetrics m;
  m.stop_source = stop_info.stop_source;
  m.stop_status = stop_info.stop_status;
  m.active_stop_display = stop_info.active_stop_display;
  m.stop_shares_covered = stop_info.stop_shares_covered;
  m.stop_coverage_mismatch = stop_info.stop_coverage_mismatch;

  // With nothing open the result is already fixed, so the now and stop figures are both the
  // realized P/L. Giveback, open risk and the past-stop flag stay null.
  if (open_shares <= 0 || !avg_entry) {
    m.now_pl_dollars = realized_pl;
    m.stop_pl_dollars = realized_pl;
    m.now_r_multiple = in_r(realized_pl, initial_risk);
    m.stop_r_multiple = in_r(realized_pl, initial_risk);
    m.now_pl_percent = as_fraction_of(realized_pl, total_entry_dollars);
    return m;
  }
  const double entry = *avg_entry;

  // Without a quote the now figures and the giveback stay null, but the at-the-stop figures are
  // still computed.
  if (current_price) {
    const double now = realized_pl + open_pl_at(direction, entry, *current_price, open_shares);
    m.now_pl_dollars = now;
    m.now_pl_percent = as_fraction_of(now, total_entry_dollars);
    m.now_r_multiple = in_r(now, initial_risk);
  }

  // Long from 50 with 200 realized and legs of 100 at 48.50 and 50 at 47 ends at 200 - 150 - 150 =
  // -100. A long trade without a stop is priced at 0, losing the whole open position; a short one
  // leaves this null.
  std::optional<double> at_stop;
  const auto& legs = stop_info.active_stop_legs;
  if (legs.size() == 1) {
    at_stop = realized_pl + open_pl_at(direction, entry, legs.front().stop_price, open_shares);
  } else if (!legs.empty()) {
    double total = realized_pl;
    for (const auto& leg : legs) total += open_pl_at(direction, entry, leg.stop_price, leg.shares_covered);
    at_stop = total;
  } else if (is_long(direction)) {
    at_stop = realized_pl + open_pl_at(direction, entry, 0.0, open_shares);
  }
  if (at_stop) {
    m.stop_pl_dollars = *at_stop;
    m.stop_r_multiple = in_r(*at_stop, initial_risk);
    // Negative once the price is beyond the stop: long 100 shares from 50 with a stop at 48 and a
    // price of 47 gives -300 - (-200) = -100.
    if (m.now_pl_dollars) m.giveback_to_stop_dollars = *m.now_pl_dollars - *at_stop;
  }

  // The working stop is resolved again from the raw legs here, so `stop_info` must come from the
  // same legs and open shares or the figures will disagree.
  m.current_risk_to_stop_dollars =
      calculate_current_open_risk(direction, avg_entry, open_shares, current_price, active_stops);

  // One crossed leg is enough. A price exactly at the stop is not past it, and without a quote the
  // flag is false, not null.
  bool past = false;
  if (current_price) {
    for (const auto& leg : legs) {
      if (is_long(direction) ? *current_price < leg.stop_price : *current_price > leg.stop_price) past = true;
    }
  }
  m.past_stop = past;
  return m;
}

}  // namespace lw::risk_metrics
