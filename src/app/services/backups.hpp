#pragma once
// Copies of the journal in the backup folder: made, listed, downloaded, deleted, and put back in
// place of the live journal (a restore, or an import of a database file the user uploads).
//
// Every copy goes through SQLite's online backup interface, so it is consistent while other
// connections read and write; a live database is never copied as a file. A replacement works on
// a private temporary copy of the incoming file: it is checked (`PRAGMA integrity_check`),
// brought up to the current schema, and only then copied into the live journal in one backup
// step, while the pool's writer lock holds every writer of this process back. The idle
// connections of the pool are dropped afterwards. A replacement that fails at any point leaves
// the live journal as it was.
//
// Names taken from a caller are one path component of letters, digits, "_", "." and "-" ending
// in ".db", resolved inside the backup folder only; symbolic links there count as missing.
//
// Thread rule: any operation may run beside any other; the routes still run replacements alone.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/backups.hpp"

namespace lw::backups {

namespace fs = std::filesystem;

inline constexpr std::string_view kManualPrefix = "manual";
inline constexpr std::string_view kRestoreConfirmationPrefix = "RESTORE ";
inline constexpr std::string_view kImportConfirmation = "IMPORT DATABASE";
inline constexpr std::string_view kDefaultImportName = "imported_database.db";

// "{prefix}_{stamp}.db": the prefix trimmed, empty -> "manual", every run of characters other
// than ASCII letters, digits, "_" and "-" made one "_"; `local_time` is "YYYY-MM-DD HH:MM:SS",
// giving the stamp "YYYYMMDD_HHMMSS".
std::string backup_file_name(std::string_view prefix, std::string_view local_time);

// "manual", "auto", "pre_restore" or "other", from the start of the name.
std::string backup_type_of(std::string_view filename);

// One path component of ASCII letters, digits, "_", "." and "-", ending in ".db".
bool is_safe_backup_name(std::string_view filename);

// Copies the live journal into a new backup with its JSON sidecar (creating the journal first
// when its file does not exist yet) and answers its info. A backup of the same name (same prefix,
// same second) is replaced. Callers before a destructive change use their own prefix
// ("pre_reset", "pre_delete", ...) and rely on the answer's `filename`.
// Throws SqliteError or filesystem_error when the copy cannot be made; nothing is left behind.
schemas::BackupInfo create_database_backup(const db::Database& db, const fs::path& backup_dir,
                                           std::string_view prefix = kManualPrefix,
                                           const std::optional<std::string>& note = std::nullopt);

// The info of one backup. Throws RequestError "Invalid backup filename" or "Backup file not found".
schemas::BackupInfo backup_info(const fs::path& backup_dir, std::string_view filename);

// Every backup in the folder (not its sub-folders), newest first; files with unsafe names and
// anything that is not a regular file are left out. Creates the folder when missing.
std::vector<schemas::BackupInfo> list_backups(const fs::path& backup_dir);

// Deletes a backup and its sidecar (when present). Throws as backup_info does.
schemas::BackupDeleteResult delete_backup(const fs::path& backup_dir, std::string_view filename);

// The checked path of a backup inside the folder. Throws as backup_info does.
fs::path get_backup_file_path(const fs::path& backup_dir, std::string_view filename);

// The content of a backup, for download. Throws as backup_info does.
std::string read_backup_file(const fs::path& backup_dir, std::string_view filename);

// Puts a backup in place of the live journal after a "pre_restore" backup of it. REQUIRES the
// confirmation "RESTORE {filename}". Throws RequestError for a bad name, a wrong confirmation or
// a backup that fails the database check; in every failure the live journal is unchanged.
schemas::DatabaseReplaceResult restore_backup(const db::Database& db, const fs::path& backup_dir,
                                              std::string_view filename, std::string_view confirmation);

// Puts an uploaded database file in place of the live journal after a "pre_import" backup of it.
// REQUIRES the confirmation "IMPORT DATABASE". The upload is written to a private temporary file
// (removed in every case) and never opened where it came from. Throws RequestError for a wrong
// confirmation, "Selected file is not a valid SQLite database." or "SQLite integrity check
// failed: ..."; in every failure the live journal and the backup folder are unchanged.
schemas::DatabaseReplaceResult import_database_file(const db::Database& db, const fs::path& backup_dir,
                                                    std::string_view content, std::string_view original_filename,
                                                    std::string_view confirmation);

}  // namespace lw::backups
