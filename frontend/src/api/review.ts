// The review queue: trades that still need a review, each with the reasons the journal flags it,
// and the review save. Also the trade summary, the one read model of a trade every screen shows.
import { get, put } from './http';
import type { BodyFor, JsonBody, Schemas } from './schema';

/** A working-stop leg as the summary shows it. */
export type ActiveStopLeg = Schemas['ActiveStopLeg'];

/** One reducing fill of a trade. */
export type ScaleOutAssignment = Schemas['ScaleOutAssignment'];

/** Times in New York wall-clock time, "YYYY-MM-DDTHH:MM:SS"; `now_pl_percent` is a fraction (0.05 is five per cent). */
export type TradeSummary = Schemas['TradeSummary'];

export type ReviewStatus = 'needs_review' | 'reviewed' | 'ignored';
export const REVIEW_STATUSES: { value: ReviewStatus; label: string }[] = [
  { value: 'needs_review', label: 'Needs review' },
  { value: 'reviewed', label: 'Reviewed' },
  { value: 'ignored', label: 'Ignored' },
];

/** The issue filter keys the listing understands. */
export const REVIEW_ISSUES: { value: string; label: string }[] = [
  { value: 'missing_setup', label: 'No setup' },
  { value: 'missing_mistake', label: 'No mistake / behavior tag' },
  { value: 'missing_initial_stop', label: 'No initial stop' },
  { value: 'missing_notes', label: 'No review notes' },
  { value: 'large_loss', label: 'Large loss <= -1R' },
  { value: 'opening_balance', label: 'Opening-balance review' },
];

/** A trade summary with its review columns and the reasons the journal flags it. */
export type ReviewTradeRow = Schemas['ReviewTradeRow'];

export interface ReviewQuery {
  account_id?: number | null;
  ticker?: string | null;
  /** A status, or "all"; the backend's default is "needs_review". */
  review_status?: ReviewStatus | 'all' | null;
  issue?: string | null;
  /** "YYYY-MM-DD", compared with the close date (the open date while open). */
  date_from?: string | null;
  date_to?: string | null;
  include_open?: boolean;
}

/** A review save: only the fields present are applied; null clears a column. */
export type ReviewTradeUpdateIn = BodyFor<
  {
    review_status?: ReviewStatus;
    setup_id?: number | null;
    notes?: string | null;
    review_notes?: string | null;
    lesson_learned?: string | null;
    what_went_well?: string | null;
    what_went_wrong?: string | null;
    what_to_do_next_time?: string | null;
  },
  JsonBody<'/api/review/trades/{trade_id}', 'put'>
>;

export const listReviewTrades = (query: ReviewQuery, signal?: AbortSignal) =>
  get<ReviewTradeRow[]>(
    '/api/review/trades',
    { ...query, include_open: query.include_open ? true : undefined },
    signal,
  );
export const saveReview = (tradeId: number, body: ReviewTradeUpdateIn) =>
  put<ReviewTradeRow>(`/api/review/trades/${tradeId}`, body);
