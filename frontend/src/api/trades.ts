// Trades: the list (one summary per trade), its CSV export, a trade's setup, notes and mistakes,
// its execution list, its stop legs and its notes log.
import { download, get, post, put, request, type Query } from './http';
import type { BodyFor, JsonBody, Refine, Schemas } from './schema';

export type ActiveStopLeg = Schemas['ActiveStopLeg'];

export type ScaleOutAssignment = Schemas['ScaleOutAssignment'];

export type TradeStatus = 'Open' | 'Closed' | 'Review' | string;
export type Direction = 'Long' | 'Short' | string;

/** The one read model of a trade, as the list answers it; `now_pl_percent` is a fraction (0.05 is five per cent). */
export type TradeSummary = Schemas['TradeSummary'];

/** A hand-typed fill that a broker fill stands for. */
export type MatchedManualFill = Schemas['MatchedManualFill'];

export type PotentialMatchCandidate = Schemas['PotentialMatchCandidate'];

export type AssignmentPotentialMatch = Schemas['AssignmentPotentialMatch'];

/** One row of a trade's execution list. */
export type Assignment = Schemas['Assignment'];

export type StopRole = 'initial' | 'current';

export type StopLegIn = BodyFor<
  {
    stop_role: StopRole;
    stop_date?: string | null;
    stop_price: number;
    shares_covered?: number | null;
    leg_number?: number;
    reason?: string | null;
    notes?: string | null;
  },
  JsonBody<'/api/trades/{trade_id}/stops', 'post'>['legs'][number]
>;

export type StopRow = Refine<Schemas['StopRow'], { stop_role: StopRole }>;

export type StopSmartResult = Refine<Schemas['StopSmartResult'], { stops: StopRow[] }>;

export type NoteStage = 'idea' | 'note' | 'entered' | 'matched' | 'closed';
export const NOTE_STAGES: NoteStage[] = ['idea', 'note', 'entered', 'matched', 'closed'];

export type TradeNote = Refine<Schemas['TradeNote'], { stage: NoteStage }>;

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
