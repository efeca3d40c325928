import { useEffect, useState } from 'preact/hooks';
import { ErrorBanner, Notice } from '../../components/ErrorBanner';
import { Progress } from '../../components/Progress';
import { getChecklist, saveChecks, type ChecklistItem, type TradeChecklist } from '../../api/playbook';
import { percent } from '../../format';

const ANSWERS: [number | null, string][] = [
  [1, 'Followed'],
  [0, 'Broken'],
  [null, 'Not assessed'],
];

/** Followed share of the assessed items, as the backend counts it; null when none is assessed. */
export function adherenceOf(items: { followed: number | null }[]): number | null {
  const graded = items.filter((i) => i.followed === 0 || i.followed === 1);
  return graded.length ? graded.filter((i) => i.followed === 1).length / graded.length : null;
}

/**
 * A trade's checklist: each active rule of its setup answered followed, broken or not assessed,
 * with a note; saved all at once. `version` reloads it (the setup changed).
 */
export function Checklist({ tradeId, version = 0 }: { tradeId: number; version?: string | number }) {
  const [list, setList] = useState<TradeChecklist | null>(null);
  const [items, setItems] = useState<ChecklistItem[]>([]);
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState(false);

  useEffect(() => {
    setSaved(false);
    getChecklist(tradeId).then((c) => {
      setList(c);
      setItems(c.rules);
      setError(null);
    }, setError);
  }, [tradeId, version]);

  const setItem = (i: number, patch: Partial<ChecklistItem>) => {
    setSaved(false);
    setItems((cur) => cur.map((it, j) => (j === i ? { ...it, ...patch } : it)));
  };

  const save = async (ev: Event) => {
    ev.preventDefault();
    setBusy(true);
    setError(null);
    try {
      const c = await saveChecks(
        tradeId,
        items.map((it) => ({ rule_id: it.rule_id, followed: it.followed, note: it.note && it.note.trim() !== '' ? it.note : null })),
      );
      setList(c);
      setItems(c.rules);
      setSaved(true);
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };

  if (!list) return error ? <ErrorBanner error={error} /> : <Progress label="Loading the checklist…" />;
  if (list.setup_id === null) return <p class="muted">This trade has no setup: choose one to check it against its playbook.</p>;
  if (!items.length)
    return (
      <p class="muted">
        The setup “{list.setup_name}” has no active rules yet. <a href={`/playbook?setup=${list.setup_id}`}>Write its rules</a>.
      </p>
    );

  const live = adherenceOf(items);
  return (
    <form onSubmit={save} aria-label="Checklist">
      <p>
        Rules of <strong>{list.setup_name}</strong> · adherence{' '}
        <strong data-testid="adherence">{live === null ? 'not graded' : percent(live, { fraction: true, digits: 0 })}</strong>
      </p>
      <ol class="checklist">
        {items.map((it, i) => (
          <li key={it.rule_id}>
            <div class="rule-text">
              <span class="badge">{it.rule_type}</span> {it.rule_text}
            </div>
            <div role="radiogroup" aria-label={`Answer for: ${it.rule_text}`} class="answers">
              {ANSWERS.map(([value, label]) => (
                <label key={label} class="check">
                  <input
                    type="radio"
                    name={`rule-${it.rule_id}`}
                    checked={it.followed === value}
                    onChange={() => setItem(i, { followed: value })}
                  />{' '}
                  {label}
                </label>
              ))}
              <label class="check">
                <span class="sr-only">Note for: {it.rule_text}</span>
                <input
                  placeholder="Note"
                  value={it.note ?? ''}
                  onInput={(ev) => setItem(i, { note: (ev.target as HTMLInputElement).value })}
                />
              </label>
            </div>
          </li>
        ))}
      </ol>
      <div class="actions">
        <button type="submit" class="primary" disabled={busy}>
          {busy ? 'Saving…' : 'Save checklist'}
        </button>
      </div>
      <ErrorBanner error={error} />
      {saved && <Notice>Checklist saved.</Notice>}
    </form>
  );
}
