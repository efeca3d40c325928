import { useEffect, useState } from 'preact/hooks';
import { Field } from '../../components/Field';
import { ErrorBanner } from '../../components/ErrorBanner';
import { ApiError } from '../../api/http';
import { appendNote, editNote, listNotes, NOTE_STAGES, type NoteStage, type TradeNote } from '../../api/trades';
import { dateTime } from '../../format';

/** The message of a refusal about the text, or null. */
function textError(err: unknown): string | null {
  return err instanceof ApiError && (err.fieldErrors.text || /note text/i.test(err.detail)) ? err.fieldErrors.text ?? err.detail : null;
}

function NoteItem({ note, onSaved }: { note: TradeNote; onSaved: (n: TradeNote) => void }) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(note.text);
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);

  const save = async (ev: Event) => {
    ev.preventDefault();
    setBusy(true);
    setError(null);
    try {
      onSaved(await editNote(note.trade_id, note.log_id, text));
      setEditing(false);
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };

  return (
    <li class="note">
      <div class="note-head">
        <span class={`badge stage-${note.stage}`}>{note.stage}</span>
        <span class="muted">
          {dateTime(note.created_at)}
          {note.updated_at !== note.created_at && ` · edited ${dateTime(note.updated_at)}`}
          {note.source === 'auto' && ' · written by Ledgerwick'}
        </span>
        {!editing && (
          <button type="button" class="link" onClick={() => setEditing(true)} aria-label={`Edit note: ${note.text.slice(0, 40)}`}>
            Edit
          </button>
        )}
      </div>
      {editing ? (
        <form onSubmit={save} aria-label="Edit note">
          <Field label="Note text" error={textError(error) ?? undefined} wide>
            <textarea rows={3} value={text} onInput={(ev) => setText((ev.target as HTMLTextAreaElement).value)} />
          </Field>
          {!textError(error) && <ErrorBanner error={error} />}
          <div class="actions">
            <button type="submit" class="primary" disabled={busy}>
              Save note
            </button>
            <button
              type="button"
              onClick={() => {
                setEditing(false);
                setText(note.text);
                setError(null);
              }}
            >
              Cancel
            </button>
          </div>
        </form>
      ) : (
        <p class="note-text">{note.text}</p>
      )}
    </li>
  );
}

/** The trade's log of short dated notes: read, add, edit. */
export function NotesLog({ tradeId }: { tradeId: number }) {
  const [notes, setNotes] = useState<TradeNote[] | null>(null);
  const [loadError, setLoadError] = useState<unknown>(null);
  const [stage, setStage] = useState<NoteStage>('note');
  const [text, setText] = useState('');
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    listNotes(tradeId).then(setNotes, setLoadError);
  }, [tradeId]);

  const add = async (ev: Event) => {
    ev.preventDefault();
    setBusy(true);
    setError(null);
    try {
      const note = await appendNote(tradeId, text, stage);
      setNotes((cur) => [...(cur ?? []), note]);
      setText('');
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div>
      <ErrorBanner error={loadError} />
      {notes && notes.length === 0 && <p class="muted">No notes yet.</p>}
      {notes && notes.length > 0 && (
        <ol class="notes" aria-label="Notes log">
          {notes.map((n) => (
            <NoteItem key={n.log_id} note={n} onSaved={(saved) => setNotes((cur) => (cur ?? []).map((x) => (x.log_id === saved.log_id ? saved : x)))} />
          ))}
        </ol>
      )}
      <form class="form-grid" onSubmit={add} aria-label="Add a note" noValidate>
        <Field label="Stage">
          <select value={stage} onChange={(ev) => setStage((ev.target as HTMLSelectElement).value as NoteStage)}>
            {NOTE_STAGES.map((s) => (
              <option key={s} value={s}>
                {s}
              </option>
            ))}
          </select>
        </Field>
        <Field label="New note" error={textError(error) ?? undefined} wide>
          <textarea rows={2} value={text} onInput={(ev) => setText((ev.target as HTMLTextAreaElement).value)} />
        </Field>
        {!textError(error) && <ErrorBanner error={error} />}
        <div class="form-actions">
          <button type="submit" class="primary" disabled={busy}>
            {busy ? 'Adding…' : 'Add note'}
          </button>
        </div>
      </form>
    </div>
  );
}
