import { useState } from 'preact/hooks';
import { Field } from '../../components/Field';
import { ErrorBanner, Notice } from '../../components/ErrorBanner';
import { useAccounts } from '../../account';
import { createAccount } from '../../api/lookups';
import { addManualExecution, MANUAL_SIDES, type ActionResult, type ManualSide } from '../../api/executions';
import { ApiError, fieldErrorsOf } from '../../api/http';
import { todayIso } from '../../format';

const NEW_ACCOUNT = 'new';

/**
 * One hand-typed fill: account (an existing one, or a new one created on the way), ticker, side,
 * shares, price, date and New York clock time. The backend's messages land beside their fields.
 */
export function ManualFillForm({ onSaved }: { onSaved?: (result: ActionResult) => void }) {
  const { accounts, journalChanged } = useAccounts();
  const [account, setAccount] = useState<string>('');
  const [newAccount, setNewAccount] = useState('');
  const [ticker, setTicker] = useState('');
  const [side, setSide] = useState<ManualSide>('Buy');
  const [sharesText, setShares] = useState('');
  const [priceText, setPrice] = useState('');
  const [date, setDate] = useState(todayIso());
  const [time, setTime] = useState('09:30:00');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [fields, setFields] = useState<Record<string, string>>({});
  const [saved, setSaved] = useState<ActionResult | null>(null);

  const chosen = account !== '' ? account : accounts.length ? String(accounts[0].id) : NEW_ACCOUNT;

  const toNumber = (text: string) => (text.trim() === '' ? NaN : Number(text));

  const submit = async (ev: Event) => {
    ev.preventDefault();
    setError(null);
    setSaved(null);
    const local: Record<string, string> = {};
    if (chosen === NEW_ACCOUNT && newAccount.trim() === '') local.account_name = 'Name the new account';
    if (!Number.isFinite(toNumber(sharesText))) local.shares = 'Enter a number of shares';
    if (!Number.isFinite(toNumber(priceText))) local.price = 'Enter a price';
    setFields(local);
    if (Object.keys(local).length) return;

    setBusy(true);
    try {
      let accountId: number;
      if (chosen === NEW_ACCOUNT) {
        const name = newAccount.trim();
        let rows;
        try {
          rows = await createAccount({ name });
        } catch (err) {
          // The account form's only field is the name.
          if (err instanceof ApiError && err.fieldErrors.name) setFields({ account_name: err.fieldErrors.name });
          throw err;
        }
        const made = rows.find((a) => a.name === name);
        if (!made) throw new Error(`The account "${name}" was not found after creating it.`);
        accountId = made.id;
        setAccount(String(made.id));
        setNewAccount('');
        journalChanged(); // the pickers list the new account even if the fill is refused
      } else {
        accountId = Number(chosen);
      }
      const result = await addManualExecution({
        account_id: accountId,
        ticker: ticker.trim(),
        execution_date: date,
        execution_time: time.trim() === '' ? null : time.trim(),
        side,
        shares: toNumber(sharesText),
        price: toNumber(priceText),
      });
      setSaved(result);
      setFields({});
      setTicker('');
      setShares('');
      setPrice('');
      onSaved?.(result);
    } catch (err) {
      setError(err);
      setFields((cur) => ({ ...cur, ...fieldErrorsOf(err) }));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form class="form-grid" onSubmit={submit} aria-label="Type a fill" noValidate>
      <Field label="Account" error={fields.account_id}>
        <select value={chosen} onChange={(ev) => setAccount((ev.target as HTMLSelectElement).value)}>
          {accounts.map((a) => (
            <option key={a.id} value={String(a.id)}>
              {a.display_name}
            </option>
          ))}
          <option value={NEW_ACCOUNT}>New account…</option>
        </select>
      </Field>
      {chosen === NEW_ACCOUNT && (
        <Field label="New account name" error={fields.account_name}>
          <input value={newAccount} onInput={(ev) => setNewAccount((ev.target as HTMLInputElement).value)} />
        </Field>
      )}
      <Field label="Ticker" error={fields.ticker}>
        <input
          value={ticker}
          autoCapitalize="characters"
          onInput={(ev) => setTicker((ev.target as HTMLInputElement).value.toUpperCase())}
        />
      </Field>
      <Field label="Side" error={fields.side}>
        <select value={side} onChange={(ev) => setSide((ev.target as HTMLSelectElement).value as ManualSide)}>
          {MANUAL_SIDES.map((s) => (
            <option key={s} value={s}>
              {s}
            </option>
          ))}
        </select>
      </Field>
      <Field label="Shares" error={fields.shares}>
        <input inputMode="decimal" value={sharesText} onInput={(ev) => setShares((ev.target as HTMLInputElement).value)} />
      </Field>
      <Field label="Price" error={fields.price}>
        <input inputMode="decimal" value={priceText} onInput={(ev) => setPrice((ev.target as HTMLInputElement).value)} />
      </Field>
      <Field label="Date" error={fields.execution_date}>
        <input type="date" value={date} onInput={(ev) => setDate((ev.target as HTMLInputElement).value)} />
      </Field>
      <Field label="Time (New York)" error={fields.execution_time} hint="HH:MM:SS; empty means now">
        <input value={time} placeholder="09:30:00" onInput={(ev) => setTime((ev.target as HTMLInputElement).value)} />
      </Field>
      <div class="form-actions">
        <button type="submit" class="primary" disabled={busy}>
          {busy ? 'Saving…' : 'Save fill'}
        </button>
      </div>
      <ErrorBanner error={error} />
      {saved && (
        <Notice>
          <p>{saved.message}</p>
          <a href="/trades">See it in Trades</a>
        </Notice>
      )}
    </form>
  );
}
