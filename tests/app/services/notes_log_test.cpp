/*
 * Runs the trade note log against a real database created afresh for each test in a temporary
 * directory. Notes get in by two routes: through the service's append and edit calls, or by direct
 * SQL when a test needs stamps fixed in advance. Results are then read back through the service's
 * list and join calls or a plain row count, so the tests check stored rows as well as returned
 * values. Refusals are compared by their exact message text, which makes that wording part of what
 * is tested.
 */
#include "app/services/notes_log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/errors.hpp"
#include "app/local_clock.hpp"
#include "support/journal.hpp"

namespace {

using lw::schemas::TradeNote;
using lw::testing::request_error_of;

class NotesLogTest : public ::testing::Test {
 protected:
  // The order matters: tables must exist before the account row goes in, and add_trade() binds
  // m_account, so the account id has to be known first.
  void SetUp() override {
    m_db.emplace((m_dir.path() / "journal.db").string());
    lw::db::init_db(*m_db);
    auto conn = m_db->connect();
    conn.execute("INSERT INTO accounts (name) VALUES ('Main')");
    m_account = conn.last_insert_rowid();
    m_trade = add_trade();
  }

  // Each call adds a further trade under the same account. The row id is read on the connection
  // that did the insert, because SQLite tracks the last inserted id per connection.
  int64_t add_trade() {
    auto conn = m_db->connect();
    conn.execute("INSERT INTO trades (account_id, ticker, direction, open_datetime) VALUES (?, 'ABC', 'Long', ?)",
                 m_account, "2024-03-01T09:45:00");
    return conn.last_insert_rowid();
  }

  // A note written by another part of the system, with stamps of our choosing.
  int64_t insert_note(int64_t trade_id, const std::string& stage, const std::string& text, const std::string& source,
                      const std::string& created_at) {
    auto conn = m_db->connect();
    // created_at is bound twice, so a seeded note starts with equal stamps and an edit shows up as
    // a changed updated_at.
    conn.execute(
        "INSERT INTO trade_notes_log (trade_id, stage, text, source, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
        trade_id, stage, text, source, created_at, created_at);
    return conn.last_insert_rowid();
  }

  // The fallback of -1 keeps a query without a value from passing as an empty table in a check for
  // 0.
  int64_t note_count() { return m_db->connect().query_int("SELECT COUNT(*) FROM trade_notes_log").value_or(-1); }

  const lw::db::Database& db() const { return *m_db; }
  int64_t trade() const { return m_trade; }

 private:
  // Declared before m_db so that it is destroyed after it: members go in reverse order, and the
  // database file lives in this directory.
  lw::testing::TempDir m_dir;
  std::optional<lw::db::Database> m_db;
  int64_t m_account = 0;
  int64_t m_trade = 0;
};

TEST_F(NotesLogTest, AppendStoresTrimmedTextWithLocalStamps) {
  // POSIX offsets count west as positive, so this zone is 14 hours ahead of UTC. A stamp taken in
  // UTC would sort well before the local time read just below and fail the range check.
  lw::testing::ScopedTimeZone zone("LWT-14");
  const std::string before = lw::local_clock::now_text();
  const TradeNote note = lw::notes_log::append_trade_note(db(), trade(), "  watch the gap \n");
  const std::string after = lw::local_clock::now_text();

  EXPECT_GT(note.log_id, 0);
  EXPECT_EQ(note.trade_id, trade());
  EXPECT_EQ(note.stage, "note");
  EXPECT_EQ(note.source, "manual");
  EXPECT_EQ(note.text, "watch the gap");
  EXPECT_EQ(note.created_at, note.updated_at);
  // A date of 10 characters, one space and a time of 8 make 19. With this fixed width and the year
  // first, comparing stamps as text also compares them in time.
  EXPECT_EQ(note.created_at.size(), 19u);
  EXPECT_EQ(note.created_at[10], ' ');
  EXPECT_LE(before, note.created_at);
  EXPECT_GE(after, note.created_at);

  const auto listed = lw::notes_log::list_trade_notes(db(), trade());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].text, "watch the gap");
  EXPECT_EQ(listed[0].created_at, note.created_at);

  const TradeNote entered = lw::notes_log::append_trade_note(db(), trade(), "bought", "entered", "auto");
  EXPECT_EQ(entered.stage, "entered");
  EXPECT_EQ(entered.source, "auto");
}

TEST_F(NotesLogTest, AppendRefusalsWriteNothing) {
  // One refused append. The rows with several faults at once pin the order of the checks: text,
  // then stage, then source, then trade.
  struct Case {
    const char* name;
    std::string text;
    std::string stage;
    std::string source;
    bool unknown_trade;
    std::string message;
  };
  const Case cases[] = {
      {"empty text", "", "note", "manual", false, "Note text cannot be blank."},
      {"spaces only", "   \t\n ", "note", "manual", false, "Note text cannot be blank."},
      {"blank text is checked before the stage", " ", "bogus", "manual", true, "Note text cannot be blank."},
      {"stage in capitals", "x", "Note", "manual", false, "Invalid note stage: Note"},
      {"unknown stage", "x", "exit", "manual", false, "Invalid note stage: exit"},
      {"empty stage", "x", "", "manual", false, "Invalid note stage: "},
      {"stage is checked before the source", "x", "exit", "user", true, "Invalid note stage: exit"},
      {"unknown source", "x", "idea", "user", false, "Invalid note source: user"},
      {"source in capitals", "x", "idea", "Manual", false, "Invalid note source: Manual"},
      {"source is checked before the trade", "x", "idea", "user", true, "Invalid note source: user"},
      {"unknown trade", "x", "idea", "manual", true, "Trade not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Trade ids here come from the few rows the fixture inserts, so adding 1000 gives an id that
    // no trade has.
    const int64_t trade_id = c.unknown_trade ? trade() + 1000 : trade();
    EXPECT_EQ(request_error_of([&] { lw::notes_log::append_trade_note(db(), trade_id, c.text, c.stage, c.source); }),
              c.message);
  }
  // Counted over the whole table after all the cases, so a row left by any one of them, under any
  // trade id, fails here.
  EXPECT_EQ(note_count(), 0);
}

TEST_F(NotesLogTest, EveryStageIsAccepted) {
  for (const char* stage : {"idea", "note", "entered", "matched", "closed"}) {
    SCOPED_TRACE(stage);
    EXPECT_EQ(lw::notes_log::append_trade_note(db(), trade(), "x", stage).stage, stage);
  }
}

TEST_F(NotesLogTest, ListOrdersByStampThenLogId) {
  // Insertion order is late, first, second, early. Sorting by log id alone would put late at the
  // front, while the two equal stamps need the log id to settle their order.
  const int64_t late = insert_note(trade(), "closed", "late", "manual", "2024-03-02 10:00:00");
  const int64_t first = insert_note(trade(), "note", "first of the second", "manual", "2024-03-01 10:00:00");
  const int64_t second = insert_note(trade(), "note", "second of the second", "manual", "2024-03-01 10:00:00");
  const int64_t early = insert_note(trade(), "idea", "early", "manual", "2024-02-28 08:00:00");
  // Carries the oldest stamp of all, so it would head the list if notes were not filtered by
  // trade.
  insert_note(add_trade(), "note", "another trade", "manual", "2024-01-01 00:00:00");

  std::vector<int64_t> ids;
  for (const auto& n : lw::notes_log::list_trade_notes(db(), trade())) ids.push_back(n.log_id);
  EXPECT_EQ(ids, (std::vector<int64_t>{early, first, second, late}));

  // Listing an unknown trade gives an empty result, whereas appending to one is refused.
  EXPECT_TRUE(lw::notes_log::list_trade_notes(db(), trade() + 1000).empty());
}

// The appends normally share a second, leaving the log id to decide. If the clock ticks over
// between them, the later stamp gives the same order.
TEST_F(NotesLogTest, TwoNotesWrittenInOneSecondKeepTheirOrder) {
  const auto a = lw::notes_log::append_trade_note(db(), trade(), "first");
  const auto b = lw::notes_log::append_trade_note(db(), trade(), "second");
  const auto c = lw::notes_log::append_trade_note(db(), trade(), "third");
  std::vector<std::string> texts;
  for (const auto& n : lw::notes_log::list_trade_notes(db(), trade())) texts.push_back(n.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_LT(a.log_id, b.log_id);
  EXPECT_LT(b.log_id, c.log_id);
}

TEST_F(NotesLogTest, EditKeepsStageSourceAndCreationStamp) {
  lw::testing::ScopedTimeZone zone("LWT-14");
  // Stage and source differ from the append defaults, and the creation stamp lies in the past, so
  // an edit that reset any of them would be noticed.
  const int64_t log_id = insert_note(trade(), "entered", "thesis from the plan", "auto", "2024-03-01 09:30:00");

  const std::string before = lw::local_clock::now_text();
  const TradeNote edited = lw::notes_log::edit_trade_note(db(), log_id, "  revised thesis  ");
  const std::string after = lw::local_clock::now_text();

  EXPECT_EQ(edited.log_id, log_id);
  EXPECT_EQ(edited.trade_id, trade());
  EXPECT_EQ(edited.text, "revised thesis");
  EXPECT_EQ(edited.stage, "entered");
  EXPECT_EQ(edited.source, "auto");
  EXPECT_EQ(edited.created_at, "2024-03-01 09:30:00");
  EXPECT_LE(before, edited.updated_at);
  EXPECT_GE(after, edited.updated_at);
  EXPECT_EQ(lw::notes_log::list_trade_notes(db(), trade()).at(0).text, "revised thesis");
}

TEST_F(NotesLogTest, EditRefusalsChangeNothing) {
  const int64_t log_id = insert_note(trade(), "note", "kept", "manual", "2024-03-01 09:30:00");
  EXPECT_EQ(request_error_of([&] { lw::notes_log::edit_trade_note(db(), log_id, "  "); }), "Note text cannot be blank.");
  // The only note has log_id, so log_id + 1 matches nothing. With both faults present, the blank
  // text is reported ahead of the missing note.
  EXPECT_EQ(request_error_of([&] { lw::notes_log::edit_trade_note(db(), log_id + 1, ""); }), "Note text cannot be blank.");
  EXPECT_EQ(request_error_of([&] { lw::notes_log::edit_trade_note(db(), log_id + 1, "x"); }), "Note not found.");
  const auto notes = lw::notes_log::list_trade_notes(db(), trade());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].text, "kept");
  EXPECT_EQ(notes[0].updated_at, "2024-03-01 09:30:00");
}

TEST_F(NotesLogTest, FlatteningJoinsEachTradesLogInOrder) {
  const int64_t other = add_trade();
  const int64_t silent = add_trade();
  // Written out of order: the stamps decide.
  insert_note(trade(), "closed", "stopped out", "manual", "2024-03-05 15:59:00");
  // Written second but stamped four days earlier, so it must come first in the joined text.
  insert_note(trade(), "idea", "watch the gap", "manual", "2024-03-01 08:00:00");
  insert_note(other, "note", "a, \"quoted\" note", "manual", "2024-03-01 08:00:00");

  const auto joined = lw::notes_log::notes_joined_by_trade(db());
  EXPECT_EQ(joined.size(), 2u);
  // Each entry reads as stage, colon, text, with " | " between entries. Commas and quotes in a
  // note come through unescaped, as the next check shows.
  EXPECT_EQ(joined.at(trade()), "idea: watch the gap | closed: stopped out");
  EXPECT_EQ(joined.at(other), "note: a, \"quoted\" note");
  // A trade without notes has no entry at all, rather than one with empty text, so look-ups by
  // trade id must allow for a missing key.
  EXPECT_EQ(joined.count(silent), 0u);
}

}  // namespace
