#pragma once
// Answers of the backup routes: one backup, a deletion, and a replacement of the live journal
// (restore or database-file import).

#include <cstdint>
#include <optional>
#include <string>

#include "app/json_record.hpp"

namespace lw::schemas {

// One backup file in the backup folder.
struct BackupInfo {
  std::string filename;
  std::string created_at;   // local "YYYY-MM-DDTHH:MM:SS": the sidecar's, else the file's modification time
  std::string backup_type;  // "manual", "auto", "pre_restore" or "other"
  std::string note;
  int64_t size_bytes = 0;
};
LW_JSON_RECORD(BackupInfo, filename, created_at, backup_type, note, size_bytes)

struct BackupDeleteResult {
  std::string filename;
  std::string message;
};
LW_JSON_RECORD(BackupDeleteResult, filename, message)

// What a restore or a database-file import put in place of the live journal.
struct DatabaseReplaceResult {
  std::string restored_filename;
  std::string pre_restore_backup_filename;  // the automatic backup taken just before
  std::string message;
  bool restart_recommended = true;
};
LW_JSON_RECORD(DatabaseReplaceResult, restored_filename, pre_restore_backup_filename, message, restart_recommended)

// ---- requests ----

struct BackupCreateIn {
  std::optional<std::string> note;
};

// A typed confirmation of a replacement ("RESTORE {filename}", "IMPORT DATABASE").
struct ConfirmationIn {
  std::string confirmation;
};

}  // namespace lw::schemas
