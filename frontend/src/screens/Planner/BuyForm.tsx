import { useMemo, useState } from 'preact/hooks';
import { Field } from '../../components/Field';
import { ErrorBanner } from '../../components/ErrorBanner';
import { fieldErrorsOf } from '../../api/http';
import { buyPlan, type TradePlanBuyResult, type TradePlanRow } from '../../api/planner';
import { todayIso } from '../../format';
import { sizePosition } from './sizing';
import { useSizingAccount } from './PlanForm';

const text = (v: number | null | undefined) => (v === null || v === undefined ? '' : String(v));

/** Buys a plan: the fill actually made, recorded as a hand-typed fill carrying the plan onto its trade. */
export function BuyForm(props: { plan: TradePlanRow; onBought: (r: TradePlanBuyResult) => void; onCancel: () => void }) {
  const { plan, onBought, onCancel } = props;
  const { account } = useSizingAccount(plan.account_id);
  const sized = useMemo(
    () =>
      sizePosition(
        {
          direction: plan.direction,
          entry: plan.planned_entry,
          stop: plan.planned_stop,
          target: plan.planned_target,
          mode: plan.planned_risk_mode ?? 'custom_dollars',
          customDollars: plan.planned_risk_dollars,
          customPct: plan.planned_risk_pct,
        },
        account,
      ).shares,
    [plan, account],
  );
  const [sharesText, setShares] = useState<string | null>(null);
  const [priceText, setPrice] = useState(text(plan.planned_entry));
  const [date, setDate] = useState(todayIso());
  const [time, setTime] = useState('');
  const [stopText, setStop] = useState(text(plan.actual_stop_price || plan.planned_stop));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [fields, setFields] = useState<Record<string, string>>({});

  // Until the user types, the share count is the plan's size.
  const sharesShown = sharesText ?? (plan.actual_shares !== null ? String(plan.actual_shares) : sized ? String(sized) : '');
  const num = (t: string) => (t.trim() === '' ? NaN : Number(t));

  const submit = async (ev: Event) => {
    ev.preventDefault();
    setError(null);
    const local: Record<string, string> = {};
    if (!(num(sharesShown) > 0)) local.shares = 'Enter shares above 0';
    if (!(num(priceText) > 0)) local.price = 'Enter a price above 0';
    if (stopText.trim() !== '' && !(num(stopText) > 0)) local.stop_price = 'A stop above 0, or empty';
    setFields(local);
    if (Object.keys(local).length) return;
    setBusy(true);
    try {
      onBought(
        await buyPlan(plan.plan_id, {
          shares: num(sharesShown),
          price: num(priceText),
          execution_date: date || null,
          execution_time: time.trim() === '' ? null : time.trim(),
          stop_price: stopText.trim() === '' ? null : num(stopText),
        }),
      );
    } catch (err) {
      setError(err);
      setFields(fieldErrorsOf(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form class="form-grid" onSubmit={submit} aria-label={`Buy plan ${plan.ticker}`} noValidate>
      <Field label="Shares bought" error={fields.shares}>
        <input inputMode="decimal" value={sharesShown} onInput={(ev) => setShares((ev.target as HTMLInputElement).value)} />
      </Field>
      <Field label="Fill price" error={fields.price}>
        <input inputMode="decimal" value={priceText} onInput={(ev) => setPrice((ev.target as HTMLInputElement).value)} />
      </Field>
      <Field label="Initial stop" error={fields.stop_price} hint="Empty: the plan's stop">
        <input inputMode="decimal" value={stopText} onInput={(ev) => setStop((ev.target as HTMLInputElement).value)} />
      </Field>
      <Field label="Fill date" error={fields.execution_date}>
        <input type="date" value={date} onInput={(ev) => setDate((ev.target as HTMLInputElement).value)} />
      </Field>
      <Field label="Time (New York)" error={fields.execution_time} hint="HH:MM:SS; empty means now">
        <input value={time} placeholder="09:45:00" onInput={(ev) => setTime((ev.target as HTMLInputElement).value)} />
      </Field>
      <div class="form-actions">
        <button type="submit" class="primary" disabled={busy}>
          {busy ? 'Recording…' : plan.direction === 'Short' ? 'Record the short' : 'Record the buy'}
        </button>
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
      </div>
      <ErrorBanner error={error} />
    </form>
  );
}
