// The home screen's one call: headline figures, open trades, equity curve, account risk,
// review counters and the portfolio return.
import { get } from './http';
import type { TradeSummary } from './review';

export interface DashboardSummary {
  open_trades: number;
  closed_trades: number;
  review_trades: number;
  total_realized_pl: number;
  total_r: number | null;
  average_r: number | null;
  /** A fraction. */
  win_rate: number | null;
  profit_factor: number | null;
  current_open_risk: number;
  open_now_pl_dollars: number | null;
  open_stop_pl_dollars: number | null;
  open_giveback_to_stop_dollars: number | null;
  current_win_streak: number;
  current_loss_streak: number;
  longest_win_streak: number;
  longest_loss_streak: number;
}

/** One exit fill that realized P/L, with the running total up to and including it. */
export interface EquityCurvePoint {
  trade_id: number;
  assignment_id: number | null;
  event_type: string | null;
  close_datetime: string;
  close_date: string;
  account_id: number;
  account_name: string;
  account_display_name: string | null;
  ticker: string;
  direction: string;
  status: string | null;
  realized_pl: number;
  cumulative_pl: number;
  r_multiple: number | null;
  setup: string | null;
}

export interface RiskLimitState {
  period: string;
  metric: string;
  limit_value: number;
  unit: string;
  action: string;
  limit_dollars: number | null;
  used_dollars: number;
  /** A fraction of the limit. */
  used_pct: number | null;
  period_start: string;
  period_end: string;
  breached: boolean;
  label: string;
}

/** An account's equity settings followed by its values, budgets, returns and limit states. */
export interface AccountRiskSummary {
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
}

export interface ReviewCounts {
  total: number;
  missing_setup: number;
  missing_initial_stop: number;
  large_loss: number;
  opening_balance: number;
}

export interface PortfolioReturn {
  twr_return: number | null;
  simple_return: number | null;
  net_pl: number;
  starting_value: number;
}

export interface DashboardBootstrap {
  summary: DashboardSummary;
  open_trades: TradeSummary[];
  equity_curve: EquityCurvePoint[];
  account_risks: AccountRiskSummary[];
  review_counts: ReviewCounts;
  portfolio_return: PortfolioReturn;
}

export const getDashboard = (accountId: number | null, signal?: AbortSignal) =>
  get<DashboardBootstrap>('/api/dashboard/bootstrap', { account_id: accountId }, signal);
