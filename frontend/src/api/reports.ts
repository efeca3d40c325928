// Performance reports over closed trades: the filter lists, the grouped reports with their
// details, timing, holding, monthly, R distribution, excursions, sectors, company size,
// playbook adherence and the discipline trend. Ratios (win rate, adherence) are fractions.
import { get, type Query } from './http';
import type { Schemas, ViewOf } from './schema';

type N = number | null;

/** The filters every report shares; each route reads the subset it knows. */
export interface ReportFilters {
  account_id?: number | null;
  date_from?: string | null;
  date_to?: string | null;
  setup?: string | null;
  symbol?: string | null;
  /** "Long" or "Short"; none means both. */
  side?: string | null;
  min_trades?: number | null;
}

export type ReportFilterOptions = Schemas['ReportFilterOptions'];

/** The performance block of a labelled group row. */
export interface PerformanceMetrics {
  trade_count: number;
  winning_trade_count: number;
  losing_trade_count: number;
  net_pl: number;
  gross_wins: number;
  gross_losses: number;
  win_rate: N;
  profit_factor: N;
  avg_r: N;
  total_r: N;
  avg_win: N;
  avg_loss: N;
  expectancy_dollars: N;
  expectancy_r: N;
  best_trade: N;
  worst_trade: N;
  last_trade_date: string | null;
  recent_5_net_pl: N;
  recent_5_avg_r: N;
  recent_10_net_pl: N;
  recent_10_avg_r: N;
  bucket: string;
}

export type SymbolPerformanceRow = Schemas['SymbolPerformanceRow'];
export type SetupPerformanceRow = Schemas['SetupPerformanceRow'];
export type MistakePerformanceRow = Schemas['MistakePerformanceRow'];

export type SymbolReport = ViewOf<Schemas['SymbolReportResponse'], {
  filters: ReportFilters;
  totals: {
    symbol_count: number;
    closed_trade_count: number;
    net_pl: number;
    best_symbol: string | null;
    worst_symbol: string | null;
    most_traded_symbol: string | null;
  };
  symbols: SymbolPerformanceRow[];
}>;
export type SetupReport = ViewOf<Schemas['SetupReportResponse'], {
  filters: ReportFilters;
  totals: {
    setup_count: number;
    closed_trade_count: number;
    net_pl: number;
    best_setup: string | null;
    worst_setup: string | null;
    most_traded_setup: string | null;
  };
  setups: SetupPerformanceRow[];
}>;
export type MistakeReport = ViewOf<Schemas['MistakeReportResponse'], {
  filters: ReportFilters;
  totals: {
    mistake_count: number;
    closed_trade_count: number;
    net_pl: number;
    attributed_total: number;
    costliest_mistake: string | null;
    most_frequent_mistake: string | null;
    best_mistake_context: string | null;
  };
  mistakes: MistakePerformanceRow[];
}>;

/** One closed trade of a detail's equity curve. */
export type TradePoint = Schemas['SymbolTradePoint'];

export interface BreakdownRow {
  trade_count: number;
  net_pl: number;
  win_rate: N;
  profit_factor: N;
  avg_r: N;
  total_r: N;
  symbol?: string;
  setup?: string;
  mistake?: string;
  side?: string;
}

export type SymbolDetail = Schemas['SymbolDetailResponse'];
export type SetupDetail = ViewOf<Schemas['SetupDetailResponse'], {
  setup: string;
  summary: SetupPerformanceRow | null;
  points: TradePoint[];
  recent_trades: TradePoint[];
  symbol_breakdown: BreakdownRow[];
  mistake_breakdown: BreakdownRow[];
  side_breakdown: BreakdownRow[];
}>;
export type MistakeDetail = ViewOf<Schemas['MistakeDetailResponse'], {
  mistake: string;
  summary: MistakePerformanceRow | null;
  points: TradePoint[];
  recent_trades: TradePoint[];
  setup_breakdown: BreakdownRow[];
  symbol_breakdown: BreakdownRow[];
  side_breakdown: BreakdownRow[];
}>;

/** The eight figures of a time, holding or month bucket. */
export interface BucketMetrics {
  trade_count: number;
  net_pl: number;
  win_rate: N;
  profit_factor: N;
  avg_r: N;
  total_r: N;
  avg_win: N;
  avg_loss: N;
}

export interface TimingOptions {
  /** "entry" or "exit". */
  basis?: string;
  /** 30 or 60. */
  bin_minutes?: number;
}
export type TimingReport = ViewOf<Schemas['TimingReportResponse'], {
  filters: ReportFilters & TimingOptions;
  basis: string;
  bin_minutes: number;
  totals: {
    closed_trade_count: number;
    timed_trade_count: number;
    untimed_trade_count: number;
    net_pl: number;
    best_bucket: string | null;
    worst_bucket: string | null;
    best_weekday: string | null;
    worst_weekday: string | null;
    costliest_mistake_bucket: string | null;
    most_mistakes_bucket: string | null;
  };
  time_buckets: (BucketMetrics & { bucket: string })[];
  mistake_buckets: {
    bucket: string;
    trade_count: number;
    mistaken_trade_count: number;
    mistake_rate: N;
    mistaken_pl: number;
    clean_pl: number;
    tags: { name: string; count: number }[];
  }[];
  weekday_buckets: (BucketMetrics & { weekday: string })[];
  setup_matrix: SetupMatrix;
}>;

export type SetupMatrix = Schemas['TimingSetupMatrix'];

export type HoldingReport = ViewOf<Schemas['HoldingReportResponse'], {
  filters: ReportFilters;
  totals: {
    closed_trade_count: number;
    dated_trade_count: number;
    net_pl: number;
    avg_days_held: N;
    best_bucket: string | null;
    worst_bucket: string | null;
  };
  buckets: (BucketMetrics & { bucket: string; avg_days: N })[];
  setup_matrix: SetupMatrix;
}>;

export type MonthlyRow = Schemas['MonthlyRow'];
export type MonthlyReport = ViewOf<Schemas['MonthlyReportResponse'], {
  filters: ReportFilters;
  totals: {
    closed_trade_count: number;
    net_pl: number;
    month_count: number;
    profitable_months: number;
    avg_per_month: N;
    best_month: string | null;
    best_month_pl: N;
    worst_month: string | null;
    worst_month_pl: N;
  };
  months: MonthlyRow[];
}>;

export interface RDistributionOptions {
  /** "r" grades by R multiple, "pct" by percent return. */
  mode?: string;
  /** 0.25, 0.5, 0.75 or 1. */
  bin_width?: number;
}
export type RDistributionBin = Schemas['RDistributionBin'];
export type RDistributionReport = ViewOf<Schemas['RDistributionReportResponse'], {
  filters: ReportFilters;
  mode: string;
  /** "R" or "%". */
  unit: string;
  bin_width: number;
  totals: {
    closed_trade_count: number;
    graded_trade_count: number;
    ungraded_trade_count: number;
    avg: N;
    total: N;
    win_rate: N;
    best: N;
    worst: N;
  };
  bins: RDistributionBin[];
}>;

export type MaeMfeRow = Schemas['MaeMfeTradeRow'];
export type MaeMfeReport = ViewOf<Schemas['MaeMfeReportResponse'], {
  filters: ReportFilters;
  summary: {
    trade_count: number;
    trades_without_bars: number;
    avg_mae_r: N;
    avg_mfe_r: N;
    avg_capture_efficiency: N;
    median_mae_r: N;
    median_mfe_r: N;
  };
  trades: MaeMfeRow[];
}>;

export interface GroupPerformanceRow extends PerformanceMetrics {
  symbol_count: number;
  symbols: string;
  sector?: string;
  company_size?: string;
}
export type GroupReport = ViewOf<Schemas['SectorReportResponse'] | Schemas['CompanySizeReportResponse'], {
  filters: ReportFilters;
  totals: { group_count: number; closed_trade_count: number; net_pl: number };
  rows: GroupPerformanceRow[];
}>;

export type AdherenceReport = ViewOf<Schemas['AdherenceReportResponse'], {
  filters: ReportFilters;
  totals: {
    graded_trade_count: number;
    ungraded_trade_count: number;
    net_pl: number;
    followed_all_count: number;
    followed_all_avg_r: N;
    followed_all_expectancy: N;
    deviation_count: number;
    deviation_avg_r: N;
    deviation_expectancy: N;
    attributed_total: number;
  };
  bands: {
    band: string;
    trade_count: number;
    net_pl: number;
    win_rate: N;
    profit_factor: N;
    avg_r: N;
    total_r: N;
    expectancy_dollars: N;
  }[];
  by_rule: {
    rule_id: number;
    rule_text: string;
    rule_type: string;
    setup: string;
    broke_count: number;
    involvement_pl: number;
    attributed_pl: number;
  }[];
}>;

export interface SetupAdherenceSplit {
  graded_trade_count: number;
  net_pl: number;
  followed_all_count: number;
  followed_all_avg_r: N;
  followed_all_expectancy: N;
  deviation_count: number;
  deviation_avg_r: N;
  deviation_expectancy: N;
}
export type AdherenceBySetupReport = ViewOf<Schemas['AdherenceBySetupResponse'], {
  filters: ReportFilters;
  totals: SetupAdherenceSplit & { ungraded_trade_count: number };
  by_setup: (SetupAdherenceSplit & { setup: string })[];
}>;

export type DisciplineMonth = Schemas['DisciplineMonthRow'];
export type DisciplineTrendReport = ViewOf<Schemas['DisciplineTrendResponse'], {
  filters: ReportFilters;
  months: DisciplineMonth[];
  summary: {
    month_count: number;
    first_month: string | null;
    last_month: string | null;
    adherence_first: N;
    adherence_last: N;
    mistake_pl_first: N;
    mistake_pl_last: N;
  };
}>;

const q = (filters: ReportFilters, extra: Query = {}): Query => ({ ...filters, ...extra });
const enc = encodeURIComponent;

export const reportFilterOptions = (signal?: AbortSignal) =>
  get<ReportFilterOptions>('/api/reports/filter-options', undefined, signal);

export const symbolReport = (f: ReportFilters, signal?: AbortSignal) =>
  get<SymbolReport>('/api/reports/symbols', q(f), signal);
export const symbolDetail = (symbol: string, f: ReportFilters, signal?: AbortSignal) =>
  get<SymbolDetail>(`/api/reports/symbols/${enc(symbol)}`, q(f), signal);
export const setupReport = (f: ReportFilters, signal?: AbortSignal) =>
  get<SetupReport>('/api/reports/setups', q(f), signal);
export const setupDetail = (setup: string, f: ReportFilters, signal?: AbortSignal) =>
  get<SetupDetail>('/api/reports/setups/detail', q(f, { setup }), signal);
export const mistakeReport = (f: ReportFilters, signal?: AbortSignal) =>
  get<MistakeReport>('/api/reports/mistakes', q(f), signal);
export const mistakeDetail = (mistake: string, f: ReportFilters, signal?: AbortSignal) =>
  get<MistakeDetail>('/api/reports/mistakes/detail', q(f, { mistake }), signal);

export const timingReport = (f: ReportFilters, o: TimingOptions = {}, signal?: AbortSignal) =>
  get<TimingReport>('/api/reports/timing', q(f, { ...o }), signal);
export const holdingReport = (f: ReportFilters, signal?: AbortSignal) =>
  get<HoldingReport>('/api/reports/holding', q(f), signal);
export const monthlyReport = (f: ReportFilters, signal?: AbortSignal) =>
  get<MonthlyReport>('/api/reports/monthly', q(f), signal);
export const rDistributionReport = (f: ReportFilters, o: RDistributionOptions = {}, signal?: AbortSignal) =>
  get<RDistributionReport>('/api/reports/r-distribution', q(f, { ...o }), signal);
export const maeMfeReport = (f: ReportFilters, signal?: AbortSignal) =>
  get<MaeMfeReport>('/api/reports/mae-mfe', q(f), signal);
export const sectorReport = (f: ReportFilters, signal?: AbortSignal) =>
  get<GroupReport>('/api/reports/sectors', q(f), signal);
export const companySizeReport = (f: ReportFilters, signal?: AbortSignal) =>
  get<GroupReport>('/api/reports/company-size', q(f), signal);
export const adherenceReport = (f: ReportFilters, signal?: AbortSignal) =>
  get<AdherenceReport>('/api/reports/adherence', q(f), signal);
export const adherenceBySetupReport = (f: ReportFilters, signal?: AbortSignal) =>
  get<AdherenceBySetupReport>('/api/reports/adherence-by-setup', q(f), signal);
export const disciplineTrendReport = (f: ReportFilters, signal?: AbortSignal) =>
  get<DisciplineTrendReport>('/api/reports/discipline-trend', q(f), signal);
