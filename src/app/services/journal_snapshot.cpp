/*
 * Carries trade journals between the database and memory in both directions. A read loads the
 * trades first, which fixes the set of map entries, and then attaches stops, mistakes and log
 * entries to them by trade id. A write sets the columns of the trade first and adds the child rows
 * after them, either overwriting or filling gaps. Reader and writer each prepare a statement on
 * first use and keep it in a slot, so the order of the SQL tables and of the Slot enums must stay
 * the same.
 */
#include "app/services/journal_snapshot.hpp"

#include "app/json_writer.hpp"

namespace lw::journal_snapshot {

namespace {

// Trade ids travel as one JSON array, so any number of trades is one bound value.
constexpr std::string_view kSelectTrades = R"sql(
  SELECT t.trade_id, t.setup_id, t.mistake_id, t.notes, t.review_status, t.review_notes, t.lesson_learned,
         t.what_went_well, t.what_went_wrong, t.what_to_do_next_time, t.reviewed_at
  FROM json_each(?1) AS j JOIN trades t ON t.trade_id = j.value)sql";

// The closing stop_id settles rows that tie on role, leg and creation time, so repeated reads give
// the same order.
constexpr std::string_view kSelectStops = R"sql(
  SELECT s.trade_id, s.stop_role, s.stop_date, s.stop_price, s.shares_covered, s.leg_number, s.reason, s.notes,
         s.is_active, s.created_at
  FROM json_each(?1) AS j JOIN trade_stop_history s ON s.trade_id = j.value
  ORDER BY s.trade_id, s.stop_role, s.leg_number, s.created_at, s.stop_id)sql";

constexpr std::string_view kSelectMistakes = R"sql(
  SELECT m.trade_id, m.mistake_id, m.sort_order
  FROM json_each(?1) AS j JOIN trade_mistakes m ON m.trade_id = j.value
  ORDER BY m.trade_id, m.sort_order, m.mistake_id)sql";

constexpr std::string_view kSelectNotesLog = R"sql(
  SELECT n.trade_id, n.stage, n.text, n.source, n.created_at, n.updated_at
  FROM json_each(?1) AS j JOIN trade_notes_log n ON n.trade_id = j.value
  ORDER BY n.trade_id, n.created_at, n.log_id)sql";

// A null in the journal is written as null here, so it clears whatever the trade held.
constexpr std::string_view kReplaceColumns = R"sql(
  UPDATE trades
  SET setup_id = ?2, mistake_id = ?3, notes = ?4, review_status = ?5, review_notes = ?6, lesson_learned = ?7,
      what_went_well = ?8, what_went_wrong = ?9, what_to_do_next_time = ?10, reviewed_at = ?11,
      updated_at = CURRENT_TIMESTAMP
  WHERE trade_id = ?1)sql";

// The guard sits in the WHERE clause: a trade that already has a setup is simply not matched, and
// no read is needed beforehand.
constexpr std::string_view kFillSetup = "UPDATE trades SET setup_id = ?2 WHERE trade_id = ?1 AND setup_id IS NULL";
constexpr std::string_view kFillNotes =
    "UPDATE trades SET notes = ?2 WHERE trade_id = ?1 AND (notes IS NULL OR notes = '')";
constexpr std::string_view kFillMistake =
    "UPDATE trades SET mistake_id = ?2 WHERE trade_id = ?1 AND mistake_id IS NULL";
// All seven review columns are set together or not at all, so answers from two journals are never
// mixed on one trade.
constexpr std::string_view kFillReview = R"sql(
  UPDATE trades SET review_status = ?2, review_notes = ?3, lesson_learned = ?4, what_went_well = ?5,
                    what_went_wrong = ?6, what_to_do_next_time = ?7, reviewed_at = ?8
  WHERE trade_id = ?1 AND (review_status IS NULL OR review_status = 'needs_review'))sql";

constexpr std::string_view kHasStops = "SELECT 1 FROM trade_stop_history WHERE trade_id = ? LIMIT 1";

constexpr std::string_view kInsertStop = R"sql(
  INSERT INTO trade_stop_history (trade_id, stop_role, stop_date, stop_price, shares_covered, leg_number, reason,
                                  notes, is_active, created_at)
  VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))sql";

constexpr std::string_view kInsertNote = R"sql(
  INSERT INTO trade_notes_log (trade_id, stage, text, source, created_at, updated_at)
  VALUES (?1, ?2, ?3, ?4, ?5, ?6))sql";
// Numbered parameters let trade, stage and text serve both the insert and the check. Source and
// times are not compared, so the same text with another timestamp counts as already present.
constexpr std::string_view kInsertNoteIfNew = R"sql(
  INSERT INTO trade_notes_log (trade_id, stage, text, source, created_at, updated_at)
  SELECT ?1, ?2, ?3, ?4, ?5, ?6
  WHERE NOT EXISTS (SELECT 1 FROM trade_notes_log WHERE trade_id = ?1 AND stage = ?2 AND text = ?3))sql";

// A row that would break a uniqueness rule is skipped, and the row already stored keeps its
// sort_order.
constexpr std::string_view kInsertMistake =
    "INSERT OR IGNORE INTO trade_mistakes (trade_id, mistake_id, sort_order) VALUES (?, ?, ?)";

bool has_text(const std::optional<std::string>& v) { return v && !v->empty(); }

// Ids 7 and 12 become [7,12], which json_each unfolds into one row per id.
std::string id_array(const std::vector<int64_t>& ids) {
  JsonWriter w(ids.size() * 8 + 2);
  w.begin_array();
  for (const int64_t id : ids) w.integer(id);
  w.end_array();
  return w.take();
}

}  // namespace

bool review_answered(const ReviewValues& r) {
  // A null status reads as "needs_review", so it counts as unanswered unless one of the texts is
  // filled.
  return r.review_status.value_or("needs_review") != "needs_review" || has_text(r.review_notes) ||
         has_text(r.lesson_learned) || has_text(r.what_went_well) || has_text(r.what_went_wrong) ||
         has_text(r.what_to_do_next_time) || has_text(r.reviewed_at);
}

bool TradeJournal::has_user_data() const {
  return setup_id || has_text(notes) || !stops.empty() || !notes_log.empty() || !mistakes.empty() || review_answered(review);
}

std::unordered_map<int64_t, TradeJournal> read_trade_journals(db::Connection& conn,
                                                              const std::vector<int64_t>& trade_ids) {
  JournalReader reader(conn);
  return reader.read(trade_ids);
}

db::Statement& JournalReader::statement(Slot slot) {
  // Indexed by Slot, so the entries must follow the order of that enum.
  static constexpr std::string_view kText[SlotCount] = {kSelectTrades, kSelectStops, kSelectMistakes,
                                                         kSelectNotesLog};
  std::optional<db::Statement>& st = m_slots[slot];
  if (!st) {
    st.emplace(m_conn.prepare(kText[slot]));
  } else {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so a reused
    // one is reset before the caller binds.
    st->reset();
  }
  return *st;
}

// The ids must be distinct: the joins give rows per array element, so an id listed twice would get
// its stops, mistakes and log entries appended twice.
std::unordered_map<int64_t, TradeJournal> JournalReader::read(const std::vector<int64_t>& trade_ids) {
  std::unordered_map<int64_t, TradeJournal> journals;
  if (trade_ids.empty()) return journals;
  const std::string ids = id_array(trade_ids);

  db::Statement& trades = statement(Trades);
  trades.bind_all(ids);
  while (trades.step()) {
    // This is the one place that creates map entries. An id without a trades row yields no row
    // from the join and so stays out of the result.
    TradeJournal& j = journals[trades.get_int(0)];
    j.setup_id = trades.get_opt_int(1);
    j.mistake_id = trades.get_opt_int(2);
    j.notes = trades.get_opt_text(3);
    j.review =
        ReviewValues{trades.get_opt_text(4), trades.get_opt_text(5), trades.get_opt_text(6), trades.get_opt_text(7),
                     trades.get_opt_text(8), trades.get_opt_text(9), trades.get_opt_text(10)};
  }
  if (journals.empty()) return journals;
  // Looks up without inserting, so a child row whose trade was not loaded is skipped and adds no
  // empty journal. It relies on column 0 being the trade id in each child query.
  auto owner = [&](const db::Statement& q) -> TradeJournal* {
    const auto it = journals.find(q.get_int(0));
    return it == journals.end() ? nullptr : &it->second;
  };

  trades.reset();
  db::Statement& stops = statement(Stops);
  stops.bind_all(ids);
  while (stops.step()) {
    if (TradeJournal* j = owner(stops)) {
      // The inner braces fill the StopLegValues base and the last value is created_at. Values are
      // matched by position, so the select list and the struct fields must change together.
      j->stops.push_back({{stops.get_text(1), stops.get_text(2), stops.get_double(3), stops.get_opt_double(4),
                           stops.get_int(5), stops.get_opt_text(6), stops.get_opt_text(7), stops.get_int(8)},
                          stops.get_text(9)});
    }
  }
  stops.reset();
  db::Statement& mistakes = statement(Mistakes);
  mistakes.bind_all(ids);
  while (mistakes.step()) {
    if (TradeJournal* j = owner(mistakes)) j->mistakes.push_back({mistakes.get_int(1), mistakes.get_int(2)});
  }
  mistakes.reset();
  db::Statement& notes = statement(NotesLog);
  notes.bind_all(ids);
  while (notes.step()) {
    if (TradeJournal* j = owner(notes)) {
      j->notes_log.push_back(
          {notes.get_text(1), notes.get_text(2), notes.get_text(3), notes.get_text(4), notes.get_text(5)});
    }
  }
  notes.reset();
  return journals;
}

db::Statement& JournalWriter::statement(Slot slot) {
  // Must follow the Slot order too. Nothing is reset here, so write() itself resets HasStops, the
  // one statement it steps by hand.
  static constexpr std::string_view kText[SlotCount] = {kReplaceColumns,  kFillSetup,    kFillNotes,  kFillReview,
                                                         kFillMistake,     kHasStops,     kInsertStop, kInsertNote,
                                                         kInsertNoteIfNew, kInsertMistake};
  std::optional<db::Statement>& st = m_slots[slot];
  if (!st) st.emplace(m_conn.prepare(kText[slot]));
  return *st;
}

// Replace overwrites columns but deletes no child rows, so it suits a trade that has no stops or
// log entries of its own yet.
void JournalWriter::write(int64_t trade_id, const TradeJournal& j, WriteMode mode) {
  const ReviewValues& r = j.review;
  const bool replace = mode == WriteMode::Replace;
  if (replace) {
    statement(ReplaceColumns)
        .run_with(trade_id, j.setup_id, j.mistake_id, j.notes, r.review_status, r.review_notes, r.lesson_learned,
                  r.what_went_well, r.what_went_wrong, r.what_to_do_next_time, r.reviewed_at);
  } else {
    if (j.setup_id) statement(FillSetup).run_with(trade_id, *j.setup_id);
    if (has_text(j.notes)) statement(FillNotes).run_with(trade_id, *j.notes);
    // Without this test an unanswered journal would blank the review texts of a trade that still
    // needs review, because the update sets all seven columns.
    if (review_answered(r)) {
      statement(FillReview)
          .run_with(trade_id, r.review_status, r.review_notes, r.lesson_learned, r.what_went_well, r.what_went_wrong,
                    r.what_to_do_next_time, r.reviewed_at);
    }
  }

  bool add_stops = !j.stops.empty();
  // Stops are filled as a set: if the journal has three and the trade already has one, none are
  // added.
  if (add_stops && !replace) {
    db::Statement& has = statement(HasStops);
    has.reset();
    has.bind_all(trade_id);
    add_stops = !has.step();
    // The query stopped on its first row, so it is reset to end the read before rows go into the
    // same table.
    has.reset();
  }
  if (add_stops) {
    db::Statement& insert = statement(InsertStop);
    for (const StopRow& s : j.stops) {
      insert.run_with(trade_id, s.stop_role, s.stop_date, s.stop_price, s.shares_covered, s.leg_number, s.reason,
                      s.notes, s.is_active, s.created_at);
    }
  }
  if (!j.notes_log.empty()) {
    // The check for new entries runs per row, so two journal entries with equal stage and text end
    // up as one when filling, while Replace keeps both.
    db::Statement& insert = statement(replace ? InsertNote : InsertNoteIfNew);
    for (const NotesLogRow& n : j.notes_log) {
      insert.run_with(trade_id, n.stage, n.text, n.source, n.created_at, n.updated_at);
    }
  }
  if (!j.mistakes.empty()) {
    db::Statement& insert = statement(InsertMistake);
    for (const MistakeRow& m : j.mistakes) insert.run_with(trade_id, m.mistake_id, m.sort_order);
  }
  // Replace has already stored this value with the other columns, so only the filling mode needs
  // it.
  if (!replace && j.mistake_id) statement(FillMistake).run_with(trade_id, *j.mistake_id);
}

void write_trade_journal(db::Connection& conn, int64_t trade_id, const TradeJournal& journal, WriteMode mode) {
  JournalWriter(conn).write(trade_id, journal, mode);
}

}  // namespace lw::journal_snapshot
