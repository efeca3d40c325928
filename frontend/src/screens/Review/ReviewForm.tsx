// The review of one trade: status, setup, notes and the four questions of a review.
import { useEffect, useState } from 'preact/hooks';
import { fieldErrorsOf } from '../../api/http';
import { listSetups, type SetupRow } from '../../api/lookups';
import { REVIEW_STATUSES, saveReview, type ReviewTradeRow } from '../../api/review';
import { draftOf, reviewBody, type Draft } from './reviewDraft';
import { ErrorBanner, Notice } from '../../components/ErrorBanner';
import { Field } from '../../components/Field';
import { dateTime } from '../../format';

type TextKey = 'notes' | 'review_notes' | 'what_went_well' | 'what_went_wrong' | 'lesson_learned' | 'what_to_do_next_time';

const TEXTS: { key: TextKey; label: string; rows: number }[] = [
  { key: 'notes', label: 'Trade notes', rows: 2 },
  { key: 'review_notes', label: 'Review notes', rows: 3 },
  { key: 'what_went_well', label: 'What went well', rows: 2 },
  { key: 'what_went_wrong', label: 'What went wrong', rows: 2 },
  { key: 'lesson_learned', label: 'Lesson learned', rows: 2 },
  { key: 'what_to_do_next_time', label: 'What to do next time', rows: 2 },
];

export function ReviewForm({ trade, onSaved }: { trade: ReviewTradeRow; onSaved: (row: ReviewTradeRow) => void }) {
  const [draft, setDraft] = useState<Draft>(() => draftOf(trade));
  const [setups, setSetups] = useState<SetupRow[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [saved, setSaved] = useState<string | null>(null);

  useEffect(() => {
    listSetups().then(setSetups, setError);
  }, []);

  const fields = fieldErrorsOf(error);
  const set = (key: keyof Draft) => (ev: Event) => {
    setDraft((d) => ({ ...d, [key]: (ev.target as HTMLInputElement).value }));
    setSaved(null);
  };

  const submit = async (ev: Event) => {
    ev.preventDefault();
    setBusy(true);
    setError(null);
    setSaved(null);
    try {
      const row = await saveReview(trade.trade_id, reviewBody(draft));
      setDraft(draftOf(row));
      setSaved(
        row.review_status === 'reviewed'
          ? `Review saved; marked reviewed at ${dateTime(row.reviewed_at)}.`
          : 'Review saved.',
      );
      onSaved(row);
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };

  // A setup that is no longer active stays selectable for the trade that carries it.
  const options = setups.filter((s) => s.is_active || String(s.id) === draft.setup_id);

  return (
    <form onSubmit={submit} aria-label={`Review of trade ${trade.trade_id}`}>
      <h2>Review</h2>
      <div class="reason-list" aria-label="Why this trade is flagged">
        {trade.review_reasons.length === 0 ? (
          <span class="muted">Nothing flagged.</span>
        ) : (
          trade.review_reasons.map((r) => (
            <span key={r} class={`reason${/loss/i.test(r) ? ' reason-loss' : ''}`}>
              {r}
            </span>
          ))
        )}
      </div>
      <div class="form-grid">
        <Field label="Review status" error={fields.review_status}>
          <select value={draft.review_status} onChange={set('review_status')}>
            {REVIEW_STATUSES.map((s) => (
              <option key={s.value} value={s.value}>
                {s.label}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Setup" error={fields.setup_id}>
          <select value={draft.setup_id} onChange={set('setup_id')}>
            <option value="">No setup</option>
            {options.map((s) => (
              <option key={s.id} value={String(s.id)}>
                {s.name}
                {s.is_active ? '' : ' (inactive)'}
              </option>
            ))}
          </select>
        </Field>
        {TEXTS.map((t) => (
          <Field key={t.key} label={t.label} error={fields[t.key]} wide>
            <textarea rows={t.rows} value={draft[t.key]} onInput={set(t.key)} />
          </Field>
        ))}
        <ErrorBanner error={error} />
        {saved && <Notice>{saved}</Notice>}
        <div class="form-actions">
          <button type="submit" class="primary" disabled={busy}>
            {busy ? 'Saving…' : 'Save review'}
          </button>
          {trade.reviewed_at && <span class="muted">Last reviewed {dateTime(trade.reviewed_at)}</span>}
        </div>
      </div>
    </form>
  );
}
