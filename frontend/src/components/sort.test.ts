import { describe, expect, it } from 'vitest';
import { sortRows, visibleRange } from './sort';

interface Row {
  id: number;
  ticker: string | null;
  pnl: number | null;
}

const rows: Row[] = [
  { id: 1, ticker: 'A10', pnl: 5 },
  { id: 2, ticker: 'a2', pnl: null },
  { id: 3, ticker: 'B', pnl: -20 },
  { id: 4, ticker: null, pnl: 5 },
  { id: 5, ticker: 'A2', pnl: 100 },
];
const ids = (list: Row[]) => list.map((r) => r.id);

describe('sortRows', () => {
  it('sorts numbers by value, not as text, missing values last in both directions', () => {
    expect(ids(sortRows(rows, (r) => r.pnl, 'asc'))).toEqual([3, 1, 4, 5, 2]);
    expect(ids(sortRows(rows, (r) => r.pnl, 'desc'))).toEqual([5, 1, 4, 3, 2]);
  });

  it('sorts texts naturally and case-insensitively, keeping ties in their order', () => {
    expect(ids(sortRows(rows, (r) => r.ticker, 'asc'))).toEqual([2, 5, 1, 3, 4]);
    expect(ids(sortRows(rows, (r) => r.ticker, 'desc'))).toEqual([3, 1, 2, 5, 4]);
  });

  it('leaves its input alone', () => {
    const before = ids(rows);
    sortRows(rows, (r) => r.pnl, 'desc');
    expect(ids(rows)).toEqual(before);
  });
});

describe('visibleRange', () => {
  it('draws only the rows in view plus a margin, within the list', () => {
    expect(visibleRange(0, 340, 34, 50_000, 6)).toEqual({ first: 0, last: 16 });
    expect(visibleRange(34 * 1000, 340, 34, 50_000, 6)).toEqual({ first: 994, last: 1016 });
    expect(visibleRange(34 * 49_995, 340, 34, 50_000, 6)).toEqual({ first: 49_989, last: 50_000 });
    expect(visibleRange(0, 340, 34, 0, 6)).toEqual({ first: 0, last: 0 });
  });
});
