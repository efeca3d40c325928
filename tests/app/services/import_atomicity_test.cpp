// An import is all or nothing: killed at any point, or failing at any step, it leaves the journal
// either with the whole statement and its trades or exactly as it was.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/database.hpp"
#include "app/services/import_tos.hpp"
#include "gen_tos_statement.hpp"
#include "support/test_server.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What the journal holds, as counts.
struct JournalCounts {
  int64_t accounts = 0;
  int64_t fills = 0;
  int64_t trades = 0;
  int64_t assignments = 0;
  bool operator==(const JournalCounts&) const = default;
};

// Each check opens the journal for itself and closes it again: no connection of the parent may be
// open on the file while a child process works on it.
JournalCounts counts_of(const fs::path& folder) {
  lw::db::Database db((folder / "journal.db").string());
  auto conn = db.connect();
  return {conn.query_int("SELECT COUNT(*) FROM accounts").value_or(-1),
          conn.query_int("SELECT COUNT(*) FROM raw_executions").value_or(-1),
          conn.query_int("SELECT COUNT(*) FROM trades").value_or(-1),
          conn.query_int("SELECT COUNT(*) FROM execution_assignments").value_or(-1)};
}

std::string integrity_of(const fs::path& folder) {
  lw::db::Database db((folder / "journal.db").string());
  return db.connect().query_text("PRAGMA integrity_check").value_or("");
}

void fresh_journal(const fs::path& folder) { lw::db::init_db(lw::db::Database((folder / "journal.db").string())); }

// Imports the statement in a child process into the journal at `folder`; the parent kills the
// child with SIGKILL after `kill_after` (never when it is zero). Answers the child's run time.
Clock::duration import_in_child(const fs::path& folder, const std::string& statement, Clock::duration kill_after) {
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    int code = 0;
    try {
      lw::db::Database db((folder / "journal.db").string());
      lw::import_tos::import_tos_file(db, statement, "statement.csv", folder / "imports", "");
    } catch (...) {
      code = 3;
    }
    _exit(code);
  }
  if (kill_after > Clock::duration::zero()) {
    std::this_thread::sleep_for(kill_after);
    kill(child, SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (kill_after == Clock::duration::zero()) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unkilled import failed";
  }
  return Clock::now() - start;
}

TEST(ImportAtomicity, KilledImportLeavesAllOrNothing) {
  const std::string statement = lw::bench::generate_tos_statement({.fills = 6'000, .tickers = 40}).text;

  // The whole import once, for its result and its duration.
  lw::testing::TempDir reference;
  fresh_journal(reference.path());
  const JournalCounts empty = counts_of(reference.path());
  const auto whole = import_in_child(reference.path(), statement, Clock::duration::zero());
  const JournalCounts complete = counts_of(reference.path());
  ASSERT_EQ(complete.accounts, 1);
  ASSERT_EQ(complete.fills, 6'000);
  ASSERT_GT(complete.trades, 0);

  // Kills spread over the whole run, the last ones in the reconciliation and rebuild.
  int none = 0;
  for (const double share : {0.05, 0.2, 0.4, 0.6, 0.75, 0.85, 0.95, 1.5}) {
    SCOPED_TRACE("killed at " + std::to_string(share) + " of the import");
    lw::testing::TempDir dir;
    fresh_journal(dir.path());
    import_in_child(dir.path(), statement,
                    std::chrono::duration_cast<Clock::duration>(whole * share) + std::chrono::microseconds(1));
    EXPECT_EQ(integrity_of(dir.path()), "ok");
    const JournalCounts after = counts_of(dir.path());
    if (after == empty) {
      ++none;
    } else {
      EXPECT_EQ(after, complete) << "a partial import was kept";
    }
  }
  // The kills did land inside the import (how many of the late ones came after its commit depends
  // on the machine's load; either outcome is right).
  EXPECT_GT(none, 0);
}

TEST(ImportAtomicity, FailureAfterTheFillsKeepsNoAccountNorFill) {
  lw::testing::TempDir dir;
  fresh_journal(dir.path());
  lw::db::Database db((dir.path() / "journal.db").string());
  const std::string statement = lw::bench::generate_tos_statement({.fills = 200, .tickers = 5}).text;
  const JournalCounts empty = counts_of(dir.path());

  // The rebuild, which runs after the account and the fills were written, fails.
  db.connect().exec("CREATE TRIGGER fail_trades BEFORE INSERT ON trades BEGIN SELECT RAISE(ABORT, 'boom'); END");
  EXPECT_THROW(lw::import_tos::import_tos_file(db, statement, "statement.csv", dir.path() / "imports", ""),
               lw::db::SqliteError);
  EXPECT_EQ(counts_of(dir.path()), empty);
  // The upload stays saved as the record of what was sent.
  EXPECT_TRUE(fs::exists(dir.path() / "imports" / "statement.csv"));

  db.connect().exec("DROP TRIGGER fail_trades");
  lw::import_tos::import_tos_file(db, statement, "statement.csv", dir.path() / "imports", "");
  const JournalCounts stored = counts_of(dir.path());
  EXPECT_EQ(stored.accounts, 1);
  EXPECT_EQ(stored.fills, 200);
  EXPECT_GT(stored.trades, 0);
}

}  // namespace
