// Hand-typed fills.
import { post } from './http';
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
