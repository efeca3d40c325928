#include "app/database.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "database_test_support.hpp"

namespace {

using lw::testing::sorted;

using lw::db::Connection;
using lw::db::SqliteError;
using lw::db::Transaction;
using lw::testing::column_shapes;
using lw::testing::dump_rows;
using lw::testing::query_texts;
using lw::testing::row_counts;
using lw::testing::schema_snapshot;
using lw::testing::sqlite_error_code;
using lw::testing::table_names;

// Three empty fixtures that differ in name alone: the name groups the results and lets a run be
// filtered by area, while db() and connect() come from the shared base class.
class DatabaseSchemaTest : public lw::testing::DatabaseFileTest {};
class DatabaseForeignKeyTest : public lw::testing::DatabaseFileTest {};
class DatabaseWrapperTest : public lw::testing::DatabaseFileTest {};

// Starts with a blank because it is appended straight to the column type: "created_at TEXT" + kNow
// gives "created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP".
const std::string kNow = " NOT NULL DEFAULT CURRENT_TIMESTAMP";

// ---------------------------------------------------------------------------------------------
// A fresh file

TEST_F(DatabaseSchemaTest, EmptyFileGetsEveryTableVersionRecordAndDefaultLookup) {
  lw::db::init_db(db());
  Connection conn = connect();

  // The order counts. The list is compared sorted with the tables found in the file, but unsorted
  // with schema_table_names(), so a new table has to go at the position the code's own list gives
  // it.
  const std::vector<std::string> expected_tables{
      "schema_migrations", "accounts",          "setups",
      "mistakes",          "trades",            "raw_executions",
      "execution_assignments", "trade_stop_history", "import_review_items",
      "execution_matches", "intraday_bars",     "trade_plans",
      "account_equity_settings", "account_risk_limits", "account_value_adjustments",
      "ticker_metadata",   "quotes",            "playbook_rules",
      "trade_rule_checks", "trade_notes_log",   "trade_mistakes",
      "app_meta"};
  // Catches a slip in the literal itself: two names without a comma between them join silently
  // into one string, which would leave 21 entries. ASSERT stops the test there, before the
  // comparisons print confusing differences.
  ASSERT_EQ(expected_tables.size(), 22u);
  EXPECT_EQ(table_names(conn), sorted(expected_tables));
  // The function is called once for begin() and once for end(), so both calls have to refer to the
  // same lasting sequence; a container built anew by each call would give iterators that do not
  // belong together.
  std::vector<std::string> listed(lw::db::schema_table_names().begin(), lw::db::schema_table_names().end());
  EXPECT_EQ(listed, expected_tables);

  // With nothing deleted, rowid order is insertion order, so this also fixes the order in which
  // the versions are recorded. Sorting by the version text would hide a record written out of
  // turn.
  EXPECT_EQ(query_texts(conn, "SELECT version || ' | ' || description FROM schema_migrations ORDER BY rowid"),
            (std::vector<std::string>{
                "34.31 | Project hygiene baseline: schema_migrations tracking added",
                "34.34 | Playbook rules + per-trade rule adherence checks",
                "34.35 | trade_mistakes join table (multi-mistake per trade); backfilled from trades.mistake_id",
                "34.36 | trade_plans.scale_out_legs (Planner New Active scale-out legs)",
                "34.37 | Stop leg_number CHECK relaxed to (1,2,3) — three-way split stops",
                "34.38 | Retired 'Converted' plan status — real-trade-backed rows → 'Entered', never-traded "
                "rows → 'Draft'",
                "34.39 | execution_matches: manual↔broker match links replace delete-on-supersede (reversible "
                "matching)",
                "34.40 | account_risk_limits (period × metric risk rules) + account_equity_settings.trading_style",
                "34.41 | Per-account throttle thresholds (streak/net-R) on account_equity_settings; NULL falls "
                "back to the app default",
                "34.42 | app_meta key/value table (sample-data marker for the first-run screen)",
            }));
  // Version records carry the database clock's UTC text.
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM schema_migrations WHERE applied_at GLOB "
                           "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"),
            10);

  // The suffix is the is_active flag, so ":1" says the default starts out enabled. Ordering by id
  // pins the insertion order too; insert_parents() further down relies on a setup with id 1 being
  // there.
  EXPECT_EQ(query_texts(conn, "SELECT name || ':' || is_active FROM setups ORDER BY setup_id"),
            (std::vector<std::string>{"Breakout:1", "Pullback:1", "Earnings gap:1", "Trend continuation:1",
                                      "Mean reversion:1", "Failed breakdown:1"}));
  // DeletingATradeTakesItsJournalRowsWithIt counts on these nine rows, so a change to the defaults
  // needs a change there as well.
  EXPECT_EQ(query_texts(conn, "SELECT name || ':' || is_active FROM mistakes ORDER BY mistake_id"),
            (std::vector<std::string>{"Exited too early:1", "Held too long:1", "Ignored stop:1",
                                      "Moved stop wider:1", "Oversized:1", "Poor entry:1", "Chased:1",
                                      "No clear setup:1", "Other:1"}));
  // The result is an optional, and an optional equals a plain 0 only when it holds a value, so a
  // query without a result cannot pass as an empty table.
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM trades"), 0);
  EXPECT_FALSE(conn.in_transaction());
}

// Takes the whole state before and after two more init_db() calls. Row counts alone would miss a
// row that was rewritten in place, so the version records and the two default lookups are also
// compared column by column.
TEST_F(DatabaseSchemaTest, SecondInitialisationChangesNothing) {
  lw::db::init_db(db());
  // Stays open while init_db() runs again below, so the set-up also has to cope with another
  // connection being open on the file.
  Connection conn = connect();
  const auto schema_before = schema_snapshot(conn);
  const auto counts_before = row_counts(conn);
  const auto versions_before = dump_rows(conn, "SELECT * FROM schema_migrations ORDER BY rowid");
  const auto setups_before = dump_rows(conn, "SELECT * FROM setups ORDER BY setup_id");
  const auto mistakes_before = dump_rows(conn, "SELECT * FROM mistakes ORDER BY mistake_id");

  // Run twice so that a step which upsets the result of the pass before it shows up even if the
  // first repeat looks right.
  lw::db::init_db(db());
  lw::db::init_db(db());

  EXPECT_EQ(schema_snapshot(conn), schema_before);
  EXPECT_EQ(row_counts(conn), counts_before);
  EXPECT_EQ(dump_rows(conn, "SELECT * FROM schema_migrations ORDER BY rowid"), versions_before);
  EXPECT_EQ(dump_rows(conn, "SELECT * FROM setups ORDER BY setup_id"), setups_before);
  EXPECT_EQ(dump_rows(conn, "SELECT * FROM mistakes ORDER BY mistake_id"), mistakes_before);
}

TEST_F(DatabaseSchemaTest, JournalIsWriteAheadLogged) {
  lw::db::init_db(db());
  Connection conn = connect();
  // The two settings live in different places. Write-ahead logging is recorded in the file and
  // outlasts the connection that chose it; foreign key enforcement belongs to a connection and is
  // normally off in SQLite, so the second check is about what connect() hands out.
  EXPECT_EQ(conn.query_text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(conn.query_int("PRAGMA foreign_keys"), 1);
}

// Expected entries follow the table's own column order and read: name, type, NOT NULL, default,
// PK. "version TEXT PK" has no NOT NULL because SQLite does not imply one for a text primary key,
// whereas the two key columns of trade_mistakes declare it themselves. Order is compared too:
// ALTER TABLE ADD COLUMN appends, so a column added that way belongs at the end of its list.
TEST_F(DatabaseSchemaTest, ColumnsTypesDefaultsAndKeys) {
  lw::db::init_db(db());
  Connection conn = connect();
  struct Case {
    std::string table;
    std::vector<std::string> columns;
  };
  const Case cases[] = {
      {"schema_migrations", {"version TEXT PK", "applied_at TEXT" + kNow, "description TEXT"}},
      {"accounts",
       {"account_id INTEGER PK", "name TEXT NOT NULL", "display_name TEXT", "broker TEXT",
        "is_active INTEGER NOT NULL DEFAULT 1", "created_at TEXT" + kNow, "import_account_key TEXT"}},
      {"setups", {"setup_id INTEGER PK", "name TEXT NOT NULL", "is_active INTEGER NOT NULL DEFAULT 1",
                  "created_at TEXT" + kNow}},
      {"mistakes", {"mistake_id INTEGER PK", "name TEXT NOT NULL", "is_active INTEGER NOT NULL DEFAULT 1",
                    "created_at TEXT" + kNow}},
      {"trades",
       {"trade_id INTEGER PK", "account_id INTEGER NOT NULL", "ticker TEXT NOT NULL", "direction TEXT NOT NULL",
        "open_datetime TEXT NOT NULL", "close_datetime TEXT", "status TEXT NOT NULL DEFAULT 'Open'",
        "setup_id INTEGER", "mistake_id INTEGER", "notes TEXT", "created_at TEXT" + kNow,
        "updated_at TEXT" + kNow, "review_status TEXT DEFAULT 'needs_review'", "review_notes TEXT",
        "lesson_learned TEXT", "what_went_well TEXT", "what_went_wrong TEXT", "what_to_do_next_time TEXT",
        "reviewed_at TEXT"}},
      {"raw_executions",
       {"raw_execution_id INTEGER PK", "account_id INTEGER NOT NULL", "ticker TEXT NOT NULL",
        "execution_datetime TEXT NOT NULL", "trade_day TEXT NOT NULL", "side TEXT NOT NULL", "shares REAL NOT NULL",
        "price REAL NOT NULL", "fees REAL NOT NULL DEFAULT 0", "source TEXT NOT NULL DEFAULT 'Manual'",
        "source_file TEXT", "import_hash TEXT NOT NULL", "broker_order_id TEXT", "notes TEXT",
        "created_at TEXT" + kNow, "source_row_number INTEGER", "execution_signature TEXT",
        "occurrence_index INTEGER DEFAULT 1", "ref_number TEXT", "source_type TEXT",
        "date_precision TEXT DEFAULT 'datetime'", "cash_amount REAL", "settlement_date TEXT", "cusip TEXT",
        "raw_status TEXT", "enriched_from_source_file TEXT", "enriched_source_row_number INTEGER",
        "enriched_at TEXT", "source_execution_datetime TEXT", "execution_timezone TEXT",
        "execution_datetime_utc TEXT", "execution_datetime_et TEXT"}},
      {"execution_assignments",
       {"assignment_id INTEGER PK", "raw_execution_id INTEGER NOT NULL", "trade_id INTEGER NOT NULL",
        "assigned_shares REAL NOT NULL", "side TEXT NOT NULL", "price REAL NOT NULL", "realized_pl REAL",
        "position_after_assignment REAL NOT NULL DEFAULT 0", "assignment_order INTEGER NOT NULL DEFAULT 0",
        "assignment_note TEXT", "created_at TEXT" + kNow}},
      {"trade_stop_history",
       {"stop_id INTEGER PK", "trade_id INTEGER NOT NULL", "stop_role TEXT NOT NULL", "stop_date TEXT NOT NULL",
        "stop_price REAL NOT NULL", "shares_covered REAL", "leg_number INTEGER NOT NULL DEFAULT 1", "reason TEXT",
        "notes TEXT", "is_active INTEGER NOT NULL DEFAULT 1", "created_at TEXT" + kNow}},
      {"import_review_items",
       {"review_id INTEGER PK", "account_id INTEGER NOT NULL", "review_type TEXT NOT NULL",
        "status TEXT NOT NULL DEFAULT 'open'", "ticker TEXT", "trade_day TEXT", "execution_datetime TEXT",
        "side TEXT", "shares REAL", "price REAL", "estimated_amount REAL", "source_file TEXT",
        "source_row_number INTEGER", "broker_order_id TEXT", "message TEXT", "created_at TEXT" + kNow,
        "resolved_at TEXT", "existing_raw_execution_id INTEGER", "candidate_payload TEXT"}},
      {"execution_matches",
       {"match_id INTEGER PK", "account_id INTEGER NOT NULL", "manual_raw_execution_id INTEGER NOT NULL",
        "broker_raw_execution_id INTEGER", "status TEXT NOT NULL DEFAULT 'active'",
        "matched_by TEXT NOT NULL DEFAULT 'auto'", "matched_at TEXT" + kNow, "unmatched_at TEXT", "note TEXT"}},
      {"intraday_bars",
       {"bar_id INTEGER PK", "ticker TEXT NOT NULL", "interval TEXT NOT NULL", "bar_datetime TEXT NOT NULL",
        "open REAL NOT NULL", "high REAL NOT NULL", "low REAL NOT NULL", "close REAL NOT NULL", "volume REAL",
        "source TEXT", "import_hash TEXT NOT NULL", "created_at TEXT" + kNow}},
      {"trade_plans",
       {"plan_id INTEGER PK", "account_id INTEGER NOT NULL", "ticker TEXT NOT NULL", "direction TEXT NOT NULL",
        "plan_date TEXT NOT NULL", "status TEXT NOT NULL DEFAULT 'Draft'", "setup_id INTEGER",
        "thesis_notes TEXT", "planned_entry REAL", "planned_stop REAL", "planned_target REAL",
        "planned_risk_dollars REAL", "planned_risk_pct REAL", "planned_shares INTEGER",
        "planned_position_cost REAL", "planned_r_multiple_target REAL", "actual_shares REAL",
        "actual_entry_price REAL", "actual_stop_price REAL", "actual_risk_dollars REAL", "actual_notes TEXT",
        "created_at TEXT" + kNow, "updated_at TEXT" + kNow, "planned_risk_mode TEXT DEFAULT 'custom_dollars'",
        "new_desired_stop REAL", "scale_out_legs TEXT"}},
      {"account_equity_settings",
       {"account_id INTEGER PK", "starting_value REAL NOT NULL DEFAULT 0", "starting_date TEXT",
        "sizing_equity_mode TEXT NOT NULL DEFAULT 'realized'", "default_risk_pct REAL NOT NULL DEFAULT 0.5",
        "default_risk_dollars REAL", "max_risk_pct REAL NOT NULL DEFAULT 1.0",
        "max_total_open_risk_pct REAL NOT NULL DEFAULT 4.0", "max_position_size_pct REAL",
        "rounding_mode TEXT NOT NULL DEFAULT 'whole'", "created_at TEXT" + kNow, "updated_at TEXT" + kNow,
        "trading_style TEXT NOT NULL DEFAULT 'custom'", "streak_caution INTEGER", "streak_cooldown INTEGER",
        "r_window INTEGER", "cool_r REAL", "clear_r REAL"}},
      {"account_risk_limits",
       {"limit_id INTEGER PK", "account_id INTEGER NOT NULL", "period TEXT NOT NULL", "metric TEXT NOT NULL",
        "limit_value REAL NOT NULL", "unit TEXT NOT NULL DEFAULT 'ru'", "action TEXT NOT NULL DEFAULT 'lock'",
        "enabled INTEGER NOT NULL DEFAULT 1", "created_at TEXT" + kNow, "updated_at TEXT" + kNow}},
      {"account_value_adjustments",
       {"adjustment_id INTEGER PK", "account_id INTEGER NOT NULL", "adjustment_date TEXT NOT NULL",
        "adjustment_type TEXT NOT NULL DEFAULT 'Adjustment'", "amount REAL NOT NULL", "notes TEXT",
        "created_at TEXT" + kNow, "updated_at TEXT" + kNow}},
      {"ticker_metadata",
       {"ticker TEXT PK", "company_name TEXT", "quote_type TEXT", "asset_type TEXT", "downloaded_sector TEXT",
        "downloaded_industry TEXT", "custom_sector TEXT", "custom_industry TEXT", "market_cap REAL",
        "company_size_bucket TEXT", "custom_company_size TEXT", "custom_asset_type TEXT",
        "underlying_exposure TEXT", "metadata_source TEXT", "metadata_error TEXT", "updated_at TEXT"}},
      {"quotes", {"ticker TEXT PK", "price REAL NOT NULL", "price_datetime TEXT",
                  "source TEXT NOT NULL DEFAULT 'yfinance'", "updated_at TEXT" + kNow}},
      {"playbook_rules",
       {"rule_id INTEGER PK", "setup_id INTEGER NOT NULL", "rule_text TEXT NOT NULL",
        "rule_type TEXT NOT NULL DEFAULT 'entry'", "sort_order INTEGER NOT NULL DEFAULT 0",
        "is_active INTEGER NOT NULL DEFAULT 1", "created_at TEXT" + kNow}},
      {"trade_rule_checks",
       {"check_id INTEGER PK", "trade_id INTEGER NOT NULL", "rule_id INTEGER NOT NULL", "followed INTEGER",
        "note TEXT", "created_at TEXT" + kNow, "updated_at TEXT" + kNow}},
      {"trade_notes_log",
       {"log_id INTEGER PK", "trade_id INTEGER NOT NULL", "stage TEXT NOT NULL DEFAULT 'note'",
        "text TEXT NOT NULL", "source TEXT NOT NULL DEFAULT 'manual'", "created_at TEXT" + kNow,
        "updated_at TEXT" + kNow}},
      {"trade_mistakes",
       {"trade_id INTEGER NOT NULL PK", "mistake_id INTEGER NOT NULL PK", "sort_order INTEGER NOT NULL DEFAULT 0",
        "created_at TEXT" + kNow}},
      {"app_meta", {"key TEXT PK", "value TEXT", "updated_at TEXT" + kNow}},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports all the tables that differ, and the
  // trace supplies the table name that two bare column lists would lack. The loop looks just at
  // the tables listed, so a new table needs its own entry.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(column_shapes(conn, c.table), c.columns);
  }

  // Every table keyed by an `..._id` integer never reuses ids.
  EXPECT_EQ(query_texts(conn,
                        "SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE '%AUTOINCREMENT%' "
                        "ORDER BY name"),
            sorted({"accounts", "setups", "mistakes", "trades", "raw_executions", "execution_assignments",
                    "trade_stop_history", "import_review_items", "execution_matches", "intraday_bars",
                    "trade_plans", "account_risk_limits", "account_value_adjustments", "playbook_rules",
                    "trade_rule_checks", "trade_notes_log"}));
}

TEST_F(DatabaseSchemaTest, ForeignKeysAndTheirDeleteActions) {
  lw::db::init_db(db());
  Connection conn = connect();
  const std::vector<std::string> actual = query_texts(conn, R"sql(
    SELECT m.name || '.' || f."from" || ' -> ' || f."table" || '.' || f."to" || ' ' || f.on_delete
    FROM sqlite_master m, pragma_foreign_key_list(m.name) f
    WHERE m.type = 'table'
    ORDER BY 1)sql");
  // NO ACTION is what SQLite reports when a reference names no delete action: the parent cannot go
  // while such a child exists. So trades and raw executions block the deletion of their account,
  // while plans, settings, limits, adjustments, matches and review items go with it. SET NULL
  // occurs once, on the broker side of a match. The foreign-key tests below try out several of
  // these rules.
  EXPECT_EQ(actual, sorted({
                        "trades.account_id -> accounts.account_id NO ACTION",
                        "trades.setup_id -> setups.setup_id NO ACTION",
                        "trades.mistake_id -> mistakes.mistake_id NO ACTION",
                        "raw_executions.account_id -> accounts.account_id NO ACTION",
                        "execution_assignments.raw_execution_id -> raw_executions.raw_execution_id CASCADE",
                        "execution_assignments.trade_id -> trades.trade_id CASCADE",
                        "trade_stop_history.trade_id -> trades.trade_id CASCADE",
                        "import_review_items.account_id -> accounts.account_id CASCADE",
                        "execution_matches.account_id -> accounts.account_id CASCADE",
                        "execution_matches.manual_raw_execution_id -> raw_executions.raw_execution_id CASCADE",
                        "execution_matches.broker_raw_execution_id -> raw_executions.raw_execution_id SET NULL",
                        "trade_plans.account_id -> accounts.account_id CASCADE",
                        "trade_plans.setup_id -> setups.setup_id NO ACTION",
                        "account_equity_settings.account_id -> accounts.account_id CASCADE",
                        "account_risk_limits.account_id -> accounts.account_id CASCADE",
                        "account_value_adjustments.account_id -> accounts.account_id CASCADE",
                        "playbook_rules.setup_id -> setups.setup_id CASCADE",
                        "trade_rule_checks.trade_id -> trades.trade_id CASCADE",
                        "trade_rule_checks.rule_id -> playbook_rules.rule_id CASCADE",
                        "trade_notes_log.trade_id -> trades.trade_id CASCADE",
                        "trade_mistakes.trade_id -> trades.trade_id CASCADE",
                        "trade_mistakes.mistake_id -> mistakes.mistake_id CASCADE",
                    }));
}

TEST_F(DatabaseSchemaTest, IndexesAndUniqueRules) {
  lw::db::init_db(db());
  Connection conn = connect();
  // Created indexes by name, unique and primary-key rules by their columns; "?" marks an expression.
  const std::vector<std::string> actual = query_texts(conn, R"sql(
    SELECT CASE l.origin
             WHEN 'c' THEN l.name || ' ON ' || m.name
             WHEN 'u' THEN 'UNIQUE ' || m.name
             ELSE 'PRIMARY KEY ' || m.name END
           || '(' || (SELECT group_concat(COALESCE(x.name, '?'), ', ')
                      FROM (SELECT name FROM pragma_index_xinfo(l.name) WHERE key = 1 ORDER BY seqno) x) || ')'
           || CASE WHEN l.origin = 'c' AND l."unique" THEN ' UNIQUE' ELSE '' END
           || CASE WHEN l.partial THEN ' PARTIAL' ELSE '' END
    FROM sqlite_master m, pragma_index_list(m.name) l
    WHERE m.type = 'table'
    ORDER BY 1)sql");
  // The UNIQUE suffix is added to created indexes alone, as the other two kinds are unique by
  // nature. "UNIQUE PARTIAL" on idx_accounts_import_key means unique among the rows its WHERE
  // clause lets in. The clause itself is not part of the text, so a changed condition has to be
  // caught by a test of behaviour such as ImportKeyIsUniqueOnlyWhenPresent.
  EXPECT_EQ(actual, sorted({
                        "PRIMARY KEY schema_migrations(version)",
                        "UNIQUE accounts(name)",
                        "idx_accounts_import_key ON accounts(import_account_key) UNIQUE PARTIAL",
                        "UNIQUE setups(name)",
                        "UNIQUE mistakes(name)",
                        "idx_trades_account_ticker ON trades(account_id, ticker)",
                        "idx_trades_account_ticker_unclosed ON trades(account_id, ticker) PARTIAL",
                        "idx_trades_ticker ON trades(ticker)",
                        "idx_trades_open ON trades(open_datetime, trade_id)",
                        "UNIQUE raw_executions(import_hash)",
                        "idx_raw_account_ticker_dt ON raw_executions(account_id, ticker, execution_datetime, "
                        "raw_execution_id)",
                        "idx_raw_signature ON raw_executions(execution_signature, occurrence_index)",
                        "idx_raw_ref_number ON raw_executions(ref_number)",
                        "idx_raw_execution_utc ON raw_executions(execution_datetime_utc)",
                        "idx_raw_execution_et ON raw_executions(execution_datetime_et)",
                        "idx_raw_manual_account_ticker_day ON raw_executions(account_id, ticker, trade_day) PARTIAL",
                        "idx_assign_trade ON execution_assignments(trade_id)",
                        "idx_assign_raw_exec ON execution_assignments(raw_execution_id)",
                        "idx_stops_trade_role ON trade_stop_history(trade_id, stop_role, is_active)",
                        "idx_import_review_account_status ON import_review_items(account_id, status, review_type)",
                        "UNIQUE execution_matches(manual_raw_execution_id)",
                        "idx_exec_matches_account_status ON execution_matches(account_id, status)",
                        "UNIQUE intraday_bars(import_hash)",
                        "UNIQUE intraday_bars(ticker, interval, bar_datetime)",
                        "idx_intraday_bars_lookup ON intraday_bars(ticker, interval, bar_datetime)",
                        "idx_trade_plans_account_ticker_status ON trade_plans(account_id, ticker, status)",
                        "UNIQUE account_risk_limits(account_id, period, metric)",
                        "idx_account_risk_limits_account ON account_risk_limits(account_id, enabled)",
                        "idx_account_value_adjustments_account_date ON account_value_adjustments(account_id, "
                        "adjustment_date)",
                        "PRIMARY KEY ticker_metadata(ticker)",
                        "idx_ticker_metadata_sector ON ticker_metadata(?)",
                        "idx_ticker_metadata_size ON ticker_metadata(?)",
                        "PRIMARY KEY quotes(ticker)",
                        "idx_playbook_rules_setup ON playbook_rules(setup_id, is_active, sort_order)",
                        "UNIQUE trade_rule_checks(trade_id, rule_id)",
                        "idx_trade_rule_checks_trade ON trade_rule_checks(trade_id)",
                        "idx_trade_notes_log_trade ON trade_notes_log(trade_id, created_at, log_id)",
                        "PRIMARY KEY trade_mistakes(trade_id, mistake_id)",
                        "idx_trade_mistakes_mistake ON trade_mistakes(mistake_id)",
                        "PRIMARY KEY app_meta(key)",
                    }));

  // The expression indexes serve the first-non-null lookups the reports make.
  struct Case {
    std::string_view index;
    // SQLite considers an expression index only if the query holds the same expression, so this
    // text has to match the index definition argument by argument and in the same order.
    std::string_view where;
  };
  const Case expressions[] = {
      {"idx_ticker_metadata_sector", "COALESCE(custom_sector, downloaded_sector, custom_asset_type, asset_type)"},
      {"idx_ticker_metadata_size", "COALESCE(custom_company_size, company_size_bucket)"},
  };
  for (const auto& c : expressions) {
    SCOPED_TRACE(std::string(c.index));
    // EXPLAIN QUERY PLAN reports the chosen access path without running the query, so the table
    // may be empty and the compared value is arbitrary. at(0) takes the first plan row and throws
    // if there is none.
    const std::string plan =
        lw::testing::dump_rows(conn, "EXPLAIN QUERY PLAN SELECT ticker FROM ticker_metadata WHERE " +
                                         std::string(c.where) + " = 'Technology'")
            .at(0);
    // A plain table scan names just the table, so finding the index name shows that the planner
    // chose it. The plan is printed on failure to show what it picked instead.
    EXPECT_NE(plan.find(c.index), std::string::npos) << plan;
  }
}

// The rule comes from the partial unique index idx_accounts_import_key: rows its WHERE clause
// leaves out are not in the index and so cannot conflict with one another there.
TEST_F(DatabaseSchemaTest, ImportKeyIsUniqueOnlyWhenPresent) {
  lw::db::init_db(db());
  Connection conn = connect();
  // Missing and blank keys never collide.
  conn.execute("INSERT INTO accounts (name, import_account_key) VALUES ('A', NULL), ('B', NULL)");
  conn.execute("INSERT INTO accounts (name, import_account_key) VALUES ('C', ''), ('D', '  ')");
  conn.execute("INSERT INTO accounts (name, import_account_key) VALUES ('E', 'X-1')");
  // The names 'E' and 'F' differ, so the unique rule on accounts.name cannot be the one that
  // fires; the repeated 'X-1' is. The expected value is an extended result code: the primary code,
  // SQLITE_CONSTRAINT, is the same for unique, foreign-key and CHECK failures and would not tell
  // them apart.
  const int code = sqlite_error_code([&] { conn.execute("INSERT INTO accounts (name, import_account_key) VALUES ('F', 'X-1')"); });
  EXPECT_EQ(code, SQLITE_CONSTRAINT_UNIQUE);
}

// Parent rows for the rule tests: account 1, trade 1, executions 1 (manual) and 2 (broker),
// playbook rule 1 on the first default setup.
void insert_parents(Connection& conn) {
  // The inserts follow the foreign keys: the trade and the executions need account 1, and the rule
  // needs setup 1, which init_db() supplies, so that has to run first. Ids are not read back but
  // assumed by the callers, so the journal must hold no rows of these kinds yet. A second call
  // would fail here on the unique account name.
  conn.execute("INSERT INTO accounts (name) VALUES ('Main')");
  conn.execute(
      "INSERT INTO trades (account_id, ticker, direction, open_datetime) VALUES (1, 'ABC', 'Long', "
      "'2024-03-04T09:31:00')");
  // The VALUES order decides the ids, so 'h-manual' becomes execution 1 and 'h-broker' execution
  // 2. The hashes have to differ because import_hash is unique; otherwise the rows describe the
  // same purchase, five seconds apart.
  conn.execute(R"sql(
    INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, source,
                                import_hash)
    VALUES (1, 'ABC', '2024-03-04T09:31:00', '2024-03-04', 'Buy', 100, 10.5, 'Manual', 'h-manual'),
           (1, 'ABC', '2024-03-04T09:31:05', '2024-03-04', 'Buy', 100, 10.5, 'TOS', 'h-broker'))sql");
  conn.execute("INSERT INTO playbook_rules (setup_id, rule_text) VALUES (1, 'Volume above average')");
}

TEST_F(DatabaseSchemaTest, CheckRulesAcceptOnlyTheirValues) {
  lw::db::init_db(db());
  Connection conn = connect();
  insert_parents(conn);
  struct Case {
    std::string_view rule;
    // The value is put in as SQL text and not bound, so one template serves texts and numbers
    // alike.
    std::string sql;  // "{}" stands for the value under test
    // These are SQL literals complete with their quotes: "'Long'" is a text, "1" a number.
    std::vector<std::string_view> accepted;
    std::vector<std::string_view> rejected;
  };
  // 'h-check' differs from the hashes insert_parents() uses, so the unique rule on import_hash
  // stays out of the way. The same hash can serve value after value because each insert is rolled
  // back.
  const std::string exec_insert =
      "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, "
      "import_hash) VALUES (1, 'ABC', '2024-03-04T10:00:00', '2024-03-04', {}, 1, 1, 'h-check')";
  // Everything in a statement except the value under test has to be valid, or the insert would
  // fail for another reason. The rejected values are near misses: another letter case ('long'), a
  // word that is legal in a different table ('Draft' is a plan status, not a trade status), the
  // empty text, or a number just outside the range (0 and 4 around legs 1 to 3).
  const Case cases[] = {
      {"trades.direction",
       "INSERT INTO trades (account_id, ticker, direction, open_datetime) VALUES (1, 'X', {}, '2024-03-04')",
       {"'Long'", "'Short'"},
       {"'long'", "'Flat'", "''"}},
      {"trades.status",
       "INSERT INTO trades (account_id, ticker, direction, open_datetime, status) VALUES (1, 'X', 'Long', "
       "'2024-03-04', {})",
       {"'Open'", "'Closed'", "'Review'"},
       {"'open'", "'Draft'"}},
      {"raw_executions.side", exec_insert, {"'Buy'", "'Sell'", "'Sell Short'", "'Buy to Cover'"}, {"'Short'", "'buy'"}},
      {"execution_assignments.side",
       "INSERT INTO execution_assignments (raw_execution_id, trade_id, assigned_shares, side, price) VALUES (1, 1, "
       "100, {}, 10.5)",
       {"'Buy'", "'Sell'", "'Sell Short'", "'Buy to Cover'"},
       {"'Cover'"}},
      {"trade_stop_history.stop_role",
       "INSERT INTO trade_stop_history (trade_id, stop_role, stop_date, stop_price) VALUES (1, {}, '2024-03-04', 9)",
       {"'initial'", "'current'"},
       {"'target'"}},
      {"trade_stop_history.leg_number",
       "INSERT INTO trade_stop_history (trade_id, stop_role, stop_date, stop_price, leg_number) VALUES (1, "
       "'initial', '2024-03-04', 9, {})",
       {"1", "2", "3"},
       {"0", "4"}},
      {"execution_matches.status",
       "INSERT INTO execution_matches (account_id, manual_raw_execution_id, broker_raw_execution_id, status) "
       "VALUES (1, 1, 2, {})",
       {"'active'", "'rejected'"},
       {"'inactive'"}},
      {"execution_matches.matched_by",
       "INSERT INTO execution_matches (account_id, manual_raw_execution_id, broker_raw_execution_id, matched_by) "
       "VALUES (1, 1, 2, {})",
       {"'auto'", "'user'"},
       {"'system'"}},
      {"trade_plans.direction",
       "INSERT INTO trade_plans (account_id, ticker, direction, plan_date) VALUES (1, 'X', {}, '2024-03-04')",
       {"'Long'", "'Short'"},
       {"'Both'"}},
      {"trade_plans.status",
       "INSERT INTO trade_plans (account_id, ticker, direction, plan_date, status) VALUES (1, 'X', 'Long', "
       "'2024-03-04', {})",
       {"'Draft'", "'Ready'", "'Entered'", "'Canceled'", "'Expired'"},
       {"'Converted'"}},
      {"account_equity_settings.sizing_equity_mode",
       "INSERT INTO account_equity_settings (account_id, sizing_equity_mode) VALUES (1, {})",
       {"'realized'", "'mark_to_market'"},
       {"'equity'"}},
      {"account_equity_settings.rounding_mode",
       "INSERT INTO account_equity_settings (account_id, rounding_mode) VALUES (1, {})",
       {"'whole'", "'nearest_5'", "'nearest_10'", "'none'"},
       {"'nearest_100'"}},
      {"account_risk_limits.period",
       "INSERT INTO account_risk_limits (account_id, period, metric, limit_value) VALUES (1, {}, 'new_risk', 1)",
       {"'day'", "'week'", "'month'"},
       {"'year'"}},
      {"account_risk_limits.metric",
       "INSERT INTO account_risk_limits (account_id, period, metric, limit_value) VALUES (1, 'day', {}, 1)",
       {"'realized_loss'", "'new_risk'"},
       {"'loss'"}},
      {"account_risk_limits.unit",
       "INSERT INTO account_risk_limits (account_id, period, metric, limit_value, unit) VALUES (1, 'day', "
       "'new_risk', 1, {})",
       {"'ru'", "'pct'"},
       {"'usd'"}},
      {"account_risk_limits.action",
       "INSERT INTO account_risk_limits (account_id, period, metric, limit_value, action) VALUES (1, 'day', "
       "'new_risk', 1, {})",
       {"'lock'", "'warn'"},
       {"'block'"}},
      {"playbook_rules.rule_type",
       "INSERT INTO playbook_rules (setup_id, rule_text, rule_type) VALUES (1, 'r', {})",
       {"'entry'", "'stop'", "'target'", "'risk'", "'exit'", "'other'"},
       {"'setup'"}},
      {"trade_notes_log.stage",
       "INSERT INTO trade_notes_log (trade_id, stage, text) VALUES (1, {}, 't')",
       {"'idea'", "'entered'", "'matched'", "'note'", "'closed'"},
       {"'open'"}},
      {"trade_notes_log.source",
       "INSERT INTO trade_notes_log (trade_id, source, text) VALUES (1, {}, 't')",
       {"'manual'", "'auto'"},
       {"'import'"}},
  };
  // The template is taken by value, so c.sql keeps its marker for the next value. One "{}" has to
  // be present: if find() returned npos, replace() would throw std::out_of_range. For leg_number,
  // "9, {})" with the value 4 becomes "9, 4)". replace() returns a reference to the parameter, but
  // the deduced return type is a plain std::string, so the caller gets its own copy.
  auto with_value = [](std::string sql, std::string_view value) {
    return sql.replace(sql.find("{}"), 2, value);
  };
  for (const auto& c : cases) {
    for (auto value : c.accepted) {
      SCOPED_TRACE(std::string(c.rule) + " accepts " + std::string(value));
      // The rollback at the end of each turn is needed for the next value: 'active' and 'rejected'
      // both insert a match for manual execution 1, which is unique in execution_matches, so the
      // second would fail if the first row stayed.
      Transaction tx(conn);  // never committed
      EXPECT_EQ(sqlite_error_code([&] { conn.execute(with_value(c.sql, value)); }), 0);
    }
    for (auto value : c.rejected) {
      SCOPED_TRACE(std::string(c.rule) + " rejects " + std::string(value));
      // Should a wrong value get in after all, the rollback removes its row, so one failure does
      // not spread to the cases after it.
      Transaction tx(conn);
      // The exact code matters. A NOT NULL, unique or foreign-key failure would also refuse the
      // row, but would say nothing about the CHECK rule under test.
      EXPECT_EQ(sqlite_error_code([&] { conn.execute(with_value(c.sql, value)); }), SQLITE_CONSTRAINT_CHECK);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Foreign keys in action

TEST_F(DatabaseForeignKeyTest, AccountWithTradesOrExecutionsCannotBeDeleted) {
  lw::db::init_db(db());
  Connection conn = connect();
  // Ids follow the order of the values: account 1 gets a trade, account 2 an execution, and
  // account 3 stays without children. The dates below are a bare 'x' because the outcome does not
  // depend on them.
  conn.execute("INSERT INTO accounts (name) VALUES ('With trade'), ('With execution'), ('Empty')");
  conn.execute("INSERT INTO trades (account_id, ticker, direction, open_datetime) VALUES (1, 'A', 'Long', 'x')");
  conn.execute(
      "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, "
      "import_hash) VALUES (2, 'A', 'x', 'x', 'Buy', 1, 1, 'h')");
  for (int account_id : {1, 2}) {
    SCOPED_TRACE(account_id);
    // Both references are NO ACTION, so the delete fails and is undone as a whole. That is why
    // both accounts are still there for the final count.
    EXPECT_EQ(sqlite_error_code([&] { conn.execute("DELETE FROM accounts WHERE account_id = ?", account_id); }),
              SQLITE_CONSTRAINT_FOREIGNKEY);
  }
  // The control case: the same statement succeeds for an account that nothing refers to, so the
  // refusals above come from the children and not from deleting accounts as such.
  EXPECT_EQ(conn.execute("DELETE FROM accounts WHERE account_id = 3"), 1);
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM accounts"), 2);
}

TEST_F(DatabaseForeignKeyTest, DeletingATradeTakesItsJournalRowsWithIt) {
  lw::db::init_db(db());
  Connection conn = connect();
  insert_parents(conn);
  // A second trade whose rows must stay.
  conn.execute("INSERT INTO trades (account_id, ticker, direction, open_datetime) VALUES (1, 'XYZ', 'Short', 'x')");
  // Both trades get rows in all five child tables and share execution 2, mistakes 1 and 2 and rule
  // 1. Because the shared parents are the same, just trade_id can decide which rows go.
  for (int trade_id : {1, 2}) {
    conn.execute(
        "INSERT INTO execution_assignments (raw_execution_id, trade_id, assigned_shares, side, price) "
        "VALUES (2, ?, 50, 'Buy', 10.5)",
        trade_id);
    conn.execute(
        "INSERT INTO trade_stop_history (trade_id, stop_role, stop_date, stop_price) VALUES (?, 'initial', 'd', 9)",
        trade_id);
    conn.execute("INSERT INTO trade_notes_log (trade_id, text) VALUES (?, 'note')", trade_id);
    // Each ? takes its own argument, so the trade id is passed twice. Two rows per trade are
    // allowed because the key is the pair of trade and mistake.
    conn.execute("INSERT INTO trade_mistakes (trade_id, mistake_id) VALUES (?, 1), (?, 2)", trade_id, trade_id);
    conn.execute("INSERT INTO trade_rule_checks (trade_id, rule_id, followed) VALUES (?, 1, 1)", trade_id);
  }

  // One, although many more rows disappear: SQLite's change count covers the rows the statement
  // itself deletes and leaves out those removed by foreign key actions.
  EXPECT_EQ(conn.execute("DELETE FROM trades WHERE trade_id = 1"), 1);

  // These are the five tables whose trade_id refers to trades with CASCADE in the list of
  // ForeignKeysAndTheirDeleteActions. A further child table has to be added here and given rows in
  // the loop above.
  const char* children[] = {"execution_assignments", "trade_stop_history", "trade_notes_log", "trade_mistakes",
                            "trade_rule_checks"};
  for (const char* table : children) {
    SCOPED_TRACE(table);
    // A table name cannot be a bound parameter, so it is joined into the text; the names come from
    // the fixed list above.
    EXPECT_EQ(conn.query_int(std::string("SELECT COUNT(*) FROM ") + table + " WHERE trade_id = 1"), 0);
    // An empty optional compares less than a number, so a query without a result fails here just
    // as a count of 0 does.
    EXPECT_GT(conn.query_int(std::string("SELECT COUNT(*) FROM ") + table + " WHERE trade_id = 2"), 0);
  }
  // The executions, mistakes and rules themselves stay.
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM raw_executions"), 2);
  // Nine is the number of default mistakes that init_db() inserts; the cascade removes the links
  // in trade_mistakes and leaves the lookup rows alone.
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM mistakes"), 9);
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM playbook_rules"), 1);
}

TEST_F(DatabaseForeignKeyTest, DeletingAnExecutionDropsItsAssignmentsAndManualMatches) {
  lw::db::init_db(db());
  Connection conn = connect();
  insert_parents(conn);  // executions 1 (manual) and 2 (broker)
  // These become executions 3 (manual) and 4 (broker), which gives two pairs to match, 1 with 2
  // and 3 with 4, so that each pair can lose a different side.
  conn.execute(R"sql(
    INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, source,
                                import_hash)
    VALUES (1, 'ABC', 'x', 'd', 'Sell', 100, 11, 'Manual', 'h-manual-2'),
           (1, 'ABC', 'x', 'd', 'Sell', 100, 11, 'TOS', 'h-broker-2'))sql");
  for (int exec_id : {1, 2, 3, 4}) {
    conn.execute(
        "INSERT INTO execution_assignments (raw_execution_id, trade_id, assigned_shares, side, price) "
        "VALUES (?, 1, 100, 'Buy', 10.5)",
        exec_id);
  }
  // The status is left out and takes its default 'active'. Manual executions 1 and 3 differ, as
  // the unique rule on manual_raw_execution_id demands.
  conn.execute(
      "INSERT INTO execution_matches (account_id, manual_raw_execution_id, broker_raw_execution_id) "
      "VALUES (1, 1, 2), (1, 3, 4)");

  // The hand-typed side goes: its match goes with it.
  conn.execute("DELETE FROM raw_executions WHERE raw_execution_id = 1");
  // The broker side goes: the match stays without a broker execution.
  conn.execute("DELETE FROM raw_executions WHERE raw_execution_id = 4");

  // The match 1-2 is gone with its manual side, while 3-4 has lost just the broker id. SET NULL
  // touches no other column, so the status still reads 'active' beside a NULL broker; code that
  // reads matches has to allow for that combination.
  EXPECT_EQ(dump_rows(conn, "SELECT manual_raw_execution_id, broker_raw_execution_id, status FROM execution_matches"),
            (std::vector<std::string>{"manual_raw_execution_id=3, broker_raw_execution_id=NULL, status='active'"}));
  // Execution 2 has lost its match but keeps its assignment, as the two hang on the execution
  // independently. The assignments of 1 and 4 went with their executions.
  EXPECT_EQ(query_texts(conn, "SELECT raw_execution_id FROM execution_assignments ORDER BY raw_execution_id"),
            (std::vector<std::string>{"2", "3"}));
}

// This is what AUTOINCREMENT adds. Without it SQLite gives a new row the highest existing id plus
// one, so deleting the newest row frees its id. For accounts, 'Main' has id 1, the first insert
// gets 2 and is deleted, and the second has to come out above 2, where a plain INTEGER PRIMARY KEY
// would hand out 2 again.
TEST_F(DatabaseForeignKeyTest, IdsAreNeverReusedAfterDeletes) {
  lw::db::init_db(db());
  Connection conn = connect();
  insert_parents(conn);
  struct Case {
    std::string_view table;
    std::string_view id_column;
    // Runs twice, before and after the delete; random() gives each run a different name or hash in
    // the tables where that column is unique.
    std::string insert;
  };
  // Trades and executions hang on account 1 and the note on trade 1. Those parents survive the
  // earlier cases because a case deletes just the row it has added itself.
  const Case cases[] = {
      {"accounts", "account_id", "INSERT INTO accounts (name) VALUES ('Other ' || random())"},
      {"setups", "setup_id", "INSERT INTO setups (name) VALUES ('Setup ' || random())"},
      {"trades", "trade_id",
       "INSERT INTO trades (account_id, ticker, direction, open_datetime) VALUES (1, 'Q', 'Long', 'x')"},
      {"raw_executions", "raw_execution_id",
       "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, "
       "import_hash) VALUES (1, 'Q', 'x', 'd', 'Buy', 1, 1, 'h-' || random())"},
      {"trade_notes_log", "log_id", "INSERT INTO trade_notes_log (trade_id, text) VALUES (1, 'n')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table));
    conn.execute(c.insert);
    // Has to be read before the second insert, which overwrites the connection's last rowid.
    const int64_t last = conn.last_insert_rowid();
    // The table and column names are joined into the text because SQL cannot bind identifiers; the
    // id is an ordinary value and is bound.
    conn.execute("DELETE FROM " + std::string(c.table) + " WHERE " + std::string(c.id_column) + " = ?", last);
    conn.execute(c.insert);
    EXPECT_GT(conn.last_insert_rowid(), last);
  }
}

// ---------------------------------------------------------------------------------------------
// Connections, statements and transactions

TEST_F(DatabaseWrapperTest, TransactionKeepsOnlyWhatWasCommitted) {
  lw::db::init_db(db());
  Connection conn = connect();
  // The throw skips any commit, so unwinding destroys tx, and its destructor has to roll back. tx
  // lives inside the try block, so that has happened by the time the handler and the check after
  // it run.
  try {
    Transaction tx(conn);
    conn.execute("INSERT INTO accounts (name) VALUES ('Lost')");
    throw std::runtime_error("operation failed half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(conn.in_transaction());
  {
    // The counterpart: after commit() the destructor still runs at the end of the block and must
    // leave the committed row alone.
    Transaction tx(conn);
    conn.execute("INSERT INTO accounts (name) VALUES ('Kept')");
    tx.commit();
  }
  // A fresh connection sees exactly the committed row.
  Connection other = connect();
  // conn is still held, so this is a second connection, which cannot see uncommitted work of the
  // first. 'Lost' would show up here if it had been committed by mistake.
  EXPECT_EQ(query_texts(other, "SELECT name FROM accounts"), (std::vector<std::string>{"Kept"}));
}

TEST_F(DatabaseWrapperTest, ConstraintFailuresAreTypedErrors) {
  lw::db::init_db(db());
  Connection conn = connect();
  conn.execute("INSERT INTO accounts (name) VALUES ('Main')");
  try {
    conn.execute("INSERT INTO accounts (name) VALUES (?)", "Main");
    // FAIL() records the failure and returns from the test, so an accepted duplicate cannot slip
    // through to the checks that follow.
    FAIL() << "duplicate name was accepted";
  } catch (const SqliteError& e) {
    // The two predicates are nested: a unique violation is also a constraint violation, while the
    // bad direction further down satisfies just the wider one.
    EXPECT_TRUE(e.is_unique_violation());
    EXPECT_TRUE(e.is_constraint_violation());
    // SQLite names the offending table and column in its message, so finding "accounts.name" shows
    // that the exception passes SQLite's own text on.
    EXPECT_NE(std::string(e.what()).find("accounts.name"), std::string::npos) << e.what();
  }
  // A composite primary key counts as a unique rule too.
  conn.execute("INSERT INTO trades (account_id, ticker, direction, open_datetime) VALUES (1, 'A', 'Long', 'x')");
  conn.execute("INSERT INTO trade_mistakes (trade_id, mistake_id) VALUES (1, 1)");
  try {
    conn.execute("INSERT INTO trade_mistakes (trade_id, mistake_id) VALUES (1, 1)");
    FAIL() << "duplicate pair was accepted";
  } catch (const SqliteError& e) {
    // SQLite reports a duplicate primary key as SQLITE_CONSTRAINT_PRIMARYKEY and not as
    // SQLITE_CONSTRAINT_UNIQUE, so the predicate has to accept both codes.
    EXPECT_TRUE(e.is_unique_violation());
  }
  // Other rule failures are constraint violations but not unique ones.
  try {
    conn.execute("INSERT INTO trades (account_id, ticker, direction, open_datetime) VALUES (1, 'A', 'Up', 'x')");
    FAIL() << "bad direction was accepted";
  } catch (const SqliteError& e) {
    // 'Up' breaks the CHECK rule on trades.direction, which has an extended code of its own under
    // the same primary code.
    EXPECT_FALSE(e.is_unique_violation());
    EXPECT_TRUE(e.is_constraint_violation());
  }
  // A failed step leaves the connection usable.
  EXPECT_EQ(conn.execute("INSERT INTO accounts (name) VALUES ('Second')"), 1);
  // No Transaction is used in this test, so each statement commits by itself; neither the failed
  // inserts nor the last good one may leave a transaction open.
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(DatabaseWrapperTest, BoundValuesKeepTheirKind) {
  lw::db::init_db(db());
  Connection conn = connect();
  const std::string empty_string;
  // One prepared statement writes all five rows. The empty forms are tried separately because they
  // differ underneath: a default string_view has a null data pointer, and SQLite's text binding
  // stores NULL for a null pointer, so the wrapper has to treat that case specially to store ''.
  auto st = conn.prepare("INSERT INTO app_meta (key, value) VALUES (?, ?)");
  // Empty texts of every form are stored as '' and never as NULL.
  st.bind_all("view", std::string_view{}).run();
  // Needed before each new set of values: SQLite refuses to bind to a statement that has been
  // stepped and not reset.
  st.reset();
  st.bind_all("string", empty_string).run();
  st.reset();
  st.bind_all("literal", "").run();
  st.reset();
  // The one input that is meant to become NULL. An optional that holds a value binds like the
  // value, as the next run shows.
  st.bind_all("nullopt", std::optional<std::string>{}).run();
  st.reset();
  st.bind_all("text", std::optional<std::string>{"x"}).run();
  // typeof() separates '' from NULL, and length() of NULL is itself NULL. Rows come back in key
  // order and not in the order they were written.
  EXPECT_EQ(dump_rows(conn, "SELECT key, typeof(value) AS kind, length(value) AS len FROM app_meta ORDER BY key"),
            (std::vector<std::string>{
                "key='literal', kind='text', len=0",
                "key='nullopt', kind='null', len=NULL",
                "key='string', kind='text', len=0",
                "key='text', kind='text', len=1",
                "key='view', kind='text', len=0",
            }));

  // Integers, doubles and flags round-trip; rows read by column name.
  conn.execute("INSERT INTO accounts (name, is_active) VALUES (?, ?)", "Flags", false);
  // The numbers are picked apart by exact comparison below. 9007199254740993 is 2^53 + 1, the
  // first positive whole number a double cannot hold, so a detour through double would return
  // ...992. The account id 1 belongs to the 'Flags' row inserted just before; it is an int64_t
  // while the row number is a long long, which are distinct types on some platforms.
  conn.execute(
      "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, "
      "import_hash, source_row_number) VALUES (?, 'A', 'x', 'd', 'Buy', ?, ?, 'h', ?)",
      int64_t{1}, 0.1, 12.345678901234567, 9007199254740993LL);
  auto row = conn.prepare("SELECT shares, price, source_row_number, notes FROM raw_executions");
  // The getters read the row the statement stands on, so without a successful step there is
  // nothing to read; ASSERT ends the test in that case.
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.get_double("shares"), 0.1);
  EXPECT_EQ(row.get_double("price"), 12.345678901234567);
  EXPECT_EQ(row.get_int("source_row_number"), 9007199254740993LL);
  // notes was left out of the insert and is NULL, which the optional getter reports as no value
  // and not as an empty text.
  EXPECT_EQ(row.get_opt_text("notes"), std::nullopt);
  // A misspelled column name raises an error instead of yielding a 0 that could pass for data.
  EXPECT_THROW(row.get_int("no_such_column"), std::out_of_range);
  // SQLite has no boolean type, so false is stored as the integer 0. The column's default is 1, so
  // a flag that was not bound would show.
  EXPECT_EQ(conn.query_int("SELECT is_active FROM accounts WHERE name = 'Flags'"), 0);
}

TEST_F(DatabaseWrapperTest, ExecuteOnItsOwnConnectionCommits) {
  lw::db::init_db(db());
  // The caller passes the Database and holds no connection, so nobody else could commit this
  // insert. The pool rolls back a transaction left open on a returned connection, so without a
  // commit inside execute() the row would be missing below.
  EXPECT_EQ(lw::db::execute(db(), "INSERT INTO accounts (name, broker) VALUES (?, ?)", "Main", "TOS"), 1);
  Connection conn = connect();
  EXPECT_EQ(conn.query_text("SELECT broker FROM accounts WHERE name = 'Main'"), "TOS");
}

TEST_F(DatabaseWrapperTest, AppMetaSetReplaceAndDelete) {
  lw::db::init_db(db());
  const auto key = lw::db::kSampleDataMarkerKey;
  // Pins the stored text of the key: a marker already written under this name could not be found
  // through the constant if its value changed.
  EXPECT_EQ(key, "sample_data_loaded_at");
  EXPECT_EQ(lw::db::get_app_meta(db(), key), std::nullopt);

  lw::db::set_app_meta(db(), key, "2024-05-01T10:00:00");
  EXPECT_EQ(lw::db::get_app_meta(db(), key), "2024-05-01T10:00:00");

  Connection conn = connect();
  // updated_at holds whole seconds, so two writes within the same second would look alike. A date
  // far in the past makes the refresh by the next call visible.
  conn.execute("UPDATE app_meta SET updated_at = '2000-01-01 00:00:00' WHERE key = ?", key);
  lw::db::set_app_meta(db(), key, "2024-06-02T11:30:00");
  // Written through db() and read through conn, a connection that was open before the write, so
  // the new value must have been committed.
  EXPECT_EQ(lw::db::get_app_meta(conn, key), "2024-06-02T11:30:00");
  // Setting an existing key has to replace its row; the value alone would not show whether a
  // second row had been added.
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM app_meta"), 1);
  EXPECT_NE(conn.query_text("SELECT updated_at FROM app_meta WHERE key = ?", key), "2000-01-01 00:00:00");

  // The connection form leaves the commit to the caller.
  {
    // A value of nullopt deletes the key. conn sees its own delete at once, but tx ends without
    // commit(), so the row has to be back for the check after the block. Had the connection form
    // committed by itself, the value would be gone there.
    Transaction tx(conn);
    lw::db::set_app_meta(conn, key, std::nullopt);
    EXPECT_EQ(lw::db::get_app_meta(conn, key), std::nullopt);
  }
  EXPECT_EQ(lw::db::get_app_meta(db(), key), "2024-06-02T11:30:00");

  // Must come after the block above. The delete there holds the write lock, and this write goes
  // over another connection, as conn is in use, so it would have to wait for that lock.
  lw::db::set_app_meta(db(), key, std::nullopt);
  EXPECT_EQ(lw::db::get_app_meta(db(), key), std::nullopt);
  // Tells a row that was removed from one that was kept with a NULL value.
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM app_meta"), 0);
  // Deleting a key that is not there is harmless.
  lw::db::set_app_meta(db(), key, std::nullopt);
}

// init_db() is not run here, so the table holds just the record made by the test. The table has to
// exist before a version can be recorded.
TEST_F(DatabaseWrapperTest, VersionRecordKeepsItsFirstTextAndTime) {
  Connection conn = connect();
  lw::db::ensure_schema_migrations_table(conn);
  // The repeat has to be harmless, as it is when the set-up runs on a file that already has the
  // table.
  lw::db::ensure_schema_migrations_table(conn);
  lw::db::record_schema_migration(conn, "1.0", "first text");
  // Backdated because applied_at holds whole seconds: a record rewritten within the same second
  // would otherwise look unchanged. One row exists, so no WHERE is needed.
  conn.execute("UPDATE schema_migrations SET applied_at = '2001-02-03 04:05:06'");
  // version is the primary key, so a plain insert would fail here. The call has to pass without an
  // error and leave the first description and time in place.
  lw::db::record_schema_migration(conn, "1.0", "second text");
  EXPECT_EQ(dump_rows(conn, "SELECT * FROM schema_migrations"),
            (std::vector<std::string>{"version='1.0', applied_at='2001-02-03 04:05:06', description='first text'"}));
}

TEST_F(DatabaseWrapperTest, AddColumnIfMissingGivesExistingRowsTheDefault) {
  Connection conn = connect();
  // exec() takes a script of several statements. Both rows exist before the column is added, which
  // is the case under test.
  conn.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t (name) VALUES ('a'), ('b')");
  EXPECT_FALSE(lw::db::column_exists(conn, "t", "flag"));
  // SQLite adds a NOT NULL column only with a default that is not NULL, and existing rows then
  // read that default.
  lw::db::add_column_if_missing(conn, "t", "flag", "INTEGER NOT NULL DEFAULT 7");
  // Without the check for an existing column, SQLite would refuse this with a duplicate column
  // error.
  lw::db::add_column_if_missing(conn, "t", "flag", "INTEGER NOT NULL DEFAULT 7");  // already there
  EXPECT_TRUE(lw::db::column_exists(conn, "t", "flag"));
  // The trailing blank makes this a different name: the whole name has to match, not just its
  // beginning.
  EXPECT_FALSE(lw::db::column_exists(conn, "t", "Flag "));
  // || turns the number into text, so 'a' with the default 7 reads "a7".
  EXPECT_EQ(query_texts(conn, "SELECT name || flag FROM t ORDER BY id"), (std::vector<std::string>{"a7", "b7"}));
}

TEST_F(DatabaseWrapperTest, SecondWriterWaitsForTheLockInsteadOfFailing) {
  lw::db::init_db(db());
  // Tells the main thread that the lock is taken. Without it the main thread might write first,
  // and neither the wait nor the order First, Second would be certain.
  std::promise<void> locked;
  // The locals are captured by reference, which holds because the thread is joined before the test
  // function ends. The thread takes a connection of its own, since two writers on one connection
  // would not compete for the lock.
  std::thread holder([&] {
    Connection conn = connect();
    Transaction tx(conn, lw::db::TxnMode::Immediate);
    conn.execute("INSERT INTO accounts (name) VALUES ('First')");
    // Signalled after the insert and before the commit, so the write lock is certainly held when
    // the main thread goes on.
    locked.set_value();
    // Keeps the lock long enough for the other writer to run into it. The pause has to stay well
    // below the connection's busy timeout, 5000 ms according to the pool tests, or the waiting
    // writer would give up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tx.commit();
  });
  locked.get_future().wait();

  // The lock is held right now; this writer must wait for it rather than fail with "locked".
  Connection conn = connect();
  // The whole transaction sits inside the lambda because an immediate transaction asks for the
  // write lock when it begins, so a "locked" error would already come from the Transaction
  // constructor.
  int code = sqlite_error_code([&] {
    Transaction tx(conn, lw::db::TxnMode::Immediate);
    conn.execute("INSERT INTO accounts (name) VALUES ('Second')");
    tx.commit();
  });
  // Comes before the checks: destroying a thread that is still joinable ends the whole program, so
  // no early return may come between the start of the thread and this line.
  holder.join();
  EXPECT_EQ(code, 0);
  // Ids follow the order of insertion, so this also shows that the second insert happened after
  // the first writer had let go of the lock.
  EXPECT_EQ(query_texts(conn, "SELECT name FROM accounts ORDER BY account_id"),
            (std::vector<std::string>{"First", "Second"}));
}

}  // namespace
