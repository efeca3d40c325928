#include "app/services/backups.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "app/errors.hpp"
#include "app/local_clock.hpp"
#include "app/text.hpp"

namespace lw::backups {

namespace {

constexpr std::string_view kInvalidName = "Invalid backup filename";
constexpr std::string_view kNotFound = "Backup file not found";
constexpr std::string_view kNotADatabase = "Selected file is not a valid SQLite database.";
constexpr std::string_view kSidecarSuffix = ".json";
constexpr std::string_view kDatabaseExtension = ".db";
// Every SQLite database file begins with these 16 bytes and holds at least one whole page (the
// smallest page is 512 bytes). SQLite itself reads a shorter file as an empty database.
constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};
constexpr std::uintmax_t kSmallestDatabase = 512;
// How long a replacement waits for the writers before it, as a write transaction would.
constexpr auto kWriterQueueLimit = std::chrono::minutes(10);

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

[[noreturn]] void throw_sqlite(sqlite3* db, int rc) {
  throw db::SqliteError(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

std::system_error errno_error(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

// ---- files ----

// A fresh folder only this user can enter, removed with its content on destruction: where an
// incoming database is checked and prepared, out of reach of anyone else on the machine.
class PrivateTempDir {
 public:
  PrivateTempDir() {
    std::string pattern = (fs::temp_directory_path() / "lw-database-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw errno_error("cannot create a temporary folder");
    m_path = pattern;
  }
  ~PrivateTempDir() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// A new file of its own (never an existing one, never through a link), readable by this user only.
void write_new_file(const fs::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw errno_error("cannot create " + path.string());
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const auto error = errno_error("cannot write " + path.string());
      ::close(fd);
      throw error;
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) throw errno_error("cannot write " + path.string());
}

// A unique name beside `target` for a file that is renamed into place once complete, so that a
// half-written file never carries the final name and a link at that name is replaced, never
// written through. The name starts with "." and does not end in ".db": listings skip it.
class PartialFile {
 public:
  explicit PartialFile(const fs::path& target) {
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".partial-XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw errno_error("cannot create a file in " + target.parent_path().string());
    ::close(fd);
    m_path = pattern;
  }
  ~PartialFile() {
    if (m_path.empty()) return;
    std::error_code ec;
    fs::remove(m_path, ec);
    fs::remove(m_path.string() + "-journal", ec);
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  const fs::path& path() const { return m_path; }
  void rename_to(const fs::path& target) {
    fs::rename(m_path, target);
    m_path.clear();
  }

 private:
  fs::path m_path;
};

void write_file_atomically(const fs::path& target, std::string_view content) {
  PartialFile partial(target);
  std::ofstream out(partial.path(), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw errno_error("cannot write " + partial.path().string());
  partial.rename_to(target);
}

bool is_regular_file_here(const fs::path& path, struct stat* out = nullptr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (out) *out = st;
  return true;
}

std::string local_iso(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return std::string(buf, n);
}

// "YYYY-MM-DD HH:MM:SS" -> "YYYY-MM-DDTHH:MM:SS".
std::string iso_of_local_text(std::string text) {
  if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
  return text;
}

// ---- the database copy ----

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// Copies every page of `source` into `dest` in one step: one read transaction on the source and
// one write transaction on the destination, which commits only when the whole copy is there.
// A failure rolls the destination back to what it held.
void copy_database(sqlite3* source, sqlite3* dest) {
  sqlite3_backup* backup = sqlite3_backup_init(dest, "main", source, "main");
  if (!backup) throw_sqlite(dest, sqlite3_extended_errcode(dest));
  const int step = sqlite3_backup_step(backup, -1);
  const int finish = sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE) throw db::SqliteError(step, std::string("backup failed: ") + sqlite3_errstr(step));
  if (finish != SQLITE_OK) throw_sqlite(dest, finish);
}

int page_size_of(db::Connection& conn) { return static_cast<int>(conn.query_int("PRAGMA page_size").value_or(4096)); }

// ---- sidecars and info ----

std::string sidecar_text(std::string_view filename, std::string_view note, std::string_view database_path) {
  nlohmann::ordered_json sidecar;
  sidecar["filename"] = filename;
  sidecar["created_at"] = iso_of_local_text(local_clock::now_text());
  sidecar["backup_type"] = backup_type_of(filename);
  sidecar["note"] = note;
  sidecar["database_path"] = database_path;
  return sidecar.dump(2, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

// The sidecar's object, or an empty one when it is missing, not a regular file or not JSON.
nlohmann::json read_sidecar(const fs::path& backup_path) {
  const fs::path path = backup_path.string() + std::string(kSidecarSuffix);
  if (!is_regular_file_here(path)) return nlohmann::json::object();
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  nlohmann::json parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

std::string sidecar_string(const nlohmann::json& sidecar, const char* key, std::string fallback) {
  const auto it = sidecar.find(key);
  return it != sidecar.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

// The info of a file already known to be a regular file with a safe name.
schemas::BackupInfo info_of(const fs::path& path, const struct stat& st) {
  const nlohmann::json sidecar = read_sidecar(path);
  schemas::BackupInfo info;
  info.filename = path.filename().string();
  info.created_at = sidecar_string(sidecar, "created_at", local_iso(st.st_mtime));
  info.backup_type = sidecar_string(sidecar, "backup_type", backup_type_of(info.filename));
  info.note = sidecar_string(sidecar, "note", "");
  info.size_bytes = static_cast<int64_t>(st.st_size);
  return info;
}

fs::path checked_path(const fs::path& backup_dir, std::string_view filename, struct stat* st = nullptr) {
  if (!is_safe_backup_name(filename)) throw RequestError(std::string(kInvalidName));
  fs::path path = backup_dir / std::string(filename);
  // A link in the folder could lead anywhere; only files of the folder itself are backups.
  if (!is_regular_file_here(path, st)) throw RequestError(std::string(kNotFound));
  return path;
}

// ---- replacing the live journal ----

// Checks that the file is an SQLite database that passes SQLite's integrity check. Throws
// RequestError with the user's message otherwise.
void validate_database_file(const fs::path& path) {
  {
    std::ifstream in(path, std::ios::binary);
    std::string head(kSqliteHeader.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (!in || head != kSqliteHeader || fs::file_size(path) < kSmallestDatabase) {
      throw RequestError(std::string(kNotADatabase));
    }
  }
  std::optional<std::string> first_result;
  try {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    SqliteHandle handle(raw);
    if (rc != SQLITE_OK) throw_sqlite(raw, rc);
    sqlite3_extended_result_codes(raw, 1);
    {
      db::Statement check(raw, "PRAGMA integrity_check");
      if (check.step()) first_result = check.is_null(0) ? std::string() : check.get_text(0);
    }
    db::Statement schema(raw, "SELECT * FROM sqlite_master LIMIT 1");
    schema.step();
  } catch (const db::SqliteError&) {
    throw RequestError(std::string(kNotADatabase));
  }
  if (!first_result || ascii_lower(*first_result) != "ok") {
    throw RequestError("SQLite integrity check failed: " + first_result.value_or("no result"));
  }
}

// Brings the checked copy to the live journal's page size (a journal in write-ahead mode cannot
// take pages of another size) and up to the current schema. A copy the schema steps cannot work
// on is the user's file at fault.
void prepare_incoming(const fs::path& path, int live_page_size) {
  try {
    {
      db::Connection conn = db::Connection::open(path.string());
      conn.exec("PRAGMA journal_mode = DELETE");
      if (page_size_of(conn) != live_page_size) {
        // A pragma takes no bound parameter; the size is a number read from the live journal.
        conn.exec("PRAGMA page_size = " + std::to_string(live_page_size));
        conn.exec("VACUUM");
      }
    }
    db::init_db(db::Database(path.string()));
  } catch (const db::SqliteError& e) {
    throw RequestError(std::string("Selected file cannot be used as a journal: ") + e.what());
  }
}

// The automatic backup taken just before a replacement.
struct Incoming {
  std::string backup_prefix;
  std::string backup_note;
};

// Makes the automatic backup and copies the prepared file into the live journal, holding the
// writer lock throughout, so no write of this process commits between the backup and the copy
// (the backup holds exactly what the copy replaces). Answers the automatic backup's name.
std::string replace_live_database(const db::Database& db, const fs::path& backup_dir, const fs::path& prepared,
                                  const Incoming& incoming) {
  db::Connection live = db.connect();
  std::unique_lock writer(live.pool()->writer_lock(), std::defer_lock);
  if (!writer.try_lock_for(kWriterQueueLimit)) throw db::SqliteError(SQLITE_BUSY, "database is locked");

  const schemas::BackupInfo before = create_database_backup(db, backup_dir, incoming.backup_prefix, incoming.backup_note);
  {
    db::Connection source = db::Connection::open(prepared.string());
    copy_database(source.handle(), live.handle());
  }
  // Idle connections would still work (the copy changes the schema cookie, which makes every
  // connection read the schema again), but a clean start is cheap and drops whatever they cached.
  db.reset_connections();
  return before.filename;
}

// Checks the private copy, prepares it and puts it in place of the live journal.
std::string replace_with(const db::Database& db, const fs::path& backup_dir, const fs::path& copy,
                         const Incoming& incoming) {
  validate_database_file(copy);
  if (!fs::exists(db.path())) db::init_db(db);
  int live_page_size = 0;
  {
    db::Connection live = db.connect();
    live_page_size = page_size_of(live);
  }
  prepare_incoming(copy, live_page_size);
  return replace_live_database(db, backup_dir, copy, incoming);
}

// The last component of an uploaded file's name; the default name when nothing is left.
std::string source_name_of(std::string_view original) {
  const size_t cut = original.find_last_of("/\\");
  std::string name(cut == std::string_view::npos ? original : original.substr(cut + 1));
  if (name.empty() || name == "." || name == "..") name = kDefaultImportName;
  return name;
}

// The extension the private copy keeps: the upload's own when it is plain, else ".db".
std::string temp_extension_of(const std::string& source_name) {
  const std::string ext = fs::path(source_name).extension().string();
  const bool plain = ext.size() > 1 && ext.size() <= 16 &&
                     std::all_of(ext.begin() + 1, ext.end(), [](unsigned char c) { return is_ascii_alnum(c); });
  return plain ? ext : std::string(kDatabaseExtension);
}

}  // namespace

std::string backup_file_name(std::string_view prefix, std::string_view local_time) {
  std::string clean;
  bool in_run = false;
  for (const unsigned char c : trim(prefix)) {
    if (is_ascii_alnum(c) || c == '_' || c == '-') {
      clean.push_back(static_cast<char>(c));
      in_run = false;
    } else if (!in_run) {
      clean.push_back('_');
      in_run = true;
    }
  }
  if (clean.empty()) clean = kManualPrefix;
  std::string stamp;
  for (const char c : local_time) {
    if (is_ascii_digit(c)) stamp.push_back(c);
    if (c == ' ' || c == 'T') stamp.push_back('_');
  }
  return clean + "_" + stamp + std::string(kDatabaseExtension);
}

std::string backup_type_of(std::string_view filename) {
  if (filename.starts_with("manual_")) return "manual";
  if (filename.starts_with("auto_")) return "auto";
  if (filename.starts_with("pre_restore_")) return "pre_restore";
  return "other";
}

bool is_safe_backup_name(std::string_view filename) {
  if (filename.size() <= kDatabaseExtension.size() || !filename.ends_with(kDatabaseExtension)) return false;
  return std::all_of(filename.begin(), filename.end(), [](unsigned char c) {
    return is_ascii_alnum(c) || c == '_' || c == '.' || c == '-';
  });
}

schemas::BackupInfo create_database_backup(const db::Database& db, const fs::path& backup_dir, std::string_view prefix,
                                           const std::optional<std::string>& note) {
  const std::string filename = backup_file_name(prefix, local_clock::now_text());
  const fs::path database_path(db.path());
  if (database_path.has_parent_path()) fs::create_directories(database_path.parent_path());
  fs::create_directories(backup_dir);
  if (!fs::exists(database_path)) db::init_db(db);

  const fs::path target = backup_dir / filename;
  {
    PartialFile partial(target);
    {
      db::Connection source = db.connect();
      db::Connection dest = db::Connection::open(partial.path().string());
      copy_database(source.handle(), dest.handle());
    }
    partial.rename_to(target);
  }
  write_file_atomically(target.string() + std::string(kSidecarSuffix),
                        sidecar_text(filename, note.value_or(""), db.path()));
  return backup_info(backup_dir, filename);
}

schemas::BackupInfo backup_info(const fs::path& backup_dir, std::string_view filename) {
  struct stat st {};
  const fs::path path = checked_path(backup_dir, filename, &st);
  return info_of(path, st);
}

std::vector<schemas::BackupInfo> list_backups(const fs::path& backup_dir) {
  fs::create_directories(backup_dir);
  std::vector<schemas::BackupInfo> list;
  for (const fs::directory_entry& entry : fs::directory_iterator(backup_dir)) {
    const std::string name = entry.path().filename().string();
    struct stat st {};
    if (!is_safe_backup_name(name) || !is_regular_file_here(entry.path(), &st)) continue;
    try {
      list.push_back(info_of(entry.path(), st));
    } catch (const std::exception&) {
      // A file that vanished or cannot be read while listing is left out, like any unusable entry.
    }
  }
  std::sort(list.begin(), list.end(), [](const schemas::BackupInfo& a, const schemas::BackupInfo& b) {
    return a.created_at != b.created_at ? a.created_at > b.created_at : a.filename > b.filename;
  });
  return list;
}

schemas::BackupDeleteResult delete_backup(const fs::path& backup_dir, std::string_view filename) {
  const fs::path path = checked_path(backup_dir, filename);
  fs::remove(path);
  // Absent is fine; a sidecar that is a link is removed as a link, never followed.
  fs::remove(path.string() + std::string(kSidecarSuffix));
  return {std::string(filename), "Deleted backup " + std::string(filename) + "."};
}

fs::path get_backup_file_path(const fs::path& backup_dir, std::string_view filename) {
  return checked_path(backup_dir, filename);
}

std::string read_backup_file(const fs::path& backup_dir, std::string_view filename) {
  const fs::path path = checked_path(backup_dir, filename);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw RequestError(std::string(kNotFound));
  std::string content;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const auto error = errno_error("cannot read " + path.string());
      ::close(fd);
      throw error;
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

schemas::DatabaseReplaceResult restore_backup(const db::Database& db, const fs::path& backup_dir,
                                              std::string_view filename, std::string_view confirmation) {
  const fs::path path = checked_path(backup_dir, filename);
  const std::string name(filename);
  const std::string expected = std::string(kRestoreConfirmationPrefix) + name;
  if (confirmation != expected) throw RequestError("Confirmation must exactly match: " + expected);

  // The backup is copied first: the automatic backup may take the same name within the second.
  const PrivateTempDir work;
  const fs::path copy = work.path() / ("restore" + std::string(kDatabaseExtension));
  fs::copy_file(path, copy);
  const std::string before =
      replace_with(db, backup_dir, copy, {"pre_restore", "Automatic backup before restoring " + name});
  return {name, before, "Restored " + name + ". A pre-restore backup was created first.", true};
}

schemas::DatabaseReplaceResult import_database_file(const db::Database& db, const fs::path& backup_dir,
                                                    std::string_view content, std::string_view original_filename,
                                                    std::string_view confirmation) {
  if (confirmation != kImportConfirmation) {
    throw RequestError("Confirmation must exactly match: " + std::string(kImportConfirmation));
  }
  const std::string source_name = source_name_of(original_filename);
  const PrivateTempDir work;
  const fs::path copy = work.path() / ("upload" + temp_extension_of(source_name));
  write_new_file(copy, content);
  const std::string before = replace_with(
      db, backup_dir, copy, {"pre_import", "Automatic backup before importing database file " + source_name});
  return {source_name, before, "Imported database file " + source_name + ". A pre-import backup was created first.",
          true};
}

}  // namespace lw::backups
