import type { SizingAccount } from '../../api/planner';
import { Notice } from '../../components/ErrorBanner';
import { money, number, percent, price, shares } from '../../format';
import type { Sizing } from './sizing';

const ROUNDING: Record<string, string> = {
  whole: 'whole shares',
  nearest_5: 'steps of 5 shares',
  nearest_10: 'steps of 10 shares',
  none: 'fractions of a share',
};

/** The figures of a sizing, with what held the size down and any caution. */
export function SizingFigures({ sizing, account }: { sizing: Sizing; account: SizingAccount | null }) {
  return (
    <div aria-label="Position size" role="group">
      <dl class="stats">
        <div>
          <dt>Risk budget</dt>
          <dd data-testid="risk-budget">{money(sizing.riskBudget)}</dd>
        </div>
        <div>
          <dt>Risk per share</dt>
          <dd data-testid="risk-per-share">{price(sizing.riskPerShare)}</dd>
        </div>
        <div>
          <dt>Shares</dt>
          <dd data-testid="shares">{shares(sizing.shares)}</dd>
        </div>
        <div>
          <dt>Dollar risk</dt>
          <dd data-testid="dollar-risk">{money(sizing.dollarRisk)}</dd>
        </div>
        <div>
          <dt>Position cost</dt>
          <dd>
            {money(sizing.positionCost)}
            {sizing.positionPct !== null && <small class="sub">{percent(sizing.positionPct)} of equity</small>}
          </dd>
        </div>
        <div>
          <dt>Target</dt>
          <dd>{sizing.targetR === null ? '—' : `${number(sizing.targetR, 2, 2)}R`}</dd>
        </div>
      </dl>
      {account && (
        <p class="muted">
          {account.account_display_name}: sizing equity {money(account.sizing_equity_value)}, risk unit{' '}
          {money(account.default_trade_risk_dollars)}, at most {money(account.max_trade_risk_dollars)} a trade; sized in{' '}
          {ROUNDING[account.rounding_mode] ?? account.rounding_mode}, rounded down
          {account.max_position_size_pct !== null && `, positions up to ${percent(account.max_position_size_pct)} of equity`}.
          {sizing.cappedBySize && ' The share count was held to that largest position.'}
        </p>
      )}
      {sizing.problems.length > 0 && (
        <Notice tone="warn">
          {sizing.problems.map((p) => (
            <p key={p}>{p}</p>
          ))}
        </Notice>
      )}
    </div>
  );
}
