// One view per report: its headline figures, one chart and its table(s).
import { useEffect, useState } from 'preact/hooks';
import type { Column } from '../../components/DataTable';
import { ErrorBanner, Notice } from '../../components/ErrorBanner';
import { Progress } from '../../components/Progress';
import * as tm from '../../api/tickerMetadata';
import '../Accounts/accounts.css';
import { Money, R } from '../../components/cells';
import { dateTime, money, number, percent, rMultiple } from '../../format';
import * as api from '../../api/reports';
import type { ReportFilters } from '../../api/reports';
import { BarChart, LineChart } from './Chart';
import { navigate } from '../../router';
import { tradeHref } from '../Trades/links';
import {
  factorText,
  fmtCount,
  fmtMoney,
  fmtPct,
  fmtR,
  nv,
  performanceColumns,
  ReportFrame,
  ReportTable,
  Stats,
  useReport,
  winRateText,
} from './shared';

export interface ViewProps {
  filters: ReportFilters;
  /** Report options from the address (basis, bin_minutes, mode, bin_width). */
  options: Record<string, string>;
  /** Grows when the journal changed: reload. */
  version: number;
  openDetail: (kind: 'symbol' | 'setup' | 'mistake', name: string) => void;
}

const keyOf = (p: ViewProps, name: string) => JSON.stringify([name, p.filters, p.options, p.version]);

const text = (v: string | null | undefined) => v ?? '—';

/** The trade page of a report row that names one trade. */
const tradeLink = (r: { trade_id: number; account_id: number | null; ticker: string }) =>
  r.account_id === null ? `/trades/${r.trade_id}` : tradeHref({ ...r, account_id: r.account_id });
/** A row's symbol as the link to its trade (the whole row opens it too). */
const TradeLink = ({ href, ticker }: { href: string; ticker: string }) => (
  <a href={href} title="Open the trade">
    {ticker}
  </a>
);
/** An excursion is a distance in R, shown without a sign: "0.76R". */
const excursion = (v: number | null) => (v === null ? '—' : `${number(v, 2, 2)}R`);

// ---- symbols, setups, mistakes, sectors, company size ----

export function SymbolsView(p: ViewProps) {
  const state = useReport((s) => api.symbolReport(p.filters, s), keyOf(p, 'symbols'));
  return (
    <ReportFrame state={state}>
      {(d) => (
        <>
          <Stats
            items={[
              ['Closed trades', fmtCount(d.totals.closed_trade_count)],
              ['Net P/L', <Money value={d.totals.net_pl} signed />],
              ['Symbols', fmtCount(d.totals.symbol_count)],
              ['Best symbol', text(d.totals.best_symbol)],
              ['Worst symbol', text(d.totals.worst_symbol)],
              ['Most traded', text(d.totals.most_traded_symbol)],
            ]}
          />
          <BarChart title="Net P/L by symbol" data={d.symbols.map((r) => ({ label: r.symbol, value: r.net_pl }))} format={fmtMoney} />
          <ReportTable
            caption="Symbols (Enter or click opens the symbol)"
            columns={[{ key: 'symbol', label: 'Symbol', value: (r) => r.symbol, width: '7rem' }, ...performanceColumns<api.SymbolPerformanceRow>()]}
            rows={d.symbols}
            rowKey={(r) => r.symbol}
            onActivate={(r) => p.openDetail('symbol', r.symbol)}
          />
        </>
      )}
    </ReportFrame>
  );
}

export function SetupsView(p: ViewProps) {
  const state = useReport((s) => api.setupReport(p.filters, s), keyOf(p, 'setups'));
  return (
    <ReportFrame state={state}>
      {(d) => (
        <>
          <Stats
            items={[
              ['Closed trades', fmtCount(d.totals.closed_trade_count)],
              ['Net P/L', <Money value={d.totals.net_pl} signed />],
              ['Setups', fmtCount(d.totals.setup_count)],
              ['Best setup', text(d.totals.best_setup)],
              ['Worst setup', text(d.totals.worst_setup)],
              ['Most traded', text(d.totals.most_traded_setup)],
            ]}
          />
          <BarChart title="Net P/L by setup" data={d.setups.map((r) => ({ label: r.setup, value: r.net_pl }))} format={fmtMoney} />
          <ReportTable
            caption="Setups (Enter or click opens the setup)"
            columns={[{ key: 'setup', label: 'Setup', value: (r) => r.setup, width: '13rem' }, ...performanceColumns<api.SetupPerformanceRow>()]}
            rows={d.setups}
            rowKey={(r) => r.setup}
            onActivate={(r) => p.openDetail('setup', r.setup)}
          />
        </>
      )}
    </ReportFrame>
  );
}

export function MistakesView(p: ViewProps) {
  const state = useReport((s) => api.mistakeReport(p.filters, s), keyOf(p, 'mistakes'));
  return (
    <ReportFrame state={state}>
      {(d) => (
        <>
          <Stats
            items={[
              ['Closed trades', fmtCount(d.totals.closed_trade_count)],
              ['Net P/L', <Money value={d.totals.net_pl} signed />],
              ['Attributed total', <Money value={d.totals.attributed_total} signed />],
              ['Costliest mistake', text(d.totals.costliest_mistake)],
              ['Most frequent', text(d.totals.most_frequent_mistake)],
            ]}
          />
          <BarChart
            title="P/L attributed to each mistake"
            data={d.mistakes.map((r) => ({ label: r.mistake, value: r.attributed_pl }))}
            format={fmtMoney}
          />
          <ReportTable
            caption="Mistakes (Enter or click opens the mistake)"
            columns={[
              { key: 'mistake', label: 'Mistake', value: (r) => r.mistake, width: '12rem' },
              {
                key: 'attributed_pl',
                label: 'Attributed P/L',
                value: (r) => r.attributed_pl,
                render: (r) => <Money value={r.attributed_pl} signed />,
                align: 'right',
                width: '8.5rem',
              },
              ...performanceColumns<api.MistakePerformanceRow>(),
            ]}
            rows={d.mistakes}
            rowKey={(r) => r.mistake}
            onActivate={(r) => p.openDetail('mistake', r.mistake)}
          />
        </>
      )}
    </ReportFrame>
  );
}

/** The tickers' sectors and sizes as the reports group them, with the user's overrides. */
function MetadataEditor({ kind, onSaved }: { kind: 'sectors' | 'company-size'; onSaved: () => void }) {
  const isSector = kind === 'sectors';
  const [rows, setRows] = useState<tm.TickerMetadataRow[] | null>(null);
  const [drafts, setDrafts] = useState<Record<string, string>>({});
  const [error, setError] = useState<unknown>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [version, setVersion] = useState(0);
  useEffect(() => {
    tm.listTickerMetadata().then((r) => {
      setRows(r);
      setDrafts(Object.fromEntries(r.map((m) => [m.ticker, (isSector ? m.custom_sector : m.custom_company_size) ?? ''])));
    }, setError);
  }, [version, kind]);
  const run = async (work: () => Promise<string>) => {
    setBusy(true);
    setError(null);
    try {
      setNotice(await work());
      setVersion((v) => v + 1);
      onSaved();
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };
  const save = (ticker: string) =>
    run(async () => {
      const value = drafts[ticker]?.trim() || null;
      await tm.saveTickerMetadata(ticker, isSector ? { custom_sector: value } : { custom_company_size: value });
      return `${ticker} saved.`;
    });
  return (
    <details class="section metadata-editor">
      <summary>{isSector ? 'Sectors of the tickers' : 'Company sizes of the tickers'}</summary>
      <p class="muted">
        Your own value wins over the downloaded one; leave it blank to use the download.{' '}
        <button type="button" disabled={busy} onClick={() => run(async () => (await tm.refreshTickerMetadata()).message)}>
          Download from Yahoo Finance
        </button>
      </p>
      {notice && <Notice>{notice}</Notice>}
      <ErrorBanner error={error} />
      {busy && <Progress label="Working…" />}
      {rows === null ? (
        !error && <Progress label="Loading tickers…" />
      ) : (
        <div class="table-scroll">
          <table class="lw-list" aria-label={isSector ? 'Ticker sectors' : 'Ticker company sizes'}>
            <thead>
              <tr>
                <th scope="col">Ticker</th>
                <th scope="col">Company</th>
                <th scope="col">{isSector ? 'Sector used' : 'Size used'}</th>
                <th scope="col">Your value</th>
                <th scope="col">
                  <span class="sr-only">Save</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {rows.map((m) => (
                <tr key={m.ticker}>
                  <td>{m.ticker}</td>
                  <td>{m.company_name ?? ''}</td>
                  <td>{isSector ? m.effective_sector : m.effective_company_size}</td>
                  <td>
                    {isSector ? (
                      <input
                        type="text"
                        aria-label={`Sector of ${m.ticker}`}
                        value={drafts[m.ticker] ?? ''}
                        onInput={(ev) => setDrafts((d) => ({ ...d, [m.ticker]: (ev.target as HTMLInputElement).value }))}
                      />
                    ) : (
                      <select
                        aria-label={`Company size of ${m.ticker}`}
                        value={drafts[m.ticker] ?? ''}
                        onChange={(ev) => setDrafts((d) => ({ ...d, [m.ticker]: (ev.target as HTMLSelectElement).value }))}
                      >
                        <option value="">Downloaded</option>
                        {tm.COMPANY_SIZES.map((c) => (
                          <option key={c} value={c}>
                            {c}
                          </option>
                        ))}
                      </select>
                    )}
                  </td>
                  <td>
                    <button type="button" disabled={busy} onClick={() => save(m.ticker)}>
                      Save
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </details>
  );
}

function GroupView(p: ViewProps & { kind: 'sectors' | 'company-size' }) {
  const isSector = p.kind === 'sectors';
  const [edits, setEdits] = useState(0);
  const state = useReport(
    (s) => (isSector ? api.sectorReport(p.filters, s) : api.companySizeReport(p.filters, s)),
    keyOf(p, p.kind) + edits,
  );
  const label = (r: api.GroupPerformanceRow) => (isSector ? r.sector : r.company_size) ?? '';
  const title = isSector ? 'Sector' : 'Company size';
  return (
    <ReportFrame state={state}>
      {(d) => (
        <>
          <Stats
            items={[
              ['Closed trades', fmtCount(d.totals.closed_trade_count)],
              ['Net P/L', <Money value={d.totals.net_pl} signed />],
              [isSector ? 'Sectors' : 'Size classes', fmtCount(d.totals.group_count)],
            ]}
          />
          <BarChart title={`Net P/L by ${title.toLowerCase()}`} data={d.rows.map((r) => ({ label: label(r), value: r.net_pl }))} format={fmtMoney} />
          <ReportTable
            caption={isSector ? 'Sectors' : 'Company sizes'}
            columns={[
              { key: 'label', label: title, value: label, width: '11rem' },
              ...performanceColumns<api.GroupPerformanceRow>(),
              { key: 'symbols', label: 'Symbols', value: (r) => r.symbols, width: '14rem' },
            ]}
            rows={d.rows}
            rowKey={label}
          />
          <MetadataEditor kind={p.kind} onSaved={() => setEdits((n) => n + 1)} />
        </>
      )}
    </ReportFrame>
  );
}
export const SectorsView = (p: ViewProps) => <GroupView {...p} kind="sectors" />;
export const CompanySizeView = (p: ViewProps) => <GroupView {...p} kind="company-size" />;

// ---- timing, holding, monthly ----

function bucketColumns<T extends api.BucketMetrics>(): Column<T>[] {
  return [
    { key: 'trade_count', label: 'Trades', value: (r) => r.trade_count, align: 'right' },
    { key: 'win_rate', label: 'Win rate', value: (r) => nv(r.win_rate), render: (r) => winRateText(r.win_rate), align: 'right' },
    { key: 'net_pl', label: 'Net P/L', value: (r) => r.net_pl, render: (r) => <Money value={r.net_pl} signed />, align: 'right' },
    { key: 'profit_factor', label: 'Profit factor', value: (r) => nv(r.profit_factor), render: (r) => factorText(r.profit_factor), align: 'right' },
    { key: 'avg_r', label: 'Avg R', value: (r) => nv(r.avg_r), render: (r) => <R value={r.avg_r} />, align: 'right' },
    { key: 'total_r', label: 'Total R', value: (r) => nv(r.total_r), render: (r) => <R value={r.total_r} />, align: 'right' },
    { key: 'avg_win', label: 'Avg win', value: (r) => nv(r.avg_win), render: (r) => <Money value={r.avg_win} signed />, align: 'right' },
    { key: 'avg_loss', label: 'Avg loss', value: (r) => nv(r.avg_loss), render: (r) => <Money value={r.avg_loss} signed />, align: 'right' },
  ];
}

export function TimingView(p: ViewProps) {
  const opts: api.TimingOptions = {
    basis: p.options.basis || undefined,
    bin_minutes: p.options.bin_minutes ? Number(p.options.bin_minutes) : undefined,
  };
  const state = useReport((s) => api.timingReport(p.filters, opts, s), keyOf(p, 'timing'));
  return (
    <ReportFrame state={state}>
      {(d) => (
        <>
          <Stats
            items={[
              ['Timed trades', `${fmtCount(d.totals.timed_trade_count)} of ${fmtCount(d.totals.closed_trade_count)}`],
              ['Net P/L', <Money value={d.totals.net_pl} signed />],
              ['Best time', text(d.totals.best_bucket)],
              ['Worst time', text(d.totals.worst_bucket)],
              ['Best weekday', text(d.totals.best_weekday)],
              ['Worst weekday', text(d.totals.worst_weekday)],
            ]}
          />
          <BarChart
            title={`Net P/L by ${d.basis === 'exit' ? 'exit' : 'entry'} time (${d.bin_minutes}-minute bins)`}
            data={d.time_buckets.map((r) => ({ label: r.bucket, value: r.net_pl }))}
            format={fmtMoney}
          />
          <ReportTable
            caption={`By ${d.basis === 'exit' ? 'exit' : 'entry'} time`}
            columns={[{ key: 'bucket', label: 'Time', value: (r) => r.bucket }, ...bucketColumns<api.TimingReport['time_buckets'][number]>()]}
            rows={d.time_buckets}
            rowKey={(r) => r.bucket}
          />
          <ReportTable
            caption="By weekday"
            columns={[{ key: 'weekday', label: 'Weekday', value: (r) => r.weekday }, ...bucketColumns<api.TimingReport['weekday_buckets'][number]>()]}
            rows={d.weekday_buckets}
            rowKey={(r) => r.weekday}
          />
          <ReportTable
            caption="Mistakes by time"
            columns={[
              { key: 'bucket', label: 'Time', value: (r) => r.bucket },
              { key: 'trade_count', label: 'Trades', value: (r) => r.trade_count, align: 'right' },
              { key: 'mistaken', label: 'With mistakes', value: (r) => r.mistaken_trade_count, align: 'right' },
              { key: 'rate', label: 'Mistake rate', value: (r) => nv(r.mistake_rate), render: (r) => percent(r.mistake_rate, { fraction: true }), align: 'right' },
              { key: 'mistaken_pl', label: 'P/L with mistakes', value: (r) => r.mistaken_pl, render: (r) => <Money value={r.mistaken_pl} signed />, align: 'right' },
              { key: 'clean_pl', label: 'P/L clean', value: (r) => r.clean_pl, render: (r) => <Money value={r.clean_pl} signed />, align: 'right' },
              { key: 'tags', label: 'Tags', render: (r) => r.tags.map((t) => `${t.name} ×${t.count}`).join(', ') },
            ]}
            rows={d.mistake_buckets}
            rowKey={(r) => r.bucket}
          />
        </>
      )}
    </ReportFrame>
  );
}

export function HoldingView(p: ViewProps) {
  const state = useReport((s) => api.holdingReport(p.filters, s), keyOf(p, 'holding'));
  return (
    <ReportFrame state={state}>
      {(d) => (
        <>
          <Stats
            items={[
              ['Closed trades', fmtCount(d.totals.closed_trade_count)],
              ['Net P/L', <Money value={d.totals.net_pl} signed />],
              ['Average days held', number(d.totals.avg_days_held, 1)],
              ['Best holding', text(d.totals.best_bucket)],
              ['Worst holding', text(d.totals.worst_bucket)],
            ]}
          />
          <BarChart title="Net P/L by holding time" data={d.buckets.map((r) => ({ label: r.bucket, value: r.net_pl }))} format={fmtMoney} />
          <ReportTable
            caption="By holding time"
            columns={[
              { key: 'bucket', label: 'Held', value: (r) => r.bucket },
              ...bucketColumns<api.HoldingReport['buckets'][number]>(),
              { key: 'avg_days', label: 'Avg days', value: (r) => nv(r.avg_days), render: (r) => number(r.avg_days, 1), align: 'right' },
            ]}
            rows={d.buckets}
            rowKey={(r) => r.bucket}
          />
        </>
      )}
    </ReportFrame>
  );
}

export function MonthlyView(p: ViewProps) {
  const state = useReport((s) => api.monthlyReport(p.filters, s), keyOf(p, 'monthly'));
  return (
    <ReportFrame state={state}>
      {(d) => (
        <>
          <Stats
            items={[
              ['Closed trades', fmtCount(d.totals.closed_trade_count)],
              ['Net P/L', <Money value={d.totals.net_pl} signed />],
              ['Profitable months', `${fmtCount(d.totals.profitable_months)} of ${fmtCount(d.totals.month_count)}`],
              ['Average per month', <Money value={d.totals.avg_per_month} signed />],
              ['Best month', d.totals.best_month ? `${d.totals.best_month} (${money(d.totals.best_month_pl, { signed: true })})` : '—'],
              ['Worst month', d.totals.worst_month ? `${d.totals.worst_month} (${money(d.totals.worst_month_pl, { signed: true })})` : '—'],
            ]}
          />
          <BarChart title="Net P/L by month" data={d.months.map((r) => ({ label: r.label, value: r.net_pl }))} format={fmtMoney} />
          <ReportTable
            caption="Months"
            columns={[
              { key: 'month', label: 'Month', value: (r) => r.month, render: (r) => r.label },
              ...bucketColumns<api.MonthlyRow>(),
              { key: 'cumulative_pl', label: 'Cumulative', value: (r) => r.cumulative_pl, render: (r) => <Money value={r.cumulative_pl} signed />, align: 'right' },
            ]}
            rows={d.months}
            rowKey={(r) => r.month}
          />
        </>
      )}
    </ReportFrame>
  );
}

// ---- R distribution and excursions ----

export function RDistributionView(p: ViewProps) {
  const opts: api.RDistributionOptions = {
    mode: p.options.mode || undefined,
    bin_width: p.options.bin_width ? Number(p.options.bin_width) : undefined,
  };
  const state = useReport((s) => api.rDistributionReport(p.filters, opts, s), keyOf(p, 'r-distribution'));
  return (
    <ReportFrame state={state}>
      {(d) => {
        const inR = d.unit === 'R';
        const fmt = (v: number | null) => (inR ? rMultiple(v) : percent(v, { signed: true, digits: 2 }));
        return (
          <>
            <Stats
              items={[
                ['Graded trades', `${fmtCount(d.totals.graded_trade_count)} of ${fmtCount(d.totals.closed_trade_count)}`],
                [inR ? 'Average R' : 'Average return', fmt(d.totals.avg)],
                [inR ? 'Total R' : 'Total return', fmt(d.totals.total)],
                ['Win rate', winRateText(d.totals.win_rate)],
                ['Best', fmt(d.totals.best)],
                ['Worst', fmt(d.totals.worst)],
              ]}
            />
            <BarChart
              title={`Trades by ${inR ? 'R multiple' : 'percent return'}`}
              data={d.bins.map((b) => ({ label: b.short_label, value: b.count, negative: b.negative }))}
              format={fmtCount}
            />
            <ReportTable
              caption="Distribution"
              columns={[
                { key: 'label', label: 'Range', render: (b) => b.label },
                { key: 'count', label: 'Trades', value: (b) => b.count, align: 'right' },
                { key: 'pct', label: 'Share', value: (b) => nv(b.pct), render: (b) => percent(b.pct, { fraction: true }), align: 'right' },
                { key: 'net_pl', label: 'Net P/L', value: (b) => b.net_pl, render: (b) => <Money value={b.net_pl} signed />, align: 'right' },
              ]}
              rows={d.bins}
              rowKey={(b) => b.label}
            />
          </>
        );
      }}
    </ReportFrame>
  );
}

export function MaeMfeView(p: ViewProps) {
  const state = useReport((s) => api.maeMfeReport(p.filters, s), keyOf(p, 'mae-mfe'));
  return (
    <ReportFrame state={state}>
      {(d) => (
        <>
          <Stats
            items={[
              ['Trades with candles', `${fmtCount(d.summary.trade_count - d.summary.trades_without_bars)} of ${fmtCount(d.summary.trade_count)}`],
              ['Average MAE', excursion(d.summary.avg_mae_r)],
              ['Average MFE', excursion(d.summary.avg_mfe_r)],
              ['Median MAE', excursion(d.summary.median_mae_r)],
              ['Median MFE', excursion(d.summary.median_mfe_r)],
              ['Average capture', percent(d.summary.avg_capture_efficiency, { fraction: true })],
            ]}
          />
          <BarChart
            title="Average and median excursions in R"
            data={[
              { label: 'Avg MAE', value: d.summary.avg_mae_r === null ? null : -d.summary.avg_mae_r },
              { label: 'Median MAE', value: d.summary.median_mae_r === null ? null : -d.summary.median_mae_r },
              { label: 'Avg MFE', value: d.summary.avg_mfe_r },
              { label: 'Median MFE', value: d.summary.median_mfe_r },
            ]}
            format={fmtR}
          />
          <ReportTable
            caption="Trades (Enter or click opens the trade)"
            maxHeight={480}
            columns={[
              { key: 'ticker', label: 'Symbol', value: (r) => r.ticker, render: (r) => <TradeLink href={tradeLink(r)} ticker={r.ticker} />, width: '5.5rem' },
              { key: 'close', label: 'Closed', value: (r) => r.close_datetime, render: (r) => dateTime(r.close_datetime), width: '13rem' },
              { key: 'direction', label: 'Side', value: (r) => r.direction, width: '4.5rem' },
              { key: 'setup', label: 'Setup', value: (r) => r.setup },
              { key: 'pl', label: 'P/L', value: (r) => r.realized_pl, render: (r) => <Money value={r.realized_pl} signed />, align: 'right', width: '7.5rem' },
              { key: 'r', label: 'R', value: (r) => nv(r.realized_r), render: (r) => <R value={r.realized_r} />, align: 'right', width: '5.5rem' },
              { key: 'mae_r', label: 'MAE', value: (r) => nv(r.mae_r), render: (r) => excursion(r.mae_r), align: 'right', width: '5.5rem' },
              { key: 'mfe_r', label: 'MFE', value: (r) => nv(r.mfe_r), render: (r) => excursion(r.mfe_r), align: 'right', width: '5.5rem' },
              { key: 'capture', label: 'Capture', value: (r) => nv(r.capture_efficiency), render: (r) => percent(r.capture_efficiency, { fraction: true }), align: 'right', width: '6rem' },
              { key: 'interval', label: 'Candles', value: (r) => r.interval_used, render: (r) => (r.bar_count ? `${r.bar_count} × ${r.interval_used}` : 'none'), align: 'right', width: '7rem' },
            ]}
            rows={d.trades}
            rowKey={(r) => r.trade_id}
            onActivate={(r) => navigate(tradeLink(r))}
          />
        </>
      )}
    </ReportFrame>
  );
}

// ---- playbook adherence and discipline ----

export function AdherenceView(p: ViewProps) {
  const state = useReport((s) => api.adherenceReport(p.filters, s), keyOf(p, 'adherence'));
  return (
    <ReportFrame state={state}>
      {(d) => (
        <>
          <Stats
            items={[
              ['Graded trades', fmtCount(d.totals.graded_trade_count)],
              ['Followed every rule', fmtCount(d.totals.followed_all_count)],
              ['Avg R when followed', rMultiple(d.totals.followed_all_avg_r)],
              ['Broke a rule', fmtCount(d.totals.deviation_count)],
              ['Avg R when broken', rMultiple(d.totals.deviation_avg_r)],
              ['Attributed to broken rules', <Money value={d.totals.attributed_total} signed />],
            ]}
          />
          <BarChart title="Net P/L by adherence" data={d.bands.map((b) => ({ label: b.band, value: b.net_pl }))} format={fmtMoney} />
          <ReportTable
            caption="Adherence bands"
            columns={[
              { key: 'band', label: 'Rules followed', value: (b) => b.band },
              { key: 'trade_count', label: 'Trades', value: (b) => b.trade_count, align: 'right' },
              { key: 'win_rate', label: 'Win rate', value: (b) => nv(b.win_rate), render: (b) => winRateText(b.win_rate), align: 'right' },
              { key: 'net_pl', label: 'Net P/L', value: (b) => b.net_pl, render: (b) => <Money value={b.net_pl} signed />, align: 'right' },
              { key: 'pf', label: 'Profit factor', value: (b) => nv(b.profit_factor), render: (b) => factorText(b.profit_factor), align: 'right' },
              { key: 'avg_r', label: 'Avg R', value: (b) => nv(b.avg_r), render: (b) => <R value={b.avg_r} />, align: 'right' },
              { key: 'exp', label: 'Expectancy', value: (b) => nv(b.expectancy_dollars), render: (b) => <Money value={b.expectancy_dollars} signed />, align: 'right' },
            ]}
            rows={d.bands}
            rowKey={(b) => b.band}
          />
          <ReportTable
            caption="Cost of each broken rule"
            columns={[
              { key: 'rule', label: 'Rule', value: (r) => r.rule_text, width: '40%' },
              { key: 'setup', label: 'Setup', value: (r) => r.setup },
              { key: 'broke', label: 'Broken', value: (r) => r.broke_count, align: 'right' },
              { key: 'inv', label: 'Involved P/L', value: (r) => r.involvement_pl, render: (r) => <Money value={r.involvement_pl} signed />, align: 'right' },
              { key: 'attr', label: 'Attributed P/L', value: (r) => r.attributed_pl, render: (r) => <Money value={r.attributed_pl} signed />, align: 'right' },
            ]}
            rows={d.by_rule}
            rowKey={(r) => r.rule_id}
            empty="No rule was broken on these trades."
          />
        </>
      )}
    </ReportFrame>
  );
}

export function AdherenceBySetupView(p: ViewProps) {
  const state = useReport((s) => api.adherenceBySetupReport(p.filters, s), keyOf(p, 'adherence-by-setup'));
  return (
    <ReportFrame state={state}>
      {(d) => (
        <>
          <Stats
            items={[
              ['Graded trades', fmtCount(d.totals.graded_trade_count)],
              ['Ungraded trades', fmtCount(d.totals.ungraded_trade_count)],
              ['Avg R when followed', rMultiple(d.totals.followed_all_avg_r)],
              ['Avg R when broken', rMultiple(d.totals.deviation_avg_r)],
            ]}
          />
          <BarChart
            title="Expectancy when every rule was followed, by setup"
            data={d.by_setup.map((r) => ({ label: r.setup, value: r.followed_all_expectancy }))}
            format={fmtMoney}
          />
          <ReportTable
            caption="By setup"
            columns={[
              { key: 'setup', label: 'Setup', value: (r) => r.setup, width: '13rem' },
              { key: 'graded', label: 'Graded', value: (r) => r.graded_trade_count, align: 'right' },
              { key: 'net_pl', label: 'Net P/L', value: (r) => r.net_pl, render: (r) => <Money value={r.net_pl} signed />, align: 'right' },
              { key: 'fa', label: 'Followed', value: (r) => r.followed_all_count, align: 'right' },
              { key: 'fa_r', label: 'Avg R followed', value: (r) => nv(r.followed_all_avg_r), render: (r) => <R value={r.followed_all_avg_r} />, align: 'right' },
              { key: 'fa_e', label: 'Expectancy followed', value: (r) => nv(r.followed_all_expectancy), render: (r) => <Money value={r.followed_all_expectancy} signed />, align: 'right' },
              { key: 'dv', label: 'Broken', value: (r) => r.deviation_count, align: 'right' },
              { key: 'dv_r', label: 'Avg R broken', value: (r) => nv(r.deviation_avg_r), render: (r) => <R value={r.deviation_avg_r} />, align: 'right' },
              { key: 'dv_e', label: 'Expectancy broken', value: (r) => nv(r.deviation_expectancy), render: (r) => <Money value={r.deviation_expectancy} signed />, align: 'right' },
            ]}
            rows={d.by_setup}
            rowKey={(r) => r.setup}
          />
        </>
      )}
    </ReportFrame>
  );
}

export function DisciplineTrendView(p: ViewProps) {
  const state = useReport((s) => api.disciplineTrendReport(p.filters, s), keyOf(p, 'discipline-trend'));
  return (
    <ReportFrame state={state}>
      {(d) => (
        <>
          <Stats
            items={[
              ['Months', fmtCount(d.summary.month_count)],
              [`Adherence ${d.summary.first_month ?? ''}`, percent(d.summary.adherence_first, { fraction: true })],
              [`Adherence ${d.summary.last_month ?? ''}`, percent(d.summary.adherence_last, { fraction: true })],
              [`Mistake P/L ${d.summary.first_month ?? ''}`, <Money value={d.summary.mistake_pl_first} signed />],
              [`Mistake P/L ${d.summary.last_month ?? ''}`, <Money value={d.summary.mistake_pl_last} signed />],
            ]}
          />
          <LineChart title="Rule adherence by month" data={d.months.map((m) => ({ label: m.month, value: m.adherence_pct }))} format={fmtPct} />
          <ReportTable
            caption="Months"
            columns={[
              { key: 'month', label: 'Month', value: (m) => m.month },
              { key: 'trades', label: 'Trades', value: (m) => m.trade_count, align: 'right' },
              { key: 'net_pl', label: 'Net P/L', value: (m) => m.net_pl, render: (m) => <Money value={m.net_pl} signed />, align: 'right' },
              { key: 'adh', label: 'Adherence', value: (m) => nv(m.adherence_pct), render: (m) => percent(m.adherence_pct, { fraction: true }), align: 'right' },
              { key: 'mt', label: 'With mistakes', value: (m) => m.mistake_trade_count, align: 'right' },
              { key: 'mpl', label: 'Mistake P/L', value: (m) => m.mistake_pl, render: (m) => <Money value={m.mistake_pl} signed />, align: 'right' },
              { key: 'dt', label: 'Broke a rule', value: (m) => m.deviation_trade_count, align: 'right' },
              { key: 'dpl', label: 'Rule-break P/L', value: (m) => m.deviation_pl, render: (m) => <Money value={m.deviation_pl} signed />, align: 'right' },
            ]}
            rows={d.months}
            rowKey={(m) => m.month}
          />
        </>
      )}
    </ReportFrame>
  );
}

// ---- details ----

function pointColumns(): Column<api.TradePoint>[] {
  return [
    { key: 'close', label: 'Closed', value: (t) => t.close_datetime, render: (t) => dateTime(t.close_datetime), width: '13rem' },
    {
      key: 'symbol',
      label: 'Symbol',
      value: (t) => t.symbol,
      render: (t) => <TradeLink href={tradeLink({ ...t, ticker: t.symbol })} ticker={t.symbol} />,
      width: '5.5rem',
    },
    { key: 'direction', label: 'Side', value: (t) => t.direction, width: '4.5rem' },
    { key: 'setup', label: 'Setup', value: (t) => t.setup },
    { key: 'mistake', label: 'Mistake', value: (t) => t.mistake },
    { key: 'pl', label: 'P/L', value: (t) => t.realized_pl, render: (t) => <Money value={t.realized_pl} signed />, align: 'right', width: '7.5rem' },
    { key: 'r', label: 'R', value: (t) => nv(t.r_multiple), render: (t) => <R value={t.r_multiple} />, align: 'right', width: '5.5rem' },
    { key: 'cum', label: 'Cumulative', value: (t) => t.cumulative_pl, render: (t) => <Money value={t.cumulative_pl} signed />, align: 'right', width: '8rem' },
  ];
}

function breakdownColumns(label: string, field: 'symbol' | 'setup' | 'mistake' | 'side'): Column<api.BreakdownRow>[] {
  return [
    { key: field, label, value: (r) => r[field] ?? '' },
    { key: 'trade_count', label: 'Trades', value: (r) => r.trade_count, align: 'right' },
    { key: 'win_rate', label: 'Win rate', value: (r) => nv(r.win_rate), render: (r) => winRateText(r.win_rate), align: 'right' },
    { key: 'net_pl', label: 'Net P/L', value: (r) => r.net_pl, render: (r) => <Money value={r.net_pl} signed />, align: 'right' },
    { key: 'pf', label: 'Profit factor', value: (r) => nv(r.profit_factor), render: (r) => factorText(r.profit_factor), align: 'right' },
    { key: 'avg_r', label: 'Avg R', value: (r) => nv(r.avg_r), render: (r) => <R value={r.avg_r} />, align: 'right' },
  ];
}

export function DetailView(p: ViewProps & { kind: 'symbol' | 'setup' | 'mistake'; name: string }) {
  const state = useReport<api.SymbolDetail | api.SetupDetail | api.MistakeDetail>(
    (s) =>
      p.kind === 'symbol'
        ? api.symbolDetail(p.name, p.filters, s)
        : p.kind === 'setup'
          ? api.setupDetail(p.name, p.filters, s)
          : api.mistakeDetail(p.name, p.filters, s),
    keyOf(p, `${p.kind}:${p.name}`),
  );
  return (
    <ReportFrame state={state}>
      {(d) => {
        const s = d.summary;
        const breakdowns: [string, api.BreakdownRow[], string, 'symbol' | 'setup' | 'mistake' | 'side'][] = [];
        if ('symbol_breakdown' in d) breakdowns.push(['By symbol', d.symbol_breakdown, 'Symbol', 'symbol']);
        if ('setup_breakdown' in d) breakdowns.push(['By setup', d.setup_breakdown, 'Setup', 'setup']);
        if ('mistake_breakdown' in d) breakdowns.push(['By mistake', d.mistake_breakdown, 'Mistake', 'mistake']);
        if ('side_breakdown' in d) breakdowns.push(['By side', d.side_breakdown, 'Side', 'side']);
        return (
          <>
            {s ? (
              <Stats
                items={[
                  ['Closed trades', fmtCount(s.trade_count)],
                  ['Net P/L', <Money value={s.net_pl} signed />],
                  ['Win rate', winRateText(s.win_rate)],
                  ['Profit factor', factorText(s.profit_factor)],
                  ['Avg R', <R value={s.avg_r} />],
                  ['Best trade', <Money value={s.best_trade} signed />],
                  ['Worst trade', <Money value={s.worst_trade} signed />],
                  ['Verdict', s.bucket],
                ]}
              />
            ) : (
              <p class="muted">No closed trades match these filters.</p>
            )}
            <LineChart
              title="Cumulative P/L, trade by trade"
              data={d.points.map((t) => ({ label: t.close_date, value: t.cumulative_pl }))}
              format={fmtMoney}
            />
            <ReportTable
              caption="Recent trades (Enter or click opens the trade)"
              columns={pointColumns()}
              rows={d.recent_trades}
              rowKey={(t) => t.trade_id}
              onActivate={(t) => navigate(tradeLink({ ...t, ticker: t.symbol }))}
            />
            {breakdowns.map(([title, rows, label, field]) => (
              <ReportTable key={title} caption={title} columns={breakdownColumns(label, field)} rows={rows} rowKey={(r) => String(r[field] ?? '')} />
            ))}
          </>
        );
      }}
    </ReportFrame>
  );
}
