// Fills imported before their time zone was recorded hold the broker's clock time of an unknown
// zone. This tool reads each selected fill's broker time in the zone the user names and rewrites
// it onto the session clock; the broker's time is kept, so a second run with another zone starts
// from it again. It asks before it runs, since it rewrites stored times.
import { useState } from 'preact/hooks';
import { Field } from '../../components/Field';
import { ErrorBanner, Notice } from '../../components/ErrorBanner';
import { Progress } from '../../components/Progress';
import { useAccounts } from '../../account';
import { fieldErrorsOf } from '../../api/http';
import * as rp from '../../api/repair';

const ZONES = ['America/New_York', 'America/Chicago', 'America/Denver', 'America/Los_Angeles', 'America/Phoenix', 'UTC', 'Europe/London'];
const SOURCES = ['TOS', 'Fidelity', 'Manual'];
const SOURCE_TYPES = ['fidelity_history', 'fidelity_atp'];

interface Form {
  assumed: string;
  target: string;
  account: string;
  source: string;
  sourceType: string;
  rebuild: boolean;
}

/** The request for a filled-in form: blank filters are left out. */
export function normalizeBody(f: Form): rp.NormalizeTimesIn {
  const body: rp.NormalizeTimesIn = { assumed_timezone: f.assumed.trim(), rebuild: f.rebuild };
  if (f.target.trim() !== '') body.target_timezone = f.target.trim();
  if (f.account !== '') body.account_id = Number(f.account);
  if (f.source !== '') body.source = f.source;
  if (f.sourceType.trim() !== '') body.source_type = f.sourceType.trim();
  return body;
}

export function NormalizeTimes({ onChanged }: { onChanged: () => void }) {
  const { accounts } = useAccounts();
  const [form, setForm] = useState<Form>({ assumed: '', target: 'America/New_York', account: '', source: '', sourceType: '', rebuild: true });
  const [armed, setArmed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [result, setResult] = useState<rp.NormalizeTimesResult | null>(null);
  const set = (key: keyof Form) => (ev: Event) => {
    const el = ev.target as HTMLInputElement;
    setForm((f) => ({ ...f, [key]: el.type === 'checkbox' ? el.checked : el.value }));
    setArmed(false);
  };
  const run = async () => {
    setBusy(true);
    setError(null);
    setResult(null);
    try {
      setResult(await rp.normalizeExecutionTimes(normalizeBody(form)));
      setArmed(false);
      onChanged();
    } catch (err) {
      setError(err);
      setArmed(false);
    } finally {
      setBusy(false);
    }
  };
  const fe = fieldErrorsOf(error);
  const accountName = form.account === '' ? 'every account' : (accounts.find((a) => String(a.id) === form.account)?.display_name ?? `account ${form.account}`);

  return (
    <section class="section card" aria-labelledby="repair-times">
      <h2 id="repair-times">Time-zone repair</h2>
      <p class="muted">
        For fills whose times were stored without their zone: name the zone the broker's times were written in, and each selected fill's
        broker time is read in that zone and rewritten on the target clock (New York unless you choose another). The broker's own time is
        kept, so running again with another zone starts from it again.
      </p>
      <form
        class="times-form"
        aria-label="Time-zone repair"
        onSubmit={(ev) => {
          ev.preventDefault();
          setArmed(true);
        }}
      >
        <div class="form-grid">
          <Field label="Times were written in" error={fe.assumed_timezone} hint="For example America/Chicago">
            <input list="repair-zones" value={form.assumed} required disabled={busy} onInput={set('assumed')} />
          </Field>
          <Field label="Rewrite onto" error={fe.target_timezone}>
            <input list="repair-zones" value={form.target} disabled={busy} onInput={set('target')} />
          </Field>
          <datalist id="repair-zones">
            {ZONES.map((z) => (
              <option key={z} value={z} />
            ))}
          </datalist>
          <Field label="Fills of" error={fe.account_id}>
            <select value={form.account} disabled={busy} onChange={set('account')}>
              <option value="">Every account</option>
              {accounts.map((a) => (
                <option key={a.id} value={String(a.id)}>
                  {a.display_name}
                </option>
              ))}
            </select>
          </Field>
          <Field label="Source" error={fe.source}>
            <select value={form.source} disabled={busy} onChange={set('source')}>
              <option value="">Any source</option>
              {SOURCES.map((s) => (
                <option key={s} value={s}>
                  {s}
                </option>
              ))}
            </select>
          </Field>
          <Field label="Source type" error={fe.source_type} hint="Optional">
            <input list="repair-source-types" value={form.sourceType} disabled={busy} onInput={set('sourceType')} />
          </Field>
          <datalist id="repair-source-types">
            {SOURCE_TYPES.map((s) => (
              <option key={s} value={s} />
            ))}
          </datalist>
          <label class="inline field-wide">
            <input type="checkbox" checked={form.rebuild} disabled={busy} onChange={set('rebuild')} />
            Rebuild the trades of the affected tickers
          </label>
          <div class="form-actions">
            {armed ? (
              <div class="banner banner-warn confirm-inline" role="group" aria-label="Confirm the time-zone repair">
                <p>
                  Rewrite the stored times of the {form.source || 'selected'} fills of {accountName}, read as {form.assumed.trim()}?
                </p>
                <div class="form-actions">
                  <button type="button" class="danger" disabled={busy} onClick={run}>
                    Rewrite times
                  </button>
                  <button type="button" class="link" disabled={busy} onClick={() => setArmed(false)}>
                    Cancel
                  </button>
                </div>
              </div>
            ) : (
              <button type="submit" disabled={busy || form.assumed.trim() === ''}>
                Repair times…
              </button>
            )}
          </div>
        </div>
      </form>
      {busy && <Progress label="Rewriting times and rebuilding…" />}
      <ErrorBanner error={error} />
      {result && (
        <div class="times-result">
          <Notice>{result.message}</Notice>
          <dl class="pairs" aria-label="Time-zone repair result">
            <dt>Fills rewritten</dt>
            <dd data-testid="updated">{result.updated_raw_executions}</dd>
            <dt>Accounts</dt>
            <dd>{result.affected_accounts.map((id) => accounts.find((a) => a.id === id)?.display_name ?? `#${id}`).join(', ') || '—'}</dd>
            <dt>Tickers ({result.affected_tickers.length})</dt>
            <dd data-testid="tickers">{result.affected_tickers.join(', ') || '—'}</dd>
            <dt>Trades rebuilt</dt>
            <dd data-testid="rebuilt-trades">{result.rebuilt_trades}</dd>
            <dt>Assignments rebuilt</dt>
            <dd data-testid="rebuilt-assignments">{result.rebuilt_assignments}</dd>
            <dt>Clock</dt>
            <dd>
              {result.assumed_timezone} → {result.target_timezone}
            </dd>
          </dl>
        </div>
      )}
    </section>
  );
}
