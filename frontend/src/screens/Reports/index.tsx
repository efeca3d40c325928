// Reports: a picker of the reports, the shared filters (kept in the address, so a report can be
// bookmarked and Back returns to it), and the chosen report or the detail of one of its groups.
// The account is the one picked in the header.
import { useEffect, useState } from 'preact/hooks';
import type { ComponentType } from 'preact';
import { Page } from '../../components/Page';
import { Field } from '../../components/Field';
import { ErrorBanner } from '../../components/ErrorBanner';
import { useAccounts } from '../../account';
import { setQuery } from '../../router';
import type { ScreenProps } from '../../router';
import { reportFilterOptions, type ReportFilterOptions, type ReportFilters } from '../../api/reports';
import * as v from './views';
import type { ViewProps } from './views';
import './reports.css';

type FilterName = 'dates' | 'setup' | 'symbol' | 'side' | 'min_trades' | 'timing' | 'distribution';

interface ReportDef {
  key: string;
  label: string;
  view: ComponentType<ViewProps>;
  filters: FilterName[];
  /** The backend's default minimum of trades per group, shown as the field's placeholder. */
  minTrades?: number;
}

export const REPORTS: ReportDef[] = [
  { key: 'symbols', label: 'Symbols', view: v.SymbolsView, filters: ['dates', 'setup', 'side', 'min_trades'], minTrades: 5 },
  { key: 'setups', label: 'Setups', view: v.SetupsView, filters: ['dates', 'symbol', 'side', 'min_trades'], minTrades: 5 },
  { key: 'mistakes', label: 'Mistakes', view: v.MistakesView, filters: ['dates', 'symbol', 'setup', 'side', 'min_trades'], minTrades: 5 },
  { key: 'timing', label: 'Time of day', view: v.TimingView, filters: ['dates', 'setup', 'symbol', 'side', 'min_trades', 'timing'], minTrades: 3 },
  { key: 'holding', label: 'Holding time', view: v.HoldingView, filters: ['dates', 'setup', 'symbol', 'side', 'min_trades'], minTrades: 3 },
  { key: 'monthly', label: 'Monthly', view: v.MonthlyView, filters: ['dates', 'setup', 'symbol', 'side'] },
  { key: 'r-distribution', label: 'R distribution', view: v.RDistributionView, filters: ['dates', 'setup', 'symbol', 'side', 'distribution'] },
  { key: 'mae-mfe', label: 'MAE / MFE', view: v.MaeMfeView, filters: ['dates', 'setup', 'side'] },
  { key: 'sectors', label: 'Sectors', view: v.SectorsView, filters: ['dates', 'side', 'min_trades'], minTrades: 5 },
  { key: 'company-size', label: 'Company size', view: v.CompanySizeView, filters: ['dates', 'side', 'min_trades'], minTrades: 5 },
  { key: 'adherence', label: 'Playbook adherence', view: v.AdherenceView, filters: ['dates', 'setup', 'side'] },
  { key: 'adherence-by-setup', label: 'Adherence by setup', view: v.AdherenceBySetupView, filters: ['dates', 'side'] },
  { key: 'discipline-trend', label: 'Discipline trend', view: v.DisciplineTrendView, filters: ['dates'] },
];

const DETAIL_KINDS = { symbol: 'Symbol', setup: 'Setup', mistake: 'Mistake' } as const;
type DetailKind = keyof typeof DETAIL_KINDS;

/** The filters of the address that the report reads (others are left out of its call). */
export function filtersFor(def: ReportDef, query: URLSearchParams, accountId: number | null): ReportFilters {
  const f: ReportFilters = { account_id: accountId };
  const has = (n: FilterName) => def.filters.includes(n);
  const val = (k: string) => query.get(k) || null;
  if (has('dates')) {
    f.date_from = val('date_from');
    f.date_to = val('date_to');
  }
  if (has('setup')) f.setup = val('setup');
  if (has('symbol')) f.symbol = val('symbol');
  if (has('side')) f.side = val('side');
  if (has('min_trades') && val('min_trades')) f.min_trades = Number(val('min_trades'));
  return f;
}

function Select(props: { label: string; name: string; value: string; options: [string, string][] }) {
  return (
    <Field label={props.label}>
      <select value={props.value} onChange={(ev) => setQuery({ [props.name]: (ev.target as HTMLSelectElement).value })}>
        {props.options.map(([value, text]) => (
          <option key={value} value={value}>
            {text}
          </option>
        ))}
      </select>
    </Field>
  );
}

function Filters(props: { def: ReportDef; query: URLSearchParams; options: ReportFilterOptions | null; inDetail: boolean }) {
  const { def, query, options, inDetail } = props;
  // A detail has no minimum of trades per group.
  const has = (n: FilterName) => def.filters.includes(n) && !(inDetail && n === 'min_trades');
  const val = (k: string) => query.get(k) ?? '';
  const [minTrades, setMinTrades] = useState(val('min_trades'));
  useEffect(() => setMinTrades(val('min_trades')), [query.get('min_trades')]);
  const anySet = ['date_from', 'date_to', 'setup', 'symbol', 'side', 'min_trades', 'basis', 'bin_minutes', 'mode', 'bin_width'].some(
    (k) => query.get(k),
  );
  return (
    <form class="toolbar report-filters" aria-label="Report filters" onSubmit={(ev) => ev.preventDefault()}>
      {has('dates') && (
        <>
          <Field label="From">
            <input type="date" value={val('date_from')} onChange={(ev) => setQuery({ date_from: (ev.target as HTMLInputElement).value })} />
          </Field>
          <Field label="To">
            <input type="date" value={val('date_to')} onChange={(ev) => setQuery({ date_to: (ev.target as HTMLInputElement).value })} />
          </Field>
        </>
      )}
      {has('setup') && (
        <Select label="Setup" name="setup" value={val('setup')} options={[['', 'All setups'], ...(options?.setups ?? []).map((s): [string, string] => [s, s])]} />
      )}
      {has('symbol') && (
        <Select label="Symbol" name="symbol" value={val('symbol')} options={[['', 'All symbols'], ...(options?.tickers ?? []).map((s): [string, string] => [s, s])]} />
      )}
      {has('side') && (
        <Select label="Side" name="side" value={val('side')} options={[['', 'Long and short'], ['Long', 'Long'], ['Short', 'Short']]} />
      )}
      {has('min_trades') && (
        <Field label="Min. trades">
          <input
            type="number"
            min={1}
            max={100}
            step={1}
            class="narrow"
            placeholder={String(def.minTrades ?? '')}
            value={minTrades}
            onInput={(ev) => setMinTrades((ev.target as HTMLInputElement).value)}
            onChange={(ev) => {
              const n = Number((ev.target as HTMLInputElement).value);
              setQuery({ min_trades: Number.isInteger(n) && n >= 1 && n <= 100 ? n : null });
            }}
          />
        </Field>
      )}
      {has('timing') && (
        <>
          <Select label="Time of" name="basis" value={val('basis') || 'entry'} options={[['entry', 'Entry'], ['exit', 'Exit']]} />
          <Select label="Bins" name="bin_minutes" value={val('bin_minutes') || '30'} options={[['30', '30 minutes'], ['60', '60 minutes']]} />
        </>
      )}
      {has('distribution') && (
        <>
          <Select label="Grade by" name="mode" value={val('mode') || 'r'} options={[['r', 'R multiple'], ['pct', 'Percent return']]} />
          <Select
            label="Bin width"
            name="bin_width"
            value={val('bin_width') || '1'}
            options={[['0.25', '0.25'], ['0.5', '0.5'], ['0.75', '0.75'], ['1', '1']]}
          />
        </>
      )}
      {anySet && (
        <button
          type="button"
          onClick={() =>
            setQuery({ date_from: null, date_to: null, setup: null, symbol: null, side: null, min_trades: null, basis: null, bin_minutes: null, mode: null, bin_width: null })
          }
        >
          Clear filters
        </button>
      )}
    </form>
  );
}

export default function ReportsScreen({ query }: ScreenProps) {
  const { accountId, accounts, journalVersion } = useAccounts();
  const [options, setOptions] = useState<ReportFilterOptions | null>(null);
  const [optionsError, setOptionsError] = useState<unknown>(null);
  useEffect(() => {
    reportFilterOptions().then(setOptions, setOptionsError);
  }, [journalVersion]);

  const def = REPORTS.find((r) => r.key === query.get('report')) ?? REPORTS[0];
  const detailKind = query.get('detail') as DetailKind | null;
  const detailName = query.get('name');
  const inDetail = detailKind !== null && detailKind in DETAIL_KINDS && detailName !== null;
  const filters = filtersFor(def, query, accountId);
  if (inDetail) delete filters.min_trades;
  const viewOptions: Record<string, string> = {};
  for (const k of ['basis', 'bin_minutes', 'mode', 'bin_width']) {
    const val = query.get(k);
    if (val) viewOptions[k] = val;
  }
  const account = accounts.find((a) => a.id === accountId);
  const props: ViewProps = {
    filters,
    options: viewOptions,
    version: journalVersion,
    openDetail: (kind, name) => setQuery({ detail: kind, name }),
  };
  const View = def.view;

  return (
    <Page title={inDetail ? `${DETAIL_KINDS[detailKind]}: ${detailName}` : `Reports · ${def.label}`}>
      <div class="report-picker" role="group" aria-label="Report">
        {REPORTS.map((r) => (
          <button
            key={r.key}
            type="button"
            aria-pressed={r.key === def.key && !inDetail}
            onClick={() => setQuery({ report: r.key, detail: null, name: null })}
          >
            {r.label}
          </button>
        ))}
      </div>
      <p class="muted report-scope">
        Closed trades of {account ? account.display_name : 'all accounts'} (pick the account in the header).
      </p>
      <ErrorBanner error={optionsError} />
      <Filters def={def} query={query} options={options} inDetail={inDetail} />
      {inDetail ? (
        <>
          <p>
            <button type="button" class="link" onClick={() => setQuery({ detail: null, name: null })}>
              ← Back to {def.label.toLowerCase()}
            </button>
          </p>
          <v.DetailView {...props} kind={detailKind} name={detailName} />
        </>
      ) : (
        <View {...props} />
      )}
    </Page>
  );
}
