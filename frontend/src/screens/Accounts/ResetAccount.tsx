// The reset of one account: what it would delete, then the phrase the journal asks for. A backup
// is taken by the backend before anything goes.
import { useEffect, useRef, useState } from 'preact/hooks';
import { ErrorBanner, Notice } from '../../components/ErrorBanner';
import '../../components/dialogs.css';
import { Progress } from '../../components/Progress';
import { resetAccount, resetPhrase, resetPreview, type AccountResetPreview, type ResetMode } from '../../api/actions';
import type { AccountRow } from '../../api/lookups';
import { number } from '../../format';

function Counts({ p }: { p: AccountResetPreview }) {
  const items: [string, number][] = [
    ['Fills', p.raw_executions],
    ['Trades', p.trades],
    ['Open trades', p.open_trades],
    ['Closed trades', p.closed_trades],
    ['Trades to review', p.review_trades],
    ['Fill assignments', p.assignments],
    ['Stop rows', p.stop_rows],
  ];
  return (
    <dl class="stats" aria-label="What the reset deletes">
      {items.map(([label, value]) => (
        <div key={label}>
          <dt>{label}</dt>
          <dd>{number(value, 0)}</dd>
        </div>
      ))}
    </dl>
  );
}

/** The "Reset…" button of an account row and its dialog. */
export function ResetAccount({ account, onDone }: { account: AccountRow; onDone: (message: string) => void }) {
  const ref = useRef<HTMLDialogElement>(null);
  const [open, setOpen] = useState(false);
  const [preview, setPreview] = useState<AccountResetPreview | null>(null);
  const [mode, setMode] = useState<ResetMode>('trading_data');
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) dialog.showModal();
    else if (!open && dialog.open) dialog.close();
  }, [open]);

  useEffect(() => {
    if (!open) return;
    setPreview(null);
    setMode('trading_data');
    setTyped('');
    setError(null);
    const ctrl = new AbortController();
    resetPreview(account.id, ctrl.signal).then(setPreview, (err) => {
      if (!(err instanceof DOMException && err.name === 'AbortError')) setError(err);
    });
    return () => ctrl.abort();
  }, [open, account.id]);

  const close = () => {
    if (!busy) setOpen(false);
  };
  const phrase = preview ? resetPhrase(mode, preview.account_display_name) : '';

  // The backend judges the phrase; its refusal, naming the exact text, is shown here.
  const submit = async (ev: Event) => {
    ev.preventDefault();
    if (busy || typed === '') return;
    setBusy(true);
    setError(null);
    try {
      const res = await resetAccount(account.id, mode, typed);
      setBusy(false);
      setOpen(false);
      onDone(res.message);
    } catch (err) {
      setBusy(false);
      setError(err);
    }
  };

  return (
    <>
      <button type="button" class="link danger-text" aria-label={`Reset ${account.display_name}…`} onClick={() => setOpen(true)}>
        Reset…
      </button>
      <dialog ref={ref} class="dialog dialog-wide" aria-label={`Reset ${account.display_name}`} onCancel={(ev) => { ev.preventDefault(); close(); }}>
        {open && (
          <form onSubmit={submit} noValidate>
            <h2>Reset {account.display_name}</h2>
            {!preview && !error && <Progress label="Counting the account's data…" />}
            {preview && (
              <>
                <Counts p={preview} />
                <fieldset class="kinds stacked">
                  <legend>What to delete</legend>
                  <label class="radio">
                    <input type="radio" name="reset-mode" checked={mode === 'trading_data'} onChange={() => setMode('trading_data')} disabled={busy} />
                    The trading data only: fills, trades and their journal. The account keeps its settings, plans, adjustments,
                    risk rules and review items.
                  </label>
                  <label class="radio">
                    <input type="radio" name="reset-mode" checked={mode === 'account'} onChange={() => setMode('account')} disabled={busy} />
                    The account itself, with everything that belongs to it.
                  </label>
                </fieldset>
                <Notice tone="warn">A backup of the whole journal is saved first; restore it from Backups to undo.</Notice>
                <label class="field">
                  <span class="field-label">
                    Type <code class="phrase">{phrase}</code> to confirm
                  </span>
                  <input
                    type="text"
                    value={typed}
                    autoComplete="off"
                    spellcheck={false}
                    disabled={busy}
                    onInput={(ev) => setTyped((ev.target as HTMLInputElement).value)}
                  />
                </label>
              </>
            )}
            <ErrorBanner error={error} />
            {busy && <Progress label="Saving a backup and deleting…" />}
            <div class="actions">
              <button type="button" onClick={close} disabled={busy}>
                Cancel
              </button>
              <button type="submit" class="danger" disabled={busy || !preview || typed === ''}>
                {mode === 'account' ? 'Delete the account' : 'Reset trading data'}
              </button>
            </div>
          </form>
        )}
      </dialog>
    </>
  );
}
