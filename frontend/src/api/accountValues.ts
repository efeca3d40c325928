// Account equity settings, value adjustments, the risk summary with returns and limit states,
// period risk rules with their style presets, and the planner throttle thresholds.
import { del, get, post, put } from './http';
import type { BodyFor, JsonBody, Refine, Schemas } from './schema';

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
export type EquitySettingsIn = BodyFor<
  {
    starting_value?: N;
    starting_date?: string | null;
    sizing_equity_mode?: SizingEquityMode;
    default_risk_pct?: number;
    default_risk_dollars?: N;
    max_risk_pct?: number;
    max_total_open_risk_pct?: number;
    max_position_size_pct?: N;
    rounding_mode?: RoundingMode;
  },
  JsonBody<'/api/account-values/settings/{account_id}', 'put'>
>;

/** Risk percentages in percent units: 0.5 is half a percent. */
export type AccountEquitySettings = Refine<
  Schemas['AccountEquitySettings'],
  {
    sizing_equity_mode: SizingEquityMode;
    rounding_mode: RoundingMode;
  }
>;

/** `used_pct` is a fraction of the limit: 0.5 is half. */
export type RiskLimitState = Refine<
  Schemas['RiskLimitState'],
  {
    period: LimitPeriod;
    metric: LimitMetric;
    unit: LimitUnit;
    action: LimitAction;
  }
>;

/** Returns (`twr_return`, `simple_return`) are fractions: 0.12 is +12 %. */
export type AccountRiskSummary = Refine<
  Schemas['AccountRiskSummary'],
  {
    sizing_equity_mode: SizingEquityMode;
    rounding_mode: RoundingMode;
    risk_limits: RiskLimitState[];
  }
>;

export type AdjustmentIn = BodyFor<
  {
    account_id: number;
    adjustment_date: string;
    adjustment_type?: string;
    amount: number;
    notes?: string | null;
  },
  JsonBody<'/api/account-values/adjustments', 'post'>
>;

/** `amount`: money in is positive, money out negative. */
export type AccountValueAdjustment = Schemas['AccountValueAdjustment'];

export type RiskLimitIn = BodyFor<
  {
    period: LimitPeriod;
    metric: LimitMetric;
    limit_value: number;
    unit?: LimitUnit;
    action?: LimitAction;
    enabled?: boolean;
  },
  NonNullable<JsonBody<'/api/account-values/limits/{account_id}', 'put'>['limits']>[number]
>;

export type AccountRiskLimit = Refine<
  Schemas['AccountRiskLimit'],
  {
    period: LimitPeriod;
    metric: LimitMetric;
    unit: LimitUnit;
    action: LimitAction;
  }
>;

/** Only the fields sent are touched; null hands a threshold back to the default. */
export type ThrottleIn = BodyFor<
  {
    streak_caution?: N;
    streak_cooldown?: N;
    r_window?: N;
    cool_r?: N;
    clear_r?: N;
  },
  JsonBody<'/api/account-values/throttle/{account_id}', 'put'>
>;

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
