// The actions on one fill of a trade: edit a hand-typed fill, correct any fill's clock time,
// delete a fill. Each runs behind a dialog and hands the backend's answer to the trade page.
import { useEffect, useState } from 'preact/hooks';
import { Field } from '../../components/Field';
import { StepDialog } from '../../components/StepDialog';
import { useAccounts } from '../../account';
import { fieldErrorsOf } from '../../api/http';
import { MANUAL_SIDES, updateExecutionTime, updateManualExecution, type ActionResult, type ManualSide } from '../../api/executions';
import { deleteRawExecutions, type RawExecutionDeleteResult } from '../../api/actions';
import type { Assignment, TradeSummary } from '../../api/trades';
import { dateTime, price, shares } from '../../format';
import { fillFieldErrors, fillNumber as num } from './fillCheck';

/** The day and the clock time of a stored New York stamp ("2024-03-05T09:31:00"). */
export function splitStamp(stamp: string): { date: string; time: string } {
  return { date: stamp.slice(0, 10), time: stamp.length > 11 ? stamp.slice(11, 19) : '' };
}

function describe(a: Assignment): string {
  return `${a.side} ${shares(a.raw_shares)} ${a.ticker} @ ${price(a.raw_price ?? a.price)} on ${dateTime(a.execution_datetime)}`;
}

/** Every field of a hand-typed fill; saving rebuilds its ticker (both, when the ticker changes). */
export function EditFillDialog(props: {
  fill: Assignment | null;
  trade: TradeSummary;
  onDone: (res: ActionResult, where: { account_id: number; ticker: string }) => void;
  onClose: () => void;
}) {
  const { fill, trade, onDone, onClose } = props;
  const { accounts } = useAccounts();
  const [account, setAccount] = useState('');
  const [ticker, setTicker] = useState('');
  const [side, setSide] = useState<ManualSide>('Buy');
  const [sharesText, setShares] = useState('');
  const [priceText, setPrice] = useState('');
  const [feesText, setFees] = useState('');
  const [date, setDate] = useState('');
  const [time, setTime] = useState('');
  const [notes, setNotes] = useState('');
  const [fields, setFields] = useState<Record<string, string>>({});

  useEffect(() => {
    if (!fill) return;
    const { date: d, time: t } = splitStamp(fill.execution_datetime);
    setAccount(String(trade.account_id));
    setTicker(fill.ticker);
    setSide((MANUAL_SIDES as string[]).includes(fill.side) ? (fill.side as ManualSide) : 'Buy');
    setShares(String(fill.raw_shares));
    setPrice(String(fill.raw_price ?? fill.price));
    setFees(fill.raw_fees === null ? '' : String(fill.raw_fees));
    setDate(d);
    setTime(t);
    setNotes(fill.raw_notes ?? '');
    setFields({});
  }, [fill?.raw_execution_id]);

  const save = async () => {
    const local: Record<string, string> = {};
    if (ticker.trim() === '') local.ticker = 'Enter the ticker';
    Object.assign(local, fillFieldErrors({ shares: sharesText, price: priceText, fees: feesText }));
    setFields(local);
    if (Object.keys(local).length) throw new Error('Please correct the fields marked below.');
    const where = { account_id: Number(account), ticker: ticker.trim().toUpperCase() };
    const res = await updateManualExecution(fill!.raw_execution_id, {
      account_id: where.account_id,
      ticker: where.ticker,
      execution_date: date,
      execution_time: time.trim() === '' ? null : time.trim(),
      side,
      shares: num(sharesText),
      price: num(priceText),
      fees: feesText.trim() === '' ? 0 : num(feesText),
      notes: notes.trim() === '' ? null : notes.trim(),
    });
    onDone(res, where);
  };

  return (
    <StepDialog
      open={fill !== null}
      title={fill ? `Edit hand-typed fill #${fill.raw_execution_id}` : 'Edit fill'}
      confirmLabel="Save fill"
      busyLabel="Saving and rebuilding the ticker…"
      onConfirm={save}
      onError={(err) => setFields((f) => ({ ...f, ...fieldErrorsOf(err) }))}
      onClose={onClose}
    >
      <p class="muted">Saving walks the ticker's fills again, so its trades may be regrouped.</p>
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
        <Field label="Ticker" error={fields.ticker}>
          <input value={ticker} onInput={(ev) => setTicker((ev.target as HTMLInputElement).value.toUpperCase())} />
        </Field>
        <Field label="Side" error={fields.side}>
          <select value={side} onChange={(ev) => setSide((ev.target as HTMLSelectElement).value as ManualSide)}>
            {MANUAL_SIDES.map((s) => (
              <option key={s}>{s}</option>
            ))}
          </select>
        </Field>
        <Field label="Shares" error={fields.shares}>
          <input inputMode="decimal" value={sharesText} onInput={(ev) => setShares((ev.target as HTMLInputElement).value)} />
        </Field>
        <Field label="Price" error={fields.price}>
          <input inputMode="decimal" value={priceText} onInput={(ev) => setPrice((ev.target as HTMLInputElement).value)} />
        </Field>
        <Field label="Fees" error={fields.fees}>
          <input inputMode="decimal" value={feesText} placeholder="0" onInput={(ev) => setFees((ev.target as HTMLInputElement).value)} />
        </Field>
        <Field label="Date" error={fields.execution_date}>
          <input type="date" value={date} onInput={(ev) => setDate((ev.target as HTMLInputElement).value)} />
        </Field>
        <Field label="Time (New York)" error={fields.execution_time} hint="HH:MM:SS; empty means 00:00:00">
          <input value={time} onInput={(ev) => setTime((ev.target as HTMLInputElement).value)} />
        </Field>
        <Field label="Notes" error={fields.notes} wide>
          <input value={notes} onInput={(ev) => setNotes((ev.target as HTMLInputElement).value)} />
        </Field>
      </div>
    </StepDialog>
  );
}

/** A new New York clock time for any fill, broker or hand-typed; its day stays. */
export function RetimeDialog(props: {
  fill: Assignment | null;
  onDone: (res: ActionResult) => void;
  onClose: () => void;
}) {
  const { fill, onDone, onClose } = props;
  const [time, setTime] = useState('');
  const [fields, setFields] = useState<Record<string, string>>({});
  useEffect(() => {
    if (!fill) return;
    setTime(splitStamp(fill.execution_datetime).time);
    setFields({});
  }, [fill?.raw_execution_id]);

  return (
    <StepDialog
      open={fill !== null}
      title="Correct the fill's time"
      confirmLabel="Save time"
      busyLabel="Saving and rebuilding the ticker…"
      onConfirm={async () => {
        setFields({});
        onDone(await updateExecutionTime(fill!.raw_execution_id, time.trim()));
      }}
      onError={(err) => setFields(fieldErrorsOf(err))}
      onClose={onClose}
    >
      {fill && (
        <p>
          {describe(fill)}. The day ({splitStamp(fill.execution_datetime).date}) stays; the time is read as New York time and
          the ticker's fills are walked again.
        </p>
      )}
      <Field label="New time (New York)" error={fields.execution_time} hint="HH:MM or HH:MM:SS; empty means 00:00:00">
        <input value={time} placeholder="09:31:00" onInput={(ev) => setTime((ev.target as HTMLInputElement).value)} />
      </Field>
    </StepDialog>
  );
}

/** Deletes one fill for good; the trades that held it are walked again (an emptied one goes). */
export function DeleteFillDialog(props: {
  fill: Assignment | null;
  onDone: (res: RawExecutionDeleteResult) => void;
  onClose: () => void;
}) {
  const { fill, onDone, onClose } = props;
  return (
    <StepDialog
      open={fill !== null}
      title="Delete this fill?"
      confirmLabel="Delete fill"
      tone="danger"
      busyLabel="Deleting…"
      onConfirm={async () => onDone(await deleteRawExecutions([fill!.raw_execution_id]))}
      onClose={onClose}
    >
      {fill && (
        <>
          <p>
            <strong>{describe(fill)}</strong> ({fill.raw_source ?? 'unknown source'}, fill #{fill.raw_execution_id})
          </p>
          <p>
            The fill is deleted for good, from every trade that holds a part of it, and those trades are walked again. A
            trade left without fills is deleted. A later import of the same statement brings a broker fill back.
          </p>
        </>
      )}
    </StepDialog>
  );
}
