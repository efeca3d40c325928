/*
 * Keeps the notes of a trade in the trade_notes_log table: listing, appending, editing and joining
 * them into one text per trade. The functions that take a Database open a connection and, except
 * for editing, hand over to a form that works on a given connection, so other services can write
 * notes inside their own transaction. Both writers check their input first, then write, then read
 * the stored row back as the answer.
 */
#include "app/services/notes_log.hpp"

#include <array>
#include <optional>

#include "app/errors.hpp"
#include "app/local_clock.hpp"
#include "app/services/utils.hpp"

namespace lw::notes_log {

namespace {

using schemas::TradeNote;

constexpr const char* kBlankText = "Note text cannot be blank.";
constexpr const char* kTradeNotFound = "Trade not found.";
constexpr const char* kNoteNotFound = "Note not found.";

constexpr std::array<std::string_view, 5> kStages{"idea", "note", "entered", "matched", "closed"};
constexpr std::array<std::string_view, 2> kSources{"manual", "auto"};

// The column order here and in kSelectNote is what read_note expects by position; change all three
// together.
constexpr std::string_view kSelectTradeNotes = R"sql(
  SELECT log_id, trade_id, stage, text, source, created_at, updated_at
  FROM trade_notes_log
  WHERE trade_id = ?
  ORDER BY created_at, log_id)sql";

constexpr std::string_view kSelectNote = R"sql(
  SELECT log_id, trade_id, stage, text, source, created_at, updated_at
  FROM trade_notes_log
  WHERE log_id = ?)sql";

constexpr std::string_view kTradeExists = "SELECT 1 FROM trades WHERE trade_id = ?";

constexpr std::string_view kInsertNote = R"sql(
  INSERT INTO trade_notes_log (trade_id, stage, text, source, created_at, updated_at)
  VALUES (?, ?, ?, ?, ?, ?))sql";

constexpr std::string_view kUpdateNoteText = "UPDATE trade_notes_log SET text = ?, updated_at = ? WHERE log_id = ?";

constexpr std::string_view kSelectAllNotes = R"sql(
  SELECT trade_id, stage, text
  FROM trade_notes_log
  ORDER BY trade_id, created_at, log_id)sql";


template <size_t N>
bool is_one_of(const std::array<std::string_view, N>& choices, std::string_view value) {
  for (const auto choice : choices) {
    if (choice == value) return true;
  }
  return false;
}

// Reads the current row, so step must have returned true before the call.
TradeNote read_note(const db::Statement& st) {
  TradeNote note;
  note.log_id = st.get_int(0);
  note.trade_id = st.get_int(1);
  note.stage = st.get_text(2);
  note.text = st.get_text(3);
  note.source = st.get_text(4);
  note.created_at = st.get_text(5);
  note.updated_at = st.get_text(6);
  return note;
}

// Gives nothing when the id has no row, leaving each caller to decide whether that is an error.
std::optional<TradeNote> find_note(db::Connection& conn, int64_t log_id) {
  db::Statement st = conn.prepare(kSelectNote);
  st.bind(1, log_id);
  if (!st.step()) return std::nullopt;
  return read_note(st);
}

// The trimmed text; throws when nothing is left.
std::string required_text(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) throw RequestError(kBlankText);
  return std::string(trimmed);
}

}  // namespace

std::vector<TradeNote> list_trade_notes(const db::Database& db, int64_t trade_id) {
  db::Connection conn = db.connect();
  return list_trade_notes(conn, trade_id);
}

std::vector<TradeNote> list_trade_notes(db::Connection& conn, int64_t trade_id) {
  db::Statement st = conn.prepare(kSelectTradeNotes);
  st.bind(1, trade_id);
  std::vector<TradeNote> notes;
  while (st.step()) notes.push_back(read_note(st));
  return notes;
}

TradeNote append_trade_note(const db::Database& db, int64_t trade_id, std::string_view text, std::string_view stage,
                            std::string_view source) {
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  // A throw from the connection form skips the commit below, so a refused note is never committed.
  TradeNote note = append_trade_note(conn, trade_id, text, stage, source);
  tx.commit();
  return note;
}

TradeNote append_trade_note(db::Connection& conn, int64_t trade_id, std::string_view text, std::string_view stage,
                            std::string_view source) {
  const std::string clean = required_text(text);
  // Stage and source are checked before the trade lookup, so a bad value is reported without
  // touching the database.
  if (!is_one_of(kStages, stage)) throw RequestError("Invalid note stage: " + std::string(stage));
  if (!is_one_of(kSources, source)) throw RequestError("Invalid note source: " + std::string(source));

  if (!conn.query_int(kTradeExists, trade_id)) throw RequestError(kTradeNotFound);
  // One reading of the clock serves both stamps, so a fresh note has equal created_at and
  // updated_at even when a second ticks over.
  const std::string now = local_clock::now_text();
  conn.execute(kInsertNote, trade_id, stage, clean, source, now, now);
  // Must follow the insert directly, as another insert on this connection would change the id.
  const int64_t log_id = conn.last_insert_rowid();
  // The row was just inserted on this same connection, so the lookup has something to dereference.
  return *find_note(conn, log_id);
}

TradeNote edit_trade_note(const db::Database& db, int64_t log_id, std::string_view text) {
  // Checked before a connection is opened, so blank text is the error reported even when the note
  // does not exist either.
  const std::string clean = required_text(text);

  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  // An UPDATE that matches no row succeeds silently; this lookup is what turns an unknown id into
  // an error, and it lets the second lookup be dereferenced.
  if (!find_note(conn, log_id)) throw RequestError(kNoteNotFound);
  conn.execute(kUpdateNoteText, clean, local_clock::now_text(), log_id);
  // Read again inside the transaction so that the answer carries the new text and stamp.
  TradeNote note = *find_note(conn, log_id);
  tx.commit();
  return note;
}

std::map<int64_t, std::string> notes_joined_by_trade(db::Connection& conn) {
  db::Statement st = conn.prepare(kSelectAllNotes);
  std::map<int64_t, std::string> joined;
  // The query already sorts by trade and then by list order, so appending is enough. Notes "idea"
  // with "Gap up" and "closed" with "Hit target" become "idea: Gap up | closed: Hit target".
  while (st.step()) {
    std::string& line = joined[st.get_int(0)];
    // An empty line means the trade's first note, since the ": " added below leaves it non-empty
    // from then on.
    if (!line.empty()) line += " | ";
    line += st.get_text_view(1);
    line += ": ";
    line += st.get_text_view(2);
  }
  return joined;
}

std::map<int64_t, std::string> notes_joined_by_trade(const db::Database& db) {
  db::Connection conn = db.connect();
  return notes_joined_by_trade(conn);
}

}  // namespace lw::notes_log
