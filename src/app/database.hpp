#pragma once
// The SQLite journal: connections, statements, transactions and the schema initialisation.
//
// Every operation opens its own Connection (foreign keys on, 5-second busy wait), does its work
// inside a Transaction and lets the connection close when it returns. A Transaction rolls back
// in its destructor unless commit() ran, so an exception anywhere undoes what the operation had
// not committed. Values always travel as bound parameters; SQL text is never assembled from
// values.
//
// Connection and Statement are not thread-safe; each request thread uses its own.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace lw::db {

// A failure reported by SQLite. `code()` is the extended result code.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}
  int code() const { return m_code; }
  // True for UNIQUE and PRIMARY KEY violations.
  bool is_unique_violation() const;
  // True for any constraint violation (UNIQUE, CHECK, FOREIGN KEY, NOT NULL).
  bool is_constraint_violation() const;

 private:
  int m_code;
};

class ConnectionPool;

struct Null {};
inline constexpr Null null{};

// Text bound without a copy: the caller keeps it alive and unchanged until the statement has
// run and been reset (rows written in batches from data that outlives the batch).
struct StaticText {
  std::string_view text;
};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  // ---- binding (1-based index) ----
  Statement& bind(int index, Null);
  Statement& bind(int index, std::nullopt_t) { return bind(index, null); }
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Statement& bind(int index, T v) {
    return bind_int64(index, static_cast<int64_t>(v));
  }
  Statement& bind(int index, bool v) { return bind_int64(index, v ? 1 : 0); }
  Statement& bind(int index, double v);
  Statement& bind(int index, std::string_view v);
  Statement& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, StaticText v);
  template <typename T>
  Statement& bind(int index, const std::optional<T>& v) {
    return v ? bind(index, *v) : bind(index, null);
  }
  // Binds all arguments in order starting at index 1.
  template <typename... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Steps once. Returns true when a row is ready, false when done.
  bool step();
  // Runs to completion, ignoring rows.
  void run();
  // Runs again with new arguments (bound in order from index 1), ignoring rows: the reset, bind
  // and run of a statement prepared once and used for many rows.
  template <typename... Args>
  void run_with(const Args&... args) {
    reset();
    bind_all(args...);
    run();
  }
  // Makes the statement ready to run again; bindings are kept unless cleared.
  void reset();
  void clear_bindings();

  // ---- reading the current row (0-based column) ----
  int column_count() const;
  bool is_null(int col) const;
  int64_t get_int(int col) const;
  double get_double(int col) const;
  std::string get_text(int col) const;
  std::string_view get_text_view(int col) const;  // valid until the next step/reset
  std::optional<int64_t> get_opt_int(int col) const;
  std::optional<double> get_opt_double(int col) const;
  std::optional<std::string> get_opt_text(int col) const;
  std::string column_name(int col) const;
  // Column index by name; throws when the result has no such column.
  int column_index(std::string_view name) const;

  // Reads by column name.
  int64_t get_int(std::string_view name) const { return get_int(column_index(name)); }
  double get_double(std::string_view name) const { return get_double(column_index(name)); }
  std::string get_text(std::string_view name) const { return get_text(column_index(name)); }
  std::optional<int64_t> get_opt_int(std::string_view name) const { return get_opt_int(column_index(name)); }
  std::optional<double> get_opt_double(std::string_view name) const { return get_opt_double(column_index(name)); }
  std::optional<std::string> get_opt_text(std::string_view name) const { return get_opt_text(column_index(name)); }
  bool is_null(std::string_view name) const { return is_null(column_index(name)); }

  sqlite3_stmt* handle() const { return m_stmt.get(); }

 private:
  Statement& bind_int64(int index, int64_t v);
  void check(int rc) const;
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  sqlite3* m_db;
  std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
  mutable std::unique_ptr<std::unordered_map<std::string, int>> m_names;
};

class Connection {
 public:
  // Opens (creating when missing) the database file with foreign keys on and a 5-second busy
  // wait. Throws SqliteError when the file cannot be opened.
  static Connection open(const std::string& path);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;

  // Runs one or more statements without parameters (schema text, pragmas).
  void exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(m_db.get(), sql); }
  // Runs one statement with the given parameters and returns the number of changed rows.
  template <typename... Args>
  int execute(std::string_view sql, const Args&... args) {
    Statement st = prepare(sql);
    st.bind_all(args...);
    st.run();
    return changes();
  }
  // The first column of the first row, or nullopt when there is no row or it is null.
  template <typename... Args>
  std::optional<int64_t> query_int(std::string_view sql, const Args&... args) {
    Statement st = prepare(sql);
    st.bind_all(args...);
    if (!st.step()) return std::nullopt;
    return st.get_opt_int(0);
  }
  template <typename... Args>
  std::optional<std::string> query_text(std::string_view sql, const Args&... args) {
    Statement st = prepare(sql);
    st.bind_all(args...);
    if (!st.step()) return std::nullopt;
    return st.get_opt_text(0);
  }
  template <typename... Args>
  std::optional<double> query_double(std::string_view sql, const Args&... args) {
    Statement st = prepare(sql);
    st.bind_all(args...);
    if (!st.step()) return std::nullopt;
    return st.get_opt_double(0);
  }

  int64_t last_insert_rowid() const;
  int changes() const;
  bool in_transaction() const;
  sqlite3* handle() const { return m_db.get(); }
  // The pool the connection came from; null for a connection made by open().
  ConnectionPool* pool() const { return m_db.get_deleter().pool.get(); }

 private:
  friend class ConnectionPool;
  // Closes the handle, or hands it back to the pool it came from.
  struct Closer {
    std::shared_ptr<ConnectionPool> pool;
    void operator()(sqlite3* db) const;
  };
  Connection(sqlite3* db, std::shared_ptr<ConnectionPool> pool) : m_db(db, Closer{std::move(pool)}) {}
  std::unique_ptr<sqlite3, Closer> m_db;
};

enum class TxnMode { Deferred, Immediate };

// Rolls back in its destructor unless commit() ran. Immediate takes the write lock up front, so
// a writer waits instead of failing on a lock upgrade half-way; a Deferred transaction is for
// reading only (a consistent snapshot) and must never write.
//
// On a pooled connection an Immediate transaction first takes its pool's writer lock and holds
// it until commit or rollback: the writers of this process queue on it in turn, however long
// the queue, instead of polling SQLite's lock, where the busy time-out (5 s) would fail the last
// of many writers behind slow rebuilds. The busy time-out still governs other processes. The
// lock is recursive, so a thread that opens a second write transaction while holding one does
// not hang here (SQLite then reports the file busy, as it would without the lock).
class Transaction {
 public:
  explicit Transaction(Connection& conn, TxnMode mode = TxnMode::Immediate);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& m_conn;
  std::unique_lock<std::recursive_timed_mutex> m_writer;
  bool m_done = false;
};

// Idle connections of one database file, kept open so that an operation does not pay for
// opening the file and reading its schema (about a millisecond each time). A connection comes
// back only when its operation is over: no transaction open and no statement left.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  explicit ConnectionPool(std::string path) : m_path(std::move(path)) {}
  ~ConnectionPool();
  Connection acquire();
  void release(sqlite3* db);
  // The lock every Immediate transaction on this pool's connections holds (see Transaction).
  std::recursive_timed_mutex& writer_lock() { return m_writer; }
  // Closes every idle connection; connections in use close when they are released. Call it
  // after the database file has been replaced.
  void clear();

 private:
  static constexpr size_t kMaxIdle = 16;
  std::string m_path;
  std::mutex m_mutex;
  std::vector<sqlite3*> m_idle;
  uint64_t m_generation = 0;
  std::unordered_map<sqlite3*, uint64_t> m_born;
  std::recursive_timed_mutex m_writer;
};

// The journal file as configured at start. Cheap to copy (copies share one pool). Each
// connect() gives the caller a connection of its own for one operation.
class Database {
 public:
  explicit Database(std::string path)
      : m_path(std::move(path)), m_pool(std::make_shared<ConnectionPool>(m_path)) {}
  const std::string& path() const { return m_path; }
  Connection connect() const { return m_pool->acquire(); }
  // Drops the idle connections (after the file was replaced by a restore or an import).
  void reset_connections() const { m_pool->clear(); }

 private:
  std::string m_path;
  std::shared_ptr<ConnectionPool> m_pool;
};

// ---- shared helpers on a connection ----
bool column_exists(Connection& conn, std::string_view table, std::string_view column);
bool table_exists(Connection& conn, std::string_view table);
// Adds the column with the given definition ("TEXT", "INTEGER NOT NULL DEFAULT 0") when it is
// missing. The table and column names come from this program, never from a request.
void add_column_if_missing(Connection& conn, std::string_view table, std::string_view column,
                           std::string_view definition);
// True when the fill and review-item columns the broker imports write are all present; adds the
// missing ones otherwise (a database restored from an old copy may lack them until its next start).
bool import_columns_present(Connection& conn);
void add_import_columns(Connection& conn);
void ensure_schema_migrations_table(Connection& conn);
void record_schema_migration(Connection& conn, std::string_view version, std::string_view description);

inline constexpr std::string_view kSampleDataMarkerKey = "sample_data_loaded_at";
std::optional<std::string> get_app_meta(Connection& conn, std::string_view key);
std::optional<std::string> get_app_meta(const Database& db, std::string_view key);
// A null value deletes the key. The connection form leaves the commit to the caller.
void set_app_meta(Connection& conn, std::string_view key, const std::optional<std::string>& value);
void set_app_meta(const Database& db, std::string_view key, const std::optional<std::string>& value);

// Runs one statement on its own connection in its own write transaction and commits.
template <typename... Args>
int execute(const Database& db, std::string_view sql, const Args&... args) {
  Connection conn = db.connect();
  Transaction tx(conn);
  const int changed = conn.execute(sql, args...);
  tx.commit();
  return changed;
}

// Creates or brings forward the whole schema, runs the one-off data steps, writes the version
// records, then seeds the default lookups. Safe to run on every start.
void init_db(const Database& db);
// Inserts the default setups and mistakes that are missing by name, and commits.
void seed_lookups(Connection& conn);

// Names of the tables the schema defines, in creation order.
const std::vector<std::string_view>& schema_table_names();

}  // namespace lw::db
