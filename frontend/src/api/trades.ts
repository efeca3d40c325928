// Trades: the list (one summary per trade), its CSV export, a trade's setup, notes and mistakes,
// its execution list, its stop legs and its notes log.
import { download, get, post, put, request, type Query } from './http';

export interface ActiveStopLeg {
  stop_price: number;
  shares_covered: number | null;
  leg_number: number | null;
}

export interface ScaleOutAssignment {
  raw_execution_id: number | null;
  assignment_id: number | null;
  shares: number;
  price: number;
  execution_datetime: string | null;
  realized_pl: number | null;
  source: string | null;
}

export type TradeStatus = 'Open' | 'Closed' | 'Review' | string;
export type Direction = 'Long' | 'Short' | string;

/** The one read model of a trade, as the list answers it. */
export interface TradeSummary {
  trade_id: number;
  account_id: number;
  account_name: string;
  account_display_name: string | null;
  ticker: string;
  direction: Direction;
  open_datetime: string;
  close_datetime: string | null;
  status: TradeStatus;
  setup_id: number | null;
  setup: string | null;
  mistake: string | null;
  mistake_ids: number[];
  mistake_names: string[];
  notes: string | null;
  total_added_shares: number;
  total_reduced_shares: number;
  open_shares: number;
  average_entry_price: number | null;
  average_exit_price: number | null;
  breakeven_price: number | null;
  breakeven_stop_price: number | null;
  current_price: number | null;
  current_price_updated_at: string | null;
  realized_pl: number;
  initial_risk_dollars: number | null;
  r_multiple: number | null;
  current_open_risk: number | null;
  stop_source: string;
  stop_status: string;
  active_stop_display: string | null;
  active_stop_price: number | null;
  stop_shares_covered: number | null;
  stop_coverage_mismatch: boolean;
  now_pl_dollars: number | null;
  /** A fraction: 0.05 is five per cent. */
  now_pl_percent: number | null;
  now_r_multiple: number | null;
  giveback_to_stop_dollars: number | null;
  stop_pl_dollars: number | null;
  stop_r_multiple: number | null;
  current_risk_to_stop_dollars: number | null;
  assignment_count: number;
  potential_match_count: number;
  matched_execution_count: number;
  has_broker_fill: boolean;
  past_stop: boolean;
  initial_stop_price: number | null;
  active_stop_legs: ActiveStopLeg[];
  scale_out_assignments: ScaleOutAssignment[];
}

/** A hand-typed fill that a broker fill stands for. */
export interface MatchedManualFill {
  match_id: number;
  raw_execution_id: number;
  execution_datetime: string | null;
  side: string;
  shares: number;
  price: number;
  matched_by: string;
}

export interface PotentialMatchCandidate {
  raw_execution_id: number;
  trade_day: string;
  execution_datetime: string | null;
  shares: number;
  price: number;
  source: string | null;
}

export interface AssignmentPotentialMatch {
  review_id: number;
  price_delta_pct: number | null;
  candidate: PotentialMatchCandidate;
}

/** One row of a trade's execution list. */
export interface Assignment {
  assignment_id: number;
  raw_execution_id: number;
  trade_id: number;
  execution_datetime: string;
  trade_day: string;
  ticker: string;
  side: string;
  raw_shares: number;
  raw_price: number | null;
  raw_fees: number | null;
  raw_source: string | null;
  raw_notes: string | null;
  assigned_shares: number;
  price: number;
  realized_pl: number | null;
  position_after_assignment: number;
  assignment_note: string | null;
  matched_manuals: MatchedManualFill[];
  potential_match: AssignmentPotentialMatch | null;
}

export type StopRole = 'initial' | 'current';

export interface StopLegIn {
  stop_role: StopRole;
  stop_date?: string | null;
  stop_price: number;
  shares_covered?: number | null;
  leg_number?: number;
  reason?: string | null;
  notes?: string | null;
}

export interface StopRow {
  stop_id: number;
  trade_id: number;
  stop_role: StopRole;
  stop_date: string;
  stop_price: number;
  shares_covered: number | null;
  leg_number: number;
  reason: string | null;
  notes: string | null;
  is_active: number;
}

export interface StopSmartResult {
  mode: string;
  message: string;
  stops: StopRow[];
}

export type NoteStage = 'idea' | 'note' | 'entered' | 'matched' | 'closed';
export const NOTE_STAGES: NoteStage[] = ['idea', 'note', 'entered', 'matched', 'closed'];

export interface TradeNote {
  log_id: number;
  trade_id: number;
  stage: NoteStage;
  text: string;
  source: string;
  created_at: string;
  updated_at: string;
}

export interface TradeListQuery {
  account_id?: number | null;
  ticker?: string | null;
  limit?: number;
  offset?: number;
}

export const listTrades = (query: TradeListQuery = {}, signal?: AbortSignal) =>
  get<TradeSummary[]>('/api/trades', query as Query, signal);

/** Downloads the list as "trades.csv" (same filters as the list). */
export const downloadTradesCsv = (query: { account_id?: number | null; ticker?: string | null } = {}) =>
  download('/api/trades/export.csv', query as Query, 'trades.csv');

/** Sets the trade's setup and notes; both are written, so send the notes to keep them. */
export const updateClassification = (tradeId: number, body: { setup_id: number | null; notes: string | null }) =>
  put<TradeSummary>(`/api/trades/${tradeId}/classification`, body);

/** Replaces the trade's mistake set; the first one is the primary mistake. */
export const setMistakes = (tradeId: number, mistakeIds: number[]) =>
  put<TradeSummary>(`/api/trades/${tradeId}/mistakes`, { mistake_ids: mistakeIds });

export const getAssignments = (tradeId: number, signal?: AbortSignal) =>
  get<Assignment[]>(`/api/trades/${tradeId}/assignments`, undefined, signal);

export const getStops = (tradeId: number, signal?: AbortSignal) =>
  get<StopRow[]>(`/api/trades/${tradeId}/stops`, undefined, signal);
/** Replaces the active legs of one role. */
export const replaceStops = (tradeId: number, legs: StopLegIn[]) =>
  post<StopRow[]>(`/api/trades/${tradeId}/stops`, { legs });
/** The everyday save: both roles on a trade without an initial stop, else the current stop only. */
export const saveSmartStop = (tradeId: number, legs: StopLegIn[]) =>
  post<StopSmartResult>(`/api/trades/${tradeId}/smart-stop`, { legs });

export const listNotes = (tradeId: number, signal?: AbortSignal) =>
  get<TradeNote[]>(`/api/trades/${tradeId}/notes-log`, undefined, signal);
export const appendNote = (tradeId: number, text: string, stage: NoteStage = 'note') =>
  post<TradeNote>(`/api/trades/${tradeId}/notes-log`, { text, stage });
export const editNote = (tradeId: number, logId: number, text: string) =>
  request<TradeNote>('PATCH', `/api/trades/${tradeId}/notes-log/${logId}`, { body: { text } });

/**
 * The summary of one trade. The list is the only reader of summaries, so the trade is looked up
 * in the list of its account and ticker when those are known (a handful of rows), else page by
 * page through the whole list. Null when no trade has the id.
 */
export async function findTrade(
  tradeId: number,
  hint: { account_id?: number | null; ticker?: string | null } = {},
  signal?: AbortSignal,
): Promise<TradeSummary | null> {
  if (hint.ticker) {
    const rows = await listTrades({ account_id: hint.account_id ?? null, ticker: hint.ticker }, signal);
    const hit = rows.find((t) => t.trade_id === tradeId);
    if (hit) return hit;
  }
  const pageSize = 2000;
  for (let offset = 0; ; offset += pageSize) {
    const rows = await listTrades({ limit: pageSize, offset }, signal);
    const hit = rows.find((t) => t.trade_id === tradeId);
    if (hit) return hit;
    if (rows.length < pageSize) return null;
  }
}

/**
 * The trade that holds a fill now. A rebuild of the fill's ticker (after an edit or a new clock
 * time) derives its trades again under new ids, so the page follows the fill, looking through
 * the trades of its account and ticker. Null when no trade holds it.
 */
export async function findTradeOfExecution(
  rawExecutionId: number,
  where: { account_id: number; ticker: string },
  signal?: AbortSignal,
): Promise<TradeSummary | null> {
  const rows = await listTrades({ account_id: where.account_id, ticker: where.ticker }, signal);
  for (const t of rows) {
    const fills = await getAssignments(t.trade_id, signal);
    if (fills.some((a) => a.raw_execution_id === rawExecutionId)) return t;
  }
  return null;
}
