// Hand-typed fills.
import { post, put } from './http';
import type { BodyFor, JsonBody, Schemas } from './schema';

export type ManualSide = 'Buy' | 'Sell' | 'Sell Short' | 'Buy to Cover';
export const MANUAL_SIDES: ManualSide[] = ['Buy', 'Sell', 'Sell Short', 'Buy to Cover'];

export type ManualExecutionIn = BodyFor<
  {
    account_id: number;
    ticker: string;
    /** "YYYY-MM-DD"; the time is New York wall-clock time. */
    execution_date: string;
    /** "HH:MM[:SS]"; null or blank means now in New York. */
    execution_time?: string | null;
    side: ManualSide;
    shares: number;
    price: number;
    fees?: number;
    notes?: string | null;
    assignment_mode?: 'auto' | 'new' | 'existing';
    target_trade_id?: number | null;
  },
  JsonBody<'/api/manual-executions', 'post'>
>;

export type ActionResult = Schemas['ActionResult'];

export const addManualExecution = (body: ManualExecutionIn) => post<ActionResult>('/api/manual-executions', body);

/** A hand-typed fill attached to the given trade (its account and ticker must match). */
export const addTradeExecution = (tradeId: number, body: Omit<ManualExecutionIn, 'assignment_mode' | 'target_trade_id'>) =>
  post<ActionResult>(`/api/trades/${tradeId}/manual-executions`, body);

/** The editable fields of a hand-typed fill; a blank time means 00:00:00. */
export type ManualExecutionUpdateIn = Omit<ManualExecutionIn, 'assignment_mode' | 'target_trade_id'>;

/** Rewrites a hand-typed fill and rebuilds its ticker (both tickers when it moves to another). */
export const updateManualExecution = (rawExecutionId: number, body: ManualExecutionUpdateIn) =>
  put<ActionResult>(`/api/raw-executions/${rawExecutionId}`, body);

/** Corrects the New York clock time of any fill, keeping its day; its ticker is rebuilt. */
export const updateExecutionTime = (rawExecutionId: number, executionTime: string) =>
  put<ActionResult>(`/api/raw-executions/${rawExecutionId}/time`, { execution_time: executionTime });
