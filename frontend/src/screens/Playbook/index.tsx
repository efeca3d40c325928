import { useEffect, useState } from 'preact/hooks';
import { Page } from '../../components/Page';
import { Field } from '../../components/Field';
import { ErrorBanner, Notice } from '../../components/ErrorBanner';
import { Progress } from '../../components/Progress';
import { useAccounts } from '../../account';
import { navigate, setQuery, type ScreenProps } from '../../router';
import { ApiError } from '../../api/http';
import { listSetups, type SetupRow } from '../../api/lookups';
import { createRule, deactivateRule, listRules, RULE_TYPES, updateRule, type PlaybookRule, type RuleType } from '../../api/playbook';
import '../Trades/trades.css';

/** The message of a refusal about the rule text, or null. */
function textError(err: unknown): string | undefined {
  if (!(err instanceof ApiError)) return undefined;
  return err.fieldErrors.rule_text ?? (/rule text/i.test(err.detail) ? err.detail : undefined);
}

function RuleForm(props: {
  initial?: PlaybookRule;
  submitLabel: string;
  onSubmit: (body: { rule_text: string; rule_type: RuleType; sort_order: number | null }) => Promise<unknown>;
  onCancel?: () => void;
}) {
  const { initial, submitLabel, onSubmit, onCancel } = props;
  const [text, setText] = useState(initial?.rule_text ?? '');
  const [type, setType] = useState<RuleType>(initial?.rule_type ?? 'entry');
  const [order, setOrder] = useState(initial ? String(initial.sort_order) : '');
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  const [orderError, setOrderError] = useState<string | undefined>();

  const submit = async (ev: Event) => {
    ev.preventDefault();
    setError(null);
    const sort = order.trim() === '' ? null : Number(order);
    if (sort !== null && !Number.isInteger(sort)) {
      setOrderError('A whole number, or empty to place it last');
      return;
    }
    setOrderError(undefined);
    setBusy(true);
    try {
      await onSubmit({ rule_text: text, rule_type: type, sort_order: sort });
      if (!initial) {
        setText('');
        setOrder('');
      }
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };

  return (
    <form class="form-grid" onSubmit={submit} aria-label={initial ? 'Edit rule' : 'Add a rule'} noValidate>
      <Field label="Rule" error={textError(error)} wide>
        <input value={text} onInput={(ev) => setText((ev.target as HTMLInputElement).value)} />
      </Field>
      <Field label="Kind" error={error instanceof ApiError ? error.fieldErrors.rule_type : undefined}>
        <select value={type} onChange={(ev) => setType((ev.target as HTMLSelectElement).value as RuleType)}>
          {RULE_TYPES.map((t) => (
            <option key={t} value={t}>
              {t}
            </option>
          ))}
        </select>
      </Field>
      <Field label="Order" error={orderError ?? (error instanceof ApiError ? error.fieldErrors.sort_order : undefined)} hint={initial ? undefined : 'Empty: last'}>
        <input inputMode="numeric" value={order} onInput={(ev) => setOrder((ev.target as HTMLInputElement).value)} />
      </Field>
      <div class="form-actions">
        <button type="submit" class="primary" disabled={busy}>
          {submitLabel}
        </button>
        {onCancel && (
          <button type="button" onClick={onCancel}>
            Cancel
          </button>
        )}
      </div>
      {!textError(error) && <ErrorBanner error={error} />}
    </form>
  );
}

/** Each setup's rules: add, edit, deactivate and bring back; and the way to a trade's checklist. */
export default function PlaybookScreen({ query }: ScreenProps) {
  const { journalVersion } = useAccounts();
  const [setups, setSetups] = useState<SetupRow[] | null>(null);
  const [rules, setRules] = useState<PlaybookRule[] | null>(null);
  const [showInactive, setShowInactive] = useState(false);
  const [editing, setEditing] = useState<number | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [tradeText, setTradeText] = useState('');
  const [version, setVersion] = useState(0);

  useEffect(() => {
    listSetups().then(setSetups, setError);
  }, [journalVersion, version]);

  const active = (setups ?? []).filter((s) => s.is_active);
  const wanted = Number(query.get('setup'));
  const setup = (setups ?? []).find((s) => s.id === wanted) ?? active[0] ?? null;

  useEffect(() => {
    if (!setup) return;
    setRules(null);
    listRules(setup.id, showInactive).then(setRules, setError);
  }, [setup?.id, showInactive, version]);

  const refresh = (msg: string) => {
    setNotice(msg);
    setEditing(null);
    setVersion((v) => v + 1);
  };

  const act = async (work: Promise<unknown>, msg: string) => {
    setError(null);
    try {
      await work;
      refresh(msg);
    } catch (err) {
      setError(err);
    }
  };

  return (
    <Page title="Playbook">
      <p class="lead">The rules a trade of each setup should obey. A trade's checklist asks them of that trade.</p>
      <ErrorBanner error={error} />
      {!setups && !error && <Progress label="Loading setups…" />}
      {setups && (
        <div class="toolbar">
          <Field label="Setup">
            <select
              value={setup ? String(setup.id) : ''}
              onChange={(ev) => {
                setNotice(null);
                setQuery({ setup: (ev.target as HTMLSelectElement).value });
              }}
            >
              {setups.map((s) => (
                <option key={s.id} value={String(s.id)}>
                  {s.name} ({s.rule_count} {s.rule_count === 1 ? 'rule' : 'rules'}){s.is_active ? '' : ' · inactive'}
                </option>
              ))}
            </select>
          </Field>
          <label class="check">
            <input type="checkbox" checked={showInactive} onChange={(ev) => setShowInactive((ev.target as HTMLInputElement).checked)} /> Show
            deactivated rules
          </label>
        </div>
      )}
      {notice && <Notice>{notice}</Notice>}

      {setup && (
        <section class="section card" aria-labelledby="rules-title">
          <h2 id="rules-title">Rules of {setup.name}</h2>
          {!rules && <Progress label="Loading rules…" />}
          {rules && rules.length === 0 && <p class="muted">No rules yet.</p>}
          {rules && rules.length > 0 && (
            <ol class="checklist" aria-label="Rules">
              {rules.map((r) =>
                editing === r.rule_id ? (
                  <li key={r.rule_id}>
                    <RuleForm
                      initial={r}
                      submitLabel="Save rule"
                      onCancel={() => setEditing(null)}
                      onSubmit={async (body) => {
                        await updateRule(r.rule_id, { rule_text: body.rule_text, rule_type: body.rule_type, ...(body.sort_order !== null ? { sort_order: body.sort_order } : {}) });
                        refresh('Rule saved.');
                      }}
                    />
                  </li>
                ) : (
                  <li key={r.rule_id} class={r.is_active ? '' : 'muted'}>
                    <div class="note-head">
                      <span class="badge">{r.rule_type}</span>
                      <span class="rule-text">{r.rule_text}</span>
                      {!r.is_active && <span class="badge">deactivated</span>}
                      <button type="button" class="link" onClick={() => setEditing(r.rule_id)} aria-label={`Edit rule: ${r.rule_text}`}>
                        Edit
                      </button>
                      {r.is_active ? (
                        <button
                          type="button"
                          class="link"
                          aria-label={`Deactivate rule: ${r.rule_text}`}
                          onClick={() => act(deactivateRule(r.rule_id), 'Rule deactivated; its past answers stay stored.')}
                        >
                          Deactivate
                        </button>
                      ) : (
                        <button
                          type="button"
                          class="link"
                          aria-label={`Bring back rule: ${r.rule_text}`}
                          onClick={() => act(updateRule(r.rule_id, { is_active: 1 }), 'Rule active again.')}
                        >
                          Bring back
                        </button>
                      )}
                    </div>
                  </li>
                ),
              )}
            </ol>
          )}
          <h3>Add a rule</h3>
          <RuleForm
            submitLabel="Add rule"
            onSubmit={async (body) => {
              await createRule(setup.id, body);
              refresh('Rule added.');
            }}
          />
        </section>
      )}

      <section class="section card" aria-labelledby="check-title">
        <h2 id="check-title">A trade's checklist</h2>
        <p class="muted">Open any trade and scroll to its checklist, or go straight to it by the trade's number.</p>
        <form
          class="toolbar"
          onSubmit={(ev) => {
            ev.preventDefault();
            const id = Number(tradeText);
            if (Number.isInteger(id) && id > 0) navigate(`/playbook/trades/${id}`);
          }}
        >
          <Field label="Trade number">
            <input inputMode="numeric" value={tradeText} size={8} onInput={(ev) => setTradeText((ev.target as HTMLInputElement).value)} />
          </Field>
          <button type="submit">Open checklist</button>
        </form>
      </section>
    </Page>
  );
}
