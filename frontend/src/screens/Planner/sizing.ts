// Position sizing of a plan: the dollars at risk its risk mode gives, the risk per share between
// entry and stop, and the share count that risks no more than that (rounded down as the account
// rounds, and held to the account's largest position).
import type { RiskMode, SizingAccount } from '../../api/planner';

export interface SizingInput {
  direction: 'Long' | 'Short';
  entry: number | null;
  stop: number | null;
  target: number | null;
  mode: RiskMode;
  /** Dollars for "custom_dollars". */
  customDollars: number | null;
  /** Percent of the sizing equity for "custom_percent" (0.5 means half a per cent). */
  customPct: number | null;
}

export interface Sizing {
  /** The dollars the mode allows to lose on the trade. */
  riskBudget: number | null;
  riskPerShare: number | null;
  shares: number | null;
  /** What the rounded share count really risks. */
  dollarRisk: number | null;
  positionCost: number | null;
  /** The position's cost as a percent of the sizing equity. */
  positionPct: number | null;
  rewardPerShare: number | null;
  /** The target's distance in R. */
  targetR: number | null;
  /** The share count was held down by the account's largest position. */
  cappedBySize: boolean;
  /** Why no share count can be given, or a caution about it. */
  problems: string[];
}

const positive = (v: number | null): v is number => v !== null && Number.isFinite(v) && v > 0;

/** Rounds a share count down to the account's step ("whole", "nearest_5", "nearest_10", "none"). */
export function roundShares(raw: number, rounding: string): number {
  if (!Number.isFinite(raw) || raw <= 0) return 0;
  // A tiny allowance so 99.99999999 from a float division still reads 100.
  const nudged = raw + 1e-9;
  switch (rounding) {
    case 'none':
      return Math.floor(raw * 10_000 + 1e-6) / 10_000;
    case 'nearest_5':
      return Math.floor(nudged / 5) * 5;
    case 'nearest_10':
      return Math.floor(nudged / 10) * 10;
    default:
      return Math.floor(nudged);
  }
}

/** The dollars at risk a mode gives on an account. */
export function riskBudget(input: SizingInput, account: SizingAccount | null): number | null {
  switch (input.mode) {
    case 'custom_dollars':
      return positive(input.customDollars) ? input.customDollars : null;
    case 'custom_percent':
      if (!account || !positive(input.customPct) || !(account.sizing_equity_value > 0)) return null;
      return (account.sizing_equity_value * input.customPct) / 100;
    case 'account_half':
      return account && account.default_trade_risk_dollars > 0 ? account.default_trade_risk_dollars / 2 : null;
    case 'account_default':
    default:
      return account && account.default_trade_risk_dollars > 0 ? account.default_trade_risk_dollars : null;
  }
}

export function sizePosition(input: SizingInput, account: SizingAccount | null): Sizing {
  const problems: string[] = [];
  const budget = riskBudget(input, account);
  const out: Sizing = {
    riskBudget: budget,
    riskPerShare: null,
    shares: null,
    dollarRisk: null,
    positionCost: null,
    positionPct: null,
    rewardPerShare: null,
    targetR: null,
    cappedBySize: false,
    problems,
  };
  if (!positive(input.entry) || !positive(input.stop)) {
    problems.push('Enter an entry and a stop to size the position.');
    return out;
  }
  const entry = input.entry;
  const stop = input.stop;
  const long = input.direction === 'Long';
  if (long ? stop >= entry : stop <= entry) {
    problems.push(long ? 'For a long plan the stop sits below the entry.' : 'For a short plan the stop sits above the entry.');
    return out;
  }
  const rps = Math.abs(entry - stop);
  out.riskPerShare = rps;
  if (positive(input.target)) {
    const reward = long ? input.target - entry : entry - input.target;
    out.rewardPerShare = reward;
    out.targetR = reward / rps;
    if (reward <= 0) problems.push(long ? 'The target is not above the entry.' : 'The target is not below the entry.');
  }
  if (budget === null) {
    problems.push(
      input.mode.startsWith('custom')
        ? 'Enter the risk to size the position.'
        : 'The account has no risk unit yet (set its equity under Accounts).',
    );
    return out;
  }
  const rounding = account?.rounding_mode ?? 'whole';
  let shares = roundShares(budget / rps, rounding);
  const equity = account?.sizing_equity_value ?? 0;
  const maxPct = account?.max_position_size_pct ?? null;
  if (maxPct !== null && maxPct > 0 && equity > 0) {
    const cap = roundShares((equity * maxPct) / 100 / entry, rounding);
    if (shares > cap) {
      shares = cap;
      out.cappedBySize = true;
    }
  }
  out.shares = shares;
  out.dollarRisk = shares * rps;
  out.positionCost = shares * entry;
  out.positionPct = equity > 0 ? (out.positionCost / equity) * 100 : null;
  if (shares === 0) problems.push('The risk is smaller than one step of shares at this stop distance.');
  if (account && account.max_trade_risk_dollars > 0 && out.dollarRisk > account.max_trade_risk_dollars + 1e-9) {
    problems.push('This risks more than the account allows on one trade.');
  }
  return out;
}
