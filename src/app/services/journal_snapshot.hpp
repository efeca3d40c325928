#pragma once
// The user's journal of a trade (setup, notes, mistakes, review answers, stops and the notes
// log), saved before a rebuild dissolves the trade and written back onto the trade that replaces
// it. The rebuild of a ticker and the reconciliation of hand-typed fills both carry journals this
// way; they differ only in how they pick the successor and in how much of it they overwrite.
//
// Everything works on the caller's connection, inside the caller's transaction (no commit), so a
// journal held in memory is written back before that transaction ends. One thread per
// connection.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/stops.hpp"
#include "app/schemas/trades.hpp"

namespace lw::journal_snapshot {

// One row of trade_stop_history, without its ids.
struct StopRow : schemas::StopLegValues {
  std::string created_at;
};

// One row of trade_mistakes, without its trade.
struct MistakeRow {
  int64_t mistake_id = 0;
  int64_t sort_order = 0;
};

// One row of trade_notes_log, without its ids.
struct NotesLogRow {
  std::string stage;
  std::string text;
  std::string source;
  std::string created_at;
  std::string updated_at;
};

// The seven review columns of a trade as stored (a null status stays null).
using ReviewValues = schemas::ReviewColumnsOf<std::optional<std::string>>;

// True when the user has answered anything: a status other than "needs_review" or any text.
bool review_answered(const ReviewValues& review);

// The journal of one trade. Rule checks are deliberately not part of it.
struct TradeJournal {
  std::optional<int64_t> setup_id;
  std::optional<int64_t> mistake_id;  // the single mistake of older journals
  std::optional<std::string> notes;
  ReviewValues review;
  std::vector<StopRow> stops;          // by stop role, leg, creation time, stop id
  std::vector<MistakeRow> mistakes;    // by sort order, mistake id
  std::vector<NotesLogRow> notes_log;  // by creation time, log id

  // True when the user has written anything worth carrying. The single mistake alone is not.
  bool has_user_data() const;
};

// Reads the journals of the given trades, keyed by trade id, with one statement per journal
// table. Ids of trades that do not exist are left out. Reads only.
std::unordered_map<int64_t, TradeJournal> read_trade_journals(db::Connection& conn,
                                                              const std::vector<int64_t>& trade_ids);

// The same with its statements prepared once, for callers that read many times (a rebuild of
// many tickers).
class JournalReader {
 public:
  explicit JournalReader(db::Connection& conn) : m_conn(conn) {}
  std::unordered_map<int64_t, TradeJournal> read(const std::vector<int64_t>& trade_ids);

 private:
  enum Slot : size_t { Trades, Stops, Mistakes, NotesLog, SlotCount };
  db::Statement& statement(Slot slot);

  db::Connection& m_conn;
  std::optional<db::Statement> m_slots[SlotCount];
};

// How a journal lands on its successor.
enum class WriteMode {
  // The successor is a fresh trade of a rebuild: its journal columns are replaced and every row
  // is added (a mistake it already has is kept once).
  Replace,
  // The successor may have a journal of its own: only what it lacks is filled in (a setup, notes,
  // the single mistake, review answers while it still needs review, stops when it has none), notes
  // log entries it does not already hold are added, and mistakes are added once. Writing the same
  // journal twice changes nothing more.
  FillMissing,
};

// Writes journals onto trades with its statements prepared once, for callers that carry many.
class JournalWriter {
 public:
  explicit JournalWriter(db::Connection& conn) : m_conn(conn) {}
  void write(int64_t trade_id, const TradeJournal& journal, WriteMode mode);

 private:
  enum Slot : size_t {
    ReplaceColumns,
    FillSetup,
    FillNotes,
    FillReview,
    FillMistake,
    HasStops,
    InsertStop,
    InsertNote,
    InsertNoteIfNew,
    InsertMistake,
    SlotCount
  };
  db::Statement& statement(Slot slot);

  db::Connection& m_conn;
  std::optional<db::Statement> m_slots[SlotCount];
};

// One journal onto one trade (prepares its statements for this call).
void write_trade_journal(db::Connection& conn, int64_t trade_id, const TradeJournal& journal, WriteMode mode);

}  // namespace lw::journal_snapshot
