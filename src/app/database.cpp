/*
 * Wraps the SQLite C API in C++ objects and creates or upgrades the journal's schema. Work runs on
 * a Connection, opened directly or taken from a ConnectionPool; Statements are prepared on it, a
 * Transaction groups its writes, and failures surface as SqliteError. A pooled connection goes
 * back through its closer, which undoes unfinished work and discards handles from before the last
 * clear(). One mutex guards the pool's idle list, generation and birth records, while a separate
 * writer lock queues this process's immediate transactions. init_db builds the schema in one
 * transaction, adding late columns before the indexes that use them, and seeds the lookup tables
 * afterwards.
 */
#include "app/database.hpp"

#include <array>
#include <stdexcept>

namespace lw::db {

// ---------------------------------------------------------------------------------------------
// Errors, statements, connections, transactions

bool SqliteError::is_unique_violation() const {
  // These are extended codes; a primary SQLITE_CONSTRAINT alone would match neither. A duplicate
  // key is reported under one or the other depending on whether it is the primary key or another
  // unique rule.
  return m_code == SQLITE_CONSTRAINT_UNIQUE || m_code == SQLITE_CONSTRAINT_PRIMARYKEY;
}

// The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE is 2067, or 8 *
// 256 + 19, and the mask leaves 19, SQLITE_CONSTRAINT. Foreign key, CHECK and NOT NULL failures
// match in the same way.
bool SqliteError::is_constraint_violation() const { return (m_code & 0xFF) == SQLITE_CONSTRAINT; }

namespace {

// With a connection, its own extended code and message replace rc, so this must run before another
// call on that connection changes them. Without one, rc supplies both.
[[noreturn]] void throw_sqlite(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int code = db ? sqlite3_extended_errcode(db) : rc;
  throw SqliteError(code, msg ? msg : "database error");
}

}  // namespace

// The length is passed along, so the SQL needs no terminating zero. SQLite compiles just the first
// statement of the text; a script of several belongs in Connection::exec.
Statement::Statement(sqlite3* db, std::string_view sql) : m_db(db) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    throw_sqlite(db, rc);
  }
  m_stmt.reset(stmt);
}

// For calls whose one success code is SQLITE_OK. step() does its own test because SQLITE_ROW and
// SQLITE_DONE are successes too.
void Statement::check(int rc) const {
  if (rc != SQLITE_OK) throw_sqlite(m_db, rc);
}

// Parameters count from 1, whereas result columns count from 0. Each bind returns the statement so
// that calls can be chained.
Statement& Statement::bind(int index, Null) {
  check(sqlite3_bind_null(m_stmt.get(), index));
  return *this;
}

Statement& Statement::bind_int64(int index, int64_t v) {
  check(sqlite3_bind_int64(m_stmt.get(), index, v));
  return *this;
}

Statement& Statement::bind(int index, double v) {
  check(sqlite3_bind_double(m_stmt.get(), index, v));
  return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the text before the call returns, so a temporary may be
// passed.
Statement& Statement::bind(int index, std::string_view v) {
  // An empty string must stay an empty text value, never NULL, so pass a non-null pointer.
  check(sqlite3_bind_text(m_stmt.get(), index, v.empty() ? "" : v.data(), static_cast<int>(v.size()),
                          SQLITE_TRANSIENT));
  return *this;
}

// SQLITE_STATIC makes no copy: the text must stay alive and unchanged until the parameter is bound
// again or the statement is finalized.
Statement& Statement::bind(int index, StaticText v) {
  check(sqlite3_bind_text(m_stmt.get(), index, v.text.empty() ? "" : v.text.data(), static_cast<int>(v.text.size()),
                          SQLITE_STATIC));
  return *this;
}

// True means a row is ready for the getters, false that the statement has finished. The row lasts
// until the next step or reset.
bool Statement::step() {
  const int rc = sqlite3_step(m_stmt.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Leave the statement reusable, then report the step's error.
  const int code = sqlite3_extended_errcode(m_db);
  // Code and message are taken before the reset, because the buffer behind sqlite3_errmsg belongs
  // to the connection and later calls may overwrite it.
  std::string msg = sqlite3_errmsg(m_db);
  sqlite3_reset(m_stmt.get());
  throw SqliteError(code, msg);
}

// Rows are discarded, so this also suits statements that return some. Call reset() before binding
// new values: SQLite refuses to bind to a statement that has been stepped and not reset.
void Statement::run() {
  while (step()) {
  }
}

// The result is ignored because sqlite3_reset repeats the error of the last step, which step() has
// already thrown. Bound values survive a reset; clear_bindings() turns them back into NULL.
void Statement::reset() { sqlite3_reset(m_stmt.get()); }

void Statement::clear_bindings() { sqlite3_clear_bindings(m_stmt.get()); }

int Statement::column_count() const { return sqlite3_column_count(m_stmt.get()); }

// Ask this before reading the value: once a getter has converted the column, SQLite no longer
// defines its type. The get_opt_ methods keep to that order.
bool Statement::is_null(int col) const { return sqlite3_column_type(m_stmt.get(), col) == SQLITE_NULL; }

// NULL reads as 0 here and as 0.0 in get_double; use the get_opt_ methods where the difference
// matters.
int64_t Statement::get_int(int col) const { return sqlite3_column_int64(m_stmt.get(), col); }

double Statement::get_double(int col) const { return sqlite3_column_double(m_stmt.get(), col); }

// The view points into memory owned by SQLite and ends with the next step or reset, or when the
// statement is finalized; get_text makes a copy that lasts. The text is fetched before its length
// because fetching may convert the value to UTF-8, and the length must be that of the converted
// text. NULL gives an empty view.
std::string_view Statement::get_text_view(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt.get(), col));
  if (!p) return {};
  return {p, static_cast<size_t>(sqlite3_column_bytes(m_stmt.get(), col))};
}

std::string Statement::get_text(int col) const { return std::string(get_text_view(col)); }

std::optional<int64_t> Statement::get_opt_int(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_int(col);
}

std::optional<double> Statement::get_opt_double(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_double(col);
}

std::optional<std::string> Statement::get_opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_text(col);
}

std::string Statement::column_name(int col) const {
  const char* n = sqlite3_column_name(m_stmt.get(), col);
  // SQLite returns null here when it runs out of memory, and a std::string cannot be built from
  // that.
  return n ? n : "";
}

// The name table is built on the first call and reused for later rows. When two columns share a
// name, emplace keeps the first: for a join returning id twice, "id" gives column 0.
int Statement::column_index(std::string_view name) const {
  if (!m_names) {
    m_names = std::make_unique<std::unordered_map<std::string, int>>();
    const int n = column_count();
    for (int i = 0; i < n; ++i) m_names->emplace(column_name(i), i);
  }
  auto it = m_names->find(std::string(name));
  if (it == m_names->end()) throw std::out_of_range("no result column named " + std::string(name));
  return it->second;
}

// Creates the file when it is missing. The settings made here belong to the connection and are not
// stored in the file, so each new handle needs them.
Connection Connection::open(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The handle gets its owner before rc is tested, because SQLite usually hands one back even when
  // opening fails. throw_sqlite can then read its message, and unwinding closes it.
  Connection conn(raw, nullptr);
  if (rc != SQLITE_OK) throw_sqlite(raw, rc);
  sqlite3_extended_result_codes(raw, 1);
  // A statement that meets another connection's lock retries for up to 5000 ms before it fails
  // with SQLITE_BUSY.
  sqlite3_busy_timeout(raw, 5000);
  // SQLite normally leaves foreign keys unenforced on a new connection. Without this, the
  // REFERENCES and ON DELETE rules of the schema would have no effect.
  conn.exec("PRAGMA foreign_keys = ON");
  return conn;
}

// The pool pointer decides what the end of a Connection means: back to the pool, or closed.
// sqlite3_close_v2 accepts a handle with live statements and finishes closing when the last of
// them is finalized.
void Connection::Closer::operator()(sqlite3* db) const {
  if (!db) return;
  if (pool) {
    pool->release(db);
  } else {
    sqlite3_close_v2(db);
  }
}

// Closes idle handles alone; one that is lent out goes through release().
ConnectionPool::~ConnectionPool() {
  for (sqlite3* db : m_idle) sqlite3_close_v2(db);
}

// Takes the most recently returned idle handle, or opens a new one. The file is opened outside the
// lock so that other threads need not wait for it. kMaxIdle limits the handles kept in reserve,
// not the number open at once.
Connection ConnectionPool::acquire() {
  uint64_t generation = 0;
  {
    std::lock_guard lock(m_mutex);
    if (!m_idle.empty()) {
      sqlite3* db = m_idle.back();
      m_idle.pop_back();
      return Connection(db, shared_from_this());
    }
    // For example, if this reads 3 and clear() raises the generation to 4 during the open, the
    // handle is recorded as born in 3. release() later finds 3 against 4 and closes it.
    generation = m_generation;
  }
  // The generation is taken before the file is opened: a clear() that runs while this open is
  // under way may have replaced the file after we opened the old one, so this connection must
  // not be kept.
  Connection fresh = Connection::open(m_path);
  // Takes the handle away from `fresh`, whose closer would otherwise close it on return. The
  // Connection returned below carries the pool, so its handle comes back to release().
  sqlite3* db = fresh.m_db.release();
  {
    std::lock_guard lock(m_mutex);
    m_born[db] = generation;
  }
  return Connection(db, shared_from_this());
}

void ConnectionPool::release(sqlite3* db) {
  // A connection that left a transaction open (an operation that failed half-way) is rolled
  // back; one with statements still alive is closed rather than reused.
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  // Autocommit is tested again because the rollback itself may have failed. sqlite3_next_stmt with
  // a null statement gives the first one still alive, so null means there are none.
  bool keep = sqlite3_get_autocommit(db) != 0 && sqlite3_next_stmt(db, nullptr) == nullptr;
  // The next operation gets the connection as open() makes it, whatever this one switched.
  keep = keep && sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_busy_timeout(db, 5000);
  {
    std::lock_guard lock(m_mutex);
    auto it = m_born.find(db);
    // The handle must be known, come from the current generation and find room in the idle list.
    // Its birth record stays while it is idle, because the same test is made on every return.
    keep = keep && it != m_born.end() && it->second == m_generation && m_idle.size() < kMaxIdle;
    if (keep) {
      m_idle.push_back(db);
      return;
    }
    // Erased before the handle is closed: afterwards SQLite may give the same address to a new
    // connection, whose record must not be removed from here.
    if (it != m_born.end()) m_born.erase(it);
  }
  // Closed outside the lock because closing can take disk work, such as writing the write-ahead
  // log back into the database.
  sqlite3_close_v2(db);
}

// Idle handles are closed before this returns. Handles in use keep working and are closed when
// they come back, because the raised generation no longer matches theirs. A caller that needs the
// file free must therefore wait for those as well.
void ConnectionPool::clear() {
  std::vector<sqlite3*> idle;
  {
    std::lock_guard lock(m_mutex);
    ++m_generation;
    idle.swap(m_idle);
    for (sqlite3* db : idle) m_born.erase(db);
  }
  for (sqlite3* db : idle) sqlite3_close_v2(db);
}

// Runs every statement in the text, separated by semicolons, and drops any rows. If one fails,
// those before it stay in effect unless a transaction surrounds the call. The copy supplies the
// terminating zero that sqlite3_exec needs.
void Connection::exec(std::string_view sql) {
  char* err = nullptr;
  const std::string text(sql);
  const int rc = sqlite3_exec(m_db.get(), text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // The message is copied before its buffer is freed; sqlite3_free accepts null when there was
    // none.
    std::string msg = err ? err : sqlite3_errmsg(m_db.get());
    sqlite3_free(err);
    throw SqliteError(sqlite3_extended_errcode(m_db.get()), msg);
  }
}

// An INSERT OR IGNORE that skipped its row leaves the value of an earlier insert here, so check
// changes() first.
int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(m_db.get()); }

// Counts the rows changed directly by the latest INSERT, UPDATE or DELETE; rows removed by ON
// DELETE CASCADE are not included.
int Connection::changes() const { return sqlite3_changes(m_db.get()); }

// SQLite turns autocommit off at BEGIN and on again at COMMIT or ROLLBACK.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(m_db.get()) == 0; }

namespace {

// How long a writer of this process waits for the ones before it. Far beyond any rebuild or
// import; reaching it means a writer is stuck, and the request fails like a busy database.
constexpr auto kWriterQueueLimit = std::chrono::minutes(10);

}  // namespace

// An immediate transaction on a pooled connection takes the process-wide writer lock before
// SQLite's own, so writers queue here instead of using up the 5000 ms busy timeout against each
// other. A connection without a pool relies on that timeout. If BEGIN throws, the m_writer member
// is destroyed and gives the lock back.
Transaction::Transaction(Connection& conn, TxnMode mode) : m_conn(conn) {
  if (mode == TxnMode::Immediate && conn.pool()) {
    m_writer = std::unique_lock(conn.pool()->writer_lock(), std::defer_lock);
    if (!m_writer.try_lock_for(kWriterQueueLimit)) throw SqliteError(SQLITE_BUSY, "database is locked");
  }
  // BEGIN IMMEDIATE claims the write lock at once, while a plain BEGIN takes no lock until the
  // first read or write.
  m_conn.exec(mode == TxnMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  // SQLite ends a transaction by itself after some errors, such as a full disk, so the connection
  // is asked first. m_writer is destroyed after this body, which means the rollback is over before
  // the next writer starts.
  if (!m_done && m_conn.in_transaction()) {
    // Errors cannot leave a destructor; a failed rollback leaves the connection to be closed,
    // which discards the transaction anyway.
    sqlite3_exec(m_conn.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

// m_done is set after COMMIT has succeeded: a commit that throws leaves it false, and the
// destructor rolls back. The writer lock is given up at once instead of at the end of the scope;
// owns_lock() is false where none was taken.
void Transaction::commit() {
  m_conn.exec("COMMIT");
  m_done = true;
  if (m_writer.owns_lock()) m_writer.unlock();
}

// ---------------------------------------------------------------------------------------------
// Shared helpers

bool table_exists(Connection& conn, std::string_view table) {
  return conn.query_int("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", table).has_value();
}

bool column_exists(Connection& conn, std::string_view table, std::string_view column) {
  return conn.query_int("SELECT 1 FROM pragma_table_info(?) WHERE name = ?", table, column).has_value();
}

void add_column_if_missing(Connection& conn, std::string_view table, std::string_view column,
                           std::string_view definition) {
  // SQLite has no IF NOT EXISTS for ADD COLUMN, so this test is what lets init_db run on every
  // start. A column that is present keeps its definition, even if it differs from the one passed
  // in. SQLite also demands a non-null default for an added NOT NULL column.
  if (column_exists(conn, table, column)) return;
  // Identifiers cannot be bound; these come from the schema below, never from a request.
  std::string sql = "ALTER TABLE \"";
  sql += table;
  sql += "\" ADD COLUMN \"";
  sql += column;
  sql += "\" ";
  sql += definition;
  conn.exec(sql);
}

void ensure_schema_migrations_table(Connection& conn) {
  conn.exec(R"sql(
    CREATE TABLE IF NOT EXISTS schema_migrations (
      version TEXT PRIMARY KEY,
      applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
      description TEXT
    ))sql");
}

// OR IGNORE keeps the first record of a version, so applied_at shows when it was first recorded
// and not the latest start.
void record_schema_migration(Connection& conn, std::string_view version, std::string_view description) {
  conn.execute("INSERT OR IGNORE INTO schema_migrations (version, description) VALUES (?, ?)", version,
               description);
}

std::optional<std::string> get_app_meta(Connection& conn, std::string_view key) {
  return conn.query_text("SELECT value FROM app_meta WHERE key = ?", key);
}

// Reads on a connection of its own and so cannot see uncommitted writes; inside a transaction, use
// the overload that takes the Connection.
std::optional<std::string> get_app_meta(const Database& db, std::string_view key) {
  Connection conn = db.connect();
  return get_app_meta(conn, key);
}

// nullopt deletes the key, while an empty string is stored as a value. An existing key is updated
// in place: `excluded` is SQLite's name for the row the INSERT tried to add.
void set_app_meta(Connection& conn, std::string_view key, const std::optional<std::string>& value) {
  if (!value) {
    conn.execute("DELETE FROM app_meta WHERE key = ?", key);
    return;
  }
  conn.execute(R"sql(
    INSERT INTO app_meta (key, value, updated_at) VALUES (?, ?, CURRENT_TIMESTAMP)
    ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = CURRENT_TIMESTAMP)sql",
               key, *value);
}

// Writes on its own connection in its own transaction. A caller that is already inside a write
// transaction must use the other overload, or it would wait on itself.
void set_app_meta(const Database& db, std::string_view key, const std::optional<std::string>& value) {
  Connection conn = db.connect();
  Transaction tx(conn);
  set_app_meta(conn, key, value);
  tx.commit();
}

// ---------------------------------------------------------------------------------------------
// Schema

namespace {

// The definition is pasted after the column name in ALTER TABLE, so it holds the type and any
// default. The table is named in each entry because one list can span several tables, as
// kImportColumns does.
struct AddedColumn {
  std::string_view table;
  std::string_view column;
  std::string_view definition;
};

// AUTOINCREMENT keeps SQLite from giving the id of a deleted row to a new one; the other tables
// that use it get the same promise.
constexpr std::string_view kCreateAccounts = R"sql(
  CREATE TABLE IF NOT EXISTS accounts (
    account_id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    display_name TEXT,
    broker TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  ))sql";

// The unique names are what INSERT OR IGNORE in seed_lookups relies on to avoid adding an entry
// twice.
constexpr std::string_view kCreateSetupsAndMistakes = R"sql(
  CREATE TABLE IF NOT EXISTS setups (
    setup_id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  );
  CREATE TABLE IF NOT EXISTS mistakes (
    mistake_id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  ))sql";

// These references have no ON DELETE rule, so an account, setup or mistake that a trade still uses
// cannot be deleted. mistake_id holds a single mistake; trade_mistakes holds any number.
constexpr std::string_view kCreateTrades = R"sql(
  CREATE TABLE IF NOT EXISTS trades (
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
  ))sql";

// Rows that exist when review_status is added read as 'needs_review' through its default. The
// other columns start as NULL.
constexpr std::array<AddedColumn, 7> kTradeReviewColumns{{
    {"trades", "review_status", "TEXT DEFAULT 'needs_review'"},
    {"trades", "review_notes", "TEXT"},
    {"trades", "lesson_learned", "TEXT"},
    {"trades", "what_went_well", "TEXT"},
    {"trades", "what_went_wrong", "TEXT"},
    {"trades", "what_to_do_next_time", "TEXT"},
    {"trades", "reviewed_at", "TEXT"},
}};

// import_hash is the guard against storing a fill twice: a second row with the same hash fails as
// a unique violation. The columns of kImportColumns are not part of this definition, so a new
// database also gets them through add_columns.
constexpr std::string_view kCreateRawExecutions = R"sql(
  CREATE TABLE IF NOT EXISTS raw_executions (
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
  ))sql";

// The fill columns the broker imports write and the review-item columns that hold their doubtful rows,
// added to databases made before they existed.
constexpr std::array<AddedColumn, 19> kImportColumns{{
    {"raw_executions", "source_row_number", "INTEGER"},
    {"raw_executions", "execution_signature", "TEXT"},
    {"raw_executions", "occurrence_index", "INTEGER DEFAULT 1"},
    {"raw_executions", "ref_number", "TEXT"},
    {"raw_executions", "source_type", "TEXT"},
    {"raw_executions", "date_precision", "TEXT DEFAULT 'datetime'"},
    {"raw_executions", "cash_amount", "REAL"},
    {"raw_executions", "settlement_date", "TEXT"},
    {"raw_executions", "cusip", "TEXT"},
    {"raw_executions", "raw_status", "TEXT"},
    {"raw_executions", "enriched_from_source_file", "TEXT"},
    {"raw_executions", "enriched_source_row_number", "INTEGER"},
    {"raw_executions", "enriched_at", "TEXT"},
    {"raw_executions", "source_execution_datetime", "TEXT"},
    {"raw_executions", "execution_timezone", "TEXT"},
    {"raw_executions", "execution_datetime_utc", "TEXT"},
    {"raw_executions", "execution_datetime_et", "TEXT"},
    {"import_review_items", "existing_raw_execution_id", "INTEGER"},
    {"import_review_items", "candidate_payload", "TEXT"},
}};

// raw_execution_id is not unique here, so the shares of one fill can be divided among several
// trades. Deleting either the fill or the trade removes the link.
constexpr std::string_view kCreateAssignments = R"sql(
  CREATE TABLE IF NOT EXISTS execution_assignments (
    assignment_id INTEGER PRIMARY KEY AUTOINCREMENT,
    raw_execution_id INTEGER NOT NULL REFERENCES raw_executions(raw_execution_id) ON DELETE CASCADE,
    trade_id INTEGER NOT NULL REFERENCES trades(trade_id) ON DELETE CASCADE,
    assigned_shares REAL NOT NULL,
    side TEXT NOT NULL CHECK (side IN ('Buy', 'Sell', 'Sell Short', 'Buy to Cover')),
    price REAL NOT NULL,
    realized_pl REAL,
    position_after_assignment REAL NOT NULL DEFAULT 0,
    assignment_order INTEGER NOT NULL DEFAULT 0,
    assignment_note TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  ))sql";

// The stop table's definition; `table` is "trade_stop_history" or the name used while rebuilding.
std::string stop_table_sql(std::string_view table) {
  std::string sql = "CREATE TABLE IF NOT EXISTS ";
  sql += table;
  // rebuild_stop_table_if_old searches the stored definition for the exact text "IN (1, 2, 3)".
  // Changing even its spacing here, and not there, would make the table be rebuilt on every start.
  sql += R"sql( (
    stop_id INTEGER PRIMARY KEY AUTOINCREMENT,
    trade_id INTEGER NOT NULL REFERENCES trades(trade_id) ON DELETE CASCADE,
    stop_role TEXT NOT NULL CHECK (stop_role IN ('initial', 'current')),
    stop_date TEXT NOT NULL,
    stop_price REAL NOT NULL,
    shares_covered REAL,
    leg_number INTEGER NOT NULL DEFAULT 1 CHECK (leg_number IN (1, 2, 3)),
    reason TEXT,
    notes TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  ))sql";
  return sql;
}

// Must run after the raw_executions part of kImportColumns: execution_signature, ref_number and
// the UTC and ET times are added columns, and an index on a missing column fails.
constexpr std::string_view kCreateCoreIndexes = R"sql(
  CREATE INDEX IF NOT EXISTS idx_raw_account_ticker_dt
    ON raw_executions(account_id, ticker, execution_datetime, raw_execution_id);
  CREATE INDEX IF NOT EXISTS idx_raw_signature ON raw_executions(execution_signature, occurrence_index);
  CREATE INDEX IF NOT EXISTS idx_raw_ref_number ON raw_executions(ref_number);
  CREATE INDEX IF NOT EXISTS idx_raw_execution_utc ON raw_executions(execution_datetime_utc);
  CREATE INDEX IF NOT EXISTS idx_raw_execution_et ON raw_executions(execution_datetime_et);
  CREATE INDEX IF NOT EXISTS idx_assign_trade ON execution_assignments(trade_id);
  CREATE INDEX IF NOT EXISTS idx_assign_raw_exec ON execution_assignments(raw_execution_id);
  CREATE INDEX IF NOT EXISTS idx_trades_account_ticker ON trades(account_id, ticker);
  CREATE INDEX IF NOT EXISTS idx_stops_trade_role ON trade_stop_history(trade_id, stop_role, is_active))sql";

constexpr std::string_view kCreateImportReview = R"sql(
  CREATE TABLE IF NOT EXISTS import_review_items (
    review_id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_id INTEGER NOT NULL REFERENCES accounts(account_id) ON DELETE CASCADE,
    review_type TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'open',
    ticker TEXT,
    trade_day TEXT,
    execution_datetime TEXT,
    side TEXT,
    shares REAL,
    price REAL,
    estimated_amount REAL,
    source_file TEXT,
    source_row_number INTEGER,
    broker_order_id TEXT,
    message TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    resolved_at TEXT
  );
  CREATE INDEX IF NOT EXISTS idx_import_review_account_status
    ON import_review_items(account_id, status, review_type))sql";

// Each manual fill has at most one match row, whatever its status, so changing a match means
// updating that row. Deleting the manual fill deletes the row, while deleting the broker fill just
// empties its reference. A ticker can have one bar for a given interval and time.
constexpr std::string_view kCreateMatchesBarsPlans = R"sql(
  CREATE TABLE IF NOT EXISTS execution_matches (
    match_id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_id INTEGER NOT NULL REFERENCES accounts(account_id) ON DELETE CASCADE,
    manual_raw_execution_id INTEGER NOT NULL UNIQUE
      REFERENCES raw_executions(raw_execution_id) ON DELETE CASCADE,
    broker_raw_execution_id INTEGER REFERENCES raw_executions(raw_execution_id) ON DELETE SET NULL,
    status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'rejected')),
    matched_by TEXT NOT NULL DEFAULT 'auto' CHECK (matched_by IN ('auto', 'user')),
    matched_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    unmatched_at TEXT,
    note TEXT
  );
  CREATE INDEX IF NOT EXISTS idx_exec_matches_account_status ON execution_matches(account_id, status);
  CREATE TABLE IF NOT EXISTS intraday_bars (
    bar_id INTEGER PRIMARY KEY AUTOINCREMENT,
    ticker TEXT NOT NULL,
    interval TEXT NOT NULL,
    bar_datetime TEXT NOT NULL,
    open REAL NOT NULL,
    high REAL NOT NULL,
    low REAL NOT NULL,
    close REAL NOT NULL,
    volume REAL,
    source TEXT,
    import_hash TEXT NOT NULL UNIQUE,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (ticker, interval, bar_datetime)
  ))sql";

// account_equity_settings uses the account id as its key, so an account has at most one row. A new
// value in a CHECK list here does not reach a database that already has the table, because IF NOT
// EXISTS skips it; that takes a rebuild like the one for the stop table.
constexpr std::string_view kCreateBarsIndexAndPlans = R"sql(
  CREATE INDEX IF NOT EXISTS idx_intraday_bars_lookup ON intraday_bars(ticker, interval, bar_datetime);
  CREATE TABLE IF NOT EXISTS trade_plans (
    plan_id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_id INTEGER NOT NULL REFERENCES accounts(account_id) ON DELETE CASCADE,
    ticker TEXT NOT NULL,
    direction TEXT NOT NULL CHECK (direction IN ('Long', 'Short')),
    plan_date TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'Draft'
      CHECK (status IN ('Draft', 'Ready', 'Entered', 'Canceled', 'Expired')),
    setup_id INTEGER REFERENCES setups(setup_id),
    thesis_notes TEXT,
    planned_entry REAL,
    planned_stop REAL,
    planned_target REAL,
    planned_risk_dollars REAL,
    planned_risk_pct REAL,
    planned_shares INTEGER,
    planned_position_cost REAL,
    planned_r_multiple_target REAL,
    actual_shares REAL,
    actual_entry_price REAL,
    actual_stop_price REAL,
    actual_risk_dollars REAL,
    actual_notes TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  );
  CREATE INDEX IF NOT EXISTS idx_trade_plans_account_ticker_status ON trade_plans(account_id, ticker, status);
  CREATE TABLE IF NOT EXISTS account_equity_settings (
    account_id INTEGER PRIMARY KEY REFERENCES accounts(account_id) ON DELETE CASCADE,
    starting_value REAL NOT NULL DEFAULT 0,
    starting_date TEXT,
    sizing_equity_mode TEXT NOT NULL DEFAULT 'realized'
      CHECK (sizing_equity_mode IN ('realized', 'mark_to_market')),
    default_risk_pct REAL NOT NULL DEFAULT 0.5,
    default_risk_dollars REAL,
    max_risk_pct REAL NOT NULL DEFAULT 1.0,
    max_total_open_risk_pct REAL NOT NULL DEFAULT 4.0,
    max_position_size_pct REAL,
    rounding_mode TEXT NOT NULL DEFAULT 'whole'
      CHECK (rounding_mode IN ('whole', 'nearest_5', 'nearest_10', 'none')),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  ))sql";

// trading_style is NOT NULL and can be added to a filled table because it has a default. The five
// thresholds start as NULL, which keeps "not set" apart from 0.
constexpr std::array<AddedColumn, 6> kEquitySettingsColumns{{
    {"account_equity_settings", "trading_style", "TEXT NOT NULL DEFAULT 'custom'"},
    {"account_equity_settings", "streak_caution", "INTEGER"},
    {"account_equity_settings", "streak_cooldown", "INTEGER"},
    {"account_equity_settings", "r_window", "INTEGER"},
    {"account_equity_settings", "cool_r", "REAL"},
    {"account_equity_settings", "clear_r", "REAL"},
}};

// One limit per account, period and metric: three periods and two metrics allow at most 6 rows for
// an account. Changing a limit therefore means updating its row, not adding a second one.
constexpr std::string_view kCreateLimitsAndAdjustments = R"sql(
  CREATE TABLE IF NOT EXISTS account_risk_limits (
    limit_id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_id INTEGER NOT NULL REFERENCES accounts(account_id) ON DELETE CASCADE,
    period TEXT NOT NULL CHECK (period IN ('day', 'week', 'month')),
    metric TEXT NOT NULL CHECK (metric IN ('realized_loss', 'new_risk')),
    limit_value REAL NOT NULL,
    unit TEXT NOT NULL DEFAULT 'ru' CHECK (unit IN ('ru', 'pct')),
    action TEXT NOT NULL DEFAULT 'lock' CHECK (action IN ('lock', 'warn')),
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (account_id, period, metric)
  );
  CREATE INDEX IF NOT EXISTS idx_account_risk_limits_account ON account_risk_limits(account_id, enabled);
  CREATE TABLE IF NOT EXISTS account_value_adjustments (
    adjustment_id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_id INTEGER NOT NULL REFERENCES accounts(account_id) ON DELETE CASCADE,
    adjustment_date TEXT NOT NULL,
    adjustment_type TEXT NOT NULL DEFAULT 'Adjustment',
    amount REAL NOT NULL,
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  );
  CREATE INDEX IF NOT EXISTS idx_account_value_adjustments_account_date
    ON account_value_adjustments(account_id, adjustment_date))sql";

constexpr std::array<AddedColumn, 3> kTradePlanColumns{{
    {"trade_plans", "planned_risk_mode", "TEXT DEFAULT 'custom_dollars'"},
    {"trade_plans", "new_desired_stop", "REAL"},
    {"trade_plans", "scale_out_legs", "TEXT"},
}};

// Kept apart from its indexes so that init_db can add custom_asset_type in between; the sector
// index uses that column and would fail on a table without it.
constexpr std::string_view kCreateMetadataQuotesPlaybookNotes = R"sql(
  CREATE TABLE IF NOT EXISTS ticker_metadata (
    ticker TEXT PRIMARY KEY,
    company_name TEXT,
    quote_type TEXT,
    asset_type TEXT,
    downloaded_sector TEXT,
    downloaded_industry TEXT,
    custom_sector TEXT,
    custom_industry TEXT,
    market_cap REAL,
    company_size_bucket TEXT,
    custom_company_size TEXT,
    custom_asset_type TEXT,
    underlying_exposure TEXT,
    metadata_source TEXT,
    metadata_error TEXT,
    updated_at TEXT
  ))sql";

// The COALESCE order puts the user's own value before the downloaded one. SQLite uses such an
// index for queries that repeat the same expression, so a change here has to be made in those
// queries too.
constexpr std::string_view kCreateMetadataIndexesAndRest = R"sql(
  CREATE INDEX IF NOT EXISTS idx_ticker_metadata_sector
    ON ticker_metadata(COALESCE(custom_sector, downloaded_sector, custom_asset_type, asset_type));
  CREATE INDEX IF NOT EXISTS idx_ticker_metadata_size
    ON ticker_metadata(COALESCE(custom_company_size, company_size_bucket));
  CREATE TABLE IF NOT EXISTS quotes (
    ticker TEXT PRIMARY KEY,
    price REAL NOT NULL,
    price_datetime TEXT,
    source TEXT NOT NULL DEFAULT 'yfinance',
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  );
  CREATE TABLE IF NOT EXISTS playbook_rules (
    rule_id INTEGER PRIMARY KEY AUTOINCREMENT,
    setup_id INTEGER NOT NULL REFERENCES setups(setup_id) ON DELETE CASCADE,
    rule_text TEXT NOT NULL,
    rule_type TEXT NOT NULL DEFAULT 'entry'
      CHECK (rule_type IN ('entry', 'stop', 'target', 'risk', 'exit', 'other')),
    sort_order INTEGER NOT NULL DEFAULT 0,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  );
  CREATE INDEX IF NOT EXISTS idx_playbook_rules_setup ON playbook_rules(setup_id, is_active, sort_order);
  CREATE TABLE IF NOT EXISTS trade_rule_checks (
    check_id INTEGER PRIMARY KEY AUTOINCREMENT,
    trade_id INTEGER NOT NULL REFERENCES trades(trade_id) ON DELETE CASCADE,
    rule_id INTEGER NOT NULL REFERENCES playbook_rules(rule_id) ON DELETE CASCADE,
    followed INTEGER,
    note TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (trade_id, rule_id)
  );
  CREATE INDEX IF NOT EXISTS idx_trade_rule_checks_trade ON trade_rule_checks(trade_id);
  CREATE TABLE IF NOT EXISTS trade_notes_log (
    log_id INTEGER PRIMARY KEY AUTOINCREMENT,
    trade_id INTEGER NOT NULL REFERENCES trades(trade_id) ON DELETE CASCADE,
    stage TEXT NOT NULL DEFAULT 'note' CHECK (stage IN ('idea', 'entered', 'matched', 'note', 'closed')),
    text TEXT NOT NULL,
    source TEXT NOT NULL DEFAULT 'manual' CHECK (source IN ('manual', 'auto')),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  );
  CREATE INDEX IF NOT EXISTS idx_trade_notes_log_trade ON trade_notes_log(trade_id, created_at, log_id))sql";

// The primary key allows a mistake once per trade and serves lookups by trade; the index serves
// the opposite direction, from a mistake to its trades.
constexpr std::string_view kCreateTradeMistakes = R"sql(
  CREATE TABLE IF NOT EXISTS trade_mistakes (
    trade_id INTEGER NOT NULL REFERENCES trades(trade_id) ON DELETE CASCADE,
    mistake_id INTEGER NOT NULL REFERENCES mistakes(mistake_id) ON DELETE CASCADE,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (trade_id, mistake_id)
  );
  CREATE INDEX IF NOT EXISTS idx_trade_mistakes_mistake ON trade_mistakes(mistake_id))sql";

constexpr std::string_view kCreateAppMeta = R"sql(
  CREATE TABLE IF NOT EXISTS app_meta (
    key TEXT PRIMARY KEY,
    value TEXT,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
  ))sql";

// Hand-typed fills by ticker and day: the reconciliation after an import finds the manual days of
// the imported tickers here without reading their broker fills. Broker rows are not in it, so it
// costs a broker import nothing.
constexpr std::string_view kCreateManualFillIndex = R"sql(
  CREATE INDEX IF NOT EXISTS idx_raw_manual_account_ticker_day
    ON raw_executions(account_id, ticker, trade_day) WHERE source = 'Manual')sql";

struct VersionRecord {
  std::string_view version;
  std::string_view description;
};

// Records of what the schema contains, written at the end of init_db. "34.35" also steers the
// code: its presence stops the mistakes backfill from running again.
constexpr std::array<VersionRecord, 10> kVersionRecords{{
    {"34.31", "Project hygiene baseline: schema_migrations tracking added"},
    {"34.34", "Playbook rules + per-trade rule adherence checks"},
    {"34.35", "trade_mistakes join table (multi-mistake per trade); backfilled from trades.mistake_id"},
    {"34.36", "trade_plans.scale_out_legs (Planner New Active scale-out legs)"},
    {"34.37", "Stop leg_number CHECK relaxed to (1,2,3) \u2014 three-way split stops"},
    {"34.38",
     "Retired 'Converted' plan status \u2014 real-trade-backed rows \u2192 'Entered', never-traded rows \u2192 "
     "'Draft'"},
    {"34.39", "execution_matches: manual\u2194broker match links replace delete-on-supersede (reversible matching)"},
    {"34.40", "account_risk_limits (period \u00d7 metric risk rules) + account_equity_settings.trading_style"},
    {"34.41",
     "Per-account throttle thresholds (streak/net-R) on account_equity_settings; NULL falls back to the app "
     "default"},
    {"34.42", "app_meta key/value table (sample-data marker for the first-run screen)"},
}};

// The sizes of these two arrays must match their entries: a size set too high leaves empty names
// at the end, which seed_lookups would try to insert.
constexpr std::array<std::string_view, 6> kSeedSetups{
    "Breakout", "Pullback", "Earnings gap", "Trend continuation", "Mean reversion", "Failed breakdown"};
constexpr std::array<std::string_view, 9> kSeedMistakes{
    "Exited too early", "Held too long", "Ignored stop", "Moved stop wider", "Oversized",
    "Poor entry",       "Chased",        "No clear setup", "Other"};

// An empty only_table takes the whole list. init_db needs the filter for kImportColumns: the 17
// raw_executions columns are added first, and the 2 for import_review_items wait until that table
// has been created.
template <size_t N>
void add_columns(Connection& conn, const std::array<AddedColumn, N>& columns, std::string_view only_table = {}) {
  for (const auto& c : columns) {
    if (only_table.empty() || c.table == only_table) add_column_if_missing(conn, c.table, c.column, c.definition);
  }
}

}  // namespace

// Stops at the first column that is missing; a missing table also counts as a missing column.
bool import_columns_present(Connection& conn) {
  for (const auto& c : kImportColumns) {
    if (!column_exists(conn, c.table, c.column)) return false;
  }
  return true;
}

// Adds the columns of both tables, which must already exist. Without a transaction around the
// call, each ALTER TABLE is committed on its own.
void add_import_columns(Connection& conn) { add_columns(conn, kImportColumns); }

namespace {

// Older databases allowed only two stop legs. SQLite cannot alter a CHECK rule, so the table is
// recreated under the current definition with every row (ids included) copied across. The id
// counter is carried over too: copying sets it to the largest id still present, which would hand
// out again the ids of stops deleted from the end.
void rebuild_stop_table_if_old(Connection& conn) {
  // sqlite_master keeps the text of the CREATE TABLE statement, which is how the old rule is
  // recognised. After a rebuild the stored text contains the new rule, so the next start returns
  // early.
  const auto definition =
      conn.query_text("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'trade_stop_history'");
  if (!definition || definition->empty() || definition->find("IN (1, 2, 3)") != std::string::npos) return;
  // Read before the old table goes, since dropping a table also deletes its row in
  // sqlite_sequence.
  const auto old_counter = conn.query_int("SELECT seq FROM sqlite_sequence WHERE name = 'trade_stop_history'");
  // A leftover table of this name would make CREATE TABLE IF NOT EXISTS keep its old definition
  // and rows.
  conn.exec("DROP TABLE IF EXISTS trade_stop_history_new");
  conn.exec(stop_table_sql("trade_stop_history_new"));
  // Columns are named on both sides, so the order in which the old table holds them does not
  // matter.
  conn.exec(R"sql(
    INSERT INTO trade_stop_history_new (stop_id, trade_id, stop_role, stop_date, stop_price, shares_covered,
                                        leg_number, reason, notes, is_active, created_at)
    SELECT stop_id, trade_id, stop_role, stop_date, stop_price, shares_covered,
           leg_number, reason, notes, is_active, created_at
    FROM trade_stop_history)sql");
  conn.exec("DROP TABLE trade_stop_history");
  conn.exec("ALTER TABLE trade_stop_history_new RENAME TO trade_stop_history");
  if (old_counter) {
    // Say ids 1 to 7 were handed out and 6 and 7 were deleted. Copying leaves the counter at 5,
    // MAX(5, 7) restores 7, and the next stop gets id 8.
    const int raised = conn.execute(
        "UPDATE sqlite_sequence SET seq = MAX(seq, ?) WHERE name = 'trade_stop_history'", *old_counter);
    // No row updated means the table has no counter entry yet, so one is inserted with the old
    // value.
    if (raised == 0) {
      conn.execute("INSERT INTO sqlite_sequence (name, seq) VALUES ('trade_stop_history', ?)", *old_counter);
    }
  }
  // Dropping the old table dropped its index as well, and kCreateCoreIndexes has already run by
  // now.
  conn.exec("CREATE INDEX IF NOT EXISTS idx_stops_trade_role ON trade_stop_history(trade_id, stop_role, is_active)");
}

}  // namespace

// Lists the 22 tables that init_db creates; a table added to the schema has to be added here by
// hand. The list is built on the first call and shared after that.
const std::vector<std::string_view>& schema_table_names() {
  static const std::vector<std::string_view> names{
      "schema_migrations",       "accounts",          "setups",
      "mistakes",                "trades",            "raw_executions",
      "execution_assignments",   "trade_stop_history", "import_review_items",
      "execution_matches",       "intraday_bars",     "trade_plans",
      "account_equity_settings", "account_risk_limits", "account_value_adjustments",
      "ticker_metadata",         "quotes",            "playbook_rules",
      "trade_rule_checks",       "trade_notes_log",   "trade_mistakes",
      "app_meta"};
  return names;
}

// Opens its own transaction, and SQLite does not nest them, so it must not be called inside one. A
// seed entry that was deleted or renamed is added again on the next call, while one switched off
// through is_active keeps its name and stays off.
void seed_lookups(Connection& conn) {
  Transaction tx(conn);
  for (auto name : kSeedSetups) conn.execute("INSERT OR IGNORE INTO setups (name) VALUES (?)", name);
  for (auto name : kSeedMistakes) conn.execute("INSERT OR IGNORE INTO mistakes (name) VALUES (?)", name);
  tx.commit();
}

// Can run on every start: each step either tests for its result first or changes nothing the
// second time. SQLite can roll back schema changes, so a failure before the commit leaves the
// schema as it was.
void init_db(const Database& db) {
  Connection conn = db.connect();
  // Write-ahead logging lets readers (every screen) run while an import writes. The mode is
  // stored in the file, so this only changes something the first time.
  conn.exec("PRAGMA journal_mode = WAL");

  Transaction tx(conn);
  ensure_schema_migrations_table(conn);

  conn.exec(kCreateAccounts);
  add_column_if_missing(conn, "accounts", "display_name", "TEXT");
  // import_account_key is not in kCreateAccounts, so new databases get it here too.
  add_column_if_missing(conn, "accounts", "import_account_key", "TEXT");
  conn.exec("UPDATE accounts SET display_name = name WHERE display_name IS NULL OR TRIM(display_name) = ''");
  // Blank keys take the account's name before the unique index below is built. The index leaves
  // out blank keys, so several accounts without one would not clash.
  conn.exec(
      "UPDATE accounts SET import_account_key = name "
      "WHERE import_account_key IS NULL OR TRIM(import_account_key) = ''");
  conn.exec(
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_accounts_import_key ON accounts(import_account_key) "
      "WHERE import_account_key IS NOT NULL AND TRIM(import_account_key) <> ''");

  conn.exec(kCreateSetupsAndMistakes);

  conn.exec(kCreateTrades);
  add_columns(conn, kTradeReviewColumns);
  // The column default covers rows that leave the status out; this also repairs rows that hold
  // NULL or blanks.
  conn.exec("UPDATE trades SET review_status = 'needs_review' WHERE review_status IS NULL OR TRIM(review_status) = ''");

  conn.exec(kCreateRawExecutions);
  add_columns(conn, kImportColumns, "raw_executions");

  conn.exec(kCreateAssignments);
  conn.exec(stop_table_sql("trade_stop_history"));
  conn.exec(kCreateCoreIndexes);

  conn.exec(kCreateImportReview);
  add_columns(conn, kImportColumns, "import_review_items");

  conn.exec(kCreateMatchesBarsPlans);
  add_column_if_missing(conn, "intraday_bars", "volume", "REAL");
  conn.exec(kCreateBarsIndexAndPlans);
  add_columns(conn, kEquitySettingsColumns);
  conn.exec(kCreateLimitsAndAdjustments);
  add_columns(conn, kTradePlanColumns);

  conn.exec(kCreateMetadataQuotesPlaybookNotes);
  add_column_if_missing(conn, "ticker_metadata", "custom_asset_type", "TEXT");
  conn.exec(kCreateMetadataIndexesAndRest);

  // A free-text note from before the notes log becomes the log's first entry.
  conn.exec(R"sql(
    INSERT INTO trade_notes_log (trade_id, stage, text, source)
    SELECT t.trade_id, 'note', t.notes, 'manual'
    FROM trades t
    WHERE t.notes IS NOT NULL AND TRIM(t.notes) <> ''
      AND NOT EXISTS (SELECT 1 FROM trade_notes_log l WHERE l.trade_id = t.trade_id)
    ORDER BY t.trade_id)sql");

  conn.exec(kCreateTradeMistakes);
  // Must be read before the version records are written below, or a first run would find '34.35'
  // and skip the copy. Copying once also means that a link the user removes later does not come
  // back from trades.mistake_id.
  const bool mistakes_backfilled =
      conn.query_int("SELECT 1 FROM schema_migrations WHERE version = '34.35'").has_value();
  if (!mistakes_backfilled) {
    // The EXISTS test leaves out ids without a mistakes row, since OR IGNORE does not cover
    // foreign key violations. Sort order 0 puts the copied mistake first.
    conn.exec(R"sql(
      INSERT OR IGNORE INTO trade_mistakes (trade_id, mistake_id, sort_order)
      SELECT t.trade_id, t.mistake_id, 0
      FROM trades t
      WHERE t.mistake_id IS NOT NULL
        AND EXISTS (SELECT 1 FROM mistakes m WHERE m.mistake_id = t.mistake_id)
      ORDER BY t.trade_id)sql");
  }

  // Runs inside the transaction, so a failure between dropping the old table and renaming the new
  // one brings the old one back.
  rebuild_stop_table_if_old(conn);
  conn.exec(kCreateAppMeta);
  conn.exec(kCreateManualFillIndex);
  // Listings and reports of one ticker over every account; pages of the newest-first listing.
  conn.exec("CREATE INDEX IF NOT EXISTS idx_trades_ticker ON trades(ticker)");
  // trade_id settles the order of trades opened at the same moment, which keeps page boundaries
  // stable.
  conn.exec("CREATE INDEX IF NOT EXISTS idx_trades_open ON trades(open_datetime, trade_id)");
  // The trades of a ticker that are not closed: an import that adds to the end of a ticker's history
  // walks only these again, however many closed trades the ticker has.
  conn.exec(
      "CREATE INDEX IF NOT EXISTS idx_trades_account_ticker_unclosed ON trades(account_id, ticker) "
      "WHERE status <> 'Closed'");
  for (const auto& rec : kVersionRecords) record_schema_migration(conn, rec.version, rec.description);
  tx.commit();

  // Called after the commit because it begins a transaction of its own. If it fails, the schema
  // stays in place and the next start tries the seeds again.
  seed_lookups(conn);
}

}  // namespace lw::db
