/*
 * Answers three questions for the system routes: where this installation keeps its files, which
 * app and version is running, and whether the database still holds no accounts or executions. The
 * path summary is the shared piece: the system info embeds it, so asking for either one also
 * creates the folders. The first-run check works apart from the paths and needs only a database
 * connection.
 */
#include "app/services/system.hpp"

namespace lw::system {

namespace {

constexpr const char* kPackagingTarget =
    "Desktop shell that starts this backend as a side process on the loopback interface and shows the web front end "
    "in a native window.";
constexpr const char* kDataPathPolicy =
    "Development uses the project data folder. Packaged mode uses the final OS app support folder, e.g. "
    "~/Library/Application Support/Ledgerwick/journal.db on macOS.";

std::vector<std::string> as_text(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

}  // namespace

schemas::PathSummary build_path_summary(const AppPaths& paths) {
  create_folders(paths);
  schemas::PathSummary s;
  s.app_name = paths.app_name;
  s.app_id = paths.app_id;
  s.app_version = paths.app_version;
  s.runtime_mode = paths.runtime_mode;
  s.project_root = paths.backend_root.string();
  s.repo_root = paths.repo_root.string();
  s.data_dir = display_path(paths.data_dir);
  s.database_path = display_path(paths.database_path);
  s.backup_dir = display_path(paths.backup_dir);
  s.import_dir = display_path(paths.import_dir);
  s.export_dir = display_path(paths.export_dir);
  s.log_dir = display_path(paths.log_dir);
  s.frontend_dist = display_path(paths.frontend_dist);
  // The error_code overload keeps a failed lookup from throwing; the folder is then reported as
  // not existing and the summary still goes out.
  std::error_code ec;
  s.frontend_dist_exists = fs::exists(paths.frontend_dist, ec);
  s.legacy_database_candidates = as_text(paths.legacy_database_candidates);
  s.legacy_backup_candidates = as_text(paths.legacy_backup_candidates);
  return s;
}

schemas::SystemInfo system_info(const AppPaths& paths) {
  schemas::SystemInfo info;
  info.app_name = paths.app_name;
  info.app_version = paths.app_version;
  info.runtime_mode = paths.runtime_mode;
  // This is the plain path, while the copy inside info.paths goes through display_path, so the two
  // texts can differ.
  info.database_path = paths.database_path.string();
  info.paths = build_path_summary(paths);
  info.commercial_packaging_target = kPackagingTarget;
  info.data_path_policy = kDataPathPolicy;
  return info;
}

schemas::FirstRunStatus first_run_status(const db::Database& db) {
  db::Connection conn = db.connect();
  // Four scalar subqueries make exactly one row even on empty tables, so the result of step()
  // needs no check. A missing marker key reads as NULL and becomes an absent
  // sample_data_loaded_at.
  db::Statement st = conn.prepare(R"sql(
    SELECT (SELECT COUNT(*) FROM accounts),
           (SELECT COUNT(*) FROM raw_executions),
           (SELECT COUNT(*) FROM trades),
           (SELECT value FROM app_meta WHERE key = ?))sql");
  st.bind(1, db::kSampleDataMarkerKey);
  st.step();
  schemas::FirstRunStatus s;
  s.accounts = st.get_int(0);
  s.executions = st.get_int(1);
  s.trades = st.get_int(2);
  s.sample_data_loaded_at = st.get_opt_text(3);
  s.is_empty = s.accounts == 0 && s.executions == 0;
  return s;
}

}  // namespace lw::system
