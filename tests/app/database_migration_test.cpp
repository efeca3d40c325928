// Initialisation on databases of older shapes, built here with the SQL of those versions.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "database_test_support.hpp"

namespace {

using lw::testing::sorted;

using lw::db::Connection;
using lw::testing::column_names;
using lw::testing::dump_rows;
using lw::testing::query_texts;
using lw::testing::row_counts;
using lw::testing::schema_snapshot;

// ---- older table shapes ----

constexpr std::string_view kOldAccounts = R"sql(
  CREATE TABLE accounts (
    account_id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    broker TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  );)sql";

// The trades table below refers to both of these tables. SQLite does not look for a referenced
// table when it runs CREATE TABLE, so a case may build trades without them and leave their
// creation to the upgrade.
constexpr std::string_view kOldLookups = R"sql(
  CREATE TABLE setups (
    setup_id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  );
  CREATE TABLE mistakes (
    mistake_id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  );)sql";

// A trade holds at most one mistake here, in mistake_id. The column survives the upgrade, and the
// join table is filled from it. The review columns are absent, and the column order must agree
// with old_trade_columns, which is compared exactly.
constexpr std::string_view kOldTrades = R"sql(
  CREATE TABLE trades (
    trade_id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_id INTEGER NOT NULL REFERENCES accounts(account_id),
    ticker TEXT NOT NULL,
    direction TEXT NOT NULL CHECK (direction IN ('Long', 'Short')),
    open_datetime TEXT NOT NULL,
    close_datetime TEXT,
    status TEXT NOT NULL DEFAULT 'Open' CHECK (status IN ('Open', 'Closed', 'Review')),
    setup_id INTEGER REFERENCES setups(setup_id),
    mistake_id INTEGER REFERENCES mistakes(mistake_id),
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  );)sql";

// import_hash is unique and has no default, so every inserted row needs a value of its own, such
// as 'h1' and 'h2' below.
constexpr std::string_view kOldRawExecutions = R"sql(
  CREATE TABLE raw_executions (
    raw_execution_id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_id INTEGER NOT NULL REFERENCES accounts(account_id),
    ticker TEXT NOT NULL,
    execution_datetime TEXT NOT NULL,
    trade_day TEXT NOT NULL,
    side TEXT NOT NULL CHECK (side IN ('Buy', 'Sell', 'Sell Short', 'Buy to Cover')),
    shares REAL NOT NULL,
    price REAL NOT NULL,
    fees REAL NOT NULL DEFAULT 0,
    source TEXT NOT NULL DEFAULT 'Manual',
    source_file TEXT,
    import_hash TEXT NOT NULL UNIQUE,
    broker_order_id TEXT,
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  );)sql";

// The limit to legs 1 and 2 is a CHECK inside the table definition, which ALTER TABLE ADD COLUMN
// cannot widen. A third leg therefore takes a new table, a copy of the rows and a new index, since
// SQLite drops an index together with its table. AUTOINCREMENT adds one more thing to carry over:
// the highest id ever used, which SQLite keeps apart from the rows.
constexpr std::string_view kOldStops = R"sql(
  CREATE TABLE trade_stop_history (
    stop_id INTEGER PRIMARY KEY AUTOINCREMENT,
    trade_id INTEGER NOT NULL REFERENCES trades(trade_id) ON DELETE CASCADE,
    stop_role TEXT NOT NULL CHECK (stop_role IN ('initial', 'current')),
    stop_date TEXT NOT NULL,
    stop_price REAL NOT NULL,
    shares_covered REAL,
    leg_number INTEGER NOT NULL DEFAULT 1 CHECK (leg_number IN (1, 2)),
    reason TEXT,
    notes TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  );
  CREATE INDEX idx_stops_trade_role ON trade_stop_history(trade_id, stop_role, is_active);)sql";

// Versions recorded by a database that predates the join table of trade mistakes.
constexpr std::string_view kOldVersionRecords = R"sql(
  CREATE TABLE schema_migrations (
    version TEXT PRIMARY KEY,
    applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    description TEXT
  );
  INSERT INTO schema_migrations (version, applied_at, description) VALUES
    ('34.31', '2023-01-01 00:00:00', 'older text'),
    ('34.34', '2023-02-01 00:00:00', 'older text');)sql";

// Works with two databases: the older one, reached through db() and connect(), and one created
// from nothing on demand, whose columns are the yardstick for the upgraded tables. A typical test
// builds old tables, runs init_db on them and then looks at the result through a new connection.
class DatabaseMigrationTest : public lw::testing::DatabaseFileTest {
 protected:
  // Builds the older database with foreign keys off, as older versions could leave dangling ids.
  void build_old(const std::vector<std::string_view>& parts) {
    // Local to this function, so the building connection is gone before a test calls init_db.
    Connection conn = connect();
    // The setting belongs to this connection and is not stored in the file, so it has no effect on
    // connections opened later. It has to come before the SQL parts, because SQLite ignores it
    // inside a transaction.
    conn.exec("PRAGMA foreign_keys = OFF");
    // Parts run in the order given, so a table has to come before the rows that go into it.
    for (auto sql : parts) conn.exec(sql);
  }

  // Column names of `table` in a database created from nothing.
  std::vector<std::string> fresh_columns(std::string_view table) {
    // Created at the first call and kept for the rest of the test, so that loops over many cases
    // or tables pay for one initialisation. GoogleTest makes a new fixture object for each test,
    // so nothing is carried from one test to the next.
    if (!m_fresh) {
      m_fresh = std::make_unique<lw::db::Database>((m_fresh_dir.path() / "fresh.db").string());
      lw::db::init_db(*m_fresh);
    }
    Connection conn = m_fresh->connect();
    return column_names(conn, table);
  }

 private:
  // Declared before m_fresh and therefore destroyed after it: the database object goes first, then
  // the directory with its file.
  lw::testing::TempDir m_fresh_dir;
  // Null until fresh_columns is called for the first time.
  std::unique_ptr<lw::db::Database> m_fresh;
};

// The first list is taken by value and extended, so the caller's list of old columns stays as it
// was.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---------------------------------------------------------------------------------------------
// Missing columns

TEST_F(DatabaseMigrationTest, MissingColumnsAreAddedInOrderWithTheirDefaults) {
  struct Case {
    std::string name;
    std::vector<std::string_view> old_sql;  // older tables and their rows
    std::string table;
    // In table order, since it is compared with the old table before the upgrade and forms the
    // first part of the expected order after it.
    std::vector<std::string> old_columns;
    // In the order in which they are added: SQLite appends an added column at the end of the
    // table, so this list has to follow the order of the upgrade steps, not that of a new table.
    std::vector<std::string> added_columns;
    // Needs an ORDER BY wherever there is more than one row, because the result is compared as a
    // list.
    std::string check_sql;  // old rows after the upgrade
    std::vector<std::string> expected_rows;
  };
  // This list and the next repeat the columns of kOldTrades and kOldRawExecutions in the same
  // order; a change to one of those tables has to be made here as well.
  const std::vector<std::string> old_trade_columns{
      "trade_id", "account_id", "ticker", "direction", "open_datetime", "close_datetime",
      "status",   "setup_id",   "mistake_id", "notes", "created_at",    "updated_at"};
  const std::vector<std::string> old_execution_columns{
      "raw_execution_id", "account_id", "ticker", "execution_datetime", "trade_day",
      "side",             "shares",     "price",  "fees",               "source",
      "source_file",      "import_hash", "broker_order_id", "notes",    "created_at"};
  // Old rows show where an added value comes from. Some columns bring a constant, such as
  // 'needs_review' or occurrence_index 1, and others stay NULL. The two account columns are filled
  // from the row itself: the account 'Z12345678' gets that name as display name and as import key.
  // Values in REAL columns are printed as reals, so the 25000 that was inserted is expected as
  // 25000.0.
  const Case cases[] = {
      {"trades without the review columns",
       {kOldAccounts, kOldTrades,
        "INSERT INTO accounts (name) VALUES ('Main');"
        "INSERT INTO trades (account_id, ticker, direction, open_datetime, status) VALUES "
        "(1, 'ABC', 'Long', '2023-05-01T09:35:00', 'Closed'), (1, 'XYZ', 'Short', '2023-05-02T10:00:00', 'Open');"},
       "trades",
       old_trade_columns,
       {"review_status", "review_notes", "lesson_learned", "what_went_well", "what_went_wrong",
        "what_to_do_next_time", "reviewed_at"},
       "SELECT trade_id, ticker, status, review_status, review_notes, reviewed_at FROM trades ORDER BY trade_id",
       {"trade_id=1, ticker='ABC', status='Closed', review_status='needs_review', review_notes=NULL, "
        "reviewed_at=NULL",
        "trade_id=2, ticker='XYZ', status='Open', review_status='needs_review', review_notes=NULL, "
        "reviewed_at=NULL"}},
      {"accounts without display name and import key",
       {kOldAccounts,
        "INSERT INTO accounts (name, broker) VALUES ('Main', 'thinkorswim'), ('Z12345678', 'Fidelity');"},
       "accounts",
       {"account_id", "name", "broker", "is_active", "created_at"},
       {"display_name", "import_account_key"},
       "SELECT account_id, name, display_name, import_account_key, broker FROM accounts ORDER BY account_id",
       {"account_id=1, name='Main', display_name='Main', import_account_key='Main', broker='thinkorswim'",
        "account_id=2, name='Z12345678', display_name='Z12345678', import_account_key='Z12345678', "
        "broker='Fidelity'"}},
      {"raw executions without the later columns",
       {kOldAccounts, kOldRawExecutions,
        "INSERT INTO accounts (name) VALUES ('Main');"
        "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, "
        "source, import_hash) VALUES (1, 'ABC', '2023-05-01T09:35:00', '2023-05-01', 'Buy', 100, 10.25, 'TOS', "
        "'h1'), (1, 'ABC', '2023-05-01T15:00:00', '2023-05-01', 'Sell', 100, 11.5, 'TOS', 'h2');"},
       "raw_executions",
       old_execution_columns,
       {"source_row_number", "execution_signature", "occurrence_index", "ref_number", "source_type",
        "date_precision", "cash_amount", "settlement_date", "cusip", "raw_status", "enriched_from_source_file",
        "enriched_source_row_number", "enriched_at", "source_execution_datetime", "execution_timezone",
        "execution_datetime_utc", "execution_datetime_et"},
       "SELECT raw_execution_id, price, occurrence_index, date_precision, source_row_number, "
       "execution_datetime_et FROM raw_executions ORDER BY raw_execution_id",
       {"raw_execution_id=1, price=10.25, occurrence_index=1, date_precision='datetime', source_row_number=NULL, "
        "execution_datetime_et=NULL",
        "raw_execution_id=2, price=11.5, occurrence_index=1, date_precision='datetime', source_row_number=NULL, "
        "execution_datetime_et=NULL"}},
      {"intraday bars without volume",
       {R"sql(CREATE TABLE intraday_bars (
            bar_id INTEGER PRIMARY KEY AUTOINCREMENT, ticker TEXT NOT NULL, interval TEXT NOT NULL,
            bar_datetime TEXT NOT NULL, open REAL NOT NULL, high REAL NOT NULL, low REAL NOT NULL,
            close REAL NOT NULL, source TEXT, import_hash TEXT NOT NULL UNIQUE,
            created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, UNIQUE (ticker, interval, bar_datetime));
          INSERT INTO intraday_bars (ticker, interval, bar_datetime, open, high, low, close, import_hash)
            VALUES ('ABC', '5m', '2023-05-01T09:30:00', 10, 11, 9.5, 10.5, 'b1');)sql"},
       "intraday_bars",
       {"bar_id", "ticker", "interval", "bar_datetime", "open", "high", "low", "close", "source", "import_hash",
        "created_at"},
       {"volume"},
       "SELECT bar_id, close, volume FROM intraday_bars",
       {"bar_id=1, close=10.5, volume=NULL"}},
      {"ticker metadata without a custom asset type",
       {R"sql(CREATE TABLE ticker_metadata (
            ticker TEXT PRIMARY KEY, company_name TEXT, quote_type TEXT, asset_type TEXT,
            downloaded_sector TEXT, downloaded_industry TEXT, custom_sector TEXT, custom_industry TEXT,
            market_cap REAL, company_size_bucket TEXT, custom_company_size TEXT, underlying_exposure TEXT,
            metadata_source TEXT, metadata_error TEXT, updated_at TEXT);
          INSERT INTO ticker_metadata (ticker, downloaded_sector) VALUES ('ABC', 'Technology');)sql"},
       "ticker_metadata",
       {"ticker", "company_name", "quote_type", "asset_type", "downloaded_sector", "downloaded_industry",
        "custom_sector", "custom_industry", "market_cap", "company_size_bucket", "custom_company_size",
        "underlying_exposure", "metadata_source", "metadata_error", "updated_at"},
       {"custom_asset_type"},
       "SELECT ticker, downloaded_sector, custom_asset_type FROM ticker_metadata",
       {"ticker='ABC', downloaded_sector='Technology', custom_asset_type=NULL"}},
      {"equity settings without style and throttle thresholds",
       {kOldAccounts,
        R"sql(CREATE TABLE account_equity_settings (
            account_id INTEGER PRIMARY KEY REFERENCES accounts(account_id) ON DELETE CASCADE,
            starting_value REAL NOT NULL DEFAULT 0, starting_date TEXT,
            sizing_equity_mode TEXT NOT NULL DEFAULT 'realized'
              CHECK (sizing_equity_mode IN ('realized', 'mark_to_market')),
            default_risk_pct REAL NOT NULL DEFAULT 0.5, default_risk_dollars REAL,
            max_risk_pct REAL NOT NULL DEFAULT 1.0, max_total_open_risk_pct REAL NOT NULL DEFAULT 4.0,
            max_position_size_pct REAL,
            rounding_mode TEXT NOT NULL DEFAULT 'whole'
              CHECK (rounding_mode IN ('whole', 'nearest_5', 'nearest_10', 'none')),
            created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
          INSERT INTO accounts (name) VALUES ('Main');
          INSERT INTO account_equity_settings (account_id, starting_value) VALUES (1, 25000);)sql"},
       "account_equity_settings",
       {"account_id", "starting_value", "starting_date", "sizing_equity_mode", "default_risk_pct",
        "default_risk_dollars", "max_risk_pct", "max_total_open_risk_pct", "max_position_size_pct",
        "rounding_mode", "created_at", "updated_at"},
       {"trading_style", "streak_caution", "streak_cooldown", "r_window", "cool_r", "clear_r"},
       "SELECT account_id, starting_value, trading_style, streak_caution, streak_cooldown, r_window, cool_r, "
       "clear_r FROM account_equity_settings",
       {"account_id=1, starting_value=25000.0, trading_style='custom', streak_caution=NULL, streak_cooldown=NULL, "
        "r_window=NULL, cool_r=NULL, clear_r=NULL"}},
      {"trade plans without risk mode, desired stop and scale-out legs",
       {kOldAccounts,
        R"sql(CREATE TABLE trade_plans (
            plan_id INTEGER PRIMARY KEY AUTOINCREMENT,
            account_id INTEGER NOT NULL REFERENCES accounts(account_id) ON DELETE CASCADE,
            ticker TEXT NOT NULL, direction TEXT NOT NULL CHECK (direction IN ('Long', 'Short')),
            plan_date TEXT NOT NULL,
            status TEXT NOT NULL DEFAULT 'Draft'
              CHECK (status IN ('Draft', 'Ready', 'Entered', 'Canceled', 'Expired')),
            setup_id INTEGER REFERENCES setups(setup_id), thesis_notes TEXT,
            planned_entry REAL, planned_stop REAL, planned_target REAL, planned_risk_dollars REAL,
            planned_risk_pct REAL, planned_shares INTEGER, planned_position_cost REAL,
            planned_r_multiple_target REAL, actual_shares REAL, actual_entry_price REAL,
            actual_stop_price REAL, actual_risk_dollars REAL, actual_notes TEXT,
            created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
          INSERT INTO accounts (name) VALUES ('Main');
          INSERT INTO trade_plans (account_id, ticker, direction, plan_date, planned_entry)
            VALUES (1, 'ABC', 'Long', '2023-05-01', 10.5);)sql"},
       "trade_plans",
       {"plan_id", "account_id", "ticker", "direction", "plan_date", "status", "setup_id", "thesis_notes",
        "planned_entry", "planned_stop", "planned_target", "planned_risk_dollars", "planned_risk_pct",
        "planned_shares", "planned_position_cost", "planned_r_multiple_target", "actual_shares",
        "actual_entry_price", "actual_stop_price", "actual_risk_dollars", "actual_notes", "created_at",
        "updated_at"},
       {"planned_risk_mode", "new_desired_stop", "scale_out_legs"},
       "SELECT plan_id, planned_entry, planned_risk_mode, new_desired_stop, scale_out_legs FROM trade_plans",
       {"plan_id=1, planned_entry=10.5, planned_risk_mode='custom_dollars', new_desired_stop=NULL, "
        "scale_out_legs=NULL"}},
      {"import review items without the existing execution and candidate",
       {kOldAccounts,
        R"sql(CREATE TABLE import_review_items (
            review_id INTEGER PRIMARY KEY AUTOINCREMENT,
            account_id INTEGER NOT NULL REFERENCES accounts(account_id) ON DELETE CASCADE,
            review_type TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'open',
            ticker TEXT, trade_day TEXT, execution_datetime TEXT, side TEXT,
            shares REAL, price REAL, estimated_amount REAL, source_file TEXT, source_row_number INTEGER,
            broker_order_id TEXT, message TEXT,
            created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, resolved_at TEXT);
          INSERT INTO accounts (name) VALUES ('Main');
          INSERT INTO import_review_items (account_id, review_type, ticker)
            VALUES (1, 'fidelity_atp_unmatched', 'ABC');)sql"},
       "import_review_items",
       {"review_id", "account_id", "review_type", "status", "ticker", "trade_day", "execution_datetime", "side",
        "shares", "price", "estimated_amount", "source_file", "source_row_number", "broker_order_id", "message",
        "created_at", "resolved_at"},
       {"existing_raw_execution_id", "candidate_payload"},
       "SELECT review_id, status, ticker, existing_raw_execution_id, candidate_payload FROM import_review_items",
       {"review_id=1, status='open', ticker='ABC', existing_raw_execution_id=NULL, candidate_payload=NULL"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory per case, so "old.db" does not exist yet when the case starts and no table of
    // the previous case is in the way.
    lw::testing::TempDir dir;
    const lw::db::Database old_db((dir.path() / "old.db").string());
    {
      // The inner block closes this connection before the upgrade opens its own.
      Connection conn = old_db.connect();
      // Several cases refer to tables that they do not create, for example trades to setups. With
      // foreign keys enforced, inserting their rows could fail on the missing table.
      conn.exec("PRAGMA foreign_keys = OFF");
      for (auto sql : c.old_sql) conn.exec(sql);
      // Checks the premise: if the old SQL already had one of the added columns, the case would
      // prove nothing.
      ASSERT_EQ(column_names(conn, c.table), c.old_columns);
    }

    lw::db::init_db(old_db);

    Connection conn = old_db.connect();
    // Exact order: old columns keep their places and the added ones follow. For accounts that is
    // account_id to created_at, then display_name and import_account_key.
    EXPECT_EQ(column_names(conn, c.table), concat(c.old_columns, c.added_columns));
    // Sorted on both sides, because a new table may have the same columns in other places than an
    // upgraded one, where they can only be appended.
    EXPECT_EQ(sorted(column_names(conn, c.table)), sorted(fresh_columns(c.table)));
    EXPECT_EQ(dump_rows(conn, c.check_sql), c.expected_rows);
    // These files start without any version record, so all ten come from this one upgrade. Another
    // version changes this number and the same number in the test of the single mistakes.
    EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM schema_migrations"), 10);
    EXPECT_EQ(conn.query_text("PRAGMA foreign_key_check"), std::nullopt);

    // Brought forward once, the file is then as stable as a new one.
    const auto schema = schema_snapshot(conn);
    // The schema alone would not show a second run that inserts lookups or version records again,
    // so the rows are counted too.
    const auto counts = row_counts(conn);
    lw::db::init_db(old_db);
    EXPECT_EQ(schema_snapshot(conn), schema);
    EXPECT_EQ(row_counts(conn), counts);
  }
}

// ---------------------------------------------------------------------------------------------
// Every-start backfills

TEST_F(DatabaseMigrationTest, AccountNamesAndReviewStatusAreRepairedAtEveryStart) {
  // Creates the current schema. The damaged rows are put in afterwards, so the second call meets a
  // database that is up to date and has no column left to add; a repair tied to adding the column
  // would not run.
  lw::db::init_db(db());
  {
    Connection conn = connect();
    // The two columns are judged separately: 'Own display' keeps 'Shown' and gets only a new key,
    // while 'Blank display' keeps 'key-1' and gets only a new display name. NULL, an empty text
    // and a text of blanks all count as missing.
    conn.execute(R"sql(
      INSERT INTO accounts (name, display_name, import_account_key) VALUES
        ('Blank display', '   ', 'key-1'),
        ('Null display', NULL, NULL),
        ('Own display', 'Shown', ''),
        ('Spaces key', 'S', ' '))sql");
    // One NULL and one blank status to be repaired, and two set ones that have to stay. The dates
    // are plain text columns without a check, so 'x' will do.
    conn.execute(R"sql(
      INSERT INTO trades (account_id, ticker, direction, open_datetime, review_status) VALUES
        (1, 'A', 'Long', 'x', NULL), (1, 'B', 'Long', 'x', '  '), (1, 'C', 'Long', 'x', 'reviewed'),
        (1, 'D', 'Long', 'x', 'ignored'))sql");
  }
  lw::db::init_db(db());
  Connection conn = connect();
  EXPECT_EQ(dump_rows(conn, "SELECT name, display_name, import_account_key FROM accounts ORDER BY account_id"),
            (std::vector<std::string>{
                "name='Blank display', display_name='Blank display', import_account_key='key-1'",
                "name='Null display', display_name='Null display', import_account_key='Null display'",
                "name='Own display', display_name='Shown', import_account_key='Own display'",
                "name='Spaces key', display_name='S', import_account_key='Spaces key'",
            }));
  // The values are joined with ||, which yields NULL when either side is NULL, so a status left
  // unrepaired could not pass for a repaired one.
  EXPECT_EQ(query_texts(conn, "SELECT ticker || ':' || review_status FROM trades ORDER BY trade_id"),
            (std::vector<std::string>{"A:needs_review", "B:needs_review", "C:reviewed", "D:ignored"}));
}

TEST_F(DatabaseMigrationTest, NotesBecomeTheFirstLogEntryWhenTheLogIsEmpty) {
  lw::db::init_db(db());
  {
    Connection conn = connect();
    conn.execute("INSERT INTO accounts (name) VALUES ('Main')");
    // In a new database these trades get the ids 1 to 5 in this order; the statements below rely
    // on 1 being NOTE and 5 being LOGGED.
    conn.execute(R"sql(
      INSERT INTO trades (account_id, ticker, direction, open_datetime, notes) VALUES
        (1, 'NOTE', 'Long', 'x', '  Waited for the flag to break  '),
        (1, 'BLANK', 'Long', 'x', ' '),
        (1, 'EMPTY', 'Long', 'x', ''),
        (1, 'NULL', 'Long', 'x', NULL),
        (1, 'LOGGED', 'Long', 'x', 'Old note'))sql");
    // An entry of another stage and source is enough to keep 'Old note' out of the log: what
    // counts is whether the trade has any entry at all.
    conn.execute("INSERT INTO trade_notes_log (trade_id, stage, text, source) VALUES (5, 'idea', 'Plan', 'auto')");
  }
  const std::string log_sql =
      "SELECT t.ticker, l.stage, l.text, l.source FROM trade_notes_log l JOIN trades t USING (trade_id) "
      "ORDER BY l.log_id";
  // LOGGED comes first because its entry was written before the start that added the other one.
  // The note is copied with its outer blanks; blanks matter only in deciding that the note of
  // BLANK is empty.
  const std::vector<std::string> expected{
      "ticker='LOGGED', stage='idea', text='Plan', source='auto'",
      "ticker='NOTE', stage='note', text='  Waited for the flag to break  ', source='manual'",
  };

  lw::db::init_db(db());
  // Stays open during the later starts. Its statements are complete by then and it has no
  // transaction open, so it does not hold up the writes of init_db and sees their result.
  Connection conn = connect();
  EXPECT_EQ(dump_rows(conn, log_sql), expected);

  // Not again while the log has an entry.
  lw::db::init_db(db());
  EXPECT_EQ(dump_rows(conn, log_sql), expected);

  // Emptied by the user, the log gets the note again at the next start.
  conn.execute("DELETE FROM trade_notes_log WHERE trade_id = 1");
  lw::db::init_db(db());
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM trade_notes_log WHERE trade_id = 1 AND stage = 'note'"), 1);
  // Two in all: the new entry of trade 1 and the untouched one of trade 5. The other three trades
  // have still been given none.
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM trade_notes_log"), 2);
}

// ---------------------------------------------------------------------------------------------
// One-off steps

TEST_F(DatabaseMigrationTest, SingleMistakesMoveToTheJoinTableOnce) {
  // The recorded versions stop before the join table, so its backfill is still due. 'Gone' had id
  // 3 and is deleted again, which leaves trade D with a dangling mistake_id; this is possible
  // because build_old switches foreign keys off. Trade E already has its pair (5, 2), with a sort
  // order that the backfill itself would not give.
  build_old({kOldVersionRecords, kOldAccounts, kOldLookups, kOldTrades, R"sql(
    INSERT INTO accounts (name) VALUES ('Main');
    INSERT INTO mistakes (name) VALUES ('Chased'), ('Late exit'), ('Gone');
    DELETE FROM mistakes WHERE name = 'Gone';
    INSERT INTO trades (account_id, ticker, direction, open_datetime, mistake_id) VALUES
      (1, 'A', 'Long', 'x', 1),
      (1, 'B', 'Long', 'x', 2),
      (1, 'C', 'Long', 'x', NULL),
      (1, 'D', 'Long', 'x', 3),
      (1, 'E', 'Long', 'x', 2);
    -- A join table left by an interrupted upgrade, already holding one of the pairs.
    CREATE TABLE trade_mistakes (
      trade_id INTEGER NOT NULL REFERENCES trades(trade_id) ON DELETE CASCADE,
      mistake_id INTEGER NOT NULL REFERENCES mistakes(mistake_id) ON DELETE CASCADE,
      sort_order INTEGER NOT NULL DEFAULT 0,
      created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
      PRIMARY KEY (trade_id, mistake_id));
    INSERT INTO trade_mistakes (trade_id, mistake_id, sort_order) VALUES (5, 2, 4);)sql"});

  lw::db::init_db(db());
  Connection conn = connect();
  // Ordering by trade_id is enough here, as no trade has more than one pair.
  const std::string pairs_sql = "SELECT trade_id, mistake_id, sort_order FROM trade_mistakes ORDER BY trade_id";
  // Trade 3 has no mistake and trade 4 points to the deleted one, so neither gets a row. Trade 5
  // keeps sort_order 4: the existing pair is neither replaced nor inserted again, which the
  // primary key would refuse.
  EXPECT_EQ(dump_rows(conn, pairs_sql), (std::vector<std::string>{
                                            "trade_id=1, mistake_id=1, sort_order=0",
                                            "trade_id=2, mistake_id=2, sort_order=0",
                                            "trade_id=5, mistake_id=2, sort_order=4",
                                        }));
  // The older records keep their time and text; the rest are added.
  EXPECT_EQ(dump_rows(conn, "SELECT version, applied_at, description FROM schema_migrations WHERE version IN "
                            "('34.31', '34.34') ORDER BY version"),
            (std::vector<std::string>{
                "version='34.31', applied_at='2023-01-01 00:00:00', description='older text'",
                "version='34.34', applied_at='2023-02-01 00:00:00', description='older text'",
            }));
  // The two older records and eight new ones.
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM schema_migrations"), 10);

  // Once recorded, the backfill never runs again, even when the rows are gone.
  conn.execute("DELETE FROM trade_mistakes WHERE trade_id IN (1, 2)");
  // A repeated backfill would bring the pairs of trades 1 and 2 back wherever trades.mistake_id is
  // still set, and so undo what the user removed. The version record is what prevents this.
  lw::db::init_db(db());
  EXPECT_EQ(dump_rows(conn, pairs_sql), (std::vector<std::string>{"trade_id=5, mistake_id=2, sort_order=4"}));
}

TEST_F(DatabaseMigrationTest, TwoLegStopTableIsRebuiltWithEveryRowAndId) {
  // The ids 1, 2, 5 and 7 have gaps on purpose: a copy that let SQLite number the rows would turn
  // them into 1 to 4. Id 9 is used and then deleted, so the highest id ever used is above the
  // highest one present. The rows also mix NULL with set values and active with inactive stops, to
  // show a column lost or swapped in the copy.
  build_old({kOldAccounts, kOldLookups, kOldTrades, kOldRawExecutions, kOldStops, R"sql(
    INSERT INTO accounts (name) VALUES ('Main');
    INSERT INTO trades (account_id, ticker, direction, open_datetime) VALUES
      (1, 'ABC', 'Long', '2023-05-01T09:35:00'), (1, 'XYZ', 'Short', '2023-05-02T10:00:00');
    INSERT INTO trade_stop_history (stop_id, trade_id, stop_role, stop_date, stop_price, shares_covered,
                                    leg_number, reason, notes, is_active, created_at) VALUES
      (1, 1, 'initial', '2023-05-01', 9.5, 100, 1, 'Below the low', 'n1', 0, '2023-05-01 13:35:00'),
      (2, 1, 'current', '2023-05-02', 9.75, 50, 1, NULL, NULL, 1, '2023-05-02 14:00:00'),
      (5, 1, 'current', '2023-05-02', 10.25, 50, 2, 'Trail', 'n5', 1, '2023-05-02 14:00:01'),
      (7, 2, 'initial', '2023-05-02', 21, NULL, 1, NULL, NULL, 1, '2023-05-02 14:05:00'),
      (9, 2, 'initial', '2023-05-02', 22, NULL, 2, NULL, NULL, 1, '2023-05-02 14:06:00');
    -- The last stops were deleted by the user; their ids stay used.
    DELETE FROM trade_stop_history WHERE stop_id = 9;)sql"});
  // Reads every column, so the comparison after the rebuild also fails when a column is missing or
  // has moved.
  const std::string all_stops = "SELECT * FROM trade_stop_history ORDER BY stop_id";
  std::vector<std::string> before;
  {
    // Closed at the end of the block, before init_db has to replace the table.
    Connection conn = connect();
    before = dump_rows(conn, all_stops);
    ASSERT_EQ(before.size(), 4u);
    // Shows that leg 3 is refused beforehand; without this, its acceptance further down would not
    // prove that the rebuild took place.
    EXPECT_EQ(lw::testing::sqlite_error_code([&] {
                conn.execute(
                    "INSERT INTO trade_stop_history (trade_id, stop_role, stop_date, stop_price, leg_number) "
                    "VALUES (1, 'current', 'd', 1, 3)");
              }),
              SQLITE_CONSTRAINT_CHECK);
  }

  lw::db::init_db(db());
  Connection conn = connect();
  EXPECT_EQ(dump_rows(conn, all_stops), before);
  // SQLite keeps the text of the CREATE statement, and this is where the new limit can be read.
  // The search is for the exact characters, so different spacing in the schema would fail here as
  // well.
  const auto definition =
      conn.query_text("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'trade_stop_history'");
  ASSERT_TRUE(definition.has_value());
  EXPECT_NE(definition->find("IN (1, 2, 3)"), std::string::npos) << *definition;
  // The name used while the rows are copied must not be left behind, or a later rebuild would run
  // into it.
  EXPECT_FALSE(lw::db::table_exists(conn, "trade_stop_history_new"));
  // The old index went away with the old table. Its columns are compared in order, because the
  // order decides which queries can use the index.
  EXPECT_EQ(query_texts(conn, "SELECT group_concat(name, ', ') FROM pragma_index_info('idx_stops_trade_role')"),
            (std::vector<std::string>{"trade_id, stop_role, is_active"}));
  // The index has to belong to the table under its final name, not to the one used during the
  // copy.
  EXPECT_EQ(conn.query_text("SELECT tbl_name FROM sqlite_master WHERE name = 'idx_stops_trade_role'"),
            "trade_stop_history");

  // A third leg is accepted now, a fourth is not; new stops get ids above any used before.
  conn.execute(
      "INSERT INTO trade_stop_history (trade_id, stop_role, stop_date, stop_price, leg_number) "
      "VALUES (1, 'current', '2023-05-03', 10.5, 3)");
  // Stop 7 is the highest one left, so a counter derived from the copied rows would give 8. Only a
  // counter that was carried over goes past the deleted 9.
  EXPECT_GT(conn.last_insert_rowid(), 9);
  EXPECT_EQ(lw::testing::sqlite_error_code([&] {
              conn.execute(
                  "INSERT INTO trade_stop_history (trade_id, stop_role, stop_date, stop_price, leg_number) "
                  "VALUES (1, 'current', 'd', 1, 4)");
            }),
            SQLITE_CONSTRAINT_CHECK);
  // Stops still go with their trade.
  conn.execute("DELETE FROM trades WHERE trade_id = 2");
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM trade_stop_history WHERE trade_id = 2"), 0);

  // Every table of the oldest shape now has the columns of a new database.
  for (auto table : lw::db::schema_table_names()) {
    SCOPED_TRACE(std::string(table));
    // Covers tables that were extended, rebuilt or created by the upgrade alike; sorted, because
    // added columns sit at the end.
    EXPECT_EQ(sorted(column_names(conn, table)), sorted(fresh_columns(table)));
  }

  // The rebuild happens once.
  const auto schema = schema_snapshot(conn);
  // With leg 3 already allowed, another start has to leave the definition alone.
  lw::db::init_db(db());
  EXPECT_EQ(schema_snapshot(conn), schema);
}

TEST_F(DatabaseMigrationTest, EmptiedTwoLegStopTableKeepsItsIdCounter) {
  // The three stops get the ids 1 to 3 and are then all deleted. No row is left from which the
  // highest id could be worked out, so the counter is the only trace of them.
  build_old({kOldAccounts, kOldLookups, kOldTrades, kOldStops, R"sql(
    INSERT INTO accounts (name) VALUES ('Main');
    INSERT INTO trades (account_id, ticker, direction, open_datetime) VALUES (1, 'ABC', 'Long', 'x');
    INSERT INTO trade_stop_history (trade_id, stop_role, stop_date, stop_price) VALUES
      (1, 'initial', 'd', 9), (1, 'current', 'd', 9.5), (1, 'current', 'd', 9.75);
    DELETE FROM trade_stop_history;)sql"});

  lw::db::init_db(db());
  Connection conn = connect();
  // Leg 3 is accepted only by the rebuilt table, so the insert also shows that an empty table is
  // rebuilt and not passed over.
  conn.execute(
      "INSERT INTO trade_stop_history (trade_id, stop_role, stop_date, stop_price, leg_number) "
      "VALUES (1, 'initial', 'd', 9, 3)");
  // One above the last id used. With a lost counter the new stop would get id 1, which had already
  // belonged to a deleted one.
  EXPECT_EQ(conn.last_insert_rowid(), 4);
}

// ---------------------------------------------------------------------------------------------
// Default lookups

TEST_F(DatabaseMigrationTest, DefaultLookupsReturnUnlessDeactivated) {
  lw::db::init_db(db());
  {
    Connection conn = connect();
    // Each list gets the same three changes: one default name deleted, one renamed and one
    // deactivated.
    conn.execute("DELETE FROM setups WHERE name = 'Pullback'");
    // Defaults are recognised by name, so a renamed one counts as missing: 'Breakout' comes back
    // and stands beside 'Breakout (daily)'.
    conn.execute("UPDATE setups SET name = 'Breakout (daily)' WHERE name = 'Breakout'");
    // The row keeps its name, so the default counts as present and is not switched on again.
    // Deactivating is thus the lasting way to get rid of a default.
    conn.execute("UPDATE setups SET is_active = 0 WHERE name = 'Mean reversion'");
    conn.execute("DELETE FROM mistakes WHERE name = 'Other'");
    conn.execute("UPDATE mistakes SET name = 'Too big' WHERE name = 'Oversized'");
    conn.execute("UPDATE mistakes SET is_active = 0 WHERE name = 'Chased'");
  }
  lw::db::init_db(db());
  Connection conn = connect();
  // Six defaults and the renamed one make seven. The order is that of the joined text: 'Breakout
  // (daily):1' comes before 'Breakout:1', because a blank sorts before a colon. The expected list
  // is sorted with its suffixes for the same reason.
  EXPECT_EQ(query_texts(conn, "SELECT name || ':' || is_active FROM setups ORDER BY 1"),
            sorted({"Breakout:1", "Breakout (daily):1", "Pullback:1", "Earnings gap:1", "Trend continuation:1",
                    "Mean reversion:0", "Failed breakdown:1"}));
  // Nine defaults and 'Too big' make ten.
  EXPECT_EQ(query_texts(conn, "SELECT name || ':' || is_active FROM mistakes ORDER BY 1"),
            sorted({"Exited too early:1", "Held too long:1", "Ignored stop:1", "Moved stop wider:1", "Oversized:1",
                    "Too big:1", "Poor entry:1", "Chased:0", "No clear setup:1", "Other:1"}));

  // Seeding on its own adds nothing once every default name is present.
  const auto counts = row_counts(conn);
  // Called directly on this connection, without the rest of init_db, so the row counts depend on
  // the seeding alone.
  lw::db::seed_lookups(conn);
  EXPECT_EQ(row_counts(conn), counts);
  // A transaction left open would keep the caller's next statements uncommitted and could block
  // writes from other connections.
  EXPECT_FALSE(conn.in_transaction());
}

}  // namespace
