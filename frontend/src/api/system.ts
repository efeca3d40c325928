// System routes: health, paths and the first-run check.
import { get } from './http';

export interface Health {
  status: string;
  database_path: string;
}

export interface FirstRunStatus {
  is_empty: boolean;
  accounts: number;
  executions: number;
  trades: number;
  sample_data_loaded_at: string | null;
}

export interface PathSummary {
  app_name: string;
  app_id: string;
  app_version: string;
  runtime_mode: string;
  project_root: string;
  repo_root: string;
  data_dir: string;
  database_path: string;
  backup_dir: string;
  import_dir: string;
  export_dir: string;
  log_dir: string;
  frontend_dist: string;
  frontend_dist_exists: boolean;
  legacy_database_candidates: string[];
  legacy_backup_candidates: string[];
  migration_messages: string[];
  auto_migration_enabled: boolean;
}

export interface SystemInfo {
  app_name: string;
  app_version: string;
  runtime_mode: string;
  database_path: string;
  paths: PathSummary;
  commercial_packaging_target: string;
  data_path_policy: string;
}

export const getHealth = () => get<Health>('/api/health');
export const getSystemInfo = () => get<SystemInfo>('/api/system/info');
export const getFirstRun = () => get<FirstRunStatus>('/api/system/first-run');
