#pragma once
// Hand changes to executions and trades: fills typed by the user (stored with source "Manual" and
// placed by a rebuild of their ticker, on a trade of their own, or on a trade the user names),
// edits of such fills, clock-time corrections of any fill, and the recalculation of a single trade
// whose assignments were placed by hand.
//
// The operations on a Database open their own connections and commit; the ones on a Connection
// work inside the caller's open transaction and leave the commit to the caller. A connection is
// used by one thread at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/actions.hpp"

namespace lw::actions {

// Stores a hand-typed fill (New York wall-clock time; a null or blank time means the current New
// York time) and places it by `in.assignment_mode`, storing and placing in one transaction:
// - "auto": stores the fill and rebuilds the account's ticker; answers the rebuild's counts.
// - "new": stores the fill, opens a trade for it, assigns it and recalculates that trade.
// - "existing": like "new" but onto `in.target_trade_id`, which must be a trade of the same
//   account, ticker and direction. A target of the other direction that is a provisional
//   opening-balance trade makes the call rebuild the ticker instead (mode
//   "existing_review_rebuild").
// Every check runs before the fill is written. Throws RequestError for an unreadable date or time,
// an unknown side or mode, impossible figures (utils' check_fill_figures), an account id that
// names no account ("Account not found.") and the target checks ("Trade {id} not found" among
// them); nothing is written then.
schemas::ActionResult add_manual_execution(const db::Database& db, const schemas::ManualExecutionIn& in);
// The same inside the caller's open write transaction (no commit); on a RequestError nothing has
// been written.
schemas::ActionResult add_manual_execution(db::Connection& conn, const schemas::ManualExecutionIn& in);

// Overwrites a manual fill (a null or blank time means 00:00:00; the import hash is kept) and
// rebuilds the old and the new account and ticker, in one transaction. Throws RequestError
// "Raw execution {id} not found", "Only manual executions can be edited.", "Account not found."
// and the figure checks of check_fill_figures; nothing is written then.
schemas::ActionResult update_manual_execution(const db::Database& db, int64_t raw_execution_id,
                                              const schemas::ManualExecutionUpdateIn& in);

// Sets the clock time of any fill, keeping its stored date and trade day; the time is New York
// wall-clock time (blank means 00:00:00) and the fill becomes "datetime" precise, and rebuilds the
// fill's account and ticker, in one transaction. Throws RequestError "Raw execution {id} not found".
schemas::ActionResult update_execution_time(const db::Database& db, int64_t raw_execution_id,
                                            std::string_view execution_time);

// Re-walks one trade's assignments in execution order (execution time, execution id, assignment
// order, assignment id) with the trade's direction and writes each assignment's realized P/L and
// position after, and the trade's status, open and close times. The status is "Review" when a
// reduce met no open shares, reduced more than was open, or an assignment's side does not belong
// to the trade's direction; else "Closed" when the walk ends flat, else "Open". A trade without
// assignments is deleted. Works inside the caller's transaction (no commit).
// Returns the trade's new status, or nullopt when the trade does not exist or was deleted.
std::optional<std::string> recalculate_trade(db::Connection& conn, int64_t trade_id);

// Recalculates each distinct trade id in ascending order, skipping nulls; trades left without
// assignments are deleted. Works inside the caller's transaction (no commit).
void recalculate_many(db::Connection& conn, const std::vector<std::optional<int64_t>>& trade_ids);

}  // namespace lw::actions
