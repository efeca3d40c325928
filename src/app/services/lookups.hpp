#pragma once
// The three lists the user maintains and every screen picks from: broker accounts, trade setups
// and mistake tags. Rows are never deleted here, only deactivated, so trades that point at them
// keep their meaning.
//
// Each operation opens its own connection; writes run in one IMMEDIATE transaction and commit
// before the list is read back. Failures the user can act on are lw::RequestError.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/lookups.hpp"

namespace lw::lookups {

// The full default lists that POST /api/lookups/defaults restores, in this order. They are longer
// than the lists the schema initialisation seeds.
inline constexpr std::array<std::string_view, 21> kDemoSetupNames{
    "Breakout",
    "Pullback",
    "Trend continuation",
    "Mean reversion",
    "Earnings gap",
    "Support bounce",
    "Resistance reversal",
    "Base breakout",
    "Failed breakdown",
    "Opening range breakout",
    "Multi-timeframe uptrend",
    "Anchored VWAP reclaim",
    "Anchored VWAP pullback",
    "Higher low after shakeout",
    "Stage 2 continuation",
    "Volatility contraction pattern",
    "Pivot breakout",
    "Cheat entry",
    "Power play",
    "Tight flag continuation",
    "Relative strength leader",
};

inline constexpr std::array<std::string_view, 18> kDemoMistakeNames{
    "Chased",
    "Ignored stop",
    "Exited too early",
    "Held too long",
    "Moved stop wider",
    "Oversized",
    "Poor entry",
    "No clear setup",
    "Bought extended",
    "Ignored market context",
    "Ignored relative strength",
    "Entered before confirmation",
    "Bought below key moving averages",
    "Bought below anchored VWAP",
    "Late entry after pivot",
    "Failed to reduce into weakness",
    "No sell plan",
    "Other",
};

// ---- accounts ----

// Active first, then by display name, then by name (exact text order).
std::vector<schemas::AccountRow> list_accounts(const db::Database& db);

// Inserts the account unless one with that name or import key exists (then nothing changes and
// no error is raised); the display name falls back to the name. Answers the list.
// Throws RequestError "Account name cannot be blank.".
std::vector<schemas::AccountRow> create_account(const db::Database& db, const schemas::LookupCreate& body);

// Applies the given fields; the import key never changes, so imports still find a renamed
// account. With no field given, answers the list without any check.
// Throws RequestError "Account name cannot be blank.", "Account display name cannot be blank.",
// "Account not found." or "Account name already exists. The import match key remains locked
// separately.".
std::vector<schemas::AccountRow> update_account(const db::Database& db, int64_t account_id,
                                                const schemas::AccountUpdate& body);

// ---- setups and mistakes ----

// Active first, then by name ignoring letter case. `rule_count` counts active playbook rules.
std::vector<schemas::SetupRow> list_setups(const db::Database& db);
std::vector<schemas::MistakeRow> list_mistakes(const db::Database& db);

// Inserts the trimmed name when missing and marks the row of that name active, so creating an
// inactive name reactivates it. Throws RequestError "Name cannot be blank.".
std::vector<schemas::SetupRow> create_setup(const db::Database& db, const schemas::LookupCreate& body);
std::vector<schemas::MistakeRow> create_mistake(const db::Database& db, const schemas::LookupCreate& body);

// Renames and/or (de)activates one row; any non-zero is_active means active. With no field
// given, answers the list without any check. Throws RequestError "Name cannot be blank.",
// "Lookup row not found." or "A lookup item with that name already exists.".
std::vector<schemas::SetupRow> update_setup(const db::Database& db, int64_t setup_id, const schemas::LookupUpdate& body);
std::vector<schemas::MistakeRow> update_mistake(const db::Database& db, int64_t mistake_id,
                                                const schemas::LookupUpdate& body);

// Inserts every missing default setup and mistake and marks all of them active.
schemas::LookupDefaultsResult restore_defaults(const db::Database& db);

}  // namespace lw::lookups
