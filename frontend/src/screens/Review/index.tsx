// The review queue: the trades that still need a review with the reasons each is flagged for;
// the selected trade's review form beside its candle chart.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { useAccounts } from '../../account';
import { listReviewTrades, REVIEW_ISSUES, REVIEW_STATUSES, type ReviewTradeRow } from '../../api/review';
import { DataTable, type Column } from '../../components/DataTable';
import { ErrorBanner } from '../../components/ErrorBanner';
import { Field } from '../../components/Field';
import { Page } from '../../components/Page';
import { Progress } from '../../components/Progress';
import { Money, R } from '../../components/cells';
import { dateOnly } from '../../format';
import { setQuery, type ScreenProps } from '../../router';
import { ChartPanel } from './ChartPanel';
import { ReviewForm } from './ReviewForm';
import { TradeFacts } from './TradeFacts';
import { tradeHref } from '../Trades/links';
import './review.css';

const columns: Column<ReviewTradeRow>[] = [
  { key: 'ticker', label: 'Ticker', value: (r) => r.ticker, width: '6rem' },
  { key: 'direction', label: 'Side', value: (r) => r.direction, width: '4.5rem' },
  { key: 'status', label: 'Status', value: (r) => r.status, width: '5rem' },
  {
    key: 'date',
    label: 'Date',
    value: (r) => r.close_datetime ?? r.open_datetime,
    render: (r) => dateOnly(r.close_datetime ?? r.open_datetime),
    width: '8rem',
  },
  {
    key: 'pl',
    label: 'Realized P/L',
    value: (r) => r.realized_pl,
    render: (r) => <Money value={r.realized_pl} signed />,
    align: 'right',
    width: '8.5rem',
  },
  { key: 'r', label: 'R', value: (r) => r.r_multiple, render: (r) => <R value={r.r_multiple} />, align: 'right', width: '5.5rem' },
  { key: 'setup', label: 'Setup', value: (r) => r.setup ?? '', width: '9rem' },
  {
    key: 'reasons',
    label: 'Reasons',
    value: (r) => r.review_reasons.join(' | '),
    render: (r) => (
      <span class="reasons" title={r.review_reasons.join(' · ')}>
        {r.review_reasons.length === 0 ? (
          <span class="muted">None</span>
        ) : (
          r.review_reasons.map((x) => (
            <span key={x} class={`reason${/loss/i.test(x) ? ' reason-loss' : ''}`}>
              {x}
            </span>
          ))
        )}
      </span>
    ),
  },
];

export default function ReviewScreen({ query }: ScreenProps) {
  const { accountId, journalVersion } = useAccounts();
  const status = query.get('status') ?? 'needs_review';
  const issue = query.get('issue') ?? '';
  const from = query.get('from') ?? '';
  const to = query.get('to') ?? '';
  const ticker = query.get('ticker') ?? '';
  const includeOpen = query.get('open') === '1';
  const selectedId = Number(query.get('trade')) || null;

  const [rows, setRows] = useState<ReviewTradeRow[] | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [reload, setReload] = useState(0);
  // The selected trade as last read or saved: it stays shown when a save takes it off the list.
  const [current, setCurrent] = useState<ReviewTradeRow | null>(null);

  useEffect(() => {
    const ctl = new AbortController();
    setError(null);
    listReviewTrades(
      {
        account_id: accountId,
        review_status: status as 'all',
        issue: issue || null,
        date_from: from || null,
        date_to: to || null,
        ticker: ticker || null,
        include_open: includeOpen,
      },
      ctl.signal,
    ).then(setRows, (err) => {
      if (!ctl.signal.aborted) setError(err);
    });
    return () => ctl.abort();
  }, [accountId, journalVersion, status, issue, from, to, ticker, includeOpen, reload]);

  const listed = useMemo(() => rows?.find((r) => r.trade_id === selectedId) ?? null, [rows, selectedId]);
  useEffect(() => {
    if (listed) setCurrent(listed);
    else if (selectedId === null) setCurrent(null);
  }, [listed, selectedId]);
  const selected = current && current.trade_id === selectedId ? current : listed;

  const select = (row: ReviewTradeRow) => {
    setCurrent(row);
    setQuery({ trade: row.trade_id });
  };

  return (
    <Page title="Review">
      <form class="toolbar" aria-label="Review filters" onSubmit={(ev) => ev.preventDefault()}>
        <Field label="Review status">
          <select value={status} onChange={(ev) => setQuery({ status: (ev.target as HTMLSelectElement).value })}>
            {REVIEW_STATUSES.map((s) => (
              <option key={s.value} value={s.value}>
                {s.label}
              </option>
            ))}
            <option value="all">All</option>
          </select>
        </Field>
        <Field label="Issue">
          <select value={issue} onChange={(ev) => setQuery({ issue: (ev.target as HTMLSelectElement).value })}>
            <option value="">Any issue</option>
            {REVIEW_ISSUES.map((s) => (
              <option key={s.value} value={s.value}>
                {s.label}
              </option>
            ))}
          </select>
        </Field>
        <Field label="From" hint="Close date (open date while open)">
          <input type="date" value={from} onChange={(ev) => setQuery({ from: (ev.target as HTMLInputElement).value })} />
        </Field>
        <Field label="To">
          <input type="date" value={to} onChange={(ev) => setQuery({ to: (ev.target as HTMLInputElement).value })} />
        </Field>
        <Field label="Ticker">
          <input
            type="search"
            value={ticker}
            size={8}
            onChange={(ev) => setQuery({ ticker: (ev.target as HTMLInputElement).value.trim().toUpperCase() })}
          />
        </Field>
        <label class="check">
          <input
            type="checkbox"
            checked={includeOpen}
            onChange={(ev) => setQuery({ open: (ev.target as HTMLInputElement).checked ? '1' : null })}
          />
          Include open trades
        </label>
      </form>

      <ErrorBanner error={error} />
      {rows === null && !error ? (
        <Progress label="Loading the review queue…" />
      ) : (
        rows && (
          <>
            <p class="muted queue-count" role="status">
              {rows.length} trade{rows.length === 1 ? '' : 's'} in the queue
            </p>
            <DataTable
              caption="Trades to review"
              columns={columns}
              rows={rows}
              rowKey={(r) => r.trade_id}
              height={Math.min(320, 38 + Math.max(1, rows.length) * 34)}
              selectedKey={selectedId}
              onActivate={select}
              empty="Nothing to review with these filters."
            />
          </>
        )
      )}

      {selected ? (
        <div class="review-detail section">
          <div class="review-chart card">
            <h2>
              {selected.ticker} · {selected.direction} · trade {selected.trade_id}{' '}
              <a class="small-link" href={tradeHref(selected)}>
                Open trade
              </a>
            </h2>
            <TradeFacts trade={selected} />
            <ChartPanel key={selected.trade_id} tradeId={selected.trade_id} />
          </div>
          <div class="review-form card">
            <ReviewForm
              key={selected.trade_id}
              trade={selected}
              onSaved={(row) => {
                setCurrent(row);
                setReload((n) => n + 1);
              }}
            />
          </div>
        </div>
      ) : (
        rows &&
        rows.length > 0 && <p class="muted section">Pick a trade in the queue (click it, or Tab to the list and press Enter) to review it.</p>
      )}
    </Page>
  );
}
