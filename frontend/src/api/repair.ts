// Data repair: the review lists and the cards that merge a held broker fill with the flag on its
// hand-typed twin and its unplaced order row, their resolutions, attention counts, rebuilds and
// the manual-duplicate scan; potential matches of hand-typed fills, the short-cover conversion of
// an opening-balance short and the execution-time normalisation.
import { get, post } from './http';
import type { PotentialMatchCandidate } from './trades';
import type { BodyFor, JsonBody, Refine, Schemas } from './schema';

type N = number | null;
type S = string | null;

export type CardAction = 'use_broker' | 'keep_manual' | 'keep_both';

export type UnifiedReviewCard = Refine<
  Schemas['UnifiedReviewCard'],
  {
    available_actions: CardAction[];
    recommended_action: CardAction | null;
  }
>;

export type OpeningBalanceReview = Schemas['OpeningBalanceReview'];

export type UnassignedRawExecution = Schemas['UnassignedRawExecution'];

export type UnmatchedFidelityAtp = Schemas['UnmatchedFidelityAtp'];

export type PossibleDuplicateReview = Schemas['PossibleDuplicateReview'];

export type ManualPossibleDuplicate = Schemas['ManualPossibleDuplicate'];

export type DataRepairSummary = Refine<Schemas['DataRepairSummary'], { unified_review_cards: UnifiedReviewCard[] }>;

export type CardResolveIn = BodyFor<
  {
    action: CardAction;
    possible_duplicate_review_id?: N;
    manual_duplicate_review_id?: N;
    atp_review_id?: N;
  },
  JsonBody<'/api/repair/unified-review/resolve', 'post'>
>;

export type CardResolution = Schemas['UnifiedReviewResolution'];

export type BulkResolution = Schemas['UnifiedReviewBulkResult'];

/** `held`: held broker fills; `other`: every other kind of open item. */
export type AttentionCount = Schemas['ReviewAttentionCount'];

/** Counts keyed by account id (as text); an account without items is absent. */
export type AttentionByAccount = Schemas['ReviewAttentionByAccount'];

export type ReviewResolution = Schemas['ReviewResolution'];

export type AccountRebuildResult = Schemas['AccountRebuildResult'];

export type ManualDuplicateScanResult = Schemas['ManualDuplicateScanResult'];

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
