#pragma once
// A trade's journal of short, time-stamped notes ("idea", "note", "entered", "matched",
// "closed"), written by the user ("manual") or by the system ("auto"). Notes are appended and
// edited, never deleted here; they go only with their trade.
//
// Stamps written here are the machine's local wall-clock time to the second
// ("YYYY-MM-DD HH:MM:SS"), set by the service: the database clock is UTC and would shift every
// note by the local offset.
//
// Each operation opens its own connection; writes run in one IMMEDIATE transaction. Failures
// the user can act on are lw::RequestError.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/notes_log.hpp"

namespace lw::notes_log {

// The trade's notes by creation stamp, then log id (notes of one second keep their writing
// order). Empty for a trade without notes or an id that names no trade.
std::vector<schemas::TradeNote> list_trade_notes(const db::Database& db, int64_t trade_id);
std::vector<schemas::TradeNote> list_trade_notes(db::Connection& conn, int64_t trade_id);

// Stores the trimmed text with both stamps set to now and answers the stored note.
// Throws RequestError "Note text cannot be blank.", "Invalid note stage: {stage}" (stages are
// compared exactly, so "Note" is refused), "Invalid note source: {source}" or "Trade not found.",
// checked in that order; nothing is written then.
schemas::TradeNote append_trade_note(const db::Database& db, int64_t trade_id, std::string_view text,
                                     std::string_view stage = "note", std::string_view source = "manual");
// The same inside the caller's open write transaction (no commit).
schemas::TradeNote append_trade_note(db::Connection& conn, int64_t trade_id, std::string_view text,
                                     std::string_view stage = "note", std::string_view source = "manual");

// Replaces the note's text with the trimmed text and sets `updated_at` to now; stage, source and
// `created_at` stay. Throws RequestError "Note text cannot be blank." or "Note not found.".
schemas::TradeNote edit_trade_note(const db::Database& db, int64_t log_id, std::string_view text);

// Every trade's log as one text: "stage: text" per note, in list order, joined by " | ".
// Trades without notes are absent. The connection form reads on the caller's connection.
std::map<int64_t, std::string> notes_joined_by_trade(const db::Database& db);
std::map<int64_t, std::string> notes_joined_by_trade(db::Connection& conn);

}  // namespace lw::notes_log
