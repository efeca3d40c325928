// System routes: health, paths and the first-run check.
import { get } from './http';
import type { Schemas } from './schema';

export type Health = Schemas['HealthResponse'];

export type FirstRunStatus = Schemas['FirstRunStatus'];

export type PathSummary = Schemas['PathSummary'];

export type SystemInfo = Schemas['SystemInfo'];

export const getHealth = () => get<Health>('/api/health');
export const getSystemInfo = () => get<SystemInfo>('/api/system/info');
export const getFirstRun = () => get<FirstRunStatus>('/api/system/first-run');
