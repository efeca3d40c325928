import { useEffect, useMemo, useState } from 'preact/hooks';
import { Page } from '../../components/Page';
import { DataTable, type Column } from '../../components/DataTable';
import { ErrorBanner, Notice } from '../../components/ErrorBanner';
import { Field } from '../../components/Field';
import { Progress } from '../../components/Progress';
import { Money, R } from '../../components/cells';
import { useAccounts } from '../../account';
import { navigate, setQuery, type ScreenProps } from '../../router';
import { downloadTradesCsv, listTrades } from '../../api/trades';
import { dateOnly, dateTime, number, price, shares } from '../../format';
import { NO_SETUP, filterTrades, loadPaged, setupNames, totals, type ListFilters, type TradeRow } from './list';
import { rememberListSearch, takeFlash, tradeHref } from './links';
import { DeleteTradesDialog, MergeDialog } from './TradeGroupActions';
import './trades.css';

const STATUSES = ['Open', 'Closed', 'Review'];

// Days only in the list (the full stamp is in the cell's title and on the trade's page), so every
// column fits beside the navigation on a laptop screen.
const columns: Column<TradeRow>[] = [
  { key: 'open', label: 'Opened', value: (r) => r.open_datetime, render: (r) => <span title={dateTime(r.open_datetime)}>{dateOnly(r.open_datetime)}</span>, width: '7.8rem' },
  { key: 'ticker', label: 'Ticker', value: (r) => r.ticker, width: '5rem' },
  { key: 'direction', label: 'Side', value: (r) => r.direction, width: '4rem' },
  { key: 'status', label: 'Status', value: (r) => r.status, width: '4.8rem' },
  { key: 'account', label: 'Account', value: (r) => r.account, width: '8rem' },
  { key: 'setup', label: 'Setup', value: (r) => r.setup },
  { key: 'shares', label: 'Shares', value: (r) => r.total_added_shares, render: (r) => shares(r.total_added_shares), align: 'right', width: '4.6rem' },
  { key: 'entry', label: 'Avg entry', value: (r) => r.average_entry_price, render: (r) => price(r.average_entry_price), align: 'right', width: '5.8rem' },
  { key: 'pl', label: 'Realized P/L', value: (r) => r.realized_pl, render: (r) => <Money value={r.realized_pl} signed />, align: 'right', width: '7.2rem' },
  { key: 'r', label: 'R', value: (r) => r.r_multiple, render: (r) => <R value={r.r_multiple} />, align: 'right', width: '5.4rem' },
  { key: 'close', label: 'Closed', value: (r) => r.close_datetime, render: (r) => <span title={dateTime(r.close_datetime)}>{dateOnly(r.close_datetime)}</span>, width: '7.8rem' },
];

function filtersOf(query: URLSearchParams): ListFilters {
  return {
    status: query.get('status') ?? '',
    direction: query.get('direction') ?? '',
    setup: query.get('setup') ?? '',
    from: query.get('from') ?? '',
    to: query.get('to') ?? '',
  };
}

/** The trade list: account and ticker asked of the backend, the other filters applied here. */
export default function TradesScreen({ query }: ScreenProps) {
  const { accounts, accountId, journalVersion, journalChanged } = useAccounts();
  const [chosen, setChosen] = useState<Set<number>>(new Set());
  const [groupAction, setGroupAction] = useState<'merge' | 'delete' | null>(null);
  const [actionMessage, setActionMessage] = useState<string | null>(takeFlash);
  const accountName = accounts.find((a) => a.id === accountId)?.display_name ?? 'All accounts';
  const ticker = (query.get('ticker') ?? '').trim().toUpperCase();
  const filters = filtersOf(query);
  const [tickerText, setTickerText] = useState(ticker);
  const [rows, setRows] = useState<TradeRow[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadedCount, setLoadedCount] = useState(0);
  const [error, setError] = useState<unknown>(null);
  const [exporting, setExporting] = useState(false);
  const [exported, setExported] = useState<string | null>(null);

  useEffect(() => {
    rememberListSearch(window.location.search);
  });

  // The ticker box asks the backend once typing pauses.
  useEffect(() => {
    const t = tickerText.trim().toUpperCase();
    if (t === ticker) return;
    const timer = setTimeout(() => setQuery({ ticker: t }), 350);
    return () => clearTimeout(timer);
  }, [tickerText]);

  useEffect(() => {
    const ctrl = new AbortController();
    let cancelled = false;
    setRows([]);
    setLoading(true);
    setError(null);
    setLoadedCount(0);
    let acc: TradeRow[] = [];
    let shownOnce = false;
    loadPaged(
      (limit, offset) => listTrades({ account_id: accountId, ticker: ticker || null, limit, offset }, ctrl.signal),
      (fresh, done) => {
        acc = acc.concat(fresh);
        setLoadedCount(acc.length);
        // The first page shows at once; the rest arrives as one list, so the table is not reset
        // (scroll, sort position) under the reader while the later pages load.
        if (!shownOnce || done) {
          setRows(acc);
          shownOnce = true;
        }
        if (done) setLoading(false);
      },
      { isCancelled: () => cancelled },
    ).catch((err) => {
      if (cancelled || (err instanceof DOMException && err.name === 'AbortError')) return;
      setError(err);
      setLoading(false);
    });
    return () => {
      cancelled = true;
      ctrl.abort();
    };
  }, [accountId, ticker, journalVersion]);

  const shown = useMemo(() => filterTrades(rows, filters), [rows, filters.status, filters.direction, filters.setup, filters.from, filters.to]);
  const sums = useMemo(() => totals(shown), [shown]);
  const setups = useMemo(() => setupNames(rows), [rows]);
  const chosenRows = useMemo(() => rows.filter((r) => chosen.has(r.trade_id)), [rows, chosen]);

  // A ticked trade that left the list (deleted, merged, another account) is no longer ticked.
  useEffect(() => {
    if (loading) return;
    setChosen((cur) => {
      const present = new Set(rows.map((r) => r.trade_id));
      const kept = [...cur].filter((id) => present.has(id));
      return kept.length === cur.size ? cur : new Set(kept);
    });
  }, [rows, loading]);

  const toggle = (id: number) =>
    setChosen((cur) => {
      const next = new Set(cur);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const pickColumn: Column<TradeRow> = {
    key: 'pick',
    label: 'Pick',
    width: '3.2rem',
    align: 'center',
    render: (r) => (
      <input
        type="checkbox"
        aria-label={`Choose trade #${r.trade_id} ${r.ticker}`}
        checked={chosen.has(r.trade_id)}
        onClick={(ev) => ev.stopPropagation()}
        onChange={() => toggle(r.trade_id)}
      />
    ),
  };

  const afterGroupAction = (message: string) => {
    setActionMessage(message);
    setChosen(new Set());
    journalChanged();
  };

  const exportCsv = async () => {
    setExporting(true);
    setExported(null);
    setError(null);
    try {
      const name = await downloadTradesCsv({ account_id: accountId, ticker: ticker || null });
      setExported(name);
    } catch (err) {
      setError(err);
    } finally {
      setExporting(false);
    }
  };

  const select = (name: keyof ListFilters, label: string, options: [string, string][]) => (
    <Field label={label}>
      <select value={filters[name]} onChange={(ev) => setQuery({ [name]: (ev.target as HTMLSelectElement).value })}>
        <option value="">All</option>
        {options.map(([value, text]) => (
          <option key={value} value={value}>
            {text}
          </option>
        ))}
      </select>
    </Field>
  );

  return (
    <Page
      title="Trades"
      actions={
        <button type="button" onClick={exportCsv} disabled={exporting}>
          {exporting ? 'Preparing CSV…' : 'Download CSV'}
        </button>
      }
    >
      <form class="toolbar" aria-label="Filters" onSubmit={(ev) => ev.preventDefault()}>
        <Field label="Ticker">
          <input
            value={tickerText}
            size={8}
            autoCapitalize="characters"
            onInput={(ev) => setTickerText((ev.target as HTMLInputElement).value.toUpperCase())}
          />
        </Field>
        {select('status', 'Status', STATUSES.map((s) => [s, s]))}
        {select('direction', 'Side', [['Long', 'Long'], ['Short', 'Short']])}
        {select('setup', 'Setup', [...setups.map((s): [string, string] => [s, s]), [NO_SETUP, 'No setup']])}
        <Field label="Opened from">
          <input type="date" value={filters.from} onInput={(ev) => setQuery({ from: (ev.target as HTMLInputElement).value })} />
        </Field>
        <Field label="Opened to">
          <input type="date" value={filters.to} onInput={(ev) => setQuery({ to: (ev.target as HTMLInputElement).value })} />
        </Field>
      </form>

      <p class="muted">
        Account: <strong>{accountName}</strong> (pick another at the top of the page).
      </p>
      <ErrorBanner error={error} />
      {actionMessage && (
        <Notice>
          <span data-testid="action-message">{actionMessage}</span>
        </Notice>
      )}
      {exported && <Notice>Downloaded {exported} (the account and ticker shown; other filters do not apply).</Notice>}

      <dl class="stats" aria-label="Totals of the trades shown">
        <div>
          <dt>Trades shown</dt>
          <dd data-testid="trade-count">{number(sums.count, 0)}</dd>
        </div>
        <div>
          <dt>Open / closed</dt>
          <dd>
            {number(sums.open, 0)} / {number(sums.closed, 0)}
          </dd>
        </div>
        <div>
          <dt>Winners / losers</dt>
          <dd>
            {number(sums.winners, 0)} / {number(sums.losers, 0)}
          </dd>
        </div>
        <div>
          <dt>Realized P/L</dt>
          <dd>
            <Money value={sums.realized} signed />
          </dd>
        </div>
      </dl>

      {loading && <Progress label={loadedCount ? `Loading trades… ${number(loadedCount, 0)} so far` : 'Loading trades…'} />}

      <div class="selection-bar" aria-label="Chosen trades">
        <span>{chosen.size === 0 ? 'Tick trades to merge or delete them.' : `${number(chosen.size, 0)} trade(s) chosen.`}</span>
        <button type="button" disabled={chosen.size < 2} onClick={() => setGroupAction('merge')}>
          Merge…
        </button>
        <button type="button" class="danger" disabled={chosen.size === 0} onClick={() => setGroupAction('delete')}>
          Delete…
        </button>
        {chosen.size > 0 && (
          <button type="button" class="link" onClick={() => setChosen(new Set())}>
            Clear
          </button>
        )}
      </div>
      <MergeDialog
        open={groupAction === 'merge'}
        rows={chosenRows}
        onClose={() => setGroupAction(null)}
        onDone={(message) => afterGroupAction(message)}
      />
      <DeleteTradesDialog open={groupAction === 'delete'} rows={chosenRows} onClose={() => setGroupAction(null)} onDone={afterGroupAction} />

      <DataTable
        caption="Trades"
        columns={[...columns, pickColumn]}
        rows={shown}
        rowKey={(r) => r.trade_id}
        height={560}
        onActivate={(r) => navigate(tradeHref(r))}
        empty={loading ? 'Loading…' : 'No trades match these filters.'}
      />
      <p class="muted">
        Click a trade, or press Enter on it, to open it. Click a column heading to sort. Tick trades to merge or delete
        them.
      </p>
    </Page>
  );
}
