#pragma once
// The existence checks for the lookup ids that requests name (accounts, setups). An operation
// that writes a row pointing at such an id checks it with these first, inside its own
// transaction, so an unknown id is answered as the user's mistake ("Account not found.",
// "Setup not found.") instead of being refused by the foreign key as a server fault.

#include <cstdint>
#include <string>

#include "app/database.hpp"

namespace lw::known_ids {

// Whether an account with this id exists. Reads on the caller's connection (and transaction).
bool account_exists(db::Connection& conn, int64_t account_id);

// Throws RequestError "Account not found." when no account has this id.
void require_account(db::Connection& conn, int64_t account_id);

// Throws RequestError "Setup not found." when no setup has this id.
void require_setup(db::Connection& conn, int64_t setup_id);

// "Trade {id} not found": the message for a trade id that names no trade.
std::string trade_not_found(int64_t trade_id);

}  // namespace lw::known_ids
