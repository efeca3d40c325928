#pragma once
// Facts about this installation and this database for the system routes.

#include "app/app_paths.hpp"
#include "app/database.hpp"
#include "app/schemas/system.hpp"

namespace lw::system {

// Re-creates the folders, then reports every path in display form.
schemas::PathSummary build_path_summary(const AppPaths& paths);

schemas::SystemInfo system_info(const AppPaths& paths);

// Whether the database is untouched: no accounts and no executions (trades are derived).
schemas::FirstRunStatus first_run_status(const db::Database& db);

}  // namespace lw::system
