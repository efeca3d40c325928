#pragma once
// Regrouping by hand and clearing out: moving assignments to a new or an existing trade, merging
// trades, deleting fills or whole trades, resetting an account behind a typed confirmation and a
// backup, and the audit of the assignment tables.
//
// Every operation opens its own connection. Each write runs in one BEGIN IMMEDIATE transaction:
// all checks come before the first write, so a refused request changes nothing, and every touched
// trade is re-walked (or deleted when it has no assignment left) before the commit. A regrouping
// lasts until the next rebuild of the account and ticker; deleted fills are gone for good.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/actions.hpp"

namespace lw::actions {

// Moves the assignments to a new trade of their account, ticker and direction, opened at their
// earliest execution time; each keeps its row and gets " | moved to new trade" appended to its
// note. Throws RequestError "No assignments selected", "One or more selected assignments were not
// found" and "Selected assignments must all share the same account, ticker, and direction".
schemas::MoveToNewTradeResult move_assignments_to_new_trade(const db::Database& db,
                                                            const std::vector<int64_t>& assignment_ids);

// Moves the assignments onto `target_trade_id`, which must have their account, ticker and
// direction; notes get " | moved to existing trade". Throws RequestError "Trade {id} not found"
// (checked first), the selection messages above and "Assignments can only move to a trade with the
// same account, ticker, and direction".
schemas::MoveToExistingTradeResult move_assignments_to_existing_trade(const db::Database& db,
                                                                      const std::vector<int64_t>& assignment_ids,
                                                                      int64_t target_trade_id);

// Moves every assignment of the source trades onto the target (notes get " | merged trade") and
// deletes the sources with their own journal data (stops, notes log, mistakes, rule answers); the
// target keeps its own. Ids equal to the target are dropped from the sources. Throws RequestError
// "Trade {id} not found", "Choose at least one source trade different from the target trade" and
// "Can only merge trades with the same account, ticker, and direction".
schemas::MergeTradesResult merge_trades(const db::Database& db, int64_t target_trade_id,
                                        const std::vector<int64_t>& source_trade_ids);

// Deletes the executions (manual or broker; ids naming none are ignored) with their assignments
// and the match links where they are the manual fill, then re-walks the trades that held them.
// Throws RequestError "No raw executions selected".
schemas::RawExecutionDeleteResult delete_raw_executions(const db::Database& db,
                                                        const std::vector<int64_t>& raw_execution_ids);

// Deletes the trades with every execution assigned to them. The selection must be closed under
// shared fills: a fill that also belongs to a trade outside it would rewrite that trade's P/L, so
// the request is refused, naming every trade tied to the selection through shared fills. Throws
// RequestError "No trades selected.", "Trade(s) not found: [..]" and that refusal.
schemas::TradeDeleteResult delete_trades(const db::Database& db, const std::vector<int64_t>& trade_ids);

// Counts what a reset of the account would delete. Throws RequestError "Account {id} not found".
schemas::AccountResetPreview preview_account_reset(const db::Database& db, int64_t account_id);

// Takes a backup of the whole database before a reset: called with a file-name prefix and a note,
// answers the backup's file name, throws (any std::exception) when no backup was made.
using BackupMaker = std::function<std::string(const std::string& prefix, const std::string& note)>;

// Deletes the account's trades (with their journals) and executions; `mode` "account" deletes the
// account row too, with everything it owns (review items, match links, plans, equity settings,
// risk limits, value adjustments). `confirmation` must read "RESET {display name}" ("DELETE ..."
// in mode "account"). The backup is made, while this operation holds the write lock, after every
// check and before anything is deleted; the database must only be read by `make_backup`. Throws
// RequestError "mode must be 'trading_data' or 'account'", "Account {id} not found",
// "Confirmation must exactly match: {text}" and "Pre-delete backup failed, nothing was deleted:
// {error}"; nothing is deleted then.
schemas::AccountResetResult reset_account(const db::Database& db, int64_t account_id, std::string_view mode,
                                          std::string_view confirmation, const BackupMaker& make_backup);

// Reads the assignment tables for three faults, in this order: executions assigned beyond their
// shares, trades whose fills span accounts or tickers, trades without assignments.
schemas::AuditResult audit_database(const db::Database& db);

}  // namespace lw::actions
