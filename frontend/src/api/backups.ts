// Backups of the journal, restore, database-file import and the sample journal.
import { del, download, get, post, upload, type ProgressHandler } from './http';

export interface BackupInfo {
  filename: string;
  /** Local time, "YYYY-MM-DDTHH:MM:SS". */
  created_at: string;
  backup_type: 'manual' | 'auto' | 'pre_restore' | 'other' | string;
  note: string;
  size_bytes: number;
}

export interface BackupDeleteResult {
  filename: string;
  message: string;
}

export interface DatabaseReplaceResult {
  restored_filename: string;
  pre_restore_backup_filename: string;
  message: string;
  restart_recommended: boolean;
}

export interface SampleLoadResult {
  message: string;
  trade_count: number;
  closed_trade_count: number;
  open_trade_count: number;
  open_trades_with_stops: number;
  open_trades_without_stops: number;
  scale_in_trades: number;
  intraday_round_trips: number;
  multi_week_holds: number;
  intraday_bars_seeded: number;
  trade_plan_count: number;
  rebuilt_trades: number;
  rebuilt_assignments: number;
  symbols: number;
  playbook_rule_count: number;
  rule_checks_seeded: number;
  multi_mistake_trades: number;
  tagged_trades: number;
  pre_restore_backup_filename: string | null;
  restart_recommended: boolean;
}

/** The typed confirmations the backend requires. */
export const LOAD_SAMPLE = 'LOAD SAMPLE';
export const IMPORT_DATABASE = 'IMPORT DATABASE';
export const restorePhrase = (filename: string) => `RESTORE ${filename}`;

const enc = encodeURIComponent;

export const listBackups = () => get<BackupInfo[]>('/api/backups');
export const createBackup = (note: string | null) => post<BackupInfo>('/api/backups/create', { note });
export const deleteBackup = (filename: string) => del<BackupDeleteResult>(`/api/backups/${enc(filename)}`);
export const restoreBackup = (filename: string, confirmation: string) =>
  post<DatabaseReplaceResult>(`/api/backups/${enc(filename)}/restore`, { confirmation });
export const downloadBackup = (filename: string) => download(`/api/backups/${enc(filename)}/download`, undefined, filename);
export const importDatabase = (file: File, confirmation: string, onProgress?: ProgressHandler) =>
  upload<DatabaseReplaceResult>('/api/backups/import-database', { file, confirmation }, onProgress);
export const loadSample = (confirmation: string) => post<SampleLoadResult>('/api/backups/load-sample', { confirmation });
