// Regrouping by hand (moving fills between trades, merging trades), deletions of fills and
// trades, the account reset with its preview, and the audit of the assignment tables.
import { del, get, post } from './http';

export interface MoveToNewTradeResult {
  new_trade_id: number;
  affected_trade_ids: number[];
  message: string;
}

export interface MoveToExistingTradeResult {
  target_trade_id: number;
  affected_trade_ids: number[];
  message: string;
}

export interface MergeTradesResult {
  target_trade_id: number;
  merged_trade_ids: number[];
  message: string;
}

export interface RawExecutionDeleteResult {
  deleted_raw_execution_ids: number[];
  affected_trade_ids: number[];
  message: string;
}

export interface TradeDeleteResult {
  deleted_trade_ids: number[];
  deleted_raw_execution_ids: number[];
  message: string;
}

export interface AccountResetPreview {
  account_id: number;
  account_name: string;
  account_display_name: string;
  raw_executions: number;
  trades: number;
  assignments: number;
  stop_rows: number;
  open_trades: number;
  closed_trades: number;
  review_trades: number;
}

/** "trading_data" keeps the account and its settings; "account" deletes the account too. */
export type ResetMode = 'trading_data' | 'account';

export interface AccountResetResult {
  account_id: number;
  account_name: string;
  account_display_name: string;
  mode: ResetMode | string;
  deleted_raw_executions: number;
  deleted_trades: number;
  deleted_assignments: number;
  deleted_stop_rows: number;
  deleted_account: boolean;
  backup_filename: string;
  message: string;
}

export interface AuditResult {
  ok: boolean;
  problem_count: number;
  problems: string[];
}

/** The chosen fills (assignment ids) leave their trades for a trade of their own. */
export const moveToNewTrade = (assignmentIds: number[]) =>
  post<MoveToNewTradeResult>('/api/assignments/move-to-new-trade', { assignment_ids: assignmentIds });

/** The chosen fills join another trade of the same account, ticker and direction. */
export const moveToExistingTrade = (assignmentIds: number[], targetTradeId: number) =>
  post<MoveToExistingTradeResult>('/api/assignments/move-to-existing-trade', {
    assignment_ids: assignmentIds,
    target_trade_id: targetTradeId,
  });

/** The sources' fills join the target; the sources and their stops, notes and mistakes go. */
export const mergeTrades = (targetTradeId: number, sourceTradeIds: number[]) =>
  post<MergeTradesResult>('/api/trades/merge', { target_trade_id: targetTradeId, source_trade_ids: sourceTradeIds });

/** Deletes fills for good (broker or hand-typed); the trades that held them are walked again. */
export const deleteRawExecutions = (rawExecutionIds: number[]) =>
  del<RawExecutionDeleteResult>('/api/raw-executions', { raw_execution_ids: rawExecutionIds });

/** Deletes trades with all their fills; refused when a fill is shared with a trade not chosen. */
export const deleteTrades = (tradeIds: number[]) => del<TradeDeleteResult>('/api/trades', { trade_ids: tradeIds });

export const resetPreview = (accountId: number, signal?: AbortSignal) =>
  get<AccountResetPreview>(`/api/accounts/${accountId}/reset-preview`, undefined, signal);

export const resetAccount = (accountId: number, mode: ResetMode, confirmation: string) =>
  post<AccountResetResult>(`/api/accounts/${accountId}/reset`, { mode, confirmation });

/** The phrase the reset asks for: "RESET name" or "DELETE name", the name as the preview gives it. */
export function resetPhrase(mode: ResetMode, displayName: string): string {
  return `${mode === 'account' ? 'DELETE' : 'RESET'} ${displayName}`;
}

export const runAudit = (signal?: AbortSignal) => get<AuditResult>('/api/audit', undefined, signal);
