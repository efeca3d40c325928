// The home screen: headline figures, equity curve, open trades with live figures, the review
// inbox and each account's risk budget, all from one call.
import { useEffect, useState } from 'preact/hooks';
import { useAccounts } from '../../account';
import { getDashboard, type DashboardBootstrap } from '../../api/dashboard';
import { updateOpenQuotes, type QuoteUpdateResult } from '../../api/quotes';
import { ErrorBanner } from '../../components/ErrorBanner';
import { Page } from '../../components/Page';
import { Progress } from '../../components/Progress';
import { Money, R } from '../../components/cells';
import { EMPTY, dateTime, money, number, percent, price, shares, tone } from '../../format';
import { EquityChart } from './EquityChart';
import { tradeHref } from '../Trades/links';
import './dashboard.css';

function Stat(props: { label: string; children: preact.ComponentChildren; hint?: string; note?: string }) {
  const { label, children, hint, note } = props;
  return (
    <div title={hint}>
      <dt>{label}</dt>
      <dd>{children}</dd>
      {note && <dd class="stat-note">{note}</dd>}
    </div>
  );
}

function ReviewCounters({ counts }: { counts: DashboardBootstrap['review_counts'] }) {
  const items: { label: string; value: number; href: string }[] = [
    { label: 'Need review', value: counts.total, href: '/review?open=1' },
    { label: 'No setup', value: counts.missing_setup, href: '/review?open=1&issue=missing_setup' },
    { label: 'No initial stop', value: counts.missing_initial_stop, href: '/review?open=1&issue=missing_initial_stop' },
    { label: 'Large loss', value: counts.large_loss, href: '/review?open=1&issue=large_loss' },
    { label: 'Opening balance', value: counts.opening_balance, href: '/review?open=1&issue=opening_balance' },
  ];
  return (
    <ul class="review-counters">
      {items.map((i) => (
        <li key={i.label}>
          <a href={i.href}>
            <span class="count">{number(i.value, 0)}</span>
            <span class="count-label">{i.label}</span>
          </a>
        </li>
      ))}
    </ul>
  );
}

function OpenTrades({ data }: { data: DashboardBootstrap }) {
  const rows = data.open_trades;
  if (rows.length === 0) return <p class="muted">No open trades.</p>;
  return (
    <div class="table-scroll" tabIndex={0} role="region" aria-label="Open trades table">
      <table class="plain open-trades">
        <caption class="sr-only">Open trades with live figures</caption>
        <thead>
          <tr>
            <th scope="col">Ticker</th>
            <th scope="col">Account</th>
            <th scope="col" class="align-right">
              Open shares
            </th>
            <th scope="col" class="align-right">
              Avg entry
            </th>
            <th scope="col" class="align-right">
              Price
            </th>
            <th scope="col">Stop</th>
            <th scope="col" class="align-right">
              P/L now
            </th>
            <th scope="col" class="align-right">
              R now
            </th>
            <th scope="col" class="align-right">
              P/L at stop
            </th>
            <th scope="col" class="align-right">
              Giveback
            </th>
            <th scope="col" class="align-right">
              Risk to stop
            </th>
          </tr>
        </thead>
        <tbody>
          {rows.map((t) => (
            <tr key={t.trade_id}>
              <th scope="row">
                <a href={tradeHref(t)}>{t.ticker}</a> <span class="muted side">{t.direction}</span>
              </th>
              <td>{t.account_display_name ?? t.account_name}</td>
              <td class="align-right num">{shares(t.open_shares)}</td>
              <td class="align-right num">{price(t.average_entry_price)}</td>
              <td
                class="align-right num"
                title={t.current_price_updated_at ? `Updated ${dateTime(t.current_price_updated_at)}` : 'No quote yet'}
              >
                {price(t.current_price)}
              </td>
              <td>
                {t.active_stop_display ?? <span class="neg">No stop</span>}
                {t.past_stop && <span class="flag flag-neg"> past stop</span>}
                {t.stop_coverage_mismatch && <span class="flag"> shares differ</span>}
              </td>
              <td class="align-right">
                <Money value={t.now_pl_dollars} signed />
              </td>
              <td class="align-right">
                <R value={t.now_r_multiple} />
              </td>
              <td class="align-right">
                <Money value={t.stop_pl_dollars} signed />
              </td>
              <td class="align-right num">{money(t.giveback_to_stop_dollars)}</td>
              <td class="align-right num">{money(t.current_risk_to_stop_dollars)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function AccountRisk({ data }: { data: DashboardBootstrap }) {
  if (data.account_risks.length === 0) return <p class="muted">No accounts yet.</p>;
  return (
    <div class="account-risks">
      {data.account_risks.map((a) => {
        const remaining = a.risk_budget_remaining_dollars;
        return (
          <section key={a.account_id} class="account-risk" aria-label={`Risk of ${a.account_display_name}`}>
            <h3>
              {a.account_display_name} <span class="muted">· {a.trading_style}</span>
            </h3>
            <dl class="stats compact">
              <Stat label="Sizing equity">{money(a.sizing_equity_value)}</Stat>
              <Stat label="Value (marked)">{money(a.estimated_value_mark_to_market)}</Stat>
              <Stat label="Risk unit (1R)">{money(a.default_trade_risk_dollars)}</Stat>
              <Stat label="Max trade risk">{money(a.max_trade_risk_dollars)}</Stat>
              <Stat label="Open risk">
                {money(a.current_open_risk_dollars)} <span class="muted of">of {money(a.max_total_open_risk_dollars)}</span>
              </Stat>
              <Stat label="Budget left">
                <span class={`num ${tone(remaining)}`}>{money(remaining)}</span>
              </Stat>
              <Stat label="Return (TWR)">
                <span class={`num ${tone(a.twr_return)}`}>{percent(a.twr_return, { fraction: true, signed: true })}</span>
              </Stat>
            </dl>
            {a.risk_limits.length > 0 && (
              <ul class="limits">
                {a.risk_limits.map((l) => (
                  <li key={`${l.period}-${l.metric}`} class={l.breached ? 'breached' : ''}>
                    <span>
                      {l.label} ({l.action})
                    </span>
                    <span class="num">
                      {money(l.used_dollars)} of {l.limit_dollars === null ? EMPTY : money(l.limit_dollars)}
                      {l.used_pct !== null ? ` · ${percent(l.used_pct, { fraction: true, digits: 0 })}` : ''}
                    </span>
                    {l.breached && <strong class="neg">{l.action === 'lock' ? 'Locked' : 'Limit reached'}</strong>}
                  </li>
                ))}
              </ul>
            )}
          </section>
        );
      })}
    </div>
  );
}

export default function DashboardScreen() {
  const { accountId, journalVersion } = useAccounts();
  const [data, setData] = useState<DashboardBootstrap | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [reload, setReload] = useState(0);
  const [quoting, setQuoting] = useState(false);
  const [quotes, setQuotes] = useState<QuoteUpdateResult | null>(null);

  useEffect(() => {
    const ctl = new AbortController();
    setError(null);
    getDashboard(accountId, ctl.signal).then(setData, (err) => {
      if (!ctl.signal.aborted) setError(err);
    });
    return () => ctl.abort();
  }, [accountId, journalVersion, reload]);

  const refreshQuotes = async () => {
    setQuoting(true);
    setQuotes(null);
    setError(null);
    try {
      setQuotes(await updateOpenQuotes());
      setReload((n) => n + 1);
    } catch (err) {
      setError(err);
    } finally {
      setQuoting(false);
    }
  };

  const s = data?.summary;
  return (
    <Page
      title="Dashboard"
      actions={
        <button type="button" onClick={() => void refreshQuotes()} disabled={quoting}>
          Refresh quotes
        </button>
      }
    >
      {quoting && <Progress label="Fetching prices of the open trades…" />}
      {quotes && (
        <div class={`banner banner-${quotes.failed_tickers.length ? 'warn' : 'ok'}`} role="status" aria-label="Quote update">
          <p>
            {quotes.message} ({dateTime(quotes.updated_at)})
          </p>
          {quotes.failed_tickers.length > 0 && <p>Not priced, earlier price kept: {quotes.failed_tickers.join(', ')}</p>}
        </div>
      )}
      <ErrorBanner error={error} />
      {!data && !error && <Progress label="Loading the dashboard…" />}
      {data && s && (
        <>
          <dl class="stats headline" aria-label="Headline figures">
            <Stat
              label="Realized P/L"
              note="incl. partial exits of open trades"
              hint="Closed trades plus the shares already sold or covered of open trades; the reports count closed trades only"
            >
              <Money value={s.total_realized_pl} signed />
            </Stat>
            <Stat label="Total R">
              <R value={s.total_r} />
            </Stat>
            <Stat label="Average R">
              <R value={s.average_r} />
            </Stat>
            <Stat label="Win rate">{percent(s.win_rate, { fraction: true })}</Stat>
            <Stat label="Profit factor">{number(s.profit_factor, 2, 2)}</Stat>
            <Stat label="Closed trades">{number(s.closed_trades, 0)}</Stat>
            <Stat label="Open trades">
              {number(s.open_trades, 0)}
              {s.review_trades ? <span class="muted of"> · {number(s.review_trades, 0)} in review</span> : ''}
            </Stat>
            <Stat label="Open risk">{money(s.current_open_risk)}</Stat>
            <Stat label="Open P/L now">
              <Money value={s.open_now_pl_dollars} signed />
            </Stat>
            <Stat label="Open P/L at stops">
              <Money value={s.open_stop_pl_dollars} signed />
            </Stat>
            <Stat label="Giveback to stops">{money(s.open_giveback_to_stop_dollars)}</Stat>
            <Stat label="Streak" hint="Current streak of closed trades; longest in brackets">
              <span class="num">
                {s.current_win_streak > 0
                  ? `${s.current_win_streak} win${s.current_win_streak === 1 ? '' : 's'}`
                  : s.current_loss_streak > 0
                    ? `${s.current_loss_streak} loss${s.current_loss_streak === 1 ? '' : 'es'}`
                    : 'none'}
              </span>
              <span class="muted of">
                {' '}
                (best {s.longest_win_streak}, worst {s.longest_loss_streak})
              </span>
            </Stat>
            <Stat label="Portfolio return (TWR)">
              <span class={`num ${tone(data.portfolio_return.twr_return)}`}>
                {percent(data.portfolio_return.twr_return, { fraction: true, signed: true })}
              </span>
            </Stat>
          </dl>

          <div class="dash-grid section">
            <section class="card" aria-labelledby="equity-title">
              <h2 id="equity-title">Equity curve</h2>
              <EquityChart points={data.equity_curve} />
            </section>
            <section class="card" aria-labelledby="inbox-title">
              <h2 id="inbox-title">Review inbox</h2>
              <ReviewCounters counts={data.review_counts} />
            </section>
          </div>

          <section class="card section" aria-labelledby="open-title">
            <h2 id="open-title">Open trades</h2>
            <OpenTrades data={data} />
          </section>

          <section class="card section" aria-labelledby="risk-title">
            <h2 id="risk-title">Account risk</h2>
            <AccountRisk data={data} />
          </section>
        </>
      )}
    </Page>
  );
}
