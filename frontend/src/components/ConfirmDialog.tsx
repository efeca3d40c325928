import { useEffect, useRef, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { ErrorBanner } from './ErrorBanner';
import { Progress } from './Progress';

/**
 * The typed confirmation of a destructive action: the user types the exact phrase the backend
 * requires, and the action button stays disabled until the text matches it. While the action runs
 * the dialog shows progress; its failure is shown inside the dialog, which stays open.
 */
export function ConfirmDialog(props: {
  open: boolean;
  title: string;
  phrase: string;
  confirmLabel: string;
  children?: ComponentChildren;
  /** Share of an upload sent (0 to 1) while the action runs; leave out for work of unknown length. */
  progress?: number | null;
  onConfirm: (typed: string) => Promise<unknown>;
  onClose: () => void;
}) {
  const { open, title, phrase, confirmLabel, children, progress, onConfirm, onClose } = props;
  const ref = useRef<HTMLDialogElement>(null);
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) {
      setTyped('');
      setError(null);
      setBusy(false);
      dialog.showModal();
    } else if (!open && dialog.open) {
      dialog.close();
    }
  }, [open]);

  const matches = typed === phrase;
  const submit = async (ev: Event) => {
    ev.preventDefault();
    if (!matches || busy) return;
    setBusy(true);
    setError(null);
    try {
      await onConfirm(typed);
      setBusy(false);
      onClose();
    } catch (err) {
      setBusy(false);
      setError(err);
    }
  };

  return (
    <dialog
      ref={ref}
      class="dialog"
      aria-label={title}
      onCancel={(ev) => {
        ev.preventDefault();
        if (!busy) onClose();
      }}
    >
      <form onSubmit={submit}>
        <h2>{title}</h2>
        {children}
        <label class="field">
          <span class="field-label">
            Type <code class="phrase">{phrase}</code> to confirm
          </span>
          <input
            type="text"
            value={typed}
            autoComplete="off"
            spellcheck={false}
            onInput={(ev) => setTyped((ev.target as HTMLInputElement).value)}
            disabled={busy}
            autoFocus
          />
        </label>
        <ErrorBanner error={error} />
        {busy && (
          <Progress
            value={progress !== undefined && progress !== null && progress < 1 ? progress : null}
            label={progress !== undefined && progress !== null && progress < 1 ? 'Uploading' : 'Working…'}
          />
        )}
        <div class="actions">
          <button type="button" onClick={onClose} disabled={busy}>
            Cancel
          </button>
          <button type="submit" class="danger" disabled={!matches || busy}>
            {confirmLabel}
          </button>
        </div>
      </form>
    </dialog>
  );
}
