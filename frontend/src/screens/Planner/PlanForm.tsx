import { useEffect, useMemo, useState } from 'preact/hooks';
import { Field } from '../../components/Field';
import { ErrorBanner } from '../../components/ErrorBanner';
import { Notice } from '../../components/ErrorBanner';
import { useAccounts } from '../../account';
import { fieldErrorsOf } from '../../api/http';
import { listSetups, type SetupRow } from '../../api/lookups';
import {
  createPlan,
  getSizingAccount,
  PLAN_DIRECTIONS,
  PLAN_STATUSES,
  RISK_MODES,
  updatePlan,
  type PlanDirection,
  type PlanStatus,
  type RiskMode,
  type SizingAccount,
  type TradePlanFields,
  type TradePlanRow,
} from '../../api/planner';
import { todayIso } from '../../format';
import { sizePosition, type Sizing } from './sizing';
import { SizingFigures } from './SizingFigures';
import { checkLegs, parseScaleOuts, priceInR, serializeScaleOuts, toDrafts, type LegDraft } from './scaleOuts';
import { number } from '../../format';

export const RISK_MODE_LABELS: Record<RiskMode, string> = {
  account_default: 'Account risk unit',
  account_half: 'Half the risk unit',
  custom_dollars: 'Dollars',
  custom_percent: 'Percent of equity',
};

const text = (v: number | null | undefined) => (v === null || v === undefined ? '' : String(v));
const numOrNull = (t: string) => (t.trim() === '' ? null : Number(t));

/** The sizing account of the chosen account, loaded when the account changes. */
export function useSizingAccount(accountId: number | null): { account: SizingAccount | null; error: unknown } {
  const [account, setAccount] = useState<SizingAccount | null>(null);
  const [error, setError] = useState<unknown>(null);
  useEffect(() => {
    setAccount(null);
    setError(null);
    if (accountId === null) return;
    const ctrl = new AbortController();
    getSizingAccount(accountId, ctrl.signal).then(setAccount, (err) => {
      if (!(err instanceof DOMException && err.name === 'AbortError')) setError(err);
    });
    return () => ctrl.abort();
  }, [accountId]);
  return { account, error };
}

/** A new plan or the edit of one, with the position sized as the fields change. */
export function PlanForm(props: { plan: TradePlanRow | null; onSaved: (p: TradePlanRow) => void; onCancel: () => void }) {
  const { plan, onSaved, onCancel } = props;
  const { accounts, accountId: pickedAccount } = useAccounts();
  const [setups, setSetups] = useState<SetupRow[]>([]);
  const [account, setAccount] = useState(text(plan?.account_id ?? pickedAccount ?? accounts[0]?.id));
  const [ticker, setTicker] = useState(plan?.ticker ?? '');
  const [direction, setDirection] = useState<PlanDirection>(plan?.direction ?? 'Long');
  const [date, setDate] = useState(plan?.plan_date ?? todayIso());
  const [status, setStatus] = useState<PlanStatus>(plan?.status ?? 'Draft');
  const [setupId, setSetupId] = useState(text(plan?.setup_id));
  const [thesis, setThesis] = useState(plan?.thesis_notes ?? '');
  const [entry, setEntry] = useState(text(plan?.planned_entry));
  const [stop, setStop] = useState(text(plan?.planned_stop));
  const [target, setTarget] = useState(text(plan?.planned_target));
  const [mode, setMode] = useState<RiskMode>(plan?.planned_risk_mode ?? 'account_default');
  const [riskDollars, setRiskDollars] = useState(text(plan?.planned_risk_dollars));
  const [riskPct, setRiskPct] = useState(text(plan?.planned_risk_pct));
  const stored = useMemo(() => parseScaleOuts(plan?.scale_out_legs), [plan?.scale_out_legs]);
  const [legs, setLegs] = useState<LegDraft[]>(() => toDrafts(stored.legs));
  const [desiredStop, setDesiredStop] = useState(text(plan?.new_desired_stop));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [fields, setFields] = useState<Record<string, string>>({});

  useEffect(() => {
    listSetups().then(setSetups, setError);
  }, []);
  useEffect(() => {
    if (account === '' && accounts.length) setAccount(String(accounts[0].id));
  }, [accounts]);

  const { account: sizingAccount, error: sizingError } = useSizingAccount(account === '' ? null : Number(account));
  const sizing: Sizing = useMemo(
    () =>
      sizePosition(
        {
          direction,
          entry: numOrNull(entry),
          stop: numOrNull(stop),
          target: numOrNull(target),
          mode,
          customDollars: numOrNull(riskDollars),
          customPct: numOrNull(riskPct),
        },
        sizingAccount,
      ),
    [direction, entry, stop, target, mode, riskDollars, riskPct, sizingAccount],
  );

  const legCheck = useMemo(
    () => checkLegs(legs, { direction, entry: numOrNull(entry), plannedShares: sizing.shares }),
    [legs, direction, entry, sizing.shares],
  );
  const setLeg = (i: number, change: Partial<LegDraft>) => setLegs((cur) => cur.map((l, j) => (j === i ? { ...l, ...change } : l)));
  const [showLegErrors, setShowLegErrors] = useState(false);

  const submit = async (ev: Event) => {
    ev.preventDefault();
    setError(null);
    const local: Record<string, string> = {};
    setShowLegErrors(true);
    if (!legCheck.ok) local.scale_out_legs = 'Correct the scale-out legs';
    const moveTo = numOrNull(desiredStop);
    if (moveTo !== null && !(Number.isFinite(moveTo) && moveTo > 0)) local.new_desired_stop = 'A price above 0';
    if (account === '') local.account_id = 'Choose an account';
    if (ticker.trim() === '') local.ticker = 'Enter the symbol';
    for (const [name, value] of [
      ['planned_entry', entry],
      ['planned_stop', stop],
      ['planned_target', target],
      ['planned_risk_dollars', riskDollars],
      ['planned_risk_pct', riskPct],
    ] as const) {
      const n = numOrNull(value);
      if (n !== null && !(Number.isFinite(n) && n >= 0)) local[name] = 'A number of 0 or more';
    }
    setFields(local);
    if (Object.keys(local).length) return;
    const equity = sizingAccount?.sizing_equity_value ?? 0;
    const budget = sizing.riskBudget;
    const body: Partial<TradePlanFields> = {
      account_id: Number(account),
      ticker: ticker.trim().toUpperCase(),
      direction,
      plan_date: date,
      status,
      setup_id: setupId === '' ? null : Number(setupId),
      thesis_notes: thesis.trim() === '' ? null : thesis,
      planned_entry: numOrNull(entry),
      planned_stop: numOrNull(stop),
      planned_target: numOrNull(target),
      planned_risk_mode: mode,
      // The sizing's inputs are kept: the dollars at risk and their share of the sizing equity.
      planned_risk_dollars: budget,
      planned_risk_pct: mode === 'custom_percent' ? numOrNull(riskPct) : budget !== null && equity > 0 ? (budget / equity) * 100 : null,
      new_desired_stop: moveTo,
      // Legs the page cannot read are kept as they are rather than overwritten with nothing.
      scale_out_legs: stored.unreadable && legs.length === 0 ? plan?.scale_out_legs ?? null : serializeScaleOuts(legCheck.legs),
    };
    setBusy(true);
    try {
      onSaved(plan ? await updatePlan(plan.plan_id, body) : await createPlan(body));
    } catch (err) {
      setError(err);
      setFields(fieldErrorsOf(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form onSubmit={submit} aria-label={plan ? 'Edit plan' : 'New plan'} noValidate>
      <div class="form-grid">
        <Field label="Account" error={fields.account_id}>
          <select value={account} onChange={(ev) => setAccount((ev.target as HTMLSelectElement).value)}>
            {accounts.map((a) => (
              <option key={a.id} value={String(a.id)}>
                {a.display_name}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Symbol" error={fields.ticker}>
          <input value={ticker} autoCapitalize="characters" onInput={(ev) => setTicker((ev.target as HTMLInputElement).value.toUpperCase())} />
        </Field>
        <Field label="Direction" error={fields.direction}>
          <select value={direction} onChange={(ev) => setDirection((ev.target as HTMLSelectElement).value as PlanDirection)}>
            {PLAN_DIRECTIONS.map((d) => (
              <option key={d}>{d}</option>
            ))}
          </select>
        </Field>
        <Field label="Plan date" error={fields.plan_date}>
          <input type="date" value={date} onInput={(ev) => setDate((ev.target as HTMLInputElement).value)} />
        </Field>
        <Field label="Plan status" error={fields.status}>
          <select value={status} onChange={(ev) => setStatus((ev.target as HTMLSelectElement).value as PlanStatus)}>
            {PLAN_STATUSES.map((s) => (
              <option key={s}>{s}</option>
            ))}
          </select>
        </Field>
        <Field label="Setup" error={fields.setup_id}>
          <select value={setupId} onChange={(ev) => setSetupId((ev.target as HTMLSelectElement).value)}>
            <option value="">No setup</option>
            {setups
              .filter((s) => s.is_active || String(s.id) === setupId)
              .map((s) => (
                <option key={s.id} value={String(s.id)}>
                  {s.name}
                </option>
              ))}
          </select>
        </Field>
        <Field label="Entry" error={fields.planned_entry}>
          <input inputMode="decimal" value={entry} onInput={(ev) => setEntry((ev.target as HTMLInputElement).value)} />
        </Field>
        <Field label="Stop" error={fields.planned_stop}>
          <input inputMode="decimal" value={stop} onInput={(ev) => setStop((ev.target as HTMLInputElement).value)} />
        </Field>
        <Field label="Target" error={fields.planned_target}>
          <input inputMode="decimal" value={target} onInput={(ev) => setTarget((ev.target as HTMLInputElement).value)} />
        </Field>
        <Field label="Risk" error={fields.planned_risk_mode}>
          <select value={mode} onChange={(ev) => setMode((ev.target as HTMLSelectElement).value as RiskMode)}>
            {RISK_MODES.map((m) => (
              <option key={m} value={m}>
                {RISK_MODE_LABELS[m]}
              </option>
            ))}
          </select>
        </Field>
        {mode === 'custom_dollars' && (
          <Field label="Risk dollars" error={fields.planned_risk_dollars}>
            <input inputMode="decimal" value={riskDollars} onInput={(ev) => setRiskDollars((ev.target as HTMLInputElement).value)} />
          </Field>
        )}
        {mode === 'custom_percent' && (
          <Field label="Risk percent of equity" error={fields.planned_risk_pct}>
            <input inputMode="decimal" value={riskPct} onInput={(ev) => setRiskPct((ev.target as HTMLInputElement).value)} />
          </Field>
        )}
        <Field label="Thesis" error={fields.thesis_notes} wide>
          <textarea rows={2} value={thesis} onInput={(ev) => setThesis((ev.target as HTMLTextAreaElement).value)} />
        </Field>
      </div>
      <fieldset class="leg scale-outs" aria-label="Scale-out legs">
        <legend>Scale-out legs</legend>
        {stored.unreadable && (
          <p class="field-error">The stored legs could not be read; they are kept unless you add legs here.</p>
        )}
        {legs.length === 0 && <p class="muted">No scale-outs planned: the whole position exits at the target or the stop.</p>}
        {legs.map((leg, i) => {
          const p = numOrNull(leg.price);
          const r = p === null || !Number.isFinite(p) ? null : priceInR(p, direction, numOrNull(entry), numOrNull(stop));
          const errs = showLegErrors ? legCheck.errors[i] ?? {} : {};
          return (
            <div class="leg-row" key={i}>
              <Field label={`Leg ${i + 1} price`} error={errs.price}>
                <input inputMode="decimal" value={leg.price} onInput={(ev) => setLeg(i, { price: (ev.target as HTMLInputElement).value })} />
              </Field>
              <Field label={`Leg ${i + 1} shares`} error={errs.shares} hint="Blank: the rest">
                <input inputMode="decimal" value={leg.shares} onInput={(ev) => setLeg(i, { shares: (ev.target as HTMLInputElement).value })} />
              </Field>
              <div class="leg-r num" aria-label={`Leg ${i + 1} in R`}>
                {r === null ? '' : `${number(r, 2, 2)}R`}
              </div>
              <div>
                <button type="button" class="link" aria-label={`Remove leg ${i + 1}`} onClick={() => setLegs((cur) => cur.filter((_, j) => j !== i))}>
                  Remove
                </button>
              </div>
            </div>
          );
        })}
        <button type="button" onClick={() => setLegs((cur) => [...cur, { price: '', shares: '' }])}>
          Add a scale-out leg
        </button>
        {legCheck.cautions.map((c) => (
          <p key={c} class="field-hint">
            {c}
          </p>
        ))}
        {fields.scale_out_legs && !legCheck.ok && <p class="field-error">{fields.scale_out_legs}</p>}
      </fieldset>
      <div class="form-grid">
        <Field label="Move stop to" error={fields.new_desired_stop} hint="The stop you plan to move to, such as breakeven after the first leg">
          <input inputMode="decimal" value={desiredStop} onInput={(ev) => setDesiredStop((ev.target as HTMLInputElement).value)} />
        </Field>
        {numOrNull(desiredStop) !== null && numOrNull(stop) !== null && (
          <p class="field-hint">
            {(() => {
              const moved = numOrNull(desiredStop)!;
              const r = priceInR(moved, direction, numOrNull(entry), numOrNull(stop));
              const looser = direction === 'Short' ? moved > numOrNull(stop)! : moved < numOrNull(stop)!;
              if (looser) return 'This move widens the stop: it adds risk instead of taking it off.';
              return r === null ? '' : `The moved stop sits at ${number(r, 2, 2)}R.`;
            })()}
          </p>
        )}
      </div>
      <h3>Position size</h3>
      <ErrorBanner error={sizingError} />
      <SizingFigures sizing={sizing} account={sizingAccount} />
      <div class="actions">
        <button type="submit" class="primary" disabled={busy}>
          {busy ? 'Saving…' : plan ? 'Save plan' : 'Create plan'}
        </button>
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
      </div>
      <ErrorBanner error={error} />
      {plan && plan.status === 'Entered' && <Notice tone="info">This plan was entered; editing it does not change its trade.</Notice>}
    </form>
  );
}
