import { describe, expect, it } from 'vitest';
import type { SizingAccount } from '../../api/planner';
import { roundShares, sizePosition, type SizingInput } from './sizing';

const account: SizingAccount = {
  account_id: 1,
  account_display_name: 'Swing',
  sizing_equity_value: 100_000,
  default_trade_risk_dollars: 500,
  max_trade_risk_dollars: 1000,
  max_position_size_pct: null,
  rounding_mode: 'whole',
};

const base: SizingInput = {
  direction: 'Long',
  entry: 50,
  stop: 48,
  target: 56,
  mode: 'account_default',
  customDollars: null,
  customPct: null,
};

describe('roundShares', () => {
  it.each([
    [249.99, 'whole', 249],
    // A float quotient just under a whole number still counts as that number.
    [0.3 / 0.1, 'whole', 3],
    [249.99, 'nearest_5', 245],
    [249.99, 'nearest_10', 240],
    [12.345678, 'none', 12.3456],
    [-3, 'whole', 0],
    [Number.NaN, 'whole', 0],
  ])('%s rounded %s is %s', (raw, mode, want) => {
    expect(roundShares(raw, mode)).toBe(want);
  });
});

describe('sizePosition', () => {
  it('sizes a long plan from the account risk unit', () => {
    const s = sizePosition(base, account);
    expect(s).toMatchObject({ riskBudget: 500, riskPerShare: 2, shares: 250, dollarRisk: 500, positionCost: 12_500 });
    expect(s.positionPct).toBeCloseTo(12.5);
    expect(s.targetR).toBeCloseTo(3);
    expect(s.problems).toEqual([]);
  });

  it.each([
    ['half the unit', { mode: 'account_half' as const }, 250, 125],
    ['custom dollars', { mode: 'custom_dollars' as const, customDollars: 333 }, 333, 166],
    ['a percent of the sizing equity', { mode: 'custom_percent' as const, customPct: 0.25 }, 250, 125],
  ])('risk mode: %s', (_n, over, budget, shares) => {
    const s = sizePosition({ ...base, ...over }, account);
    expect(s.riskBudget).toBe(budget);
    expect(s.shares).toBe(shares);
  });

  it('sizes a short plan with the stop above the entry', () => {
    const s = sizePosition({ ...base, direction: 'Short', entry: 20, stop: 21.25, target: 17.5 }, account);
    expect(s.riskPerShare).toBeCloseTo(1.25);
    expect(s.shares).toBe(400);
    expect(s.targetR).toBeCloseTo(2);
  });

  it('gives no size for a stop on the wrong side, and says why', () => {
    for (const input of [
      { ...base, stop: 50 },
      { ...base, direction: 'Short' as const, stop: 49 },
    ]) {
      const s = sizePosition(input, account);
      expect(s.shares).toBeNull();
      expect(s.problems[0]).toMatch(/stop sits (below|above) the entry/);
    }
  });

  it('rounds down by the account step and holds the size to the largest position', () => {
    expect(sizePosition(base, { ...account, rounding_mode: 'nearest_10', default_trade_risk_dollars: 519 }).shares).toBe(250);
    const capped = sizePosition(base, { ...account, max_position_size_pct: 10 });
    expect(capped.shares).toBe(200);
    expect(capped.cappedBySize).toBe(true);
    expect(capped.dollarRisk).toBe(400);
  });

  it('warns when the risk passes the per-trade maximum or buys nothing', () => {
    expect(sizePosition({ ...base, mode: 'custom_dollars', customDollars: 1500 }, account).problems).toContain(
      'This risks more than the account allows on one trade.',
    );
    expect(sizePosition({ ...base, mode: 'custom_dollars', customDollars: 1 }, account).shares).toBe(0);
  });

  it('needs an account risk unit for the account modes', () => {
    const s = sizePosition(base, null);
    expect(s.shares).toBeNull();
    expect(s.riskPerShare).toBe(2);
    expect(s.problems[0]).toMatch(/no risk unit/);
  });
});
