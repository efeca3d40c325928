/*
 * Drives the backup routes of a test server over HTTP, from creating and downloading backups to
 * restoring them and importing an uploaded database. The fixture starts with a journal that holds
 * one account, Main, so the account names read back from the database show whether a request
 * replaced the journal or left it alone. Refused requests are checked for side effects as well as
 * for their status: a rejected restore or import must leave the accounts and the backup list as
 * they were. Uploads are built as SQLite files in a scratch folder and posted as multipart forms.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_server.hpp"
#include "support/fixtures.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;

// Asks the database for a connection on every call, so it sees the journal as it stands after a
// restore or import, without going through a route. The ORDER BY makes the result comparable to a
// literal list: with Main and then Later added, the answer is Later, Main.
std::vector<std::string> account_names(const TestServer& server) {
  std::vector<std::string> names;
  auto conn = server.db().connect();
  db::Statement st = conn.prepare("SELECT name FROM accounts ORDER BY name");
  while (st.step()) names.push_back(st.get_text(0));
  return names;
}

// Posts the parts exactly as given, so a test can leave out the file or the confirmation. An HTTP
// error status still counts as a response here; the failure recorded below is for an upload that
// got no response.
httplib::Result import_database(const TestServer& server, const httplib::MultipartFormDataItems& items) {
  auto client = server.client();
  auto res = client.Post("/api/backups/import-database", items);
  if (!res) ADD_FAILURE() << "upload failed: " << httplib::to_string(res.error());
  return res;
}

// The import route repeats the filename in its answer, so a test passes its own where the name
// matters.
httplib::MultipartFormData file_item(const std::string& content, const std::string& filename = "journal.db") {
  return {"file", content, filename, "application/octet-stream"};
}
// The empty filename and content type make this a plain form field and not an uploaded file.
httplib::MultipartFormData confirmation_item(const std::string& text) { return {"confirmation", text, "", ""}; }

class BackupRoutes : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test compares against a
  // journal that lacks Main.
  void SetUp() override {
    auto res = m_server.post_json("/api/lookups/accounts", {{"name", "Main"}});
    ASSERT_EQ(res->status, 200) << res->body;
  }
  // A manual backup made through the route; its name.
  std::string create(const json& body = json::object()) {
    auto res = m_server.post_json("/api/backups/create", body);
    // EXPECT is needed because ASSERT returns without a value and so does not compile in a
    // function that returns a string.
    EXPECT_EQ(res->status, 200) << res->body;
    return json_of(res).value("filename", "");
  }

  TestServer m_server;
  // Scratch folder in which the tests build the databases they upload.
  TempDir m_work;
};

TEST_F(BackupRoutes, CreateListDownloadAndDelete) {
  EXPECT_EQ(json_of(m_server.get("/api/backups")), json::array());

  auto created = m_server.post_json("/api/backups/create", {{"note", "before the month's review"}});
  ASSERT_EQ(created->status, 200) << created->body;
  // ordered_json keeps the keys in the order they were sent, while plain json sorts them, so this
  // check covers the field order too.
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(created->body)),
            (std::vector<std::string>{"filename", "created_at", "backup_type", "note", "size_bytes"}));
  const json info = json_of(created);
  const std::string name = info["filename"];
  // regex_match must cover the whole name, so a folder in front or a suffix behind would fail as
  // well.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(manual_\d{8}_\d{6}\.db)"))) << name;
  EXPECT_EQ(info["backup_type"], "manual");
  EXPECT_EQ(info["note"], "before the month's review");
  const fs::path file = m_server.paths().backup_dir / name;
  EXPECT_EQ(info["size_bytes"], fs::file_size(file));

  // Compared before further backups are made, since those may add entries or replace this one.
  EXPECT_EQ(json_of(m_server.get("/api/backups")), json::array({info}));

  // Without a body, and with a null note, the note is empty. (Within the same second they take
  // the first one's name and replace it.)
  for (const auto* body : {"", "{\"note\": null}"}) {
    SCOPED_TRACE(body);
    // The body goes out as raw text, so that a request with no body at all can be tested beside a
    // JSON one.
    auto res = m_server.send("POST", "/api/backups/create", body, "application/json");
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(json_of(res)["note"], "");
  }
  auto bad_note = m_server.post_json("/api/backups/create", {{"note", 5}});
  EXPECT_EQ(bad_note->status, 422) << bad_note->body;

  auto download = m_server.get("/api/backups/" + name + "/download");
  ASSERT_EQ(download->status, 200);
  EXPECT_EQ(download->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(download->get_header_value("Content-Disposition"), "attachment; filename=\"" + name + "\"");
  // The file is read at this point and not earlier, because the loop above may have replaced it.
  EXPECT_EQ(download->body, read_file(file));

  auto deleted = m_server.send("DELETE", "/api/backups/" + name, "", "application/json");
  ASSERT_EQ(deleted->status, 200) << deleted->body;
  EXPECT_EQ(json_of(deleted), json({{"filename", name}, {"message", "Deleted backup " + name + "."}}));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file.string() + ".json"));
  // The name is still well formed, so the second attempt gets 404 and not the 400 of an invalid
  // name.
  expect_detail(m_server.send("DELETE", "/api/backups/" + name, "", "application/json"), 404, "Backup file not found");
}

TEST_F(BackupRoutes, NamesOutsideTheFolderAreRefused) {
  // The link has a well-formed name and points at the live journal. All three routes must answer
  // as if it were missing, although it resolves to an existing file.
  fs::create_symlink(m_server.paths().database_path, m_server.paths().backup_dir / "link.db");
  struct Case {
    const char* segment;  // as sent in the path
    int status;
    const char* detail;
  };
  // The decoded name is what counts: %20 becomes a space, %5C a backslash and %2E%2E two dots, and
  // each is refused with 400. A well-formed name without a regular file behind it gives 404.
  const Case cases[] = {
      {"notes.txt", 400, "Invalid backup filename"},
      {"weekly%20backup.db", 400, "Invalid backup filename"},
      {"..%5Cjournal.db", 400, "Invalid backup filename"},
      {"%2E%2E", 400, "Invalid backup filename"},
      {"missing.db", 404, "Backup file not found"},
      {"link.db", 404, "Backup file not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segment);
    const std::string base = std::string("/api/backups/") + c.segment;
    expect_detail(m_server.get(base + "/download"), c.status, c.detail);
    expect_detail(m_server.send("DELETE", base, "", "application/json"), c.status, c.detail);
    // The confirmation names x.db, which matches none of the cases. Expecting the filename error
    // therefore also fixes the order: the name is checked before the confirmation.
    expect_detail(m_server.post_json(base + "/restore", {{"confirmation", "RESTORE x.db"}}), c.status, c.detail);
  }
  // An encoded separator never reaches a file outside the folder either.
  auto escaped = m_server.get("/api/backups/..%2Fjournal.db/download");
  // %2F decodes to a slash, so the request may miss the route or fail its filename check; either
  // status is accepted.
  EXPECT_TRUE(escaped->status == 400 || escaped->status == 404) << escaped->status;
  EXPECT_NE(escaped->body, read_file(m_server.paths().database_path));
  // The rounds above included deletes and restores, so the journal must still exist and hold its
  // account.
  EXPECT_TRUE(fs::exists(m_server.paths().database_path));
  EXPECT_EQ(account_names(m_server), (std::vector<std::string>{"Main"}));
}

TEST_F(BackupRoutes, RestoreNeedsItsConfirmationAndPutsTheBackupBack) {
  // Made while Main is the sole account. Later is added afterwards, so a successful restore shows
  // as Later disappearing.
  const std::string name = create();
  ASSERT_EQ(m_server.post_json("/api/lookups/accounts", {{"name", "Later"}})->status, 200);
  const std::string path = "/api/backups/" + name + "/restore";

  // Case matters: the right words with a lower-case restore get 400, whereas a missing or null
  // confirmation is a malformed request and gets 422.
  expect_detail(m_server.post_json(path, {{"confirmation", "restore " + name}}), 400,
                "Confirmation must exactly match: RESTORE " + name);
  EXPECT_EQ(m_server.post_json(path, json::object())->status, 422);
  EXPECT_EQ(m_server.post_json(path, {{"confirmation", nullptr}})->status, 422);
  EXPECT_EQ(json_of(m_server.get("/api/backups")).size(), 1u);  // nothing backed up on the way
  EXPECT_EQ(account_names(m_server), (std::vector<std::string>{"Later", "Main"}));

  auto res = m_server.post_json(path, {{"confirmation", "RESTORE " + name}});
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(res->body)),
            (std::vector<std::string>{"restored_filename", "pre_restore_backup_filename", "message",
                                      "restart_recommended"}));
  const json body = json_of(res);
  EXPECT_EQ(body["restored_filename"], name);
  EXPECT_EQ(body["message"], "Restored " + name + ". A pre-restore backup was created first.");
  EXPECT_EQ(body["restart_recommended"], true);
  EXPECT_EQ(account_names(m_server), (std::vector<std::string>{"Main"}));
  // The next request already reads the restored journal.
  EXPECT_EQ(json_of(m_server.get("/api/system/first-run"))["accounts"], 1);

  bool found = false;
  for (const auto& b : json_of(m_server.get("/api/backups"))) {
    // The list also holds the manual backup, so the automatic one is found by the name given in
    // the answer.
    if (b["filename"] != body["pre_restore_backup_filename"]) continue;
    found = true;
    EXPECT_EQ(b["backup_type"], "pre_restore");
    EXPECT_EQ(b["note"], "Automatic backup before restoring " + name);
  }
  // Without this check the loop would pass unnoticed if no entry had that name.
  EXPECT_TRUE(found);
}

TEST_F(BackupRoutes, ImportReplacesTheJournalWithAValidUpload) {
  // The SQL makes a notes table and no accounts table, which matters for the account check after
  // the import.
  const std::string upload = database_bytes(m_work.path(), "CREATE TABLE notes (text TEXT);");
  auto missing = import_database(m_server, {file_item(upload)});
  EXPECT_EQ(missing->status, 422) << missing->body;
  auto no_file = import_database(m_server, {confirmation_item("IMPORT DATABASE")});
  EXPECT_EQ(no_file->status, 422) << no_file->body;
  expect_detail(import_database(m_server, {file_item(upload), confirmation_item("Import Database")}), 400,
                "Confirmation must exactly match: IMPORT DATABASE");
  EXPECT_EQ(json_of(m_server.get("/api/backups")), json::array());

  // The filename is sent as a path, and the answer keeps its last part. Its space and .sqlite
  // ending are accepted here, since the name is not used to address a backup.
  auto res = import_database(m_server, {file_item(upload, "../../Downloads/old journal.sqlite"),
                                        confirmation_item("IMPORT DATABASE")});
  ASSERT_EQ(res->status, 200) << res->body;
  const json body = json_of(res);
  EXPECT_EQ(body["restored_filename"], "old journal.sqlite");
  EXPECT_EQ(body["message"], "Imported database file old journal.sqlite. A pre-import backup was created first.");
  EXPECT_EQ(body["restart_recommended"], true);
  EXPECT_TRUE(body["pre_restore_backup_filename"].get<std::string>().starts_with("pre_import_"));
  // The query fails without an accounts table, so an empty list also shows that the journal's
  // tables exist after the import.
  EXPECT_TRUE(account_names(m_server).empty());
  EXPECT_EQ(json_of(m_server.get("/api/system/first-run"))["is_empty"], true);

  const json list = json_of(m_server.get("/api/backups"));
  ASSERT_EQ(list.size(), 1u);
  // Backups named pre_import_ are listed as other, while manual and pre_restore ones carry a type
  // of their own.
  EXPECT_EQ(list[0]["backup_type"], "other");
  EXPECT_EQ(list[0]["note"], "Automatic backup before importing database file old journal.sqlite");
}

TEST_F(BackupRoutes, ImportRefusesAFileThatIsNoDatabase) {
  struct Case {
    const char* name;
    std::string bytes;
    // nullptr means that just the status is checked, for a case whose message depends on how
    // SQLite meets the damage.
    const char* detail;
  };
  // Two thousand rows spread the table over several pages. Cutting the file in half then keeps the
  // SQLite header but loses pages that the table needs.
  std::string truncated = database_bytes(m_work.path(),
                                         "CREATE TABLE t(a INTEGER, b TEXT);"
                                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                                         "INSERT INTO t SELECT i, printf('row %d', i) FROM n;");
  truncated.resize(truncated.size() / 2);
  // The last case edits the schema after index ti was filled from column b, so that it claims to
  // cover column a. The file still opens as a database, but the integrity check looks for the
  // value 1 in an index that holds 'x'.
  const Case cases[] = {
      {"text named .db", "ticker,price\nABC,1\n", "Selected file is not a valid SQLite database."},
      {"random bytes", std::string(4096, '\x5a'), "Selected file is not a valid SQLite database."},
      {"truncated database", truncated, nullptr},
      {"failing integrity check",
       database_bytes(m_work.path(),
                      "CREATE TABLE t(a INTEGER, b TEXT); CREATE INDEX ti ON t(b); INSERT INTO t VALUES (1, 'x');"
                      "PRAGMA writable_schema = ON;"
                      "UPDATE sqlite_master SET sql = 'CREATE INDEX ti ON t(a)' WHERE name = 'ti';"),
       "SQLite integrity check failed: row 1 missing from index ti"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = import_database(m_server, {file_item(c.bytes), confirmation_item("IMPORT DATABASE")});
    if (c.detail) {
      expect_detail(res, 400, c.detail);
    } else {
      EXPECT_EQ(res->status, 400) << res->body;
    }
    // Checked in every round: a refused upload replaces nothing and leaves no pre-import backup
    // behind.
    EXPECT_EQ(account_names(m_server), (std::vector<std::string>{"Main"}));
    EXPECT_EQ(json_of(m_server.get("/api/backups")), json::array());
  }
}

}  // namespace
}  // namespace lw::testing
