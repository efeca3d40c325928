// Broker statement imports.
import { upload, type ProgressHandler } from './http';

export interface ImportResult {
  account_id: number;
  account_name: string;
  source_file: string;
  parsed_raw_executions: number;
  inserted_raw_executions: number;
  duplicate_raw_executions: number;
  possible_duplicate_raw_executions: number;
  affected_tickers: string[];
  rebuilt_trades: number;
  rebuilt_assignments: number;
  timestamp_timezone: string;
  normalized_timezone: string;
  warnings: string[];
}

export interface AtpEnrichmentResult {
  account_id: number;
  account_name: string;
  source_file: string;
  parsed_orders: number;
  matched_orders: number;
  already_enriched: number;
  ambiguous_orders: number;
  unmatched_orders: number;
  locked_orders: number;
  affected_tickers: string[];
  rebuilt_trades: number;
  rebuilt_assignments: number;
  timestamp_timezone: string;
  normalized_timezone: string;
  warnings: string[];
}

export type ImportKind = 'tos' | 'fidelity-history' | 'fidelity-atp';

/** The zone each route assumes for the file's clock times when none is given. */
export const DEFAULT_TIMEZONE: Record<ImportKind, string> = {
  tos: 'America/Denver',
  'fidelity-history': 'America/New_York',
  'fidelity-atp': 'America/New_York',
};

const send = <T>(kind: ImportKind, file: File, timezone: string, onProgress?: ProgressHandler) =>
  upload<T>(`/api/import/${kind}`, { file, timestamp_timezone: timezone.trim() || null }, onProgress);

export const importTos = (file: File, timezone: string, onProgress?: ProgressHandler) =>
  send<ImportResult>('tos', file, timezone, onProgress);
export const importFidelityHistory = (file: File, timezone: string, onProgress?: ProgressHandler) =>
  send<ImportResult>('fidelity-history', file, timezone, onProgress);
export const importFidelityAtp = (file: File, timezone: string, onProgress?: ProgressHandler) =>
  send<AtpEnrichmentResult>('fidelity-atp', file, timezone, onProgress);
