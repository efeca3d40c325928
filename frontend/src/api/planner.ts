// Trade plans: list with filters, create, update, delete, and buying a plan into a fill. Also the
// account figures the sizing works from.
import { del, get, post, put, type Query } from './http';
import { accountSummaryOf, type AccountRiskSummary } from './accountValues';
import type { BodyFor, JsonBody, Refine, Schemas } from './schema';

export type PlanDirection = 'Long' | 'Short';
export const PLAN_DIRECTIONS: PlanDirection[] = ['Long', 'Short'];
export type PlanStatus = 'Draft' | 'Ready' | 'Entered' | 'Canceled' | 'Expired';
export const PLAN_STATUSES: PlanStatus[] = ['Draft', 'Ready', 'Entered', 'Canceled', 'Expired'];
export type RiskMode = 'account_default' | 'account_half' | 'custom_dollars' | 'custom_percent';
export const RISK_MODES: RiskMode[] = ['account_default', 'account_half', 'custom_dollars', 'custom_percent'];

/** The twenty fields of a plan as the user writes them. */
export interface TradePlanFields {
  account_id: number;
  ticker: string;
  direction: PlanDirection;
  plan_date: string;
  status: PlanStatus;
  setup_id: number | null;
  thesis_notes: string | null;
  planned_entry: number | null;
  planned_stop: number | null;
  planned_target: number | null;
  planned_risk_dollars: number | null;
  planned_risk_pct: number | null;
  planned_risk_mode: RiskMode | null;
  actual_shares: number | null;
  actual_entry_price: number | null;
  actual_stop_price: number | null;
  actual_risk_dollars: number | null;
  actual_notes: string | null;
  new_desired_stop: number | null;
  scale_out_legs: string | null;
}

export type TradePlanRow = Refine<
  Schemas['TradePlanRow'],
  { direction: PlanDirection; status: PlanStatus; planned_risk_mode: RiskMode | null }
>;

export interface PlanFilters {
  account_id?: number | null;
  ticker?: string | null;
  /** "All" (or nothing) lists every status. */
  status?: PlanStatus | 'All' | null;
  search?: string | null;
  /** That day's plans and every entered plan. */
  plan_date?: string | null;
}

export type TradePlanBuyIn = BodyFor<
  {
    shares: number;
    price: number;
    execution_date?: string | null;
    execution_time?: string | null;
    stop_price?: number | null;
  },
  JsonBody<'/api/planner/plans/{plan_id}/buy', 'post'>
>;

export type TradePlanBuyResult = Schemas['TradePlanBuyResult'];

export const listPlans = (filters: PlanFilters = {}, signal?: AbortSignal) =>
  get<TradePlanRow[]>('/api/planner/plans', filters as Query, signal);
export const createPlan = (body: Partial<TradePlanFields>) => post<TradePlanRow>('/api/planner/plans', body);
/** Only the fields sent are changed. */
export const updatePlan = (planId: number, body: Partial<TradePlanFields>) =>
  put<TradePlanRow>(`/api/planner/plans/${planId}`, body);
export const deletePlan = (planId: number) => del<{ plan_id: number; message: string }>(`/api/planner/plans/${planId}`);
export const buyPlan = (planId: number, body: TradePlanBuyIn) =>
  post<TradePlanBuyResult>(`/api/planner/plans/${planId}/buy`, body);

/** The account figures that size a position: part of the account's summary. */
export type SizingAccount = Pick<
  AccountRiskSummary,
  | 'account_id'
  | 'account_display_name'
  | 'sizing_equity_value'
  | 'default_trade_risk_dollars'
  | 'max_trade_risk_dollars'
  | 'max_position_size_pct'
  | 'rounding_mode'
>;

export const getSizingAccount = (accountId: number, signal?: AbortSignal): Promise<SizingAccount | null> =>
  accountSummaryOf(accountId, signal);
