// Broker statement imports.
import { upload, type ProgressHandler } from './http';
import type { Schemas } from './schema';

export type ImportResult = Schemas['ImportResult'];

export type AtpEnrichmentResult = Schemas['FidelityAtpEnrichmentResult'];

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
