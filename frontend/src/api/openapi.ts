// The backend's description of its own API (OpenAPI 3.1), which the reference page renders.
import { get } from './http';

/** The parts of the description the page reads itself; the renderer reads the rest. */
export interface ApiDescription {
  openapi: string;
  info: { title: string; version: string };
  paths: Record<string, unknown>;
}

export const getApiDescription = (signal?: AbortSignal) => get<ApiDescription>('/api/openapi.json', undefined, signal);
