import { describe, expect, it } from 'vitest';
import type { ChartBar, ExecutionMarker } from '../../api/charts';
import { barFor, candles, linePoints, placeMarkers, wallClockSeconds } from './chartData';

const bar = (t: string, close = 10): ChartBar => ({
  ticker: 'ABC',
  interval: '2m',
  bar_datetime: t,
  open: close,
  high: close + 1,
  low: close - 1,
  close,
  volume: 100,
  source: 'sample',
});

const marker = (time: string, sort_order: number, position = 'belowBar'): ExecutionMarker => ({
  assignment_id: sort_order,
  time,
  position,
  shape: position === 'belowBar' ? 'arrowUp' : 'arrowDown',
  color: '#22c55e',
  text: `Entry ${sort_order}`,
  side: 'Buy',
  shares: 1,
  price: 10,
  sort_order,
});

describe('wall-clock times', () => {
  it('reads the text as the axis shows it, with no zone shift', () => {
    const s = wallClockSeconds('2024-03-11T09:30:00');
    expect(new Date((s as number) * 1000).toISOString()).toBe('2024-03-11T09:30:00.000Z');
    expect(wallClockSeconds('2024-03-11')).toBe(Date.UTC(2024, 2, 11) / 1000);
    expect(wallClockSeconds('2024-03-11 16:00')).toBe(Date.UTC(2024, 2, 11, 16) / 1000);
  });
  it.each([[''], [null], ['yesterday'], ['11/03/2024']])('%s does not read', (text) => {
    expect(wallClockSeconds(text)).toBeNull();
  });
});

describe('series for the chart', () => {
  it('candles come out strictly ascending; a repeated time keeps the last bar', () => {
    const out = candles([bar('2024-03-11T09:32:00', 1), bar('2024-03-11T09:30:00', 2), bar('bad'), bar('2024-03-11T09:32:00', 3)]);
    expect(out.map((c) => [new Date(c.time * 1000).toISOString().slice(11, 16), c.close])).toEqual([
      ['09:30', 2],
      ['09:32', 3],
    ]);
  });
  it('line points are sorted, deduplicated and drop non-numbers', () => {
    const out = linePoints([
      { time: '2024-03-11T09:34:00', value: 3 },
      { time: '2024-03-11T09:30:00', value: 1 },
      { time: '2024-03-11T09:30:00', value: 2 },
      { time: '2024-03-11T09:32:00', value: Number.NaN },
    ]);
    expect(out.map((p) => p.value)).toEqual([2, 3]);
  });
});

describe('execution arrows on candles', () => {
  const times = [0, 120, 240, 86400].map((s) => s + 1000);
  it.each([
    [1000, 1000],
    [1119, 1000],
    [1120, 1120],
    [1359, 1240],
    [1360, null], // after the 09:34 bar's span, before the next day's first bar
    [999, null], // before the first cached bar
    [87400 + 119, 87400],
  ])('an execution at %s sits on the bar of %s', (t, want) => {
    expect(barFor(times, t, 120)).toBe(want);
  });

  it('places each arrow on the candle holding its execution, lists the rest, in time order', () => {
    const bars = candles([bar('2024-03-11T09:30:00'), bar('2024-03-11T09:32:00'), bar('2024-03-11T09:34:00')]);
    const { placed, outside } = placeMarkers(
      [
        marker('2024-03-11T09:35:10', 3, 'aboveBar'),
        marker('2024-03-11T09:31:59', 1),
        marker('2024-03-11T09:31:00', 2),
        marker('2024-03-11T15:59:00', 4, 'aboveBar'),
      ],
      bars,
      '2m',
    );
    expect(placed.map((p) => [new Date(p.time * 1000).toISOString().slice(11, 16), p.text, p.position])).toEqual([
      ['09:30', 'Entry 1', 'belowBar'],
      ['09:30', 'Entry 2', 'belowBar'],
      ['09:34', 'Entry 3', 'aboveBar'],
    ]);
    expect(outside.map((m) => m.sort_order)).toEqual([4]);
  });

  it('a daily candle holds every execution of its day', () => {
    const bars = candles([bar('2024-03-11T00:00:00'), bar('2024-03-12T00:00:00')]);
    const { placed, outside } = placeMarkers([marker('2024-03-12T16:00:00', 1)], bars, 'daily');
    expect(placed).toHaveLength(1);
    expect(new Date(placed[0].time * 1000).toISOString().slice(0, 10)).toBe('2024-03-12');
    expect(outside).toEqual([]);
  });
});
