#pragma once
// Trades are derived from executions: this module walks an account's executions of a ticker
// into trades and assignments (same-day adds, last-in-first-out reduces, provisional opposite
// trades) and carries the user's journal data from the old trades to the rebuilt ones.
//
// Every operation either opens its own connection and commits, or works on the caller's
// connection and leaves the commit to the caller, as its comment says.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/services/journal_snapshot.hpp"

namespace lw::matching {

struct RebuildResult {
  int64_t trades = 0;            // trades created, provisional ones included
  int64_t assignments = 0;       // assignments written
  int64_t preserved_trades = 0;  // new trades that received journal data from an old one
};

// Rebuilds each listed ticker of the account in one transaction on its own connection and
// commits at the end; nothing is kept when any step fails. Tickers are compared exactly (pass
// them normalised). An empty list returns zeros and touches nothing.
RebuildResult rebuild_assignments_for_account_tickers(const db::Database& db, int64_t account_id,
                                                      const std::vector<std::string>& tickers,
                                                      bool preserve_closed = false);
// The same on the caller's connection, inside the caller's transaction (no commit). An import
// names the first execution id it stored, `first_new_execution_id`: the account's executions below
// it took part in their ticker's last rebuild (each has its assignments or is retired by a match),
// so whether a ticker may keep its closed history is told from the new executions alone instead
// of from every execution of the ticker.
RebuildResult rebuild_assignments_for_account_tickers(db::Connection& conn, int64_t account_id,
                                                      const std::vector<std::string>& tickers,
                                                      bool preserve_closed = false,
                                                      std::optional<int64_t> first_new_execution_id = std::nullopt);

// Row helpers on the caller's connection (no commit).
int64_t create_trade(db::Connection& conn, int64_t account_id, std::string_view ticker, std::string_view direction,
                     std::string_view open_datetime, std::string_view status = "Open",
                     const std::optional<std::string>& notes = std::nullopt);
int64_t insert_assignment(db::Connection& conn, int64_t raw_execution_id, int64_t trade_id, double assigned_shares,
                          std::string_view side, double price, double realized_pl, double position_after,
                          int64_t assignment_order, const std::optional<std::string>& note = std::nullopt);
void close_trade(db::Connection& conn, int64_t trade_id, std::string_view close_datetime);
// The trade that holds the fill's first assignment, if the fill is in a trade.
std::optional<int64_t> first_trade_of_fill(db::Connection& conn, int64_t raw_execution_id);
int64_t create_provisional_opposite_trade_for_unmatched_reduce(db::Connection& conn, int64_t account_id,
                                                               std::string_view ticker, std::string_view reduce_side,
                                                               std::string_view execution_datetime, double shares,
                                                               double price, int64_t raw_execution_id,
                                                               int64_t assignment_order);

// ---- journal data carried across rebuilds ----

// Durable key of a trade: its direction and the id of its first opening execution (the earliest
// assigned "Buy" of a long or "Sell Short" of a short; for a trade without one, such as a
// provisional trade, the lowest assigned execution id).
struct PreservationKey {
  std::string direction;
  int64_t raw_execution_id = 0;
  auto operator<=>(const PreservationKey&) const = default;
};

// Look-alike key of a trade, from the same opening rows (or all its rows when it has none):
// direction, first row's trade day and minute (YYYY-MM-DDTHH:MM), shares summed and rounded to
// 6 decimals, share-weighted average price rounded to 4 decimals.
struct SemanticKey {
  std::string direction;
  std::string trade_day;
  std::string minute;
  double shares = 0.0;
  double avg_price = 0.0;
  auto operator<=>(const SemanticKey&) const = default;
};

// The journal of one old trade with the keys that find its successor.
struct TradePreservationSnapshot {
  int64_t old_trade_id = 0;
  PreservationKey preservation_key;
  std::optional<SemanticKey> semantic_key;
  journal_snapshot::TradeJournal journal;
};

using TradePreservationSnapshots = std::map<PreservationKey, TradePreservationSnapshot>;

// Snapshots of the account's trades of the ticker, keyed by durable key, on the caller's
// connection. With `include_closed` false, "Closed" trades are left out. Trades without a key are
// skipped; a key shared by two old trades is ambiguous and neither snapshot is returned.
TradePreservationSnapshots snapshot_trade_metadata_for_ticker(db::Connection& conn, int64_t account_id,
                                                              std::string_view ticker, bool include_closed = true);

// Carries the snapshots to the account's trades of the ticker whose id is at least
// `min_new_trade_id`: first by durable key, then by look-alike key where exactly one snapshot
// and exactly one new trade share it. Returns the number carried. Caller's connection, no commit.
int64_t restore_trade_metadata_for_ticker(db::Connection& conn, int64_t account_id, std::string_view ticker,
                                          const TradePreservationSnapshots& snapshots, int64_t min_new_trade_id);

}  // namespace lw::matching
