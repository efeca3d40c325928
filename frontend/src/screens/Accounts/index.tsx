// Accounts: for one account its value and returns, limit states, equity settings, value
// adjustments, risk rules with the style presets and the throttle thresholds; below, the list of
// accounts (add, rename, deactivate). The account shown is the header's, else the first one.
import { useEffect, useState } from 'preact/hooks';
import { Page } from '../../components/Page';
import { Field } from '../../components/Field';
import { ErrorBanner, Notice } from '../../components/ErrorBanner';
import { Progress } from '../../components/Progress';
import { Money } from '../../components/cells';
import { useAccounts } from '../../account';
import { fieldErrorsOf } from '../../api/http';
import { dateOnly, money, number, percent, todayIso } from '../../format';
import * as av from '../../api/accountValues';
import { createAccount, updateAccount, type AccountRow } from '../../api/lookups';
import './accounts.css';
import { ResetAccount } from './ResetAccount';

const STYLE_LABELS: Record<av.TradingStyle, string> = { day: 'Day', swing: 'Swing', position: 'Position', custom: 'Custom' };
const PERIODS: av.LimitPeriod[] = ['day', 'week', 'month'];
const METRICS: av.LimitMetric[] = ['realized_loss', 'new_risk'];
const METRIC_LABELS: Record<av.LimitMetric, string> = { realized_loss: 'loss stop', new_risk: 'new-risk cap' };
const PERIOD_LABELS: Record<av.LimitPeriod, string> = { day: 'Daily', week: 'Weekly', month: 'Monthly' };

const numOrNull = (text: string): number | null => (text.trim() === '' ? null : Number(text));
const textOf = (v: number | null | undefined) => (v === null || v === undefined ? '' : String(v));

function Summary({ s }: { s: av.AccountRiskSummary }) {
  return (
    <section class="card wide" aria-labelledby="acct-summary">
      <h2 id="acct-summary">Value and returns</h2>
      <dl class="stats">
        {(
          [
            ['Value (realized)', <Money value={s.estimated_value_realized} />],
            ['Value (marked to market)', <Money value={s.estimated_value_mark_to_market} />],
            ['Sizing equity', <Money value={s.sizing_equity_value} />],
            ['Time-weighted return', <span class="num">{percent(s.twr_return, { fraction: true, signed: true, digits: 2 })}</span>],
            ['Simple return', <span class="num">{percent(s.simple_return, { fraction: true, signed: true, digits: 2 })}</span>],
            ['Realized P/L since start', <Money value={s.realized_pl_since_start} signed />],
            ['Open P/L', <Money value={s.open_unrealized_pl} signed />],
            ['Adjustments', <Money value={s.manual_adjustments_total} signed />],
            ['Risk unit (1R)', <Money value={s.default_trade_risk_dollars} />],
            ['Max risk per trade', <Money value={s.max_trade_risk_dollars} />],
            ['Open risk', <Money value={s.current_open_risk_dollars} />],
            ['Risk budget left', <Money value={s.risk_budget_remaining_dollars} signed />],
            ['Open trades', number(s.open_trade_count)],
          ] as const
        ).map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <h3>Risk limits today</h3>
      {s.risk_limits.length === 0 ? (
        <p class="muted">No risk rules are set for this account.</p>
      ) : (
        <div class="table-scroll">
          <table class="lw-list">
            <thead>
              <tr>
                <th scope="col">Rule</th>
                <th scope="col">Period</th>
                <th scope="col" class="align-right">Limit</th>
                <th scope="col" class="align-right">Used</th>
                <th scope="col" class="align-right">Share used</th>
                <th scope="col">State</th>
              </tr>
            </thead>
            <tbody>
              {s.risk_limits.map((l) => (
                <tr key={`${l.period}-${l.metric}`} class={l.breached ? 'breached' : ''}>
                  <td>{l.label}</td>
                  <td>
                    {l.period_start === l.period_end ? l.period_start : `${l.period_start} to ${l.period_end}`}
                  </td>
                  <td class="align-right num">{money(l.limit_dollars)}</td>
                  <td class="align-right num">{money(l.used_dollars)}</td>
                  <td class="align-right num">{percent(l.used_pct, { fraction: true })}</td>
                  <td>
                    {l.breached ? (l.action === 'lock' ? 'Breached: locked' : 'Breached: warning') : 'Within limit'}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

function SettingsForm({ s, onSaved }: { s: av.AccountRiskSummary; onSaved: (msg: string) => void }) {
  const init = () => ({
    starting_value: textOf(s.starting_value),
    starting_date: s.starting_date ?? '',
    sizing_equity_mode: s.sizing_equity_mode,
    default_risk_pct: textOf(s.default_risk_pct),
    default_risk_dollars: textOf(s.default_risk_dollars),
    max_risk_pct: textOf(s.max_risk_pct),
    max_total_open_risk_pct: textOf(s.max_total_open_risk_pct),
    max_position_size_pct: textOf(s.max_position_size_pct),
    rounding_mode: s.rounding_mode,
  });
  const [form, setForm] = useState(init);
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => setForm(init()), [s.account_id, s.updated_at]);
  const fe = fieldErrorsOf(error);
  const set = (k: keyof ReturnType<typeof init>) => (ev: Event) =>
    setForm((f) => ({ ...f, [k]: (ev.target as HTMLInputElement | HTMLSelectElement).value }));
  const submit = async (ev: Event) => {
    ev.preventDefault();
    setBusy(true);
    setError(null);
    try {
      const body: av.EquitySettingsIn = {
        starting_value: numOrNull(form.starting_value),
        starting_date: form.starting_date || null,
        sizing_equity_mode: form.sizing_equity_mode as av.SizingEquityMode,
        default_risk_dollars: numOrNull(form.default_risk_dollars),
        max_position_size_pct: numOrNull(form.max_position_size_pct),
        rounding_mode: form.rounding_mode as av.RoundingMode,
      };
      // A blank percentage takes the default; the backend refuses null for these.
      for (const k of ['default_risk_pct', 'max_risk_pct', 'max_total_open_risk_pct'] as const) {
        const n = numOrNull(form[k]);
        if (n !== null) body[k] = n;
      }
      await av.saveEquitySettings(s.account_id, body);
      onSaved('Equity settings saved.');
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };
  return (
    <section class="card" aria-labelledby="acct-settings">
      <h2 id="acct-settings">Equity settings</h2>
      <form class="form-grid" onSubmit={submit}>
        <Field label="Starting value ($)" error={fe.starting_value}>
          <input type="number" step="any" value={form.starting_value} onInput={set('starting_value')} />
        </Field>
        <Field label="Starting date" error={fe.starting_date}>
          <input type="date" value={form.starting_date} onInput={set('starting_date')} />
        </Field>
        <Field label="Size from" error={fe.sizing_equity_mode}>
          <select value={form.sizing_equity_mode} onChange={set('sizing_equity_mode')}>
            <option value="realized">Realized value</option>
            <option value="mark_to_market">Marked to market</option>
          </select>
        </Field>
        <Field label="Default risk (%)" error={fe.default_risk_pct} hint="Blank: 0.5">
          <input type="number" step="any" value={form.default_risk_pct} onInput={set('default_risk_pct')} />
        </Field>
        <Field label="Default risk ($)" error={fe.default_risk_dollars} hint="Overrides the percentage">
          <input type="number" step="any" value={form.default_risk_dollars} onInput={set('default_risk_dollars')} />
        </Field>
        <Field label="Max risk per trade (%)" error={fe.max_risk_pct} hint="Blank: 1.0">
          <input type="number" step="any" value={form.max_risk_pct} onInput={set('max_risk_pct')} />
        </Field>
        <Field label="Max open risk (%)" error={fe.max_total_open_risk_pct} hint="Blank: 4.0">
          <input type="number" step="any" value={form.max_total_open_risk_pct} onInput={set('max_total_open_risk_pct')} />
        </Field>
        <Field label="Max position size (%)" error={fe.max_position_size_pct}>
          <input type="number" step="any" value={form.max_position_size_pct} onInput={set('max_position_size_pct')} />
        </Field>
        <Field label="Round shares" error={fe.rounding_mode}>
          <select value={form.rounding_mode} onChange={set('rounding_mode')}>
            <option value="whole">Whole shares</option>
            <option value="nearest_5">Nearest 5</option>
            <option value="nearest_10">Nearest 10</option>
            <option value="none">No rounding</option>
          </select>
        </Field>
        <ErrorBanner error={error} />
        <div class="form-actions">
          <button type="submit" class="primary" disabled={busy}>
            Save settings
          </button>
        </div>
      </form>
    </section>
  );
}

function Adjustments({ accountId, version, onChanged }: { accountId: number; version: number; onChanged: (msg: string) => void }) {
  const [rows, setRows] = useState<av.AccountValueAdjustment[] | null>(null);
  const [loadError, setLoadError] = useState<unknown>(null);
  const blank = { adjustment_date: todayIso(), adjustment_type: 'Deposit', amount: '', notes: '' };
  const [form, setForm] = useState(blank);
  const [editing, setEditing] = useState<number | null>(null);
  const [confirmDelete, setConfirmDelete] = useState<number | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    av.listAdjustments(accountId).then(setRows, setLoadError);
  }, [accountId, version]);
  const fe = fieldErrorsOf(error);
  const set = (k: keyof typeof blank) => (ev: Event) => setForm((f) => ({ ...f, [k]: (ev.target as HTMLInputElement).value }));

  const submit = async (ev: Event) => {
    ev.preventDefault();
    setBusy(true);
    setError(null);
    try {
      const body: av.AdjustmentIn = {
        account_id: accountId,
        adjustment_date: form.adjustment_date,
        adjustment_type: form.adjustment_type.trim() || 'Adjustment',
        amount: form.amount.trim() === '' ? (null as unknown as number) : Number(form.amount),
        notes: form.notes.trim() || null,
      };
      await av.createAdjustment(body);
      // There is no edit route: an edit books the new row first, then removes the old one, so a
      // refused change leaves the old row as it was.
      if (editing !== null) await av.deleteAdjustment(editing);
      onChanged(editing !== null ? 'Adjustment changed.' : 'Adjustment added.');
      setEditing(null);
      setForm(blank);
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };
  const remove = async (id: number) => {
    setError(null);
    try {
      const res = await av.deleteAdjustment(id);
      setConfirmDelete(null);
      onChanged(res.message);
    } catch (err) {
      setError(err);
    }
  };

  return (
    <section class="card wide" aria-labelledby="acct-adjustments">
      <h2 id="acct-adjustments">Deposits, withdrawals and adjustments</h2>
      <form class="form-grid" onSubmit={submit} aria-label={editing !== null ? 'Change adjustment' : 'New adjustment'}>
        <Field label="Date" error={fe.adjustment_date}>
          <input type="date" value={form.adjustment_date} onInput={set('adjustment_date')} required />
        </Field>
        <Field label="Type" error={fe.adjustment_type}>
          <input type="text" list="adjustment-types" value={form.adjustment_type} onInput={set('adjustment_type')} />
        </Field>
        <Field label="Amount ($)" error={fe.amount} hint="Withdrawals negative">
          <input type="number" step="any" value={form.amount} onInput={set('amount')} />
        </Field>
        <Field label="Notes" error={fe.notes}>
          <input type="text" value={form.notes} onInput={set('notes')} />
        </Field>
        <datalist id="adjustment-types">
          <option value="Deposit" />
          <option value="Withdrawal" />
          <option value="Fee" />
          <option value="Adjustment" />
        </datalist>
        <ErrorBanner error={error} />
        <div class="form-actions">
          <button type="submit" class="primary" disabled={busy}>
            {editing !== null ? 'Save change' : 'Add adjustment'}
          </button>
          {editing !== null && (
            <button
              type="button"
              onClick={() => {
                setEditing(null);
                setForm(blank);
              }}
            >
              Cancel change
            </button>
          )}
        </div>
      </form>
      <ErrorBanner error={loadError} />
      {rows === null ? (
        <Progress label="Loading adjustments…" />
      ) : rows.length === 0 ? (
        <p class="muted">No adjustments yet.</p>
      ) : (
        <div class="table-scroll">
          <table class="lw-list" aria-label="Adjustments">
            <thead>
              <tr>
                <th scope="col">Date</th>
                <th scope="col">Type</th>
                <th scope="col" class="align-right">Amount</th>
                <th scope="col">Notes</th>
                <th scope="col">
                  <span class="sr-only">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={r.adjustment_id}>
                  <td>{dateOnly(r.adjustment_date)}</td>
                  <td>{r.adjustment_type}</td>
                  <td class="align-right">
                    <Money value={r.amount} signed />
                  </td>
                  <td>{r.notes ?? ''}</td>
                  <td class="row-actions">
                    <button
                      type="button"
                      class="link"
                      onClick={() => {
                        setEditing(r.adjustment_id);
                        setForm({ adjustment_date: r.adjustment_date, adjustment_type: r.adjustment_type, amount: String(r.amount), notes: r.notes ?? '' });
                      }}
                    >
                      Edit
                    </button>
                    {confirmDelete === r.adjustment_id ? (
                      <>
                        <button type="button" class="danger" onClick={() => remove(r.adjustment_id)}>
                          Confirm delete
                        </button>
                        <button type="button" class="link" onClick={() => setConfirmDelete(null)}>
                          Keep
                        </button>
                      </>
                    ) : (
                      <button type="button" class="link" onClick={() => setConfirmDelete(r.adjustment_id)}>
                        Delete
                      </button>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

interface RuleDraft {
  enabled: boolean;
  limit_value: string;
  unit: av.LimitUnit;
  action: av.LimitAction;
}

function Limits({ s, version, onChanged }: { s: av.AccountRiskSummary; version: number; onChanged: (msg: string) => void }) {
  const [drafts, setDrafts] = useState<Record<string, RuleDraft> | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    av.listLimits(s.account_id).then((rules) => {
      const d: Record<string, RuleDraft> = {};
      for (const p of PERIODS)
        for (const m of METRICS) {
          const r = rules.find((x) => x.period === p && x.metric === m);
          d[`${p}|${m}`] = r
            ? { enabled: r.enabled, limit_value: String(r.limit_value), unit: r.unit, action: r.action }
            : { enabled: false, limit_value: '', unit: 'ru', action: 'lock' };
        }
      setDrafts(d);
    }, setError);
  }, [s.account_id, version]);

  const preset = async (style: av.TradingStyle) => {
    setBusy(true);
    setError(null);
    try {
      await av.applyPreset(s.account_id, style);
      onChanged(`${STYLE_LABELS[style]} preset applied.`);
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };
  const save = async (ev: Event) => {
    ev.preventDefault();
    if (!drafts) return;
    setBusy(true);
    setError(null);
    try {
      const limits: av.RiskLimitIn[] = [];
      for (const [key, d] of Object.entries(drafts)) {
        if (!d.enabled) continue;
        const [period, metric] = key.split('|') as [av.LimitPeriod, av.LimitMetric];
        limits.push({ period, metric, limit_value: d.limit_value.trim() === '' ? NaN : Number(d.limit_value), unit: d.unit, action: d.action });
      }
      // NaN is not JSON: an empty value is sent as null and refused by the backend with its message.
      await av.saveLimits(
        s.account_id,
        limits.map((l) => ({ ...l, limit_value: Number.isFinite(l.limit_value) ? l.limit_value : (null as unknown as number) })),
      );
      onChanged('Risk rules saved.');
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };
  const upd = (key: string, patch: Partial<RuleDraft>) => setDrafts((d) => (d ? { ...d, [key]: { ...d[key], ...patch } } : d));

  return (
    <section class="card wide" aria-labelledby="acct-limits">
      <h2 id="acct-limits">Risk rules</h2>
      <p>
        Trading style: <strong data-testid="trading-style">{STYLE_LABELS[s.trading_style as av.TradingStyle] ?? s.trading_style}</strong>. A
        preset replaces the rules and the throttle thresholds.
      </p>
      <div class="toggle-group" role="group" aria-label="Style presets">
        {av.TRADING_STYLES.map((st) => (
          <button key={st} type="button" disabled={busy} aria-pressed={s.trading_style === st} onClick={() => preset(st)}>
            {STYLE_LABELS[st]} preset
          </button>
        ))}
      </div>
      {drafts === null ? (
        <Progress label="Loading rules…" />
      ) : (
        <form onSubmit={save}>
          <div class="table-scroll">
            <table class="lw-list rules">
              <thead>
                <tr>
                  <th scope="col">Rule</th>
                  <th scope="col">On</th>
                  <th scope="col">Limit</th>
                  <th scope="col">Unit</th>
                  <th scope="col">When reached</th>
                </tr>
              </thead>
              <tbody>
                {PERIODS.flatMap((p) =>
                  METRICS.map((m) => {
                    const key = `${p}|${m}`;
                    const d = drafts[key];
                    const name = `${PERIOD_LABELS[p]} ${METRIC_LABELS[m]}`;
                    return (
                      <tr key={key}>
                        <th scope="row">{name}</th>
                        <td>
                          <input type="checkbox" aria-label={`${name} on`} checked={d.enabled} onChange={(ev) => upd(key, { enabled: (ev.target as HTMLInputElement).checked })} />
                        </td>
                        <td>
                          <input
                            type="number"
                            step="any"
                            class="narrow"
                            aria-label={`${name} limit`}
                            value={d.limit_value}
                            disabled={!d.enabled}
                            onInput={(ev) => upd(key, { limit_value: (ev.target as HTMLInputElement).value })}
                          />
                        </td>
                        <td>
                          <select aria-label={`${name} unit`} value={d.unit} disabled={!d.enabled} onChange={(ev) => upd(key, { unit: (ev.target as HTMLSelectElement).value as av.LimitUnit })}>
                            <option value="ru">× risk unit (R)</option>
                            <option value="pct">% of sizing equity</option>
                          </select>
                        </td>
                        <td>
                          <select aria-label={`${name} action`} value={d.action} disabled={!d.enabled} onChange={(ev) => upd(key, { action: (ev.target as HTMLSelectElement).value as av.LimitAction })}>
                            <option value="lock">Lock</option>
                            <option value="warn">Warn</option>
                          </select>
                        </td>
                      </tr>
                    );
                  }),
                )}
              </tbody>
            </table>
          </div>
          <ErrorBanner error={error} />
          <div class="form-actions">
            <button type="submit" class="primary" disabled={busy}>
              Save rules
            </button>
          </div>
        </form>
      )}
    </section>
  );
}

const THROTTLE_FIELDS: [keyof av.ThrottleIn, string, string][] = [
  ['streak_caution', 'Caution after losses in a row', 'whole number, 1 to 20'],
  ['streak_cooldown', 'Cool-down after losses in a row', 'whole number, 1 to 20'],
  ['r_window', 'Trades in the R window', 'whole number, 3 to 100'],
  ['cool_r', 'Cool down at R over the window', 'e.g. -2.0'],
  ['clear_r', 'Clear at R over the window', 'e.g. 0.0'],
];

function Throttle({ s, onChanged }: { s: av.AccountRiskSummary; onChanged: (msg: string) => void }) {
  const init = () => Object.fromEntries(THROTTLE_FIELDS.map(([k]) => [k, textOf(s[k])])) as Record<keyof av.ThrottleIn, string>;
  const [form, setForm] = useState(init);
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => setForm(init()), [s.account_id, s.updated_at, s.trading_style, s.streak_caution, s.r_window, s.cool_r]);
  const fe = fieldErrorsOf(error);
  const save = async (ev: Event) => {
    ev.preventDefault();
    setBusy(true);
    setError(null);
    try {
      const body: av.ThrottleIn = {};
      for (const [k] of THROTTLE_FIELDS) body[k] = numOrNull(form[k]);
      await av.saveThrottle(s.account_id, body);
      onChanged('Throttle thresholds saved.');
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };
  return (
    <section class="card" aria-labelledby="acct-throttle">
      <h2 id="acct-throttle">Throttle</h2>
      <p class="muted">The planner slows new trades after a losing streak or a poor run of R. Blank uses the default.</p>
      <form class="form-grid" onSubmit={save}>
        {THROTTLE_FIELDS.map(([k, label, hint]) => (
          <Field key={k} label={label} error={fe[k]} hint={s[k] === null ? `Default (${hint})` : hint}>
            <input type="number" step="any" value={form[k]} onInput={(ev) => setForm((f) => ({ ...f, [k]: (ev.target as HTMLInputElement).value }))} />
          </Field>
        ))}
        <ErrorBanner error={error} />
        <div class="form-actions">
          <button type="submit" class="primary" disabled={busy}>
            Save throttle
          </button>
        </div>
      </form>
    </section>
  );
}

function AccountList({ accounts, onChanged }: { accounts: AccountRow[]; onChanged: (msg: string) => void }) {
  const [name, setName] = useState('');
  const [broker, setBroker] = useState('');
  const [renaming, setRenaming] = useState<number | null>(null);
  const [newName, setNewName] = useState('');
  const [error, setError] = useState<unknown>(null);
  const fe = fieldErrorsOf(error);
  const run = async (work: () => Promise<unknown>, msg: string) => {
    setError(null);
    try {
      await work();
      onChanged(msg);
      return true;
    } catch (err) {
      setError(err);
      return false;
    }
  };
  return (
    <section class="card" aria-labelledby="acct-list">
      <h2 id="acct-list">Account list</h2>
      <div class="table-scroll">
        <table class="lw-list">
          <thead>
            <tr>
              <th scope="col">Name</th>
              <th scope="col">Broker</th>
              <th scope="col">State</th>
              <th scope="col">
                <span class="sr-only">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {accounts.map((a) => (
              <tr key={a.id}>
                <td>
                  {renaming === a.id ? (
                    <input type="text" aria-label={`New display name of ${a.display_name}`} value={newName} onInput={(ev) => setNewName((ev.target as HTMLInputElement).value)} />
                  ) : (
                    <>
                      {a.display_name}
                      {a.display_name !== a.name && <span class="muted"> ({a.name})</span>}
                    </>
                  )}
                </td>
                <td>{a.broker ?? ''}</td>
                <td>{a.is_active ? 'Active' : 'Inactive'}</td>
                <td class="row-actions">
                  {renaming === a.id ? (
                    <>
                      <button
                        type="button"
                        class="primary"
                        onClick={async () => {
                          if (await run(() => updateAccount(a.id, { display_name: newName.trim() || null }), 'Account renamed.')) setRenaming(null);
                        }}
                      >
                        Save name
                      </button>
                      <button type="button" class="link" onClick={() => setRenaming(null)}>
                        Cancel
                      </button>
                    </>
                  ) : (
                    <button
                      type="button"
                      class="link"
                      onClick={() => {
                        setRenaming(a.id);
                        setNewName(a.display_name);
                      }}
                    >
                      Rename
                    </button>
                  )}
                  <button
                    type="button"
                    class="link"
                    onClick={() => run(() => updateAccount(a.id, { is_active: a.is_active ? 0 : 1 }), a.is_active ? 'Account deactivated.' : 'Account activated.')}
                  >
                    {a.is_active ? 'Deactivate' : 'Activate'}
                  </button>
                  <ResetAccount account={a} onDone={onChanged} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <form
        class="form-grid"
        aria-label="New account"
        onSubmit={async (ev) => {
          ev.preventDefault();
          if (await run(() => createAccount({ name: name.trim(), broker: broker.trim() || null }), 'Account added.')) {
            setName('');
            setBroker('');
          }
        }}
      >
        <Field label="New account name" error={fe.name}>
          <input type="text" value={name} onInput={(ev) => setName((ev.target as HTMLInputElement).value)} />
        </Field>
        <Field label="Broker" error={fe.broker}>
          <input type="text" value={broker} onInput={(ev) => setBroker((ev.target as HTMLInputElement).value)} />
        </Field>
        <ErrorBanner error={error} />
        <div class="form-actions">
          <button type="submit">Add account</button>
        </div>
      </form>
    </section>
  );
}

export default function AccountsScreen() {
  const { accounts, accountId, journalVersion, journalChanged } = useAccounts();
  const [picked, setPicked] = useState<number | null>(null);
  const [summary, setSummary] = useState<av.AccountRiskSummary | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [version, setVersion] = useState(0);
  const shownId = accountId ?? picked ?? accounts[0]?.id ?? null;

  useEffect(() => {
    if (shownId === null) return;
    let live = true;
    av.accountSummary(shownId).then(
      (rows) => {
        if (!live) return;
        setSummary(rows[0] ?? null);
        setError(null);
      },
      (err) => live && setError(err),
    );
    return () => {
      live = false;
    };
  }, [shownId, version, journalVersion]);

  const changed = (msg: string) => {
    setNotice(msg);
    setVersion((v) => v + 1);
  };

  return (
    <Page title="Accounts">
      {accountId === null && accounts.length > 0 && (
        <div class="toolbar">
          <Field label="Account shown">
            <select value={String(shownId ?? '')} onChange={(ev) => setPicked(Number((ev.target as HTMLSelectElement).value))}>
              {accounts.map((a) => (
                <option key={a.id} value={String(a.id)}>
                  {a.display_name}
                </option>
              ))}
            </select>
          </Field>
        </div>
      )}
      {notice && <Notice>{notice}</Notice>}
      <ErrorBanner error={error} />
      {accounts.length === 0 && <p class="muted">No accounts yet: add one below, or import a statement.</p>}
      {summary && shownId !== null && summary.account_id === shownId && (
        <div class="accounts-grid">
          <Summary s={summary} />
          <SettingsForm s={summary} onSaved={changed} />
          <Throttle s={summary} onChanged={changed} />
          <Adjustments accountId={shownId} version={version} onChanged={changed} />
          <Limits s={summary} version={version} onChanged={changed} />
        </div>
      )}
      <div class="section">
        <AccountList
          accounts={accounts}
          onChanged={(msg) => {
            setNotice(msg);
            journalChanged();
          }}
        />
      </div>
    </Page>
  );
}
