import { useEffect, useState } from 'preact/hooks';
import { Page } from '../../components/Page';
import { Field } from '../../components/Field';
import { ErrorBanner, Notice } from '../../components/ErrorBanner';
import { Progress } from '../../components/Progress';
import { useAccounts } from '../../account';
import { setQuery, type ScreenProps } from '../../router';
import { deletePlan, listPlans, PLAN_STATUSES, type PlanFilters, type TradePlanBuyResult, type TradePlanRow } from '../../api/planner';
import { dateOnly, money, number, price } from '../../format';
import { tradeHref } from '../Trades/links';
import { PlanForm } from './PlanForm';
import { BuyForm } from './BuyForm';
import { parseScaleOuts } from './scaleOuts';
import '../Trades/trades.css';

type Panel = { kind: 'new' } | { kind: 'edit'; plan: TradePlanRow } | { kind: 'buy'; plan: TradePlanRow } | null;

/** The planned reward in R: target distance over stop distance, on the plan's side. */
function targetR(p: TradePlanRow): number | null {
  const { planned_entry: e, planned_stop: s, planned_target: t } = p;
  if (e === null || s === null || t === null || e === s) return null;
  const risk = Math.abs(e - s);
  return (p.direction === 'Short' ? e - t : t - e) / risk;
}

/** The plan's scale-outs in a line: "12.00 × 100 · 14.00 × rest". */
function scaleOutText(p: TradePlanRow): string {
  const { legs, unreadable } = parseScaleOuts(p.scale_out_legs);
  if (unreadable) return 'unreadable';
  if (!legs.length) return 'no legs';
  return legs.map((l) => `${price(l.price)} × ${l.shares === null ? 'rest' : number(l.shares, 4)}`).join(' · ');
}

/** Plans: list and filters, a plan's form with its sizing, and buying a plan. */
export default function PlannerScreen({ query }: ScreenProps) {
  const { accountId, journalVersion, journalChanged } = useAccounts();
  const status = query.get('status') ?? 'All';
  const ticker = query.get('ticker') ?? '';
  const search = query.get('search') ?? '';
  const planDate = query.get('plan_date') ?? '';
  const [plans, setPlans] = useState<TradePlanRow[] | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [panel, setPanel] = useState<Panel>(null);
  const [bought, setBought] = useState<(TradePlanBuyResult & { plan: TradePlanRow }) | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<number | null>(null);
  const [version, setVersion] = useState(0);

  useEffect(() => {
    const ctrl = new AbortController();
    setError(null);
    listPlans({ account_id: accountId, status: status as PlanFilters['status'], ticker: ticker || null, search: search || null, plan_date: planDate || null }, ctrl.signal).then(
      setPlans,
      (err) => {
        if (!(err instanceof DOMException && err.name === 'AbortError')) setError(err);
      },
    );
    return () => ctrl.abort();
  }, [accountId, status, ticker, search, planDate, journalVersion, version]);

  const refresh = () => setVersion((v) => v + 1);

  const remove = async (p: TradePlanRow) => {
    setError(null);
    try {
      const res = await deletePlan(p.plan_id);
      setNotice(res.message);
      setDeleting(null);
      setPanel(null);
      refresh();
    } catch (err) {
      setError(err);
    }
  };

  const headsUp = bought !== null && bought.message.includes('Heads up');

  return (
    <Page
      title="Planner"
      actions={
        <button
          type="button"
          class="primary"
          onClick={() => {
            setPanel({ kind: 'new' });
            setBought(null);
            setNotice(null);
          }}
        >
          New plan
        </button>
      }
    >
      <form class="toolbar" aria-label="Plan filters" onSubmit={(ev) => ev.preventDefault()}>
        <Field label="Status">
          <select value={status} onChange={(ev) => setQuery({ status: (ev.target as HTMLSelectElement).value })}>
            <option value="All">All</option>
            {PLAN_STATUSES.map((s) => (
              <option key={s}>{s}</option>
            ))}
          </select>
        </Field>
        <Field label="Symbol">
          <input value={ticker} size={8} onChange={(ev) => setQuery({ ticker: (ev.target as HTMLInputElement).value.trim().toUpperCase() })} />
        </Field>
        <Field label="Search">
          <input type="search" value={search} onChange={(ev) => setQuery({ search: (ev.target as HTMLInputElement).value })} />
        </Field>
        <Field label="Day" hint="That day's plans and every entered plan">
          <input type="date" value={planDate} onInput={(ev) => setQuery({ plan_date: (ev.target as HTMLInputElement).value })} />
        </Field>
      </form>

      <ErrorBanner error={error} />
      {notice && <Notice>{notice}</Notice>}
      {bought && (
        <Notice tone={headsUp ? 'warn' : 'ok'}>
          <p data-testid="buy-message">{bought.message}</p>
          {bought.trade_id !== null && (
            <a href={tradeHref({ trade_id: bought.trade_id, account_id: bought.plan.account_id, ticker: bought.plan.ticker })}>Open the trade</a>
          )}
        </Notice>
      )}

      {panel && (
        <section class="section card" aria-labelledby="panel-title">
          <h2 id="panel-title">
            {panel.kind === 'new' ? 'New plan' : panel.kind === 'edit' ? `Edit plan: ${panel.plan.ticker}` : `Buy plan: ${panel.plan.ticker} ${panel.plan.direction}`}
          </h2>
          {panel.kind === 'buy' ? (
            <BuyForm
              plan={panel.plan}
              onCancel={() => setPanel(null)}
              onBought={(r) => {
                setBought({ ...r, plan: panel.plan });
                setPanel(null);
                refresh();
                journalChanged();
              }}
            />
          ) : (
            <>
            <PlanForm
              key={panel.kind === 'edit' ? panel.plan.plan_id : 'new'}
              plan={panel.kind === 'edit' ? panel.plan : null}
              onCancel={() => setPanel(null)}
              onSaved={(p) => {
                setNotice(panel.kind === 'new' ? `Plan for ${p.ticker} created.` : `Plan for ${p.ticker} saved.`);
                setPanel({ kind: 'edit', plan: p });
                refresh();
              }}
            />
            {panel.kind === 'edit' && (
              <div class="actions">
                {deleting === panel.plan.plan_id ? (
                  <>
                    <span>Delete the {panel.plan.ticker} plan of {panel.plan.plan_date}? Its trade, if any, stays.</span>
                    <button type="button" class="danger" onClick={() => remove(panel.plan)}>
                      Delete plan
                    </button>
                    <button type="button" onClick={() => setDeleting(null)}>
                      Keep it
                    </button>
                  </>
                ) : (
                  <button type="button" class="danger" onClick={() => setDeleting(panel.plan.plan_id)}>
                    Delete this plan…
                  </button>
                )}
              </div>
            )}
            </>
          )}
        </section>
      )}

      {!plans && !error && <Progress label="Loading plans…" />}
      {plans && plans.length === 0 && <p class="muted">No plans match these filters.</p>}
      {plans && plans.length > 0 && (
        <div class="table-scroll section">
          <table class="plain" aria-label="Plans">
            <thead>
              <tr>
                <th scope="col">Day</th>
                <th scope="col">Symbol</th>
                <th scope="col">Side</th>
                <th scope="col">Status</th>
                <th scope="col">Account</th>
                <th scope="col">Setup</th>
                <th scope="col" class="align-right">
                  Entry
                </th>
                <th scope="col" class="align-right">
                  Stop
                </th>
                <th scope="col" class="align-right">
                  Target
                </th>
                <th scope="col" class="align-right">
                  Risk
                </th>
                <th scope="col" class="align-right">
                  Target R
                </th>
                <th scope="col">Actions</th>
              </tr>
            </thead>
            <tbody>
              {plans.map((p) => {
                const r = targetR(p);
                return (
                  <tr key={p.plan_id}>
                    <td>{dateOnly(p.plan_date)}</td>
                    <td>{p.ticker}</td>
                    <td>{p.direction}</td>
                    <td>{p.status}</td>
                    <td class="wrap">{p.account_display_name ?? p.account_name}</td>
                    <td class="wrap">{p.setup ?? '—'}</td>
                    <td class="align-right num">{price(p.planned_entry)}</td>
                    <td class="align-right num">
                      {price(p.planned_stop)}
                      {p.new_desired_stop !== null && <small class="sub">then {price(p.new_desired_stop)}</small>}
                    </td>
                    <td class="align-right num">
                      {price(p.planned_target)}
                      {p.scale_out_legs && <small class="sub scale-out-line">out {scaleOutText(p)}</small>}
                    </td>
                    <td class="align-right num">{money(p.planned_risk_dollars)}</td>
                    <td class="align-right num">{r === null ? '—' : `${number(r, 2, 2)}R`}</td>
                    <td>
                      <div class="row-actions">
                        <button type="button" class="link" aria-label={`Edit plan ${p.ticker} ${p.plan_date}`} onClick={() => { setBought(null); setPanel({ kind: 'edit', plan: p }); }}>
                          Edit
                        </button>
                        <button type="button" class="link" aria-label={`Buy plan ${p.ticker} ${p.plan_date}`} onClick={() => { setBought(null); setPanel({ kind: 'buy', plan: p }); }}>
                          {p.direction === 'Short' ? 'Short' : 'Buy'}
                        </button>
                      </div>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </Page>
  );
}
