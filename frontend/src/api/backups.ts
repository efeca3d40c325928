// Backups of the journal, restore, database-file import and the sample journal.
import { del, download, get, post, upload, type ProgressHandler } from './http';
import type { Schemas } from './schema';

/** `created_at` in local time, "YYYY-MM-DDTHH:MM:SS". */
export type BackupInfo = Schemas['BackupInfo'];

export type BackupDeleteResult = Schemas['BackupDeleteResult'];

export type DatabaseReplaceResult = Schemas['DatabaseReplaceResult'];

export type SampleLoadResult = Schemas['SampleLoadResult'];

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
