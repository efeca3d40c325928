/*
 * Checks how backups of a live SQLite journal are made, named, listed, deleted and restored, and
 * how an uploaded file replaces the journal. Small helpers at the top open database files
 * directly, so the tests compare what is on disk with what the calls report. BackupsTest gives
 * each test a work folder of its own and a path for backups inside it. The refusal tests share one
 * table of unusable files and compare accounts and folder listings before and after the call.
 * ConcurrentReplaceTest runs the same replacements under reader and writer threads, telling the
 * two journals apart by a generation mark committed together with their accounts.
 */
#include "app/services/backups.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/database.hpp"
#include "support/journal.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace lw::testing {
namespace {

// Any former content is dropped, and binary mode keeps the bytes as given. The stream closes on
// return, so the file can be read right after the call.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A database file made by running `sql` on a new file, closed afterwards.
void make_database(const fs::path& path, const std::string& sql) {
  db::Connection conn = db::Connection::open(path.string());
  conn.exec(sql);
}

// The query sorts the names, so callers can compare them with a literal list whatever the insert
// order, and ConcurrentReplaceTest can run binary_search on the result.
std::vector<std::string> account_names(db::Connection& conn) {
  std::vector<std::string> names;
  db::Statement st = conn.prepare("SELECT name FROM accounts ORDER BY name");
  while (st.step()) names.push_back(st.get_text(0));
  return names;
}

// Uses a new connection for each call, so the names come from committed content and not from the
// state of a connection the test already holds.
std::vector<std::string> account_names(const db::Database& db) {
  db::Connection conn = db.connect();
  return account_names(conn);
}

std::vector<std::string> account_names(const fs::path& file) {
  db::Connection conn = db::Connection::open(file.string());
  return account_names(conn);
}

std::string integrity_of(const fs::path& file) {
  db::Connection conn = db::Connection::open(file.string());
  return conn.query_text("PRAGMA integrity_check").value_or("no result");
}

// A missing folder gives an empty list, so a check for empty() accepts both a folder that was
// never created and one that was left empty.
std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

// Points the system's temporary folder (TMPDIR) at a folder of the test while it runs.
class ScopedTmpDir {
 public:
  // The variable belongs to the whole process, so the object has to exist before the call under
  // test and outlive it.
  explicit ScopedTmpDir(const fs::path& dir) {
    // The old value is copied because the pointer from getenv may become invalid once setenv
    // changes the variable.
    if (const char* old = std::getenv("TMPDIR")) m_old = old;
    fs::create_directories(dir);
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  // Puts the earlier state back, so later tests in the same process do not point at a folder that
  // is gone.
  ~ScopedTmpDir() {
    if (m_old) {
      ::setenv("TMPDIR", m_old->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  // Empty when the variable was not set at all, which differs from being set to an empty text: the
  // first is undone by unsetenv, the second by setenv.
  std::optional<std::string> m_old;
};

TEST(BackupNames, FileNameTypeAndSafety) {
  struct NameCase {
    const char* prefix;
    const char* expected;
  };
  // The prefix is trimmed first, and a blank one becomes "manual". Then each run of characters
  // outside letters, digits, "_" and "-" turns into one "_". So "  my backup!!  " becomes "my
  // backup!!", then "my_backup_", and the "_" before the time gives the double underscore. In
  // "a/../b" the four characters "/../" form one run, hence "a_b".
  const NameCase names[] = {
      {"  my backup!!  ", "my_backup__20240305_103107.db"},
      {"", "manual_20240305_103107.db"},
      {" \t ", "manual_20240305_103107.db"},
      {"pre_restore", "pre_restore_20240305_103107.db"},
      {"a/../b", "a_b_20240305_103107.db"},
      {"\xC3\xA9t\xC3\xA9", "_t__20240305_103107.db"},  // "été": each run of other bytes is one "_"
      {"x-y_z", "x-y_z_20240305_103107.db"},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(c.prefix);
    EXPECT_EQ(backups::backup_file_name(c.prefix, "2024-03-05 10:31:07"), c.expected);
  }

  // The type comes from the start of the name including the "_" after it: "manualx.db" and
  // "pre_restore.db" lack that underscore and count as "other". The remaining automatic prefixes
  // have no type of their own and are "other" too.
  const std::pair<const char*, const char*> types[] = {
      {"manual_20240305_103107.db", "manual"},       {"auto_20240305_103107.db", "auto"},
      {"pre_restore_20240305_103107.db", "pre_restore"}, {"pre_import_20240305_103107.db", "other"},
      {"pre_reset_20240305_103107.db", "other"},     {"pre_sample_20240305_103107.db", "other"},
      {"manualx.db", "other"},                       {"pre_restore.db", "other"},
  };
  for (const auto& [name, type] : types) {
    SCOPED_TRACE(name);
    EXPECT_EQ(backups::backup_type_of(name), type);
  }

  // A name is refused for either kind of slash, a space, a byte outside ASCII, nothing before the
  // extension, or an ending other than lower-case ".db". That last rule also keeps sidecars such
  // as "x.db.json" from being taken for backups.
  for (const char* bad : {"../journal.db", "notes.txt", "weekly backup.db", ".db", "a/b.db", "a\\b.db", "x.db.json",
                          "", "\xC3\xA9.db", "x.DB", "/abs.db"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(backups::is_safe_backup_name(bad));
  }
  // Dots inside the name are accepted here, although backup_file_name would replace them in a
  // prefix, so files named by hand can still be used.
  for (const char* good : {"manual_20240305_103107.db", "a.b-c_d.db", "X.db"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(backups::is_safe_backup_name(good));
  }
}

// Adds a work folder to the journal fixture. Source databases, uploads and the backup folder all
// live below it, apart from each other, so a listing of the backup folder shows only backups and
// their sidecars.
class BackupsTest : public JournalTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, as db() and the account "Main" that the tests expect come from
    // it.
    JournalTest::SetUp();
    // Only the path is set; the folder is not created. Tests that drop files in by hand create it
    // first, and the others rely on the backup calls to do so.
    m_backup_dir = m_work.path() / "backups";
  }
  const fs::path& backup_dir() const { return m_backup_dir; }
  const fs::path& work() const { return m_work.path(); }

  // A backup file holding one account of the given name (and nothing of the live journal).
  std::string backup_with_account(const std::string& name) {
    // The account name is part of the file name, so calls with different names do not write into
    // the same source database.
    const fs::path source = work() / ("source-" + name + ".db");
    db::Database other(source.string());
    db::init_db(other);
    db::execute(other, "INSERT INTO accounts (name) VALUES (?)", name);
    // Returns the bare file name, which is the form the restore, delete and info calls take; the
    // folder is passed to them separately.
    return backups::create_database_backup(other, backup_dir(), "manual").filename;
  }

 private:
  TempDir m_work;
  fs::path m_backup_dir;
};

TEST_F(BackupsTest, BackupCopiesTheLiveJournalWithItsUncheckpointedWritesAndWritesTheSidecar) {
  // The fixture's connection stays open, so the account it wrote is still in the write-ahead log,
  // not in the main file: a plain file copy would miss it.
  add_account("Second \xC3\xA9");
  const auto info = backups::create_database_backup(db(), backup_dir(), "manual", std::string("before caf\xC3\xA9"));

  EXPECT_TRUE(std::regex_match(info.filename, std::regex(R"(manual_\d{8}_\d{6}\.db)"))) << info.filename;
  EXPECT_EQ(info.backup_type, "manual");
  EXPECT_EQ(info.note, "before caf\xC3\xA9");
  EXPECT_TRUE(std::regex_match(info.created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"))) << info.created_at;
  const fs::path file = backup_dir() / info.filename;
  EXPECT_EQ(info.size_bytes, static_cast<int64_t>(fs::file_size(file)));
  // Opening the copy by itself shows that it is complete without the log of the live journal
  // beside it.
  EXPECT_EQ(integrity_of(file), "ok");
  EXPECT_EQ(account_names(file), (std::vector<std::string>{"Main", "Second \xC3\xA9"}));

  const std::string sidecar = read_file(file.string() + ".json");
  // The sidecar is compared as exact text, so key order, the indent of two spaces and the missing
  // final line break are all part of the format. A change to any of them fails here even if the
  // JSON means the same.
  const std::string expected = "{\n  \"filename\": \"" + info.filename + "\",\n  \"created_at\": \"" + info.created_at +
                               "\",\n  \"backup_type\": \"manual\",\n  \"note\": \"before caf\\u00e9\",\n"
                               "  \"database_path\": \"" + db().path() + "\"\n}";
  EXPECT_EQ(sidecar, expected);
  // Nothing else is left in the folder (no partial file, no journal of the copy).
  EXPECT_EQ(folder_names(backup_dir()), (std::vector<std::string>{info.filename, info.filename + ".json"}));
}

TEST_F(BackupsTest, BackupCreatesTheLiveJournalWhenItDoesNotExistYet) {
  // Neither the file nor its parent folder exists, so the backup call has to create both and set
  // up the schema before it can copy anything.
  const db::Database fresh((work() / "new-folder" / "journal.db").string());
  const auto info = backups::create_database_backup(fresh, backup_dir(), "");
  EXPECT_TRUE(info.filename.starts_with("manual_"));
  EXPECT_TRUE(fs::exists(fresh.path()));
  db::Connection conn = db::Connection::open((backup_dir() / info.filename).string());
  EXPECT_TRUE(db::table_exists(conn, "raw_executions"));
  EXPECT_GT(conn.query_int("SELECT COUNT(*) FROM setups").value_or(0), 0);  // seeded lookups
}

TEST_F(BackupsTest, ListIsNewestFirstWithSidecarFallbacksAndSkipsWhatIsNoBackup) {
  fs::create_directories(backup_dir());
  // Dropped in without sidecars; times set by hand so the order is known.
  auto drop = [&](const std::string& name, std::time_t mtime) {
    // The database is closed before the time is set, because a later write by SQLite would move
    // the file's time again.
    make_database(backup_dir() / name, "CREATE TABLE t(x)");
    const struct utimbuf times{mtime, mtime};
    ::utime((backup_dir() / name).c_str(), &times);
  };
  drop("auto_1.db", 1700000000);
  drop("pre_restore_2.db", 1700000100);
  drop("odd.db", 1700000200);
  write_file(backup_dir() / "odd.db.json", "{not json");
  // The file's own time is the oldest of all, but its sidecar says 2030. It must come first in the
  // list, which shows that a readable sidecar wins over the file's time.
  drop("noted.db", 1600000000);
  write_file(backup_dir() / "noted.db.json",
             R"({"filename": "noted.db", "created_at": "2030-01-01T00:00:00", "backup_type": "manual", "note": "kept"})");
  // Newer than the other files without a usable sidecar, so it would stand second if it were
  // listed; the space in its name keeps it out.
  drop("weekly backup.db", 1700000300);
  write_file(backup_dir() / "notes.txt", "x");
  fs::create_directories(backup_dir() / "folder.db");
  // The link has an acceptable name and leads to a real database, so only the check for a regular
  // file can leave it out.
  fs::create_symlink(db().path(), backup_dir() / "link.db");

  const auto list = backups::list_backups(backup_dir());
  std::vector<std::string> names;
  for (const auto& b : list) names.push_back(b.filename);
  // By created_at, descending: 2030 from the sidecar, then the file times ending in 200, 100 and
  // 0.
  EXPECT_EQ(names, (std::vector<std::string>{"noted.db", "odd.db", "pre_restore_2.db", "auto_1.db"}));

  char expected_time[32];
  const std::time_t t = 1700000200;
  std::tm local{};
  // The expected text is made in local time, like the one under test, so the check holds in any
  // time zone.
  localtime_r(&t, &local);
  std::strftime(expected_time, sizeof expected_time, "%Y-%m-%dT%H:%M:%S", &local);
  EXPECT_EQ(list[1].created_at, expected_time);  // unreadable sidecar: the file's time
  EXPECT_EQ(list[1].backup_type, "other");
  EXPECT_EQ(list[1].note, "");
  EXPECT_EQ(list[0].created_at, "2030-01-01T00:00:00");
  EXPECT_EQ(list[0].backup_type, "manual");  // the sidecar's, although the name says "other"
  EXPECT_EQ(list[0].note, "kept");
  // Without a sidecar the type is taken from the name's prefix, here and for the next entry.
  EXPECT_EQ(list[2].backup_type, "pre_restore");
  EXPECT_EQ(list[3].backup_type, "auto");
  EXPECT_EQ(list[3].size_bytes, static_cast<int64_t>(fs::file_size(backup_dir() / "auto_1.db")));

  // A missing folder is created and lists nothing.
  const fs::path missing = work() / "none";
  EXPECT_TRUE(backups::list_backups(missing).empty());
  EXPECT_TRUE(fs::is_directory(missing));
}

TEST_F(BackupsTest, NamesFromTheCallerStayInsideTheFolder) {
  fs::create_directories(backup_dir());
  fs::create_symlink(db().path(), backup_dir() / "link.db");
  fs::create_directories(backup_dir() / "folder.db");
  struct Case {
    const char* name;
    const char* message;
  };
  // Names that break the naming rule get the first message even when no such file exists, so the
  // name is judged before the disk is looked at. The last three pass the rule and fail on what is,
  // or is not, in the folder.
  const Case cases[] = {
      {"../journal.db", "Invalid backup filename"},
      {"notes.txt", "Invalid backup filename"},
      {"weekly backup.db", "Invalid backup filename"},
      {"", "Invalid backup filename"},
      {"missing.db", "Backup file not found"},
      {"link.db", "Backup file not found"},    // a link could lead anywhere
      {"folder.db", "Backup file not found"},  // not a regular file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request_error_of([&] { backups::backup_info(backup_dir(), c.name); }), c.message);
    EXPECT_EQ(request_error_of([&] { backups::delete_backup(backup_dir(), c.name); }), c.message);
    EXPECT_EQ(request_error_of([&] { backups::read_backup_file(backup_dir(), c.name); }), c.message);
    // The confirmation is the right one for each name, so the refusal can only come from the name
    // or the file.
    EXPECT_EQ(request_error_of([&] { backups::restore_backup(db(), backup_dir(), c.name, std::string("RESTORE ") + c.name); }),
              c.message);
  }
  EXPECT_TRUE(fs::exists(db().path()));  // the link's target survived the delete attempts
  EXPECT_EQ(account_names(db()), (std::vector<std::string>{"Main"}));
}

TEST_F(BackupsTest, DeleteRemovesTheBackupAndItsSidecar) {
  const auto info = backups::create_database_backup(db(), backup_dir());
  // A backup without a sidecar must be deletable too: the missing JSON file is no error.
  make_database(backup_dir() / "bare.db", "CREATE TABLE t(x)");
  const auto deleted = backups::delete_backup(backup_dir(), info.filename);
  EXPECT_EQ(deleted.filename, info.filename);
  EXPECT_EQ(deleted.message, "Deleted backup " + info.filename + ".");
  EXPECT_EQ(backups::delete_backup(backup_dir(), "bare.db").message, "Deleted backup bare.db.");
  EXPECT_TRUE(folder_names(backup_dir()).empty());
}

TEST_F(BackupsTest, RestorePutsTheBackupInPlaceAfterAPreRestoreBackup) {
  const auto saved = backups::create_database_backup(db(), backup_dir());
  // Added after the backup, so this account tells the two states apart: it has to vanish from the
  // journal and turn up in the pre-restore backup.
  add_account("Later");
  const std::string download = backups::read_backup_file(backup_dir(), saved.filename);
  EXPECT_EQ(download, read_file(backup_dir() / saved.filename));

  const auto result = backups::restore_backup(db(), backup_dir(), saved.filename, "RESTORE " + saved.filename);
  EXPECT_EQ(result.restored_filename, saved.filename);
  EXPECT_EQ(result.message, "Restored " + saved.filename + ". A pre-restore backup was created first.");
  EXPECT_TRUE(result.restart_recommended);
  EXPECT_TRUE(result.pre_restore_backup_filename.starts_with("pre_restore_"));

  EXPECT_EQ(account_names(db()), (std::vector<std::string>{"Main"}));
  // This holds only if the content is replaced within the same file. Had a new file been renamed
  // over the old one, a connection opened earlier would go on reading the old file.
  EXPECT_EQ(account_names(conn()), (std::vector<std::string>{"Main"}));  // a connection open throughout
  EXPECT_EQ(integrity_of(db().path()), "ok");
  const auto before = backups::backup_info(backup_dir(), result.pre_restore_backup_filename);
  EXPECT_EQ(before.backup_type, "pre_restore");
  EXPECT_EQ(before.note, "Automatic backup before restoring " + saved.filename);
  EXPECT_EQ(account_names(backup_dir() / before.filename), (std::vector<std::string>{"Later", "Main"}));
  // The journal keeps working: writes go to the restored content.
  add_account("After");
  EXPECT_EQ(account_names(db()), (std::vector<std::string>{"After", "Main"}));
}

TEST_F(BackupsTest, RestoreNeedsTheExactConfirmationAndTouchesNothingWithout) {
  // The backup's account differs from "Main", so a restore that ran in spite of the wrong text
  // would show in the last check.
  const std::string name = backup_with_account("Other");
  const auto before = folder_names(backup_dir());
  // Each text is a near miss: wrong case, no name, a doubled space, a trailing space, nothing. The
  // comparison neither trims nor ignores case.
  for (const std::string& wrong : std::vector<std::string>{"restore " + name, "RESTORE", "RESTORE  " + name,
                                                            "RESTORE " + name + " ", ""}) {
    SCOPED_TRACE(wrong);
    EXPECT_EQ(request_error_of([&] { backups::restore_backup(db(), backup_dir(), name, wrong); }),
              "Confirmation must exactly match: RESTORE " + name);
  }
  // An equal listing also shows that no pre-restore backup was made before the confirmation was
  // checked.
  EXPECT_EQ(folder_names(backup_dir()), before);
  EXPECT_EQ(account_names(db()), (std::vector<std::string>{"Main"}));
}

TEST_F(BackupsTest, RestoreBringsAnOlderFileUpToTheCurrentSchema) {
  fs::create_directories(backup_dir());
  make_database(backup_dir() / "old.db", "CREATE TABLE accounts (account_id INTEGER PRIMARY KEY, name TEXT UNIQUE);"
                                          "INSERT INTO accounts (name) VALUES ('Legacy');");
  // The old table has only an id and a name. The schema steps have to add the missing column and
  // tables and fill display_name from name, which gives "Legacy" below.
  backups::restore_backup(db(), backup_dir(), "old.db", "RESTORE old.db");
  EXPECT_EQ(account_names(db()), (std::vector<std::string>{"Legacy"}));
  db::Connection conn = db().connect();
  EXPECT_TRUE(db::column_exists(conn, "accounts", "display_name"));
  EXPECT_TRUE(db::table_exists(conn, "trades"));
  EXPECT_EQ(conn.query_text("SELECT display_name FROM accounts").value_or(""), "Legacy");
}

// Files that are no usable journal, as uploads; each is refused and changes nothing.
struct BadFile {
  const char* name;
  // Makes the content on demand; some cases first build a real database in the given folder and
  // then spoil it.
  std::function<std::string(const fs::path& folder)> bytes;
  std::vector<std::string> messages;  // any of these
};

std::vector<BadFile> bad_files() {
  const std::string not_db = "Selected file is not a valid SQLite database.";
  // The header-only text needs its explicit length of 23 (15 characters, the zero byte and 7
  // more), since a plain literal would end at the zero byte. In the integrity case both rows are
  // missing from the index, yet the message names row 1 alone, so just the first problem is
  // reported.
  return {
      {"random bytes",
       [](const fs::path&) {
         // The fixed seed gives the same bytes in each run, so a failure can be repeated.
         std::mt19937 gen(7);
         std::string s(8192, '\0');
         for (char& c : s) c = static_cast<char>(gen());
         return s;
       },
       {not_db}},
      {"empty file", [](const fs::path&) { return std::string(); }, {not_db}},
      {"text", [](const fs::path&) { return std::string("date,ticker\n2024-01-02,ABC\n"); }, {not_db}},
      {"header only", [](const fs::path&) { return std::string("SQLite format 3\0garbage", 23); }, {not_db}},
      {"truncated database",
       [](const fs::path& folder) {
         // The recursion counts from 1 to 3000, and the rows plus their index spread over many
         // pages, so cutting the file in half loses whole pages.
         std::string full = database_bytes(folder,
                                           "CREATE TABLE t(a INTEGER, b TEXT); CREATE INDEX tb ON t(b);"
                                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                                           "INSERT INTO t SELECT i, printf('row %d with some text', i) FROM n;");
         // The first half keeps an intact header. The damage may show when the file is opened or
         // only in the integrity check, so this case allows either message.
         return full.substr(0, full.size() / 2);
       },
       {not_db, "SQLite integrity check failed: "}},
      {"failing integrity check",
       [](const fs::path& folder) {
         // The index's declaration is changed behind SQLite's back: its entries no longer match.
         return database_bytes(folder,
                               "CREATE TABLE t(a INTEGER, b TEXT); CREATE INDEX ti ON t(b);"
                               "INSERT INTO t VALUES (1, 'x'), (2, 'y');"
                               "PRAGMA writable_schema = ON;"
                               "UPDATE sqlite_master SET sql = 'CREATE INDEX ti ON t(a)' WHERE name = 'ti';");
       },
       {"SQLite integrity check failed: row 1 missing from index ti"}},
      {"not a journal the schema steps can use",
       [](const fs::path& folder) { return database_bytes(folder, "CREATE TABLE accounts (x INTEGER);"); },
       {"Selected file cannot be used as a journal: "}},
  };
}

// An entry ending in ": " is a prefix that leaves the detail after it open; any other entry has to
// match in full. So "SQLite integrity check failed: " accepts whatever follows, while the same
// text with "row 1 missing from index ti" accepts only that.
bool message_matches(const std::string& got, const std::vector<std::string>& messages) {
  for (const auto& m : messages) {
    if (m.ends_with(": ") ? got.starts_with(m) : got == m) return true;
  }
  return false;
}

TEST_F(BackupsTest, ImportRefusesFilesThatAreNoUsableDatabaseAndChangesNothing) {
  // Set before the first import, so the private copy of the upload lands in a folder whose listing
  // can be checked.
  const ScopedTmpDir tmp(work() / "tmp");
  for (const auto& c : bad_files()) {
    SCOPED_TRACE(c.name);
    const std::string message = request_error_of(
        [&] { backups::import_database_file(db(), backup_dir(), c.bytes(work()), "journal.db", "IMPORT DATABASE"); });
    EXPECT_TRUE(message_matches(message, c.messages)) << message;
    EXPECT_EQ(account_names(db()), (std::vector<std::string>{"Main"}));
    EXPECT_EQ(integrity_of(db().path()), "ok");
    EXPECT_TRUE(folder_names(backup_dir()).empty());     // no automatic backup either
    EXPECT_TRUE(folder_names(work() / "tmp").empty());  // the private copy is gone
  }
}

TEST_F(BackupsTest, RestoreRefusesABackupThatFailsTheCheck) {
  const ScopedTmpDir tmp(work() / "tmp");
  fs::create_directories(backup_dir());
  for (const auto& c : bad_files()) {
    SCOPED_TRACE(c.name);
    // Each round overwrites the same file, so the listing to compare with is taken after this
    // write.
    write_file(backup_dir() / "bad.db", c.bytes(work()));
    const auto before = folder_names(backup_dir());
    const std::string message =
        request_error_of([&] { backups::restore_backup(db(), backup_dir(), "bad.db", "RESTORE bad.db"); });
    EXPECT_TRUE(message_matches(message, c.messages)) << message;
    EXPECT_EQ(account_names(db()), (std::vector<std::string>{"Main"}));
    EXPECT_EQ(folder_names(backup_dir()), before);
    EXPECT_TRUE(folder_names(work() / "tmp").empty());
  }
}

TEST_F(BackupsTest, ImportNeedsTheExactConfirmationBeforeAnythingIsWritten) {
  const ScopedTmpDir tmp(work() / "tmp");
  // The upload is a valid database, so nothing but the confirmation can cause the refusal.
  const std::string upload = database_bytes(work(), "CREATE TABLE t(x)");
  for (const char* wrong : {"import database", "IMPORT DATABASE ", "IMPORT", ""}) {
    SCOPED_TRACE(wrong);
    EXPECT_EQ(request_error_of([&] { backups::import_database_file(db(), backup_dir(), upload, "x.db", wrong); }),
              "Confirmation must exactly match: IMPORT DATABASE");
  }
  EXPECT_TRUE(folder_names(backup_dir()).empty());
  EXPECT_TRUE(folder_names(work() / "tmp").empty());
  EXPECT_EQ(account_names(db()), (std::vector<std::string>{"Main"}));
}

TEST_F(BackupsTest, ImportReplacesTheJournalWithTheUploadedFile) {
  const ScopedTmpDir tmp(work() / "tmp");
  struct Case {
    const char* name;
    std::string sql;
    const char* original;
    const char* source_name;
    std::vector<std::string> accounts;
  };
  // The reported name is the last part of the uploaded one, with "/" and "\" both taken as
  // separators, and an empty name gets a default. SQLite cannot change the page size of a file in
  // write-ahead mode, so the upload with pages of 1024 bytes cannot simply be copied page by page
  // into such a journal.
  const Case cases[] = {
      {"a database with none of the journal's tables", "CREATE TABLE notes (text TEXT);", "../../down/mine.sqlite",
       "mine.sqlite", {}},
      {"a journal of another page size",
       "PRAGMA page_size = 1024; CREATE TABLE accounts (account_id INTEGER PRIMARY KEY, name TEXT UNIQUE);"
       "INSERT INTO accounts (name) VALUES ('Small pages');",
       "", "imported_database.db", {"Small pages"}},
      {"a journal in write-ahead mode", "PRAGMA journal_mode = WAL; CREATE TABLE accounts (name TEXT); "
                                        "INSERT INTO accounts VALUES ('Wal');",
       "C:\\Users\\me\\journal.db", "journal.db", {"Wal"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the backup of the previous case, so exactly one is expected below. The live journal
    // is not reset: each import replaces the result of the one before.
    fs::remove_all(backup_dir());
    const auto result = backups::import_database_file(db(), backup_dir(), database_bytes(work(), c.sql), c.original,
                                                      "IMPORT DATABASE");
    EXPECT_EQ(result.restored_filename, c.source_name);
    EXPECT_EQ(result.message,
              std::string("Imported database file ") + c.source_name + ". A pre-import backup was created first.");
    EXPECT_TRUE(result.restart_recommended);
    EXPECT_EQ(account_names(db()), c.accounts);
    EXPECT_EQ(integrity_of(db().path()), "ok");
    db::Connection conn = db().connect();
    EXPECT_TRUE(db::table_exists(conn, "raw_executions"));
    // The upload has no such table, so its rows show that the lookups are seeded after the import.
    EXPECT_GT(conn.query_int("SELECT COUNT(*) FROM mistakes").value_or(0), 0);
    EXPECT_EQ(conn.query_text("PRAGMA journal_mode").value_or(""), "wal");

    const auto list = backups::list_backups(backup_dir());
    // Stops the test on a mismatch, because the next lines read the first entry.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].filename, result.pre_restore_backup_filename);
    EXPECT_TRUE(list[0].filename.starts_with("pre_import_"));
    EXPECT_EQ(list[0].backup_type, "other");
    EXPECT_EQ(list[0].note, std::string("Automatic backup before importing database file ") + c.source_name);
    EXPECT_TRUE(folder_names(work() / "tmp").empty());
  }
}

// Replaces the live journal (old: generation "old" and accounts old-1..old-20) by one whose
// generation is "new" with accounts new-1..new-30, while two threads write and two read. Readers
// must only ever see one whole journal; after it, the file passes the integrity check, the
// writes made before the replacement are in the automatic backup, and the ones made after it are
// in the live journal.
class ConcurrentReplaceTest : public BackupsTest {
 protected:
  // The two counts differ, so a reader can tell from them, together with the generation, which
  // journal it sees.
  static constexpr int kOld = 20;
  static constexpr int kNew = 30;

  // The mark and the accounts are committed in one transaction. Otherwise a reader could meet a
  // generation without its accounts and count a torn read that the replacement did not cause.
  void fill(const db::Database& target, const std::string& generation, int accounts) {
    db::Connection c = target.connect();
    db::Transaction tx(c);
    db::set_app_meta(c, "generation", generation);
    for (int i = 1; i <= accounts; ++i) c.execute("INSERT INTO accounts (name) VALUES (?)", generation + "-" + std::to_string(i));
    tx.commit();
  }

  // The new journal as a database file of its own.
  fs::path new_journal() {
    const fs::path path = work() / "new-journal.db";
    db::Database other(path.string());
    db::init_db(other);
    fill(other, "new", kNew);
    db::Connection c = other.connect();
    // Moves everything from the write-ahead log into the main file. The callers copy or read that
    // one file, and would miss whatever was still in the log.
    c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return path;
  }

  // The callback must install the content of new_journal() and return the name of the automatic
  // backup, which is looked up in the backup folder afterwards.
  void run(const std::function<std::string()>& replace) {
    fill(db(), "old", kOld);
    std::atomic<bool> stop{false};
    std::atomic<int> old_writes{0}, new_writes{0}, torn_reads{0}, reads{0};
    // Guards the two sets, which both writers change; the counters are atomic and need no lock for
    // the loops that wait on them.
    std::mutex mutex;
    std::set<std::string> written_old, written_new;

    auto writer = [&](int id) {
      for (int i = 0; !stop; ++i) {
        db::Connection c = db().connect();
        db::Transaction tx(c);
        // Read in the same transaction as the insert, so the name records the journal the row goes
        // into. Writer 1 in its sixth round on the old journal writes "w-old-1-5".
        const std::string generation = db::get_app_meta(c, "generation").value_or("?");
        const std::string name = "w-" + generation + "-" + std::to_string(id) + "-" + std::to_string(i);
        c.execute("INSERT INTO accounts (name) VALUES (?)", name);
        tx.commit();
        // A name is recorded only after its commit, so the sets hold no row that the database
        // might not have kept.
        std::lock_guard lock(mutex);
        (generation == "old" ? written_old : written_new).insert(name);
        (generation == "old" ? old_writes : new_writes)++;
      }
    };
    auto reader = [&] {
      while (!stop) {
        db::Connection c = db().connect();
        // One read transaction covers all three queries, so they see the same state. With separate
        // reads, a replacement between two of them would look like a torn one.
        db::Transaction snapshot(c, db::TxnMode::Deferred);
        const std::string generation = db::get_app_meta(c, "generation").value_or("?");
        // LIKE matches from the start of the name, so rows such as "w-old-0-3" are not counted and
        // the writers do not disturb the fixed totals. A missing answer becomes -1, which counts
        // as torn.
        const int64_t olds = c.query_int("SELECT COUNT(*) FROM accounts WHERE name LIKE 'old-%'").value_or(-1);
        const int64_t news = c.query_int("SELECT COUNT(*) FROM accounts WHERE name LIKE 'new-%'").value_or(-1);
        const bool whole = (generation == "old" && olds == kOld && news == 0) ||
                           (generation == "new" && olds == 0 && news == kNew);
        if (!whole) torn_reads++;
        reads++;
      }
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < 2; ++id) threads.emplace_back(writer, id);
    for (int id = 0; id < 2; ++id) threads.emplace_back(reader);

    while (old_writes < 20 || reads < 20) std::this_thread::yield();
    // At this point at least 20 commits and 20 reads are done and the threads are still running,
    // so the replacement meets real traffic.
    std::string before;
    try {
      before = replace();
    } catch (...) {
      // Destroying a std::thread that was not joined ends the process, so the threads are stopped
      // and joined before the error goes on to the test framework.
      stop = true;
      for (auto& t : threads) t.join();
      throw;
    }
    // Each writer commits a few more times on whatever the journal now is.
    const int after = old_writes + new_writes + 40;
    while (old_writes + new_writes < after) std::this_thread::yield();
    stop = true;
    for (auto& t : threads) t.join();

    // The threads are joined by now, so the sets are read below without the mutex.
    EXPECT_EQ(torn_reads, 0);
    EXPECT_GE(new_writes, 40);  // every write after the replacement went to the new journal
    EXPECT_EQ(integrity_of(db().path()), "ok");
    db::Connection c = db().connect();
    EXPECT_EQ(db::get_app_meta(c, "generation").value_or(""), "new");
    EXPECT_EQ(c.query_int("SELECT COUNT(*) FROM accounts WHERE name LIKE 'new-%'"), kNew);
    // Covers the writers' rows as well: nothing written to the old journal may remain in the new
    // one.
    EXPECT_EQ(c.query_int("SELECT COUNT(*) FROM accounts WHERE name LIKE 'old-%' OR name LIKE 'w-old-%'"), 0);
    const auto live = account_names(c);
    for (const auto& name : written_new) EXPECT_TRUE(std::binary_search(live.begin(), live.end(), name)) << name;
    const auto saved = account_names(backup_dir() / before);
    // A commit that slipped in between the automatic backup and the replacement would be in
    // neither file and would fail here, so the two steps must leave no gap for other writers.
    for (const auto& name : written_old) EXPECT_TRUE(std::binary_search(saved.begin(), saved.end(), name)) << name;
    EXPECT_EQ(integrity_of(backup_dir() / before), "ok");
  }
};

TEST_F(ConcurrentReplaceTest, RestoreWhileOthersReadAndWrite) {
  const fs::path source = new_journal();
  fs::create_directories(backup_dir());
  // Copying the single file is enough because new_journal() has emptied its log. The copy has no
  // sidecar, which a restore does not need.
  fs::copy_file(source, backup_dir() / "new.db");
  run([&] { return backups::restore_backup(db(), backup_dir(), "new.db", "RESTORE new.db").pre_restore_backup_filename; });
}

TEST_F(ConcurrentReplaceTest, ImportWhileOthersReadAndWrite) {
  // The bytes are read before the threads start, as the import takes the content itself and not a
  // path.
  const std::string upload = read_file(new_journal());
  run([&] {
    return backups::import_database_file(db(), backup_dir(), upload, "new.db", "IMPORT DATABASE").pre_restore_backup_filename;
  });
}

}  // namespace
}  // namespace lw::testing
