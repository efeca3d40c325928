// The home screen's one call: headline figures, open trades, equity curve, account risk,
// review counters and the portfolio return.
import { get } from './http';
import type { TradeSummary } from './review';
import type { Schemas, ViewOf } from './schema';

/** `win_rate` is a fraction. */
export type DashboardSummary = Schemas['DashboardResponse'];

/** One exit fill that realized P/L, with the running total up to and including it. */
export type EquityCurvePoint = Schemas['EquityCurvePoint'];

/** `used_pct` is a fraction of the limit. */
export type RiskLimitState = Schemas['RiskLimitState'];

/** An account's equity settings followed by its values, budgets, returns and limit states. */
export type AccountRiskSummary = ViewOf<Schemas['AccountRiskSummary'], {
  account_id: number;
  account_name: string;
  /** The display name, else the name. */
  account_display_name: string;
  starting_value: number;
  starting_date: string | null;
  sizing_equity_mode: string;
  default_risk_pct: number;
  default_risk_dollars: number | null;
  max_risk_pct: number;
  max_total_open_risk_pct: number;
  max_position_size_pct: number | null;
  rounding_mode: string;
  trading_style: string;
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
  risk_budget_remaining_dollars: number | null;
  open_trade_count: number;
  /** Fractions: 0.12 is +12 %. */
  twr_return: number | null;
  simple_return: number | null;
  risk_limits: RiskLimitState[];
}>;

export type ReviewCounts = Schemas['ReviewCounts'];

export type PortfolioReturn = Schemas['PortfolioReturn'];

export type DashboardBootstrap = ViewOf<Schemas['DashboardBootstrapResponse'], {
  summary: DashboardSummary;
  open_trades: TradeSummary[];
  equity_curve: EquityCurvePoint[];
  account_risks: AccountRiskSummary[];
  review_counts: ReviewCounts;
  portfolio_return: PortfolioReturn;
}>;

export const getDashboard = (accountId: number | null, signal?: AbortSignal) =>
  get<DashboardBootstrap>('/api/dashboard/bootstrap', { account_id: accountId }, signal);
