import { useEffect, useState } from 'preact/hooks';
import { Field } from '../../components/Field';
import { ErrorBanner, Notice } from '../../components/ErrorBanner';
import { listMistakes, listSetups, type MistakeRow, type SetupRow } from '../../api/lookups';
import { setMistakes, updateClassification, type TradeSummary } from '../../api/trades';
import { orderedMistakes } from './list';

/** The trade's setup, its own notes and its mistakes. */
export function Classification({ trade, onSaved }: { trade: TradeSummary; onSaved: (t: TradeSummary) => void }) {
  const [setups, setSetups] = useState<SetupRow[]>([]);
  const [mistakes, setMistakeRows] = useState<MistakeRow[]>([]);
  const [setupId, setSetupId] = useState<string>(trade.setup_id === null ? '' : String(trade.setup_id));
  const [notes, setNotes] = useState(trade.notes ?? '');
  const [ticked, setTicked] = useState<Set<number>>(new Set(trade.mistake_ids));
  const [error, setError] = useState<unknown>(null);
  const [saved, setSaved] = useState(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    Promise.all([listSetups(), listMistakes()]).then(([s, m]) => {
      setSetups(s);
      setMistakeRows(m);
    }, setError);
  }, []);

  useEffect(() => {
    setSetupId(trade.setup_id === null ? '' : String(trade.setup_id));
    setNotes(trade.notes ?? '');
    setTicked(new Set(trade.mistake_ids));
  }, [trade.trade_id, trade.setup_id, trade.notes, trade.mistake_ids.join(',')]);

  const submit = async (ev: Event) => {
    ev.preventDefault();
    setBusy(true);
    setError(null);
    setSaved(false);
    try {
      let fresh = trade;
      const newSetup = setupId === '' ? null : Number(setupId);
      const newNotes = notes.trim() === '' ? null : notes;
      if (newSetup !== trade.setup_id || newNotes !== (trade.notes ?? null)) {
        fresh = await updateClassification(trade.trade_id, { setup_id: newSetup, notes: newNotes });
      }
      const ids = orderedMistakes(trade.mistake_ids, ticked, mistakes);
      if (ids.join(',') !== trade.mistake_ids.join(',')) fresh = await setMistakes(trade.trade_id, ids);
      setSaved(true);
      onSaved(fresh);
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };

  // Inactive choices stay offered only while the trade holds them.
  const setupChoices = setups.filter((s) => s.is_active || s.id === trade.setup_id);
  const mistakeChoices = mistakes.filter((m) => m.is_active || trade.mistake_ids.includes(m.id));

  return (
    <form onSubmit={submit} aria-label="Setup and mistakes" noValidate>
      <div class="form-grid">
        <Field label="Setup">
          <select class="setup-select" value={setupId} onChange={(ev) => setSetupId((ev.target as HTMLSelectElement).value)}>
            <option value="">No setup</option>
            {setupChoices.map((s) => (
              <option key={s.id} value={String(s.id)}>
                {s.name}
                {s.is_active ? '' : ' (inactive)'}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Trade notes" wide>
          <textarea rows={2} value={notes} onInput={(ev) => setNotes((ev.target as HTMLTextAreaElement).value)} />
        </Field>
      </div>
      <fieldset class="checks">
        <legend>Mistakes</legend>
        {mistakeChoices.map((m) => (
          <label key={m.id} class="check">
            <input
              type="checkbox"
              checked={ticked.has(m.id)}
              onChange={(ev) => {
                const on = (ev.target as HTMLInputElement).checked;
                setTicked((cur) => {
                  const next = new Set(cur);
                  if (on) next.add(m.id);
                  else next.delete(m.id);
                  return next;
                });
              }}
            />{' '}
            {m.name}
          </label>
        ))}
      </fieldset>
      <div class="actions">
        <button type="submit" class="primary" disabled={busy}>
          {busy ? 'Saving…' : 'Save setup and mistakes'}
        </button>
      </div>
      <ErrorBanner error={error} />
      {saved && <Notice>Saved.</Notice>}
    </form>
  );
}
