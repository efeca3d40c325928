#pragma once
// The trade planner: ideas written before a trade (symbol, direction, day, setup, thesis, planned
// entry, stop, target and risk) and, once acted on, what was actually done. The server stores and
// filters plans; sizing is the front end's, kept only as the inputs it used. Buying a plan turns
// it into a real hand-typed fill and carries the plan's setup, thesis and stop onto the trade.
//
// Each operation opens its own connection; writes run in one IMMEDIATE transaction. Failures the
// user can act on are lw::RequestError.

#include <cstdint>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/planner.hpp"

namespace lw::planner {

// The cleaning every plan goes through before it is stored: the ticker trimmed and upper-cased, a
// setup id of 0 read as none, and an empty risk mode or scale-out text read as null.
void clean_plan(schemas::TradePlanFields& plan);

// Plans with their account (a plan whose account is gone is not listed) and setup, newest plan
// date first, then latest update, then highest id. Filters are joined by AND; see
// TradePlanFilters.
std::vector<schemas::TradePlanRow> list_trade_plans(const db::Database& db, const schemas::TradePlanFilters& filters);

// Throws RequestError "Trade plan not found".
schemas::TradePlanRow get_trade_plan(const db::Database& db, int64_t plan_id);

// Stores the cleaned plan (a null risk mode as "custom_dollars") and answers it. Throws
// RequestError "Symbol is required", "Account not found." or "Setup not found."; nothing is
// written then.
schemas::TradePlanRow create_trade_plan(const db::Database& db, schemas::TradePlanFields payload);

// Lays the sent fields over the stored plan, cleans the result and stores it. Throws RequestError
// "Trade plan not found", "Symbol is required", "Account not found." or "Setup not found.".
schemas::TradePlanRow update_trade_plan(const db::Database& db, int64_t plan_id, const schemas::TradePlanUpdate& in);

// Deletes the plan when there is one; the answer is the same either way.
schemas::TradePlanDeleted delete_trade_plan(const db::Database& db, int64_t plan_id);

// Buys the plan, in one transaction: marks it "Entered" with the fill's shares, price and initial
// stop, stores the fill ("Buy" for a long plan, "Sell Short" for a short one; date today when
// null or blank) and rebuilds its ticker, then carries the plan onto the open trade of its
// account, ticker and direction with the highest id without overwriting what the trade holds:
// setup and notes, the thesis as an "entered" note (once), and the initial stop through the
// everyday stop save. The initial stop is `in.stop_price`, else the plan's actual stop, else its
// planned stop (a stop of 0 counts as none). A step of the carrying that fails is undone alone
// and becomes a warning in the message. Throws RequestError "Trade plan not found", "Shares is
// required", "Entry price is required" and the fill's own messages; nothing is written then.
schemas::TradePlanBuyResult buy_plan(const db::Database& db, int64_t plan_id, const schemas::TradePlanBuyIn& in);

}  // namespace lw::planner
