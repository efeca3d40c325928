// Data repair: the review lists and the cards that merge a held broker fill with the flag on its
// hand-typed twin and its unplaced order row, their resolutions, attention counts, rebuilds and
// the manual-duplicate scan; potential matches of hand-typed fills, the short-cover conversion of
// an opening-balance short and the execution-time normalisation.
import { get, post } from './http';
import type { PotentialMatchCandidate } from './trades';

type N = number | null;
type S = string | null;

export type CardAction = 'use_broker' | 'keep_manual' | 'keep_both';

export interface UnifiedReviewCard {
  card_key: string;
  account_id: number;
  account_name: string;
  trade_day: S;
  ticker: S;
  side: S;
  shares: N;
  price: N;
  possible_duplicate_review_id: N;
  manual_duplicate_review_id: N;
  atp_review_id: N;
  broker_amount: N;
  manual_amount: N;
  cash_delta: N;
  existing_source: S;
  existing_shares: N;
  existing_price: N;
  existing_datetime: S;
  existing_precision: S;
  incoming_datetime: S;
  incoming_precision: S;
  atp_execution_datetime: S;
  position_shares: number;
  available_actions: CardAction[];
  recommended_action: CardAction | null;
}

export interface OpeningBalanceReview {
  trade_id: number;
  account_id: number;
  account_name: string;
  account_display_name: string;
  ticker: string;
  direction: string;
  open_datetime: string;
  status: string;
  notes: S;
  open_shares: number;
  first_execution_datetime: S;
  raw_sides: S;
}

export interface UnassignedRawExecution {
  raw_execution_id: number;
  account_id: number;
  account_name: string;
  account_display_name: string;
  ticker: string;
  execution_datetime: string;
  trade_day: string;
  side: string;
  shares: number;
  price: number;
  fees: number;
  source: string;
  source_type: S;
  source_file: S;
  notes: S;
}

export interface UnmatchedFidelityAtp {
  review_id: number;
  account_id: number;
  account_name: string;
  account_display_name: string;
  review_type: string;
  status: string;
  ticker: S;
  trade_day: S;
  execution_datetime: S;
  side: S;
  shares: N;
  price: N;
  estimated_amount: N;
  source_file: S;
  source_row_number: N;
  broker_order_id: S;
  message: S;
  created_at: string;
  resolved_at: S;
}

export interface PossibleDuplicateReview {
  review_id: number;
  account_id: number;
  account_name: string;
  account_display_name: string;
  ticker: S;
  trade_day: S;
  side: S;
  shares: N;
  price: N;
  incoming_amount: N;
  incoming_datetime: S;
  incoming_source_file: S;
  source_row_number: N;
  existing_raw_execution_id: N;
  message: S;
  created_at: string;
  incoming_precision: S;
  existing_datetime: S;
  existing_shares: N;
  existing_price: N;
  existing_amount: N;
  existing_precision: S;
  existing_source_file: S;
  existing_source: S;
  existing_enriched_at: S;
  position_shares: number;
}

export interface ManualPossibleDuplicate {
  review_id: number;
  account_id: number;
  account_name: string;
  ticker: S;
  trade_day: S;
  execution_datetime: S;
  side: S;
  shares: N;
  price: N;
  estimated_amount: N;
  source_file: S;
  message: S;
  existing_raw_execution_id: N;
  candidate_payload: S;
  created_at: string;
  existing_source: S;
}

export interface DataRepairSummary {
  opening_balance_reviews: OpeningBalanceReview[];
  unassigned_raw_executions: UnassignedRawExecution[];
  unmatched_fidelity_atp_rows: UnmatchedFidelityAtp[];
  possible_duplicate_rows: PossibleDuplicateReview[];
  manual_duplicate_rows: ManualPossibleDuplicate[];
  unified_review_cards: UnifiedReviewCard[];
  counts: {
    opening_balance_reviews: number;
    unassigned_raw_executions: number;
    unmatched_fidelity_atp_rows: number;
    possible_duplicate_rows: number;
    manual_duplicate_rows: number;
  };
}

export interface CardResolveIn {
  action: CardAction;
  possible_duplicate_review_id?: N;
  manual_duplicate_review_id?: N;
  atp_review_id?: N;
}

export interface CardResolution {
  action: string;
  resolved_review_ids: number[];
  rebuilt_trades: number;
  message: string;
}

export interface BulkResolution {
  resolved_count: number;
  resolved_review_ids: number[];
  rebuilt_trades: number;
  errors: string[];
  message: string;
}

export interface AttentionCount {
  open_review_items: number;
  /** Held broker fills. */
  held: number;
  /** Every other kind of open item. */
  other: number;
}

/** Counts keyed by account id (as text); an account without items is absent. */
export interface AttentionByAccount {
  counts: Record<string, number>;
  held: Record<string, number>;
  other: Record<string, number>;
}

export interface ReviewResolution {
  review_id: number;
  action: string;
  status: string;
  rebuilt_trades: number;
  message: string;
}

export interface AccountRebuildResult {
  account_id: number;
  tickers: string[];
  rebuilt_ticker_count: number;
  rebuilt_trades: number;
  rebuilt_assignments: number;
  deleted_stop_rows: number;
  message: string;
}

export interface ManualDuplicateScanResult {
  account_id: number;
  superseded: number;
  flagged: number;
  message: string;
}

/** The ids a card resolves, with the chosen action. */
export function cardResolveBody(card: UnifiedReviewCard, action: CardAction): CardResolveIn {
  return {
    action,
    possible_duplicate_review_id: card.possible_duplicate_review_id,
    manual_duplicate_review_id: card.manual_duplicate_review_id,
    atp_review_id: card.atp_review_id,
  };
}

const base = '/api/repair';

export const repairSummary = (accountId?: number | null) =>
  get<DataRepairSummary>(`${base}/summary`, { account_id: accountId });
export const resolveCard = (body: CardResolveIn) => post<CardResolution>(`${base}/unified-review/resolve`, body);
export const resolveCardsBulk = (items: CardResolveIn[]) =>
  post<BulkResolution>(`${base}/unified-review/resolve-bulk`, { items });
export const attention = (accountId?: number | null) =>
  get<AttentionCount>(`${base}/attention`, { account_id: accountId });
export const attentionByAccount = () => get<AttentionByAccount>(`${base}/attention/by-account`);

export const resolvePossibleDuplicate = (reviewId: number, action: 'discard' | 'import' | 'supersede') =>
  post<ReviewResolution>(`${base}/possible-duplicate/${reviewId}/resolve`, { action });
export const resolveManualDuplicate = (reviewId: number, action: 'keep' | 'replace') =>
  post<ReviewResolution>(`${base}/manual-duplicate/${reviewId}/resolve`, { action });
export const resolveImportReview = (reviewId: number, status: 'ignored' | 'reviewed') =>
  post<{ review_id: number; status: string; message: string }>(`${base}/import-review/${reviewId}/resolve`, {
    status,
  });
export const markTruePosition = (tradeId: number) =>
  post<{ trade_id: number; message: string }>(`${base}/opening-balance/${tradeId}/mark-true-position`);
export const rebuildAccount = (accountId: number) =>
  post<AccountRebuildResult>(`${base}/rebuild/account/${accountId}`);
export const scanManualDuplicates = (accountId: number) =>
  post<ManualDuplicateScanResult>(`${base}/manual-duplicates/scan`, {}, { account_id: accountId });

// ---- potential matches: a flagged hand-typed fill and the broker fill that looks like it ----

export interface PotentialMatch {
  review_id: number;
  account_id: number;
  account_name: string;
  account_display_name: string;
  ticker: string;
  trade_day: string;
  side: string;
  shares: number;
  /** The hand-typed fill's price. */
  price: number;
  manual_raw_execution_id: number;
  manual_execution_datetime: string;
  /** A trade the hand-typed fill sits in now. */
  trade_id: N;
  message: S;
  /** |candidate − typed price| in percent of the typed price. */
  price_delta_pct: N;
  candidate: PotentialMatchCandidate;
}

/** Answer of a match and of an unmatch; what the operation has nothing to say about is null. */
export interface MatchResult {
  review_id: N;
  status: S;
  manual_raw_execution_id: N;
  broker_raw_execution_id: N;
  account_id: N;
  ticker: S;
  rebuilt_trades: number;
  message: string;
}

export const potentialMatches = (accountId?: number | null) =>
  get<PotentialMatch[]>(`${base}/potential-matches`, { account_id: accountId });
/** Without a broker fill the offered candidate is used. */
export const matchPotential = (reviewId: number, brokerRawExecutionId?: number | null) =>
  post<MatchResult>(
    `${base}/potential-matches/${reviewId}/match`,
    brokerRawExecutionId === undefined || brokerRawExecutionId === null ? {} : { broker_raw_execution_id: brokerRawExecutionId },
  );
/** Keeps the hand-typed fill and closes the flag. */
export const dismissPotential = (reviewId: number) =>
  post<ReviewResolution>(`${base}/potential-matches/${reviewId}/dismiss`);
/** `rawExecutionId` is the hand-typed fill's. */
export const unmatchExecution = (rawExecutionId: number) =>
  post<MatchResult>(`${base}/executions/${rawExecutionId}/unmatch`);

// ---- an opening-balance short that was a mislabelled short sale ----

export interface ShortCoverCandidate {
  raw_execution_id: number;
  execution_datetime: string;
  shares: number;
  price: number;
  source: string;
  current_trade_id: N;
  current_trade_direction: S;
  current_trade_status: S;
  suggested: boolean;
}

export interface ShortCoverPreview {
  trade_id: number;
  account_id: number;
  ticker: string;
  short_shares: number;
  short_avg_price: number;
  short_datetime: string;
  candidates: ShortCoverCandidate[];
  suggested_cover_ids: number[];
  fully_covered: boolean;
  message: string;
}

export interface ShortCoverConversion {
  trade_id: number;
  account_id: number;
  ticker: string;
  converted_sell_execution_ids: number[];
  converted_cover_execution_ids: number[];
  covered_shares: number;
  rebuilt_trades: number;
  rebuilt_assignments: number;
  resulting_trade_id: N;
  resulting_status: S;
  resulting_realized_pl: N;
  message: string;
}

export const shortCoverPreview = (tradeId: number) =>
  get<ShortCoverPreview>(`${base}/opening-balance/${tradeId}/short-cover-preview`);
export const convertShortCover = (tradeId: number, coverIds: number[]) =>
  post<ShortCoverConversion>(`${base}/opening-balance/${tradeId}/convert-short-cover`, {
    cover_raw_execution_ids: coverIds,
  });

// ---- execution-time normalisation ----

export interface NormalizeTimesIn {
  assumed_timezone: string;
  /** Blank or left out: America/New_York. */
  target_timezone?: string;
  account_id?: number | null;
  source?: string | null;
  source_type?: string | null;
  rebuild?: boolean;
}

export interface NormalizeTimesResult {
  updated_raw_executions: number;
  affected_accounts: number[];
  affected_tickers: string[];
  rebuilt_trades: number;
  rebuilt_assignments: number;
  assumed_timezone: string;
  target_timezone: string;
  message: string;
}

export const normalizeExecutionTimes = (body: NormalizeTimesIn) =>
  post<NormalizeTimesResult>(`${base}/normalize-execution-timezones`, body);
