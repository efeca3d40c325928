#pragma once
// Stop legs of a trade. A trade has an initial stop (the risk basis every R-multiple divides by)
// and a current working stop, each of one to three legs that may cover parts of the position.
// A save replaces the active legs of one role; the replaced legs stay as inactive history, so
// for each trade and role the active rows are exactly the legs of the last save.
//
// Each operation opens its own connection; a save validates every leg first and then writes in
// one IMMEDIATE transaction, so a refused save leaves the stored legs as they were. Failures the
// user can act on are lw::RequestError.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/stops.hpp"

namespace lw::stops {

// One leg as the stop operations take it. Without a leg number the leg's position in the list
// (counting from 1) is used.
struct StopLeg {
  std::string stop_role;
  std::optional<std::string> stop_date;
  double stop_price = 0;
  std::optional<double> shares_covered;
  std::optional<int64_t> leg_number;
  std::optional<std::string> reason;
  std::optional<std::string> notes;
};

// The legs of a request, leg numbers included (a request leg always has one).
std::vector<StopLeg> stop_legs_from_request(const std::vector<schemas::StopLegIn>& legs);

// Every row of the trade, active and inactive: by role ("current" before "initial"), active
// first, then leg number, then newest row first. Empty for an id that names no trade.
std::vector<schemas::StopRow> get_stops(const db::Database& db, int64_t trade_id);

// Replaces the active legs of the one role the legs name and answers get_stops. The legs are
// completed in place: a leg without a date gets the default date (initial: the trade's open
// date; current: its close date, or today's local date while it is open) and a single leg
// without shares gets the trade's total added shares (initial) or open shares (current) when
// those are above 0.
// Throws RequestError, checked in this order: "At least one stop leg is required.", "All stop
// legs in one request must have the same stop_role.", "stop_role must be initial or current.",
// "A stop can be split into no more than three legs.", "Stop leg numbers must be unique.",
// "Trade not found.", the initial stop's side of the average entry ("For a long trade, the
// initial stop should be below average entry price." / "For a short trade, the initial stop
// should be above average entry price."), "For split current stops, shares covered must equal
// open shares ({open})." and "For split initial stops, shares covered must equal total added
// shares ({added})."
std::vector<schemas::StopRow> replace_active_stops(const db::Database& db, int64_t trade_id,
                                                   std::vector<StopLeg>& legs);

// The everyday save. The legs are used for both roles, whatever role they name, with the reason
// "Initial stop" / "Current stop" when theirs is empty. A trade that already has an active
// initial leg gets only new current legs ("updated_current"); otherwise both roles are saved
// ("created_initial_and_current"), and a split entered for the whole entry of a partly closed
// trade is scaled down to the open shares for the current legs. Both roles are written in one
// transaction. Throws the RequestErrors of replace_active_stops.
schemas::StopSmartResult save_smart_stop(const db::Database& db, int64_t trade_id, const std::vector<StopLeg>& legs);
// The same inside the caller's open write transaction (no commit). A refused save may have
// written the initial legs already: the caller rolls back (to a savepoint) on a throw.
schemas::StopSmartResult save_smart_stop(db::Connection& conn, int64_t trade_id, const std::vector<StopLeg>& legs);

}  // namespace lw::stops
