// The trade list's own logic: the slim row kept per trade, the filters the list applies in the
// page (status, dates, setup, direction), its totals, and loading a long list page by page.
import type { TradeSummary } from '../../api/trades';

/** What the list keeps of a summary: 50,000 full summaries would hold far more than it shows. */
export interface TradeRow {
  trade_id: number;
  account_id: number;
  account: string;
  ticker: string;
  direction: string;
  status: string;
  open_datetime: string;
  close_datetime: string | null;
  setup: string | null;
  mistake_names: string[];
  total_added_shares: number;
  open_shares: number;
  average_entry_price: number | null;
  average_exit_price: number | null;
  realized_pl: number;
  r_multiple: number | null;
  now_pl_dollars: number | null;
  stop_status: string;
  past_stop: boolean;
}

export function toRow(s: TradeSummary): TradeRow {
  return {
    trade_id: s.trade_id,
    account_id: s.account_id,
    account: s.account_display_name || s.account_name,
    ticker: s.ticker,
    direction: s.direction,
    status: s.status,
    open_datetime: s.open_datetime,
    close_datetime: s.close_datetime,
    setup: s.setup,
    mistake_names: s.mistake_names,
    total_added_shares: s.total_added_shares,
    open_shares: s.open_shares,
    average_entry_price: s.average_entry_price,
    average_exit_price: s.average_exit_price,
    realized_pl: s.realized_pl,
    r_multiple: s.r_multiple,
    now_pl_dollars: s.now_pl_dollars,
    stop_status: s.stop_status,
    past_stop: s.past_stop,
  };
}

/** Setup filter value for trades without a setup. */
export const NO_SETUP = '(none)';

export interface ListFilters {
  /** "Open", "Closed", "Review" or empty for all. */
  status: string;
  direction: string;
  /** The setup's name, NO_SETUP, or empty for all. */
  setup: string;
  /** Opened on or after this day (YYYY-MM-DD), empty for no bound. */
  from: string;
  /** Opened on or before this day, empty for no bound. */
  to: string;
}

export const NO_FILTERS: ListFilters = { status: '', direction: '', setup: '', from: '', to: '' };

export function filterTrades(rows: readonly TradeRow[], f: ListFilters): TradeRow[] {
  const none = !f.status && !f.direction && !f.setup && !f.from && !f.to;
  if (none) return rows as TradeRow[];
  return rows.filter((r) => {
    if (f.status && r.status !== f.status) return false;
    if (f.direction && r.direction !== f.direction) return false;
    if (f.setup === NO_SETUP ? r.setup !== null && r.setup !== '' : f.setup && r.setup !== f.setup) return false;
    // Stored stamps start with the day, so comparing the first ten characters compares days.
    const day = r.open_datetime.slice(0, 10);
    if (f.from && day < f.from) return false;
    if (f.to && day > f.to) return false;
    return true;
  });
}

/** The setup names present in the rows, sorted, for the setup filter's choices. */
export function setupNames(rows: readonly TradeRow[]): string[] {
  const names = new Set<string>();
  for (const r of rows) if (r.setup) names.add(r.setup);
  return [...names].sort((a, b) => a.localeCompare(b));
}

export interface ListTotals {
  count: number;
  open: number;
  closed: number;
  realized: number;
  winners: number;
  losers: number;
}

/** Counts and realized P/L of the rows; winners and losers count closed trades only. */
export function totals(rows: readonly TradeRow[]): ListTotals {
  const t: ListTotals = { count: rows.length, open: 0, closed: 0, realized: 0, winners: 0, losers: 0 };
  for (const r of rows) {
    t.realized += r.realized_pl;
    if (r.status === 'Open') t.open += 1;
    if (r.status === 'Closed') {
      t.closed += 1;
      if (r.realized_pl > 0) t.winners += 1;
      else if (r.realized_pl < 0) t.losers += 1;
    }
  }
  return t;
}

export type PageFetcher = (limit: number, offset: number) => Promise<TradeSummary[]>;

/**
 * Loads the whole list page by page: a small first page so the list shows at once, then large
 * pages until one comes back short. Each page's rows are handed over as they arrive (a trade seen
 * before, shifted by a trade added meanwhile, is not handed over twice).
 */
export async function loadPaged(
  fetchPage: PageFetcher,
  onRows: (rows: TradeRow[], done: boolean) => void,
  opts: { firstPage?: number; pageSize?: number; isCancelled?: () => boolean } = {},
): Promise<number> {
  const firstPage = opts.firstPage ?? 200;
  const pageSize = opts.pageSize ?? 5000;
  const seen = new Set<number>();
  let offset = 0;
  let limit = firstPage;
  for (;;) {
    const page = await fetchPage(limit, offset);
    if (opts.isCancelled?.()) return seen.size;
    const fresh: TradeRow[] = [];
    for (const s of page) {
      if (seen.has(s.trade_id)) continue;
      seen.add(s.trade_id);
      fresh.push(toRow(s));
    }
    const done = page.length < limit;
    onRows(fresh, done);
    if (done) return seen.size;
    offset += page.length;
    limit = pageSize;
  }
}

/**
 * The mistake set to save: the ones kept in their saved order (the first is the primary
 * mistake), then those newly ticked in the order of the mistake list.
 */
export function orderedMistakes(saved: readonly number[], ticked: ReadonlySet<number>, all: readonly { id: number }[]): number[] {
  const kept = saved.filter((id) => ticked.has(id));
  const added = all.map((m) => m.id).filter((id) => ticked.has(id) && !kept.includes(id));
  return [...kept, ...added];
}
