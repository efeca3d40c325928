// The review queue: trades that still need a review, each with the reasons the journal flags it,
// and the review save. Also the trade summary, the one read model of a trade every screen shows.
import { get, put } from './http';

/** A working-stop leg as the summary shows it. */
export interface ActiveStopLeg {
  stop_price: number;
  shares_covered: number | null;
  leg_number: number | null;
}

/** One reducing fill of a trade. */
export interface ScaleOutAssignment {
  raw_execution_id: number | null;
  assignment_id: number | null;
  shares: number;
  price: number;
  execution_datetime: string | null;
  realized_pl: number | null;
  source: string | null;
}

/** A trade as every list shows it, with its risk and open-trade figures. */
export interface TradeSummary {
  trade_id: number;
  account_id: number;
  account_name: string;
  account_display_name: string | null;
  ticker: string;
  direction: 'Long' | 'Short' | string;
  /** New York wall-clock time, "YYYY-MM-DDTHH:MM:SS". */
  open_datetime: string;
  close_datetime: string | null;
  status: 'Open' | 'Closed' | 'Review' | string;
  setup_id: number | null;
  setup: string | null;
  /** The primary mistake's name. */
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
  stop_source: 'Current Stop' | 'Initial Stop' | 'No Stop' | string;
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
export interface ReviewTradeRow extends TradeSummary {
  review_status: ReviewStatus | string;
  review_notes: string | null;
  lesson_learned: string | null;
  what_went_well: string | null;
  what_went_wrong: string | null;
  what_to_do_next_time: string | null;
  /** Local time, "YYYY-MM-DDTHH:MM:SS". */
  reviewed_at: string | null;
  review_reasons: string[];
}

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
export interface ReviewTradeUpdateIn {
  review_status?: ReviewStatus;
  setup_id?: number | null;
  notes?: string | null;
  review_notes?: string | null;
  lesson_learned?: string | null;
  what_went_well?: string | null;
  what_went_wrong?: string | null;
  what_to_do_next_time?: string | null;
}

export const listReviewTrades = (query: ReviewQuery, signal?: AbortSignal) =>
  get<ReviewTradeRow[]>(
    '/api/review/trades',
    { ...query, include_open: query.include_open ? true : undefined },
    signal,
  );
export const saveReview = (tradeId: number, body: ReviewTradeUpdateIn) =>
  put<ReviewTradeRow>(`/api/review/trades/${tradeId}`, body);
