// Pieces every report view uses: loading a report when its filters change, the summary figures,
// a table sized to its rows, and the columns of a performance row.
import { useEffect, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { DataTable, type Column } from '../../components/DataTable';
import { ErrorBanner } from '../../components/ErrorBanner';
import { Progress } from '../../components/Progress';
import { Money, R } from '../../components/cells';
import { money, number, percent } from '../../format';
import type { PerformanceMetrics } from '../../api/reports';

export interface Loaded<T> {
  data: T | null;
  error: unknown;
  loading: boolean;
}

/** Loads `load` again whenever `key` changes; an older answer never overwrites a newer one. */
export function useReport<T>(load: (signal: AbortSignal) => Promise<T>, key: string): Loaded<T> {
  const [state, setState] = useState<Loaded<T>>({ data: null, error: null, loading: true });
  useEffect(() => {
    const ctl = new AbortController();
    setState((s) => ({ ...s, loading: true, error: null }));
    load(ctl.signal).then(
      (data) => !ctl.signal.aborted && setState({ data, error: null, loading: false }),
      (error) => !ctl.signal.aborted && setState({ data: null, error, loading: false }),
    );
    return () => ctl.abort();
  }, [key]);
  return state;
}

/** Progress, the error, or the view once the answer is in. */
export function ReportFrame<T>({ state, children }: { state: Loaded<T>; children: (data: T) => ComponentChildren }) {
  if (state.error) return <ErrorBanner error={state.error} />;
  if (!state.data) return <Progress label="Loading report…" />;
  return (
    <div class={state.loading ? 'report-body stale' : 'report-body'} aria-busy={state.loading}>
      {children(state.data)}
    </div>
  );
}

export function Stats({ items }: { items: [string, ComponentChildren][] }) {
  return (
    <dl class="stats">
      {items.map(([label, value]) => (
        <div key={label}>
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

/** A report table: as tall as its rows up to a limit, sortable, with a caption for readers. */
export function ReportTable<T>(props: {
  caption: string;
  columns: Column<T>[];
  rows: readonly T[];
  rowKey: (row: T) => string | number;
  onActivate?: (row: T) => void;
  maxHeight?: number;
  empty?: string;
}) {
  const rowHeight = 34;
  const height = Math.min(props.maxHeight ?? 520, (Math.max(1, props.rows.length) + 1) * rowHeight + 10);
  return (
    <div class="report-table">
      <h3 class="report-table-title">{props.caption}</h3>
      <DataTable
        caption={props.caption}
        columns={props.columns}
        rows={props.rows}
        rowKey={props.rowKey}
        rowHeight={rowHeight}
        height={height}
        onActivate={props.onActivate}
        empty={props.empty ?? 'No closed trades match these filters.'}
      />
    </div>
  );
}

export const fmtMoney = (v: number) => money(v, { digits: 0 });
export const fmtR = (v: number) => `${number(v, 2)}R`;
export const fmtCount = (v: number) => number(v, 0);
export const fmtPct = (v: number) => percent(v, { fraction: true, digits: 0 });

export const winRateText = (v: number | null | undefined) => percent(v, { fraction: true });
export const factorText = (v: number | null | undefined) => number(v, 2, 2);

type Num = number | null | undefined;
/** Sort value of a possibly missing number. */
export const nv = (v: Num) => (v === null || v === undefined ? null : v);

/** The usual columns of a labelled performance row, after its label column. */
export function performanceColumns<T extends PerformanceMetrics>(): Column<T>[] {
  return [
    { key: 'trade_count', label: 'Trades', value: (r) => r.trade_count, align: 'right', width: '5rem' },
    { key: 'win_rate', label: 'Win rate', value: (r) => nv(r.win_rate), render: (r) => winRateText(r.win_rate), align: 'right', width: '6rem' },
    { key: 'net_pl', label: 'Net P/L', value: (r) => r.net_pl, render: (r) => <Money value={r.net_pl} signed />, align: 'right', width: '8rem' },
    { key: 'profit_factor', label: 'Profit factor', value: (r) => nv(r.profit_factor), render: (r) => factorText(r.profit_factor), align: 'right', width: '7rem' },
    { key: 'avg_r', label: 'Avg R', value: (r) => nv(r.avg_r), render: (r) => <R value={r.avg_r} />, align: 'right', width: '6rem' },
    { key: 'total_r', label: 'Total R', value: (r) => nv(r.total_r), render: (r) => <R value={r.total_r} />, align: 'right', width: '6rem' },
    { key: 'expectancy', label: 'Expectancy', value: (r) => nv(r.expectancy_dollars), render: (r) => <Money value={r.expectancy_dollars} signed />, align: 'right', width: '7.5rem' },
    { key: 'recent_5', label: 'Last 5 avg R', value: (r) => nv(r.recent_5_avg_r), render: (r) => <R value={r.recent_5_avg_r} />, align: 'right', width: '7rem' },
    { key: 'bucket', label: 'Verdict', value: (r) => r.bucket, width: '11rem' },
  ];
}
