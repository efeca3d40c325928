import { describe, expect, it } from 'vitest';
import type { TradeSummary } from '../../api/trades';
import { NO_FILTERS, NO_SETUP, filterTrades, loadPaged, orderedMistakes, setupNames, totals, type TradeRow } from './list';

function row(id: number, over: Partial<TradeRow> = {}): TradeRow {
  return {
    trade_id: id,
    account_id: 1,
    account: 'Swing',
    ticker: 'ABC',
    direction: 'Long',
    status: 'Closed',
    open_datetime: '2024-03-05T10:00:00',
    close_datetime: '2024-03-06T15:00:00',
    setup: null,
    mistake_names: [],
    total_added_shares: 100,
    open_shares: 0,
    average_entry_price: 10,
    average_exit_price: 11,
    realized_pl: 0,
    r_multiple: null,
    now_pl_dollars: null,
    stop_status: 'No Stop',
    past_stop: false,
    ...over,
  };
}

const rows = [
  row(1, { status: 'Open', setup: 'Breakout', open_datetime: '2024-03-01T09:31:00', realized_pl: 50 }),
  row(2, { setup: 'Pullback', open_datetime: '2024-03-04T15:59:59', realized_pl: -20 }),
  row(3, { direction: 'Short', open_datetime: '2024-03-05T09:30:00', realized_pl: 0 }),
  row(4, { status: 'Review', setup: 'Breakout', open_datetime: '2024-04-01', realized_pl: 10 }),
  row(5, { setup: '', open_datetime: '2024-02-28T12:00:00', realized_pl: 30 }),
];
const ids = (list: TradeRow[]) => list.map((r) => r.trade_id);

describe('filterTrades', () => {
  it.each([
    ['no filter keeps every row', {}, [1, 2, 3, 4, 5]],
    ['status', { status: 'Closed' }, [2, 3, 5]],
    ['direction', { direction: 'Short' }, [3]],
    ['a setup by name', { setup: 'Breakout' }, [1, 4]],
    ['no setup (null or empty)', { setup: NO_SETUP }, [3, 5]],
    // Both bounds are whole days: the last second of the "to" day is inside.
    ['a day range, both ends included', { from: '2024-03-01', to: '2024-03-04' }, [1, 2]],
    ['a date-only stamp', { from: '2024-04-01', to: '2024-04-01' }, [4]],
    ['filters combine', { status: 'Closed', from: '2024-03-02' }, [2, 3]],
  ])('%s', (_name, f, want) => {
    expect(ids(filterTrades(rows, { ...NO_FILTERS, ...f }))).toEqual(want);
  });
});

describe('setupNames and totals', () => {
  it('lists each setup once, sorted, without blanks', () => {
    expect(setupNames(rows)).toEqual(['Breakout', 'Pullback']);
  });

  it('adds realized P/L of every row and counts winners and losers among closed trades only', () => {
    expect(totals(rows)).toEqual({ count: 5, open: 1, closed: 3, realized: 70, winners: 1, losers: 1 });
  });
});

describe('loadPaged', () => {
  const summary = (id: number) => ({ trade_id: id, account_id: 1, ticker: 'T', mistake_names: [] }) as unknown as TradeSummary;
  const all = Array.from({ length: 23 }, (_, i) => summary(i + 1));

  it('asks a small first page, then large pages until a short one, handing over every row once', async () => {
    const asked: [number, number][] = [];
    const got: number[] = [];
    const dones: boolean[] = [];
    const n = await loadPaged(
      async (limit, offset) => {
        asked.push([limit, offset]);
        return all.slice(offset, offset + limit);
      },
      (r, done) => {
        got.push(...r.map((x) => x.trade_id));
        dones.push(done);
      },
      { firstPage: 3, pageSize: 10 },
    );
    expect(asked).toEqual([[3, 0], [10, 3], [10, 13], [10, 23]]);
    expect(got).toEqual(all.map((s) => s.trade_id));
    expect(dones).toEqual([false, false, false, true]);
    expect(n).toBe(23);
  });

  it('does not repeat a row that a new trade pushed onto the next page', async () => {
    // A trade added after the first page shifts the list by one: row 3 comes back again.
    const pages = [[1, 2, 3], [3, 4]].map((p) => p.map(summary));
    const got: number[] = [];
    await loadPaged(async () => pages.shift() ?? [], (r) => got.push(...r.map((x) => x.trade_id)), { firstPage: 3, pageSize: 3 });
    expect(got).toEqual([1, 2, 3, 4]);
  });

  it('stops when cancelled', async () => {
    let calls = 0;
    const got: number[] = [];
    await loadPaged(
      async (limit) => {
        calls += 1;
        return Array.from({ length: limit }, (_, i) => summary(calls * 100 + i));
      },
      (r) => got.push(...r.map((x) => x.trade_id)),
      { firstPage: 2, pageSize: 2, isCancelled: () => calls >= 2 },
    );
    expect(calls).toBe(2);
    expect(got).toEqual([100, 101]);
  });
});

describe('orderedMistakes', () => {
  const all = [{ id: 1 }, { id: 2 }, { id: 3 }, { id: 4 }];

  it('keeps the saved order, so the primary mistake stays first, and appends new ticks in list order', () => {
    expect(orderedMistakes([3, 1], new Set([1, 3, 4, 2]), all)).toEqual([3, 1, 2, 4]);
  });

  it('drops unticked ones, the primary included, and gives an empty set when nothing is ticked', () => {
    expect(orderedMistakes([3, 1], new Set([1]), all)).toEqual([1]);
    expect(orderedMistakes([3, 1], new Set(), all)).toEqual([]);
  });
});
