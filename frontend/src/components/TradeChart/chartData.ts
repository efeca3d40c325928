// Turning the backend's chart answer into the series the chart library draws. Every time the
// backend sends is a naive wall-clock text in the chart zone; it becomes seconds as if it were UTC,
// and the chart shows UTC, so the axis reads exactly the wall clock the backend wrote.
import type { ChartBar, ExecutionMarker, LinePoint } from '../../api/charts';

const NAIVE = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)?/;

/** Seconds of a wall-clock text read as UTC, or null when it does not read. */
export function wallClockSeconds(text: string | null | undefined): number | null {
  if (!text) return null;
  const m = NAIVE.exec(text.trim());
  if (!m) return null;
  const [, y, mo, d, h = '0', mi = '0', s = '0'] = m;
  const ms = Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s));
  return Number.isFinite(ms) ? ms / 1000 : null;
}

/** Length of one bar of an interval, in seconds. */
export function intervalSeconds(interval: string): number {
  const table: Record<string, number> = {
    '1m': 60,
    '2m': 120,
    '5m': 300,
    '15m': 900,
    '30m': 1800,
    '1h': 3600,
    daily: 86400,
  };
  return table[interval] ?? 120;
}

export interface Candle {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
}

/** Candles in strictly ascending time; unreadable times are dropped and a repeated time keeps its last bar. */
export function candles(bars: readonly ChartBar[]): Candle[] {
  const out: Candle[] = [];
  for (const b of bars) {
    const time = wallClockSeconds(b.bar_datetime);
    if (time === null) continue;
    const c = { time, open: b.open, high: b.high, low: b.low, close: b.close };
    const last = out[out.length - 1];
    if (last && last.time === time) out[out.length - 1] = c;
    else if (last && last.time > time) {
      // Out of order: put it in its place (the backend sends ascending bars, so this is rare).
      const i = out.findIndex((o) => o.time >= time);
      if (out[i].time === time) out[i] = c;
      else out.splice(i, 0, c);
    } else out.push(c);
  }
  return out;
}

/** A line in strictly ascending time, a repeated time keeping its last value. */
export function linePoints(points: readonly { time: string; value: number }[]): { time: number; value: number }[] {
  const pairs: { time: number; value: number }[] = [];
  for (const p of points) {
    const time = wallClockSeconds(p.time);
    if (time === null || !Number.isFinite(p.value)) continue;
    pairs.push({ time, value: p.value });
  }
  pairs.sort((a, b) => a.time - b.time);
  const out: { time: number; value: number }[] = [];
  for (const p of pairs) {
    if (out.length && out[out.length - 1].time === p.time) out[out.length - 1] = p;
    else out.push(p);
  }
  return out;
}

/**
 * The bar an execution belongs to: the latest bar that opened at or before it, provided the
 * execution falls within that bar's span. Null when no cached bar holds it.
 */
export function barFor(barTimes: readonly number[], t: number, barSeconds: number): number | null {
  let lo = 0;
  let hi = barTimes.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (barTimes[mid] <= t) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  if (found < 0) return null;
  return t - barTimes[found] < barSeconds ? barTimes[found] : null;
}

export interface PlacedMarker {
  time: number;
  position: 'aboveBar' | 'belowBar' | 'inBar';
  shape: 'arrowUp' | 'arrowDown' | 'circle' | 'square';
  color: string;
  text: string;
}

/**
 * The execution arrows placed on the candles that hold them, in time order, and the executions
 * that no cached candle holds (they are listed beside the chart instead).
 */
export function placeMarkers(
  markers: readonly ExecutionMarker[],
  bars: readonly Candle[],
  interval: string,
): { placed: PlacedMarker[]; outside: ExecutionMarker[] } {
  const times = bars.map((b) => b.time);
  const span = intervalSeconds(interval);
  const placed: (PlacedMarker & { order: number })[] = [];
  const outside: ExecutionMarker[] = [];
  for (const m of markers) {
    const t = wallClockSeconds(m.time);
    const at = t === null ? null : barFor(times, t, span);
    if (at === null) {
      outside.push(m);
      continue;
    }
    placed.push({
      time: at,
      position: m.position === 'belowBar' ? 'belowBar' : m.position === 'inBar' ? 'inBar' : 'aboveBar',
      shape: m.shape === 'arrowUp' ? 'arrowUp' : m.shape === 'circle' ? 'circle' : m.shape === 'square' ? 'square' : 'arrowDown',
      color: m.color,
      text: m.text,
      order: m.sort_order,
    });
  }
  placed.sort((a, b) => a.time - b.time || a.order - b.order);
  return { placed: placed.map(({ order: _order, ...rest }) => rest), outside };
}

/** The chart library's line style number for the backend's style name (0 solid, 1 dotted, 2 dashed). */
export function lineStyleOf(name: string): 0 | 1 | 2 {
  if (name === 'dotted') return 1;
  if (name === 'dashed') return 2;
  return 0;
}

export type { LinePoint };
