// Candle charts of a trade: the chart context the review screen draws (candles, execution
// markers, stop lines, indicator lines) and the download that fills the candle cache.
import { get, post } from './http';
import type { BodyFor, JsonBody, Schemas } from './schema';

export const INTERVALS = ['1m', '2m', '5m', '15m', '30m', '1h', 'daily'] as const;
export type ChartInterval = (typeof INTERVALS)[number];

/** One cached candle; `bar_datetime` is its opening wall-clock time in the chart zone. */
export type ChartBar = Schemas['ChartBar'];

export type LinePoint = Schemas['LinePoint'];

export type OverlayLine = Schemas['OverlayLine'];

/** `time` is the execution's time as stored. */
export type ExecutionMarker = Schemas['ExecutionMarker'];

export type StopLine = Schemas['StopLine'];

export type IntervalAvailability = Schemas['IntervalAvailability'];

export type BarCacheSummary = Schemas['BarCacheSummary'];

export type ChartBatchWindow = Schemas['ChartBatchWindow'];

export type ChartContext = Schemas['ChartContext'];

export type CacheStatus = 'unavailable' | 'cached' | 'error' | 'empty' | 'fetched';

/** What a download for one trade's chart did; a failed download is reported here, not as an error. */
export type TradeBarFetchResult = Schemas['TradeBarFetchResult'];

export type TradeBarFetchIn = BodyFor<
  {
    trade_id: number;
    interval?: string;
    padding_minutes?: number;
    force?: boolean;
  },
  JsonBody<'/api/chart-bars/fetch-yfinance', 'post'>
>;

export const getChartContext = (tradeId: number, interval: string, paddingMinutes = 60, signal?: AbortSignal) =>
  get<ChartContext>(
    `/api/review/trades/${tradeId}/chart-context`,
    { interval, padding_minutes: paddingMinutes },
    signal,
  );
export const fetchTradeBars = (body: TradeBarFetchIn) =>
  post<TradeBarFetchResult>('/api/chart-bars/fetch-yfinance', body);
