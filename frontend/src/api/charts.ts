// Candle charts of a trade: the chart context the review screen draws (candles, execution
// markers, stop lines, indicator lines) and the download that fills the candle cache.
import { get, post } from './http';

export const INTERVALS = ['1m', '2m', '5m', '15m', '30m', '1h', 'daily'] as const;
export type ChartInterval = (typeof INTERVALS)[number];

/** One cached candle; `bar_datetime` is its opening wall-clock time in the chart zone. */
export interface ChartBar {
  ticker: string;
  interval: string;
  bar_datetime: string;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number | null;
  source: string | null;
}

export interface LinePoint {
  time: string;
  value: number;
}

export interface OverlayLine {
  key: string;
  label: string;
  color: string;
  lineStyle: 'solid' | 'dashed' | 'dotted' | string;
  points: LinePoint[];
}

export interface ExecutionMarker {
  assignment_id: number;
  /** The execution's time as stored. */
  time: string;
  position: 'aboveBar' | 'belowBar' | string;
  shape: 'arrowUp' | 'arrowDown' | string;
  color: string;
  text: string;
  side: string;
  shares: number;
  price: number;
  sort_order: number;
}

export interface StopLine {
  stop_id: number;
  role: 'initial' | 'current' | string;
  price: number;
  label: string;
  leg_number: number;
}

export interface IntervalAvailability {
  interval: string;
  available: boolean;
  reason: string;
}

export interface BarCacheSummary {
  bar_count: number;
  volume_count: number | null;
  sample_count: number | null;
  first_bar: string | null;
  last_bar: string | null;
}

export interface ChartBatchWindow {
  fetch_start: string;
  fetch_end: string;
  open_day_anchor: string;
  previous_day_anchor: string;
  chart_data_from: string;
  chart_data_to: string;
  open_date: string;
  chart_end_date: string;
  previous_trading_date: string;
  open_trade_includes_current_day: boolean;
}

export interface ChartContext {
  trade_id: number;
  ticker: string;
  direction: string;
  interval: string;
  visible_from: string;
  visible_to: string;
  chart_data_from: string;
  chart_data_to: string;
  last_bar_time: string | null;
  bars: ChartBar[];
  markers: ExecutionMarker[];
  stop_lines: StopLine[];
  overlay_lines: OverlayLine[];
  overlay_messages: string[];
  bar_count: number;
  has_bars: boolean;
  available_intervals: IntervalAvailability[];
  chart_timezone: string;
  missing_data_message: string | null;
  needs_yfinance_fetch: boolean;
  cache_summary: BarCacheSummary;
  batch_window: ChartBatchWindow;
}

export type CacheStatus = 'unavailable' | 'cached' | 'error' | 'empty' | 'fetched';

/** What a download for one trade's chart did; a failed download is reported here, not as an error. */
export interface TradeBarFetchResult {
  trade_id: number;
  ticker: string;
  interval: string;
  requested_from: string;
  requested_to: string;
  fetched_bars: number;
  inserted_bars: number;
  duplicate_bars: number;
  available_intervals: IntervalAvailability[];
  chart_timezone: string;
  message: string;
  warnings: string[];
  symbols_requested: string[];
  symbols_fetched: string[];
  cache_status: CacheStatus | string;
}

export interface TradeBarFetchIn {
  trade_id: number;
  interval?: string;
  padding_minutes?: number;
  force?: boolean;
}

export const getChartContext = (tradeId: number, interval: string, paddingMinutes = 60, signal?: AbortSignal) =>
  get<ChartContext>(
    `/api/review/trades/${tradeId}/chart-context`,
    { interval, padding_minutes: paddingMinutes },
    signal,
  );
export const fetchTradeBars = (body: TradeBarFetchIn) =>
  post<TradeBarFetchResult>('/api/chart-bars/fetch-yfinance', body);
