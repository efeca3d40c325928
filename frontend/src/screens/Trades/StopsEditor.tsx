import { useEffect, useState } from 'preact/hooks';
import { Field } from '../../components/Field';
import { ErrorBanner, Notice } from '../../components/ErrorBanner';
import { ApiError } from '../../api/http';
import { getStops, replaceStops, saveSmartStop, type StopRow, type TradeSummary } from '../../api/trades';
import { dateOnly, price, shares } from '../../format';
import { emptyLeg, legsFromDrafts, stopFieldOf, type LegDraft } from './stops';

type SaveMode = 'smart' | 'initial' | 'current';

const MODES: [SaveMode, string][] = [
  ['smart', 'Working stop (also the initial stop while the trade has none)'],
  ['current', 'Current stop only'],
  ['initial', 'Initial stop (the risk basis)'],
];

/** The legs at fault for a price refusal: those on the wrong side of the average entry. */
function legsAgainstEntry(drafts: LegDraft[], trade: TradeSummary): number[] {
  const avg = trade.average_entry_price;
  if (avg === null) return [];
  const long = trade.direction === 'Long';
  return drafts.flatMap((d, i) => {
    const p = Number(d.price);
    return Number.isFinite(p) && (long ? p >= avg : p <= avg) ? [i] : [];
  });
}

/**
 * The trade's stops: the legs in force and their history, and a form that saves one to three legs
 * by the smart save or for one role. The backend's refusals show beside the field they are about.
 */
export function StopsEditor({ trade, onSaved }: { trade: TradeSummary; onSaved: () => void }) {
  const [rows, setRows] = useState<StopRow[] | null>(null);
  const [loadError, setLoadError] = useState<unknown>(null);
  const [mode, setMode] = useState<SaveMode>('smart');
  const [drafts, setDrafts] = useState<LegDraft[]>([emptyLeg()]);
  const [fieldErrors, setFieldErrors] = useState<Record<string, string>>({});
  const [error, setError] = useState<unknown>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const load = () =>
    getStops(trade.trade_id).then(
      (r) => {
        setRows(r);
        setLoadError(null);
      },
      setLoadError,
    );
  useEffect(() => {
    void load();
  }, [trade.trade_id]);

  const setDraft = (i: number, patch: Partial<LegDraft>) =>
    setDrafts((cur) => cur.map((d, j) => (j === i ? { ...d, ...patch } : d)));

  const submit = async (ev: Event) => {
    ev.preventDefault();
    setError(null);
    setMessage(null);
    const role = mode === 'initial' ? 'initial' : 'current';
    const built = legsFromDrafts(drafts, role);
    if (built.errors) {
      setFieldErrors(built.errors);
      return;
    }
    setFieldErrors({});
    setBusy(true);
    try {
      if (mode === 'smart') {
        const res = await saveSmartStop(trade.trade_id, built.legs);
        setRows(res.stops);
        setMessage(res.message);
      } else {
        setRows(await replaceStops(trade.trade_id, built.legs));
        setMessage(mode === 'initial' ? 'Initial stop saved.' : 'Current stop saved.');
      }
      setDrafts([emptyLeg()]);
      onSaved();
    } catch (err) {
      // A refusal about one field shows beside it; anything else above the form.
      if (err instanceof ApiError && err.status !== 422) {
        const field = stopFieldOf(err.detail);
        if (field) {
          const at = field === 'stop_price' ? legsAgainstEntry(drafts, trade) : [];
          const errs: Record<string, string> = {};
          for (const i of at.length ? at : [0]) errs[`${i}:${field}`] = err.detail;
          setFieldErrors(errs);
          return;
        }
      } else if (err instanceof ApiError) {
        const errs: Record<string, string> = {};
        for (const [name, msg] of Object.entries(err.fieldErrors)) errs[`0:${name}`] = msg;
        setFieldErrors(errs);
      }
      setError(err);
    } finally {
      setBusy(false);
    }
  };

  const active = (rows ?? []).filter((r) => r.is_active === 1);
  const history = (rows ?? []).filter((r) => r.is_active !== 1);

  return (
    <div>
      <ErrorBanner error={loadError} />
      <p>
        <strong>In force:</strong>{' '}
        {active.length === 0
          ? 'no stop.'
          : active
              .map((r) => `${r.stop_role} leg ${r.leg_number}: ${price(r.stop_price)}${r.shares_covered !== null ? ` × ${shares(r.shares_covered)}` : ''}`)
              .join('; ')}
      </p>
      <form onSubmit={submit} aria-label="Save a stop" noValidate>
        <Field label="Save as">
          <select value={mode} onChange={(ev) => setMode((ev.target as HTMLSelectElement).value as SaveMode)}>
            {MODES.map(([value, text]) => (
              <option key={value} value={value}>
                {text}
              </option>
            ))}
          </select>
        </Field>
        {drafts.map((d, i) => (
          <fieldset key={i} class="form-grid leg">
            <legend>Leg {i + 1}</legend>
            <Field label="Stop price" error={fieldErrors[`${i}:stop_price`]}>
              <input inputMode="decimal" value={d.price} onInput={(ev) => setDraft(i, { price: (ev.target as HTMLInputElement).value })} />
            </Field>
            <Field
              label="Shares covered"
              error={fieldErrors[`${i}:shares_covered`]}
              hint={drafts.length === 1 ? 'Empty: the whole position' : undefined}
            >
              <input inputMode="decimal" value={d.shares} onInput={(ev) => setDraft(i, { shares: (ev.target as HTMLInputElement).value })} />
            </Field>
            <Field label="Stop date" error={fieldErrors[`${i}:stop_date`] ?? fieldErrors[`${i}:leg_number`]}>
              <input type="date" value={d.date} onInput={(ev) => setDraft(i, { date: (ev.target as HTMLInputElement).value })} />
            </Field>
            <Field label="Reason" error={fieldErrors[`${i}:reason`]}>
              <input value={d.reason} onInput={(ev) => setDraft(i, { reason: (ev.target as HTMLInputElement).value })} />
            </Field>
          </fieldset>
        ))}
        <div class="form-actions">
          <button type="submit" class="primary" disabled={busy}>
            {busy ? 'Saving…' : 'Save stop'}
          </button>
          {drafts.length < 3 && (
            <button type="button" onClick={() => setDrafts((cur) => [...cur, emptyLeg()])}>
              Split: add a leg
            </button>
          )}
          {drafts.length > 1 && (
            <button type="button" onClick={() => setDrafts((cur) => cur.slice(0, -1))}>
              Remove last leg
            </button>
          )}
        </div>
        <ErrorBanner error={error} />
        {message && <Notice>{message}</Notice>}
      </form>
      {rows && rows.length > 0 && (
        <details>
          <summary>Stop history ({rows.length})</summary>
          <table class="plain" aria-label="Stop history">
            <thead>
              <tr>
                <th scope="col">Role</th>
                <th scope="col">Leg</th>
                <th scope="col">Date</th>
                <th scope="col" class="align-right">
                  Price
                </th>
                <th scope="col" class="align-right">
                  Shares
                </th>
                <th scope="col">Reason</th>
                <th scope="col">State</th>
              </tr>
            </thead>
            <tbody>
              {[...active, ...history].map((r) => (
                <tr key={r.stop_id}>
                  <td>{r.stop_role}</td>
                  <td>{r.leg_number}</td>
                  <td>{dateOnly(r.stop_date)}</td>
                  <td class="align-right num">{price(r.stop_price)}</td>
                  <td class="align-right num">{shares(r.shares_covered)}</td>
                  <td>{r.reason ?? '—'}</td>
                  <td>{r.is_active === 1 ? 'in force' : 'replaced'}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </details>
      )}
    </div>
  );
}
