/*
 * Plain holders for the answers on health, file locations and first-run state, each paired with a
 * field list that sets which members reach the JSON and in what order, so a member added to the
 * struct alone is not sent.
 */
#pragma once
// Response records of the health and system routes.

#include <optional>
#include <string>
#include <vector>

#include "app/json_record.hpp"

namespace lw::schemas {

struct HealthResponse {
  std::string status;
  std::string database_path;
};
LW_JSON_RECORD(HealthResponse, status, database_path)

struct PathSummary {
  std::string app_name;
  std::string app_id;
  std::string app_version;
  std::string runtime_mode;
  std::string project_root;
  std::string repo_root;
  std::string data_dir;
  std::string database_path;
  std::string backup_dir;
  std::string import_dir;
  std::string export_dir;
  std::string log_dir;
  std::string frontend_dist;
  bool frontend_dist_exists = false;
  std::vector<std::string> legacy_database_candidates;
  std::vector<std::string> legacy_backup_candidates;
  std::vector<std::string> migration_messages;
  bool auto_migration_enabled = false;
};
LW_JSON_RECORD(PathSummary, app_name, app_id, app_version, runtime_mode, project_root, repo_root, data_dir,
               database_path, backup_dir, import_dir, export_dir, log_dir, frontend_dist, frontend_dist_exists,
               legacy_database_candidates, legacy_backup_candidates, migration_messages, auto_migration_enabled)

struct SystemInfo {
  std::string app_name;
  std::string app_version;
  std::string runtime_mode;
  std::string database_path;
  // Held by value, so PathSummary must be defined above. The name, version, mode and database path
  // also appear inside it, and nothing here keeps the two copies equal.
  PathSummary paths;
  std::string commercial_packaging_target;
  std::string data_path_policy;
};
LW_JSON_RECORD(SystemInfo, app_name, app_version, runtime_mode, database_path, paths, commercial_packaging_target,
               data_path_policy)

struct FirstRunStatus {
  // Agrees with the zero counts below but is not computed from them: setting trades to 3 leaves
  // this true until it is set as well.
  bool is_empty = true;
  int64_t accounts = 0;
  int64_t executions = 0;
  int64_t trades = 0;
  std::optional<std::string> sample_data_loaded_at;
};
LW_JSON_RECORD(FirstRunStatus, is_empty, accounts, executions, trades, sample_data_loaded_at)

}  // namespace lw::schemas
