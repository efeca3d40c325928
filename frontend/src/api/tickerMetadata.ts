// Ticker metadata: the sector and company size the reports group by, with the user's overrides,
// and the download of information records from Yahoo Finance.
import { get, post, put } from './http';

type S = string | null;

export interface TickerMetadataRow {
  ticker: string;
  company_name: S;
  quote_type: S;
  asset_type: S;
  downloaded_sector: S;
  downloaded_industry: S;
  custom_sector: S;
  custom_industry: S;
  market_cap: number | null;
  company_size_bucket: S;
  custom_company_size: S;
  custom_asset_type: S;
  underlying_exposure: S;
  metadata_source: S;
  metadata_error: S;
  updated_at: S;
  effective_asset_type: string;
  effective_sector: string;
  effective_company_size: string;
}

/** Fields left out stay as they are; null clears an override. */
export interface TickerMetadataOverride {
  custom_sector?: S;
  custom_industry?: S;
  custom_company_size?: S;
  custom_asset_type?: S;
  asset_type?: S;
  underlying_exposure?: S;
}

export interface TickerMetadataRefreshResult {
  requested: string[];
  updated: string[];
  failed: { ticker: string; message: string }[];
  updated_at: string;
  message: string;
}

export const COMPANY_SIZES = ['Mega Cap', 'Large Cap', 'Mid Cap', 'Small Cap', 'Micro Cap', 'ETF/Fund'];

export const listTickerMetadata = (includeUntraded = false) =>
  get<TickerMetadataRow[]>('/api/ticker-metadata', { include_untraded: includeUntraded });
export const saveTickerMetadata = (ticker: string, body: TickerMetadataOverride) =>
  put<TickerMetadataRow>(`/api/ticker-metadata/${encodeURIComponent(ticker)}`, body);
export const refreshTickerMetadata = (tickers?: string[]) =>
  post<TickerMetadataRefreshResult>('/api/ticker-metadata/refresh', { tickers: tickers ?? null });
