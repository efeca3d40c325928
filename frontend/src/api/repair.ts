// Data repair: the review lists and the cards that merge a held broker fill with the flag on its
// hand-typed twin and its unplaced order row, their resolutions, attention counts, rebuilds and
// the manual-duplicate scan.
import { get, post } from './http';
import type { BodyFor, JsonBody, Refine, Schemas } from './schema';

type N = number | null;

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
