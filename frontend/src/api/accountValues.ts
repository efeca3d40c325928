// Account equity settings, value adjustments, the risk summary with returns and limit states,
// period risk rules with their style presets, and the planner throttle thresholds.
import { del, get, post, put } from './http';

type N = number | null;

export type SizingEquityMode = 'realized' | 'mark_to_market';
export type RoundingMode = 'whole' | 'nearest_5' | 'nearest_10' | 'none';
export type LimitPeriod = 'day' | 'week' | 'month';
export type LimitMetric = 'realized_loss' | 'new_risk';
export type LimitUnit = 'ru' | 'pct';
export type LimitAction = 'lock' | 'warn';
export type TradingStyle = 'day' | 'swing' | 'position' | 'custom';

export const TRADING_STYLES: TradingStyle[] = ['day', 'swing', 'position', 'custom'];

/** The whole settings set: every field left out takes its default. */
export interface EquitySettingsIn {
  starting_value?: N;
  starting_date?: string | null;
  sizing_equity_mode?: SizingEquityMode;
  default_risk_pct?: number;
  default_risk_dollars?: N;
  max_risk_pct?: number;
  max_total_open_risk_pct?: number;
  max_position_size_pct?: N;
  rounding_mode?: RoundingMode;
}

export interface AccountEquitySettings {
  account_id: number;
  account_name: string;
  account_display_name: string;
  starting_value: number;
  starting_date: string | null;
  sizing_equity_mode: SizingEquityMode;
  /** Percent units: 0.5 is half a percent. */
  default_risk_pct: number;
  default_risk_dollars: N;
  max_risk_pct: number;
  max_total_open_risk_pct: number;
  max_position_size_pct: N;
  rounding_mode: RoundingMode;
  trading_style: TradingStyle | string;
  streak_caution: N;
  streak_cooldown: N;
  r_window: N;
  cool_r: N;
  clear_r: N;
  created_at: string | null;
  updated_at: string | null;
}

export interface RiskLimitState {
  period: LimitPeriod;
  metric: LimitMetric;
  limit_value: number;
  unit: LimitUnit;
  action: LimitAction;
  limit_dollars: N;
  used_dollars: number;
  /** A fraction of the limit: 0.5 is half. */
  used_pct: N;
  period_start: string;
  period_end: string;
  breached: boolean;
  label: string;
}

export interface AccountRiskSummary extends AccountEquitySettings {
  manual_adjustments_total: number;
  realized_pl_since_start: number;
  open_unrealized_pl: number;
  estimated_value_realized: number;
  estimated_value_mark_to_market: number;
  sizing_equity_value: number;
  default_trade_risk_dollars: number;
  max_trade_risk_dollars: number;
  max_total_open_risk_dollars: number;
  current_open_risk_dollars: number;
  risk_budget_remaining_dollars: N;
  open_trade_count: number;
  /** Fractions: 0.12 is +12 %. */
  twr_return: N;
  simple_return: N;
  risk_limits: RiskLimitState[];
}

export interface AdjustmentIn {
  account_id: number;
  adjustment_date: string;
  adjustment_type?: string;
  amount: number;
  notes?: string | null;
}

export interface AccountValueAdjustment {
  adjustment_id: number;
  account_id: number;
  adjustment_date: string;
  adjustment_type: string;
  /** Money in is positive, money out negative. */
  amount: number;
  notes: string | null;
  created_at: string | null;
  updated_at: string | null;
  account_name: string;
  account_display_name: string;
}

export interface RiskLimitIn {
  period: LimitPeriod;
  metric: LimitMetric;
  limit_value: number;
  unit?: LimitUnit;
  action?: LimitAction;
  enabled?: boolean;
}

export interface AccountRiskLimit {
  limit_id: number;
  account_id: number;
  period: LimitPeriod;
  metric: LimitMetric;
  limit_value: number;
  unit: LimitUnit;
  action: LimitAction;
  enabled: boolean;
  created_at: string | null;
  updated_at: string | null;
}

/** Only the fields sent are touched; null hands a threshold back to the default. */
export interface ThrottleIn {
  streak_caution?: N;
  streak_cooldown?: N;
  r_window?: N;
  cool_r?: N;
  clear_r?: N;
}

const base = '/api/account-values';

export const saveEquitySettings = (accountId: number, body: EquitySettingsIn) =>
  put<AccountEquitySettings>(`${base}/settings/${accountId}`, body);
export const listAdjustments = (accountId?: number | null) =>
  get<AccountValueAdjustment[]>(`${base}/adjustments`, { account_id: accountId });
export const createAdjustment = (body: AdjustmentIn) => post<AccountValueAdjustment>(`${base}/adjustments`, body);
export const deleteAdjustment = (adjustmentId: number) =>
  del<{ adjustment_id: number; message: string }>(`${base}/adjustments/${adjustmentId}`);
export const accountSummary = (accountId?: number | null, signal?: AbortSignal) =>
  get<AccountRiskSummary[]>(`${base}/summary`, { account_id: accountId }, signal);
/** One account's summary (value, sizing equity, risk unit, limits), or null when it is not listed. */
export async function accountSummaryOf(accountId: number, signal?: AbortSignal): Promise<AccountRiskSummary | null> {
  const rows = await accountSummary(accountId, signal);
  return rows.find((r) => r.account_id === accountId) ?? null;
}

export const listLimits = (accountId?: number | null) =>
  get<AccountRiskLimit[]>(`${base}/limits`, { account_id: accountId });
export const saveLimits = (accountId: number, limits: RiskLimitIn[]) =>
  put<AccountRiskLimit[]>(`${base}/limits/${accountId}`, { limits });
export const applyPreset = (accountId: number, style: TradingStyle) =>
  post<AccountRiskLimit[]>(`${base}/limits/${accountId}/preset/${style}`);
export const saveThrottle = (accountId: number, body: ThrottleIn) =>
  put<AccountEquitySettings>(`${base}/throttle/${accountId}`, body);
