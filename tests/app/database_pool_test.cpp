// The connection pool behind Database::connect(): connections shared between request threads,
// handed back in whatever state an operation left them, and dropped when the file is replaced.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/database.hpp"
#include "database_test_support.hpp"

namespace {

namespace fs = std::filesystem;

using lw::db::Connection;
using lw::db::Database;
using lw::db::SqliteError;
using lw::db::Transaction;
using lw::db::TxnMode;
using lw::testing::sqlite_error_code;

// A journal with the real set-up (write-ahead log, schema) plus two small tables of our own.
class DatabasePoolTest : public lw::testing::DatabaseFileTest {
 protected:
  void SetUp() override {
    lw::db::init_db(db());
    Connection conn = connect();
    conn.exec(R"sql(
      CREATE TABLE pool_parent (id INTEGER PRIMARY KEY);
      CREATE TABLE pool_child (id INTEGER PRIMARY KEY,
                               parent_id INTEGER NOT NULL REFERENCES pool_parent(id));
      CREATE TABLE pool_rows (worker INTEGER NOT NULL, seq INTEGER NOT NULL,
                              UNIQUE (worker, seq));
      INSERT INTO pool_parent (id) VALUES (1);
    )sql");
  }

  int64_t count(Connection& conn, const std::string& sql) { return conn.query_int(sql).value_or(-1); }
};

// ---------------------------------------------------------------------------------------------
// Many request threads at once

TEST_F(DatabasePoolTest, ConcurrentWritersAndReadersLoseNoRowAndSeeNoError) {
  constexpr int kWorkers = 16;
  constexpr int kRounds = 12;
  std::vector<std::vector<std::string>> errors(kWorkers);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([this, w, &errors] {
      auto fail = [&](const std::string& what) { errors[w].push_back(what); };
      for (int i = 0; i < kRounds; ++i) {
        try {
          Connection conn = db().connect();
          if (conn.in_transaction()) fail("handed out inside a transaction");
          {
            Transaction tx(conn);
            conn.execute("INSERT INTO pool_rows (worker, seq) VALUES (?, ?)", w, i);
            tx.commit();
          }
          // Reads on the same connection and, between them, the row count of every worker.
          const auto own = conn.query_int("SELECT COUNT(*) FROM pool_rows WHERE worker = ?", w);
          if (own != i + 1) fail("round " + std::to_string(i) + ": own rows " + std::to_string(own.value_or(-1)));
          const auto all = conn.query_int("SELECT COUNT(*) FROM pool_rows");
          if (!all || *all < i + 1 || *all > kWorkers * kRounds) fail("round " + std::to_string(i) + ": bad total");
          if (conn.query_int("PRAGMA foreign_keys") != 1) fail("foreign keys off");
        } catch (const std::exception& e) {
          fail("round " + std::to_string(i) + ": " + e.what());
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  for (int w = 0; w < kWorkers; ++w) {
    SCOPED_TRACE("worker " + std::to_string(w));
    EXPECT_EQ(errors[w], std::vector<std::string>{});
  }
  Connection conn = connect();
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM pool_rows"), kWorkers * kRounds);
  // Every worker has each of its rounds exactly once (the table is unique on worker and round).
  EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM (SELECT worker FROM pool_rows GROUP BY worker "
                           "HAVING COUNT(*) = ? AND MIN(seq) = 0 AND MAX(seq) = ?)",
                           kRounds, kRounds - 1),
            kWorkers);
}

TEST_F(DatabasePoolTest, ReturnedConnectionIsReusedAndConnectionsInUseAreDistinct) {
  sqlite3* first = nullptr;
  {
    Connection conn = connect();
    first = conn.handle();
  }
  Connection again = connect();
  EXPECT_EQ(again.handle(), first);
  Connection other = connect();
  EXPECT_NE(other.handle(), again.handle());
}

// ---------------------------------------------------------------------------------------------
// What an operation leaves behind does not reach the next one

struct LeftOverCase {
  const char* name;
  // Runs on the connection just before it goes back to the pool.
  std::function<void(Connection&)> leave;
};

TEST_F(DatabasePoolTest, ConnectionReturnedInsideTransactionIsRolledBackAndReusable) {
  const LeftOverCase cases[] = {
      {"write transaction with an insert",
       [](Connection& c) {
         c.exec("BEGIN IMMEDIATE");
         c.execute("INSERT INTO pool_rows (worker, seq) VALUES (1, 1)");
       }},
      {"read transaction",
       [](Connection& c) {
         c.exec("BEGIN");
         c.query_int("SELECT COUNT(*) FROM pool_rows");
       }},
      {"savepoint with an insert",
       [](Connection& c) {
         c.exec("SAVEPOINT op");
         c.execute("INSERT INTO pool_rows (worker, seq) VALUES (1, 1)");
       }},
      {"insert that failed half-way through a transaction",
       [](Connection& c) {
         c.exec("BEGIN IMMEDIATE");
         c.execute("INSERT INTO pool_rows (worker, seq) VALUES (1, 1)");
         EXPECT_THROW(c.execute("INSERT INTO pool_rows (worker, seq) VALUES (1, 1)"), SqliteError);
       }},
      {"foreign keys switched off, then a transaction left open",
       [](Connection& c) {
         c.exec("PRAGMA foreign_keys = OFF");
         c.exec("BEGIN IMMEDIATE");
         c.execute("INSERT INTO pool_child (id, parent_id) VALUES (1, 99)");
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    sqlite3* handle = nullptr;
    {
      Connection conn = connect();
      handle = conn.handle();
      tc.leave(conn);
      ASSERT_TRUE(conn.in_transaction());
    }
    Connection conn = connect();
    ASSERT_EQ(conn.handle(), handle) << "the connection was not reused";
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM pool_rows"), 0);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM pool_child"), 0);
    EXPECT_EQ(conn.query_int("PRAGMA foreign_keys"), 1);

    // The write lock is free again: another connection writes, then this one.
    {
      Connection other = connect();
      Transaction tx(other);
      other.execute("INSERT INTO pool_rows (worker, seq) VALUES (2, 1)");
      tx.commit();
    }
    {
      Transaction tx(conn);
      conn.execute("INSERT INTO pool_rows (worker, seq) VALUES (2, 2)");
      tx.commit();
    }
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM pool_rows WHERE worker = 2"), 2);
    conn.execute("DELETE FROM pool_rows");
  }
}

TEST_F(DatabasePoolTest, ConnectionSettingsChangedByAnOperationAreRestored) {
  struct Case {
    const char* set;
    const char* read;
    int64_t expected;
  };
  const Case cases[] = {
      {"PRAGMA foreign_keys = OFF", "PRAGMA foreign_keys", 1},
      {"PRAGMA busy_timeout = 0", "PRAGMA busy_timeout", 5000},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.set);
    sqlite3* handle = nullptr;
    {
      Connection conn = connect();
      handle = conn.handle();
      conn.exec(tc.set);
      ASSERT_NE(conn.query_int(tc.read), tc.expected);
    }
    Connection conn = connect();
    ASSERT_EQ(conn.handle(), handle) << "the connection was not reused";
    EXPECT_EQ(conn.query_int(tc.read), tc.expected);
  }

  // Foreign keys are enforced again, not merely reported on.
  Connection conn = connect();
  const int code = sqlite_error_code([&] { conn.execute("INSERT INTO pool_child (id, parent_id) VALUES (1, 99)"); });
  EXPECT_EQ(code, SQLITE_CONSTRAINT_FOREIGNKEY);
}

// ---------------------------------------------------------------------------------------------
// Replacing the database file

std::optional<std::string> marker(Connection& conn) {
  return conn.query_text("SELECT value FROM app_meta WHERE key = 'pool_test_file'");
}

TEST_F(DatabasePoolTest, AfterResetConnectionsSeeTheReplacedFile) {
  const fs::path path = db().path();
  lw::db::set_app_meta(db(), "pool_test_file", std::string("old"));
  {
    // Leave several idle connections on the old file in the pool.
    Connection a = connect();
    Connection b = connect();
    Connection c = connect();
    ASSERT_EQ(marker(a), "old");
    ASSERT_EQ(marker(c), "old");
  }

  // A complete journal of its own, closed again, so that it is one file with no -wal or -shm.
  const fs::path replacement = path.parent_path() / "replacement.db";
  {
    const Database other(replacement.string());
    lw::db::init_db(other);
    lw::db::set_app_meta(other, "pool_test_file", std::string("new"));
  }
  ASSERT_FALSE(fs::exists(replacement.string() + "-wal"));
  ASSERT_FALSE(fs::exists(replacement.string() + "-shm"));

  // No connection is in use; the idle ones still have the old file open. Once the file is
  // replaced, SQLite no longer checkpoints or removes the old -wal and -shm when those connections
  // close (the file has moved), and a connection opening the new file would read the old log over
  // it. So: drop the pooled connections, then remove the old file's -wal and -shm, before anyone
  // connects.
  fs::rename(replacement, path);
  db().reset_connections();
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(path.string() + suffix);

  {
    Connection a = connect();
    Connection b = connect();
    Connection c = connect();
    Connection d = connect();
    for (Connection* conn : {&a, &b, &c, &d}) EXPECT_EQ(marker(*conn), "new");
    EXPECT_EQ(count(a, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'pool_rows'"), 0);
    lw::db::set_app_meta(b, "pool_test_file", std::string("new, written"));
  }

  // The write went to the file now on disk, not to the old one.
  const Database fresh(path.string());
  Connection conn = fresh.connect();
  EXPECT_EQ(marker(conn), "new, written");
  EXPECT_EQ(conn.query_text("PRAGMA quick_check"), "ok");
}

TEST_F(DatabasePoolTest, ConnectionInUseDuringResetIsClosedWhenReturned) {
  // A temporary table lives only on the connection that made it, so it tells connections apart:
  // a connection that comes back to the pool and out again still has it.
  auto has_mark = [this](Connection& conn) {
    return count(conn, "SELECT COUNT(*) FROM temp.sqlite_master WHERE name = 'pool_mark'") == 1;
  };
  {
    Connection held = connect();
    held.exec("CREATE TEMP TABLE pool_mark (x INTEGER)");
  }
  {
    Connection again = connect();
    ASSERT_TRUE(has_mark(again)) << "the connection was not reused";

    db().reset_connections();
    EXPECT_TRUE(has_mark(again));  // still usable by the operation that holds it
  }
  Connection a = connect();
  Connection b = connect();
  EXPECT_FALSE(has_mark(a));
  EXPECT_FALSE(has_mark(b));
}

}  // namespace
