import { useState } from 'preact/hooks';
import { Field } from '../../components/Field';
import { ErrorBanner, Notice } from '../../components/ErrorBanner';
import { addTradeExecution, MANUAL_SIDES, type ManualSide } from '../../api/executions';
import { fieldErrorsOf } from '../../api/http';
import type { TradeSummary } from '../../api/trades';
import { todayIso } from '../../format';
import { fillFieldErrors, fillNumber as num } from './fillCheck';

/** A hand-typed fill added to this trade (same account and ticker). */
export function AddFill({ trade, onSaved }: { trade: TradeSummary; onSaved: () => void }) {
  const long = trade.direction === 'Long';
  const [side, setSide] = useState<ManualSide>(long ? 'Sell' : 'Buy to Cover');
  const [sharesText, setShares] = useState('');
  const [priceText, setPrice] = useState('');
  const [feesText, setFees] = useState('');
  const [date, setDate] = useState(todayIso());
  const [time, setTime] = useState('');
  const [notes, setNotes] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [fields, setFields] = useState<Record<string, string>>({});
  const [message, setMessage] = useState<string | null>(null);

  const submit = async (ev: Event) => {
    ev.preventDefault();
    setError(null);
    setMessage(null);
    const local = fillFieldErrors({ shares: sharesText, price: priceText, fees: feesText });
    setFields(local);
    if (Object.keys(local).length) return;
    setBusy(true);
    try {
      const res = await addTradeExecution(trade.trade_id, {
        account_id: trade.account_id,
        ticker: trade.ticker,
        execution_date: date,
        execution_time: time.trim() === '' ? null : time.trim(),
        side,
        shares: num(sharesText),
        price: num(priceText),
        fees: feesText.trim() === '' ? 0 : num(feesText),
        notes: notes.trim() === '' ? null : notes.trim(),
      });
      setMessage(res.message);
      setShares('');
      setPrice('');
      setFees('');
      setNotes('');
      onSaved();
    } catch (err) {
      setError(err);
      setFields(fieldErrorsOf(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form class="form-grid" onSubmit={submit} aria-label="Add a fill to this trade" noValidate>
      <Field label="Side" error={fields.side}>
        <select value={side} onChange={(ev) => setSide((ev.target as HTMLSelectElement).value as ManualSide)}>
          {MANUAL_SIDES.map((s) => (
            <option key={s} value={s}>
              {s}
            </option>
          ))}
        </select>
      </Field>
      <Field label="Fill shares" error={fields.shares}>
        <input inputMode="decimal" value={sharesText} onInput={(ev) => setShares((ev.target as HTMLInputElement).value)} />
      </Field>
      <Field label="Fill price" error={fields.price}>
        <input inputMode="decimal" value={priceText} onInput={(ev) => setPrice((ev.target as HTMLInputElement).value)} />
      </Field>
      <Field label="Fees" error={fields.fees}>
        <input inputMode="decimal" value={feesText} placeholder="0" onInput={(ev) => setFees((ev.target as HTMLInputElement).value)} />
      </Field>
      <Field label="Fill date" error={fields.execution_date}>
        <input type="date" value={date} onInput={(ev) => setDate((ev.target as HTMLInputElement).value)} />
      </Field>
      <Field label="Time (New York)" error={fields.execution_time} hint="HH:MM:SS; empty means now">
        <input value={time} placeholder="15:45:00" onInput={(ev) => setTime((ev.target as HTMLInputElement).value)} />
      </Field>
      <Field label="Fill notes" error={fields.notes} wide>
        <input value={notes} onInput={(ev) => setNotes((ev.target as HTMLInputElement).value)} />
      </Field>
      <div class="form-actions">
        <button type="submit" class="primary" disabled={busy}>
          {busy ? 'Adding…' : 'Add fill'}
        </button>
      </div>
      <ErrorBanner error={error} />
      {message && <Notice>{message}</Notice>}
    </form>
  );
}
