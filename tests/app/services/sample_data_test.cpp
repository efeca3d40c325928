/*
 * Loads generated sample data into a journal inside a temporary directory and checks the result
 * three ways: the returned counts, the rows in the tables, and the backup taken beforehand. The
 * fixture fixes the day, the time and the confirmation text, so the row contents can be compared
 * exactly between loads and the totals can be pinned as numbers. Two text dumps of the whole
 * database prove repeatability, while SQL counts of rule-breaking rows prove consistency. The last
 * tests cover a journal that already holds data: it is backed up and replaced, or left as it was
 * when the load is refused or fails.
 */
#include "app/services/sample_data.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/services/backups.hpp"
#include "support/journal.hpp"
#include "support/temp_dir.hpp"

namespace lw::testing {
namespace {

// A Wednesday in July: every kind of request appears and the year has six months of history.
constexpr const char* kToday = "2025-07-16";
constexpr const char* kNow = "2025-07-16 10:15:00";

// Every row of every table as text, leaving out the database-clock stamps (they follow the wall
// clock, not the generator).
std::map<std::string, std::vector<std::string>> dump(const db::Database& database) {
  // A table gets a key only once it has a row, so an empty table is absent from the map. Two dumps
  // still differ if a table is filled in one and empty in the other.
  std::map<std::string, std::vector<std::string>> out;
  auto conn = database.connect();
  std::vector<std::string> tables;
  {
    // The names are collected first, and this statement ends with its block before the tables
    // themselves are read. The migrations table is left out along with SQLite's own tables, so the
    // comparison covers journal content only.
    db::Statement st = conn.prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
        "AND name <> 'schema_migrations' ORDER BY name");
    while (st.step()) tables.push_back(st.get_text(0));
  }
  for (const auto& table : tables) {
    // A table name cannot be bound as a parameter, so it is quoted into the text. Ordering by
    // rowid gives both dumps the same row order; a table created WITHOUT ROWID would make this
    // query fail.
    db::Statement st = conn.prepare("SELECT * FROM \"" + table + "\" ORDER BY rowid");
    while (st.step()) {
      std::string row;
      for (int c = 0; c < st.column_count(); ++c) {
        const std::string name = st.column_name(c);
        // Matched by column name in whichever table it occurs. A new column filled from the wall
        // clock under another name has to be added here, or two loads a second apart would no
        // longer compare equal.
        if (name == "created_at" || name == "updated_at" || name == "matched_at" || name == "price_datetime") continue;
        // The name goes in with the value so that a value moving to another column shows up as a
        // difference, and null gets its own text so that it is not mistaken for empty text.
        row += name + "=" + (st.is_null(c) ? "<null>" : st.get_text(c)) + ";";
      }
      out[table].push_back(row);
    }
  }
  return out;
}

// A query without a value becomes -1, which no COUNT can return. A check for zero offending rows
// therefore fails instead of passing by accident.
int64_t count(db::Connection& conn, const std::string& sql) { return conn.query_int(sql).value_or(-1); }

class SampleData : public ::testing::Test {
 protected:
  // Only the directory and the database handle are made here, not the schema. A test that inserts
  // rows before its first load has to call db::init_db itself.
  void SetUp() override {
    fs::create_directories(m_dir.path() / "data");
    m_db.emplace((m_dir.path() / "data" / "journal.db").string());
  }
  const db::Database& database() const { return *m_db; }
  fs::path backup_dir() const { return m_dir.path() / "backups"; }
  // Supplies the confirmation text that the loader accepts. Only the day can be varied; the time
  // stamp stays at kNow even when another day is passed.
  schemas::SampleLoadResult load(const std::string& today = kToday) {
    return sample_data::load_sample_database(database(), backup_dir(), "LOAD SAMPLE", today, kNow);
  }

  // Declared before m_db so that it is destroyed after it: the handle is gone before the directory
  // holding its file is removed.
  TempDir m_dir;
  std::optional<db::Database> m_db;
};

TEST_F(SampleData, CountsForAFixedDayAgreeWithTheRowsWritten) {
  const auto r = load();
  // Pinned for 2025-07-16: a change of any draw, date rule or rotation moves them.
  EXPECT_EQ(r.trade_count, 257);
  // The pinned numbers depend on each other: 249 closed and 8 open make the 257 trades, and the 8
  // open ones split into 5 with stops and 3 without. When the generator changes on purpose, update
  // them as a group.
  EXPECT_EQ(r.closed_trade_count, 249);
  EXPECT_EQ(r.open_trade_count, 8);
  EXPECT_EQ(r.open_trades_with_stops, 5);
  EXPECT_EQ(r.open_trades_without_stops, 3);
  EXPECT_EQ(r.scale_in_trades, 52);
  EXPECT_EQ(r.intraday_round_trips, 3);
  EXPECT_EQ(r.multi_week_holds, 26);
  EXPECT_EQ(r.intraday_bars_seeded, 15078);
  EXPECT_EQ(r.trade_plan_count, 17);
  EXPECT_EQ(r.rebuilt_trades, 257);
  EXPECT_EQ(r.rebuilt_assignments, 608);
  EXPECT_EQ(r.playbook_rule_count, 78);
  EXPECT_EQ(r.rule_checks_seeded, 854);
  EXPECT_EQ(r.multi_mistake_trades, 16);
  EXPECT_EQ(r.tagged_trades, 34);
  EXPECT_EQ(r.symbols, 20);
  EXPECT_EQ(r.message, "Loaded full sample database with " + std::to_string(r.trade_count) +
                           " trades across 2 accounts and 20 symbols.");
  EXPECT_FALSE(r.restart_recommended);

  // The counts describe what is really in the journal.
  auto conn = database().connect();
  // The trades table is compared with two separate result fields, the generated count and the
  // rebuilt count, so fills that merged or split trades during the rebuild would show here.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM trades"), r.trade_count);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM trades"), r.rebuilt_trades);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM execution_assignments"), r.rebuilt_assignments);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM trades WHERE status = 'Open'"), r.open_trade_count);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM trades WHERE status = 'Closed'"), r.closed_trade_count);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM intraday_bars"), r.intraday_bars_seeded);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM trade_plans"), r.trade_plan_count);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM playbook_rules"), r.playbook_rule_count);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM trade_rule_checks"), r.rule_checks_seeded);
  // DISTINCT is needed because a trade may carry several mistakes. Of the 34 tagged trades, 16
  // have two or more, so a plain row count would be at least 50.
  EXPECT_EQ(count(conn, "SELECT COUNT(DISTINCT trade_id) FROM trade_mistakes"), r.tagged_trades);
  EXPECT_EQ(count(conn,
                  "SELECT COUNT(*) FROM (SELECT trade_id FROM trade_mistakes GROUP BY trade_id HAVING COUNT(*) >= 2)"),
            r.multi_mistake_trades);
  // EXISTS counts a trade once however many stop rows it has, and a stop counts whether it is
  // active or already history.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM trades t WHERE status = 'Open' AND EXISTS "
                        "(SELECT 1 FROM trade_stop_history s WHERE s.trade_id = t.trade_id)"),
            r.open_trades_with_stops);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM accounts"), 2);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM ticker_metadata WHERE metadata_source = 'sample'"), 20);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM setups"), 21);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM mistakes"), 18);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM account_value_adjustments"), 8);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM account_risk_limits"), 4);
  // One sample quote is expected per ticker with an open trade, so both a missing quote and a
  // surplus one break the equality.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM quotes WHERE source = 'sample'"),
            count(conn, "SELECT COUNT(DISTINCT ticker) FROM trades WHERE status = 'Open'"));
  // The marker is the load time in ISO form: kNow has a space between date and time, the stored
  // value a T.
  EXPECT_EQ(db::get_app_meta(conn, db::kSampleDataMarkerKey), std::optional<std::string>("2025-07-16T10:15:00"));
}

TEST_F(SampleData, TwoLoadsWriteIdenticalRows) {
  load();
  const auto first = dump(database());
  // This load starts from a filled journal. The dump includes the id columns, so equality also
  // requires that no old row survives and that numbering restarts.
  load();
  const auto second = dump(database());
  EXPECT_EQ(first, second);

  // A separate journal built the same day holds the same rows too.
  TempDir other;
  const db::Database fresh((other.path() / "journal.db").string());
  sample_data::load_sample_database(fresh, other.path() / "backups", "LOAD SAMPLE", kToday, kNow);
  EXPECT_EQ(dump(fresh), first);
}

TEST_F(SampleData, FillsAreWellFormedAndWalkIntoTheirTrades) {
  load();
  auto conn = database().connect();
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM raw_executions WHERE shares <= 0 OR price <= 0 OR fees < 1.0"), 0);
  // The reference is built from the row number padded to five digits: source row 7 has to carry
  // SMPL-00007 as both ref_number and broker_order_id.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM raw_executions WHERE source <> 'Sample' OR source_type <> 'sample_seed' "
                        "OR ref_number <> broker_order_id OR ref_number <> printf('SMPL-%05d', source_row_number)"),
            0);
  // Every fill sits in exactly one trade, and no trade waits for an opening-balance review.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM raw_executions r WHERE NOT EXISTS "
                        "(SELECT 1 FROM execution_assignments a WHERE a.raw_execution_id = r.raw_execution_id)"),
            0);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM trades WHERE notes LIKE 'Opening-balance review%'"), 0);
  // A symbol is never held by two trades at once, and every bar bounds its open and close.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM trades a JOIN trades b ON a.ticker = b.ticker AND a.trade_id < b.trade_id "
                        "WHERE a.open_datetime < COALESCE(b.close_datetime, '9999') "
                        "AND b.open_datetime < COALESCE(a.close_datetime, '9999')"),
            0);
  // MAX and MIN with two arguments are SQLite's per-row functions, not aggregates. A high equal to
  // the open or close is allowed.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM intraday_bars WHERE high < MAX(open, close) OR low > MIN(open, close) "
                        "OR low <= 0"),
            0);
}

TEST_F(SampleData, TheJournalTellsItsStories) {
  load();
  auto conn = database().connect();
  // Both accounts are net profitable.
  db::Statement pl = conn.prepare(
      "SELECT t.account_id, SUM(a.realized_pl) FROM execution_assignments a JOIN trades t ON t.trade_id = a.trade_id "
      "GROUP BY t.account_id ORDER BY t.account_id");
  // Without this counter the loop would pass on an empty result, having compared nothing.
  int accounts = 0;
  while (pl.step()) {
    ++accounts;
    EXPECT_GT(pl.get_double(1), 0.0) << "account " << pl.get_int(0);
  }
  EXPECT_EQ(accounts, 2);
  // Plans in every status.
  std::set<std::string> statuses;
  db::Statement st = conn.prepare("SELECT DISTINCT status FROM trade_plans");
  while (st.step()) statuses.insert(st.get_text(0));
  // The whole set is compared, so an unexpected extra status fails just as a missing one does.
  EXPECT_EQ(statuses, (std::set<std::string>{"Draft", "Ready", "Entered", "Canceled", "Expired"}));
  // Discipline improves: mistakes are tagged far more often in the first months than the last.
  const auto tag_rate = [&](const char* from, const char* to) {
    // EXISTS gives 0 or 1 per trade, so the average is the tagged share: 3 tagged out of 10 gives
    // 0.3. The range includes its start and excludes its end, which suits date-times stored as
    // sortable text.
    return conn
        .query_double(
            "SELECT AVG(EXISTS (SELECT 1 FROM trade_mistakes m WHERE m.trade_id = t.trade_id)) FROM trades t "
            "WHERE t.review_status = 'reviewed' AND t.open_datetime >= ? AND t.open_datetime < ?",
            std::string(from), std::string(to))
        .value_or(-1);
  };
  EXPECT_GT(tag_rate("2025-01-01", "2025-03-01"), tag_rate("2025-05-01", "2025-07-01"));
  // Reviewed trades carry a setup and rule checks; recent closed trades wait for review.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM trades t WHERE review_status = 'reviewed' AND (setup_id IS NULL OR "
                        "reviewed_at IS NULL OR NOT EXISTS (SELECT 1 FROM trade_rule_checks c WHERE c.trade_id = t.trade_id))"),
            0);
  EXPECT_GT(count(conn, "SELECT COUNT(*) FROM trade_rule_checks WHERE followed = 0"), 0);
  EXPECT_GT(count(conn, "SELECT COUNT(*) FROM trades WHERE status = 'Closed' AND review_status = 'needs_review' "
                        "AND setup_id IS NULL"),
            0);
}

TEST_F(SampleData, EarlyJanuaryHasNoHistoryButRecentAndOpenTrades) {
  const auto r = load("2025-01-10");
  auto conn = database().connect();
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM trades WHERE review_status = 'reviewed'"), 0);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM trades WHERE setup_id IS NOT NULL"), 0);
  EXPECT_EQ(r.open_trades_with_stops + r.open_trades_without_stops, r.open_trade_count);
  // Needed beside the sum above, which would also hold as 0 + 0 = 0 if no open trade were
  // generated.
  EXPECT_GT(r.open_trade_count, 0);
  EXPECT_EQ(r.tagged_trades, 0);
}

TEST_F(SampleData, LoadingReplacesTheJournalAfterABackup) {
  // No journal yet: nothing to back up.
  const auto first = load();
  EXPECT_FALSE(first.pre_restore_backup_filename.has_value());
  // Either no directory or an empty one will do. Existence is tested first because is_empty throws
  // on a missing path.
  EXPECT_FALSE(fs::exists(backup_dir()) && !fs::is_empty(backup_dir()));

  // The sample data has no account of this name, so it tells the old journal from the new one in
  // the checks below.
  db::execute(database(), "INSERT INTO accounts (name, import_account_key) VALUES ('Old', 'Old')");
  const auto second = load();
  // An assertion that stops the test, since the following lines dereference the optional.
  ASSERT_TRUE(second.pre_restore_backup_filename.has_value());
  EXPECT_TRUE(second.pre_restore_backup_filename->starts_with("pre_sample_"));
  const auto info = backups::backup_info(backup_dir(), *second.pre_restore_backup_filename);
  EXPECT_EQ(info.note, "Automatic backup before loading sample database");
  EXPECT_EQ(second.trade_count, first.trade_count);
  EXPECT_EQ(second.intraday_bars_seeded, first.intraday_bars_seeded);

  // The backup holds the old journal; the live one no longer does.
  const db::Database backup((backup_dir() / info.filename).string());
  auto backup_conn = backup.connect();
  EXPECT_EQ(count(backup_conn, "SELECT COUNT(*) FROM accounts WHERE name = 'Old'"), 1);
  auto conn = database().connect();
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM accounts WHERE name = 'Old'"), 0);
  // Ids start again from 1.
  EXPECT_EQ(count(conn, "SELECT MIN(account_id) FROM accounts"), 1);
}

TEST_F(SampleData, AWrongConfirmationChangesNothing) {
  db::init_db(database());
  db::execute(database(), "INSERT INTO accounts (name, import_account_key) VALUES ('Old', 'Old')");
  // Each text is a near miss in letter case, trailing space or length, so a comparison that trims,
  // ignores case or accepts a prefix would be caught.
  for (const char* text : {"load sample", "LOAD SAMPLE ", "", "LOAD"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(request_error_of([&] {
                sample_data::load_sample_database(database(), backup_dir(), text, kToday, kNow);
              }),
              "Confirmation must exactly match: LOAD SAMPLE");
  }
  auto conn = database().connect();
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM accounts"), 1);
  // A refused load must not leave a backup file behind either.
  EXPECT_FALSE(fs::exists(backup_dir()) && !fs::is_empty(backup_dir()));
}

TEST_F(SampleData, AFailureHalfWayLeavesTheOldJournal) {
  db::init_db(database());
  db::execute(database(), "INSERT INTO accounts (name, import_account_key) VALUES ('Old', 'Old')");
  // A trigger makes the plans step fail after the old rows were deleted and the trades written.
  db::execute(database(),
              "CREATE TRIGGER refuse_plans BEFORE INSERT ON trade_plans BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The old account is back and no sample trade or fill remains, which is only possible if the
  // deletes and the inserts are undone together.
  EXPECT_THROW(load(), db::SqliteError);
  auto conn = database().connect();
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM accounts"), 1);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM accounts WHERE name = 'Old'"), 1);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM trades"), 0);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM raw_executions"), 0);
  // The marker must be missing too, or a journal with the user's own rows would be labelled as
  // sample data.
  EXPECT_EQ(db::get_app_meta(conn, db::kSampleDataMarkerKey), std::nullopt);
}

}  // namespace
}  // namespace lw::testing
