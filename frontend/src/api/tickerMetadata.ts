// Ticker metadata: the sector and company size the reports group by, with the user's overrides,
// and the download of information records from Yahoo Finance.
import { get, post, put } from './http';
import type { BodyFor, JsonBody, Schemas } from './schema';

type S = string | null;

export type TickerMetadataRow = Schemas['TickerMetadataRow'];

/** Fields left out stay as they are; null clears an override. */
export type TickerMetadataOverride = BodyFor<
  {
    custom_sector?: S;
    custom_industry?: S;
    custom_company_size?: S;
    custom_asset_type?: S;
    asset_type?: S;
    underlying_exposure?: S;
  },
  JsonBody<'/api/ticker-metadata/{ticker}', 'put'>
>;

export type TickerMetadataRefreshResult = Schemas['TickerMetadataRefreshResult'];

export const COMPANY_SIZES = ['Mega Cap', 'Large Cap', 'Mid Cap', 'Small Cap', 'Micro Cap', 'ETF/Fund'];

export const listTickerMetadata = (includeUntraded = false) =>
  get<TickerMetadataRow[]>('/api/ticker-metadata', { include_untraded: includeUntraded });
export const saveTickerMetadata = (ticker: string, body: TickerMetadataOverride) =>
  put<TickerMetadataRow>(`/api/ticker-metadata/${encodeURIComponent(ticker)}`, body);
export const refreshTickerMetadata = (tickers?: string[]) =>
  post<TickerMetadataRefreshResult>('/api/ticker-metadata/refresh', { tickers: tickers ?? null });
