import { useEffect, useRef, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { ErrorBanner } from './ErrorBanner';
import './dialogs.css';
import { Progress } from './Progress';

/**
 * The second step of an action the backend takes without a typed phrase: a modal that says what
 * will happen, may hold the action's own fields, and runs it on its button. The backend's
 * message for a failure stays inside the dialog (the caller may also place 422 field messages
 * beside its fields through onError); on success the dialog closes.
 */
export function StepDialog(props: {
  open: boolean;
  title: string;
  confirmLabel: string;
  /** "danger" for what cannot be undone. */
  tone?: 'danger' | 'primary';
  busyLabel?: string;
  /** The confirm button stays disabled while false. */
  ready?: boolean;
  children?: ComponentChildren;
  onConfirm: () => Promise<unknown>;
  onError?: (err: unknown) => void;
  onClose: () => void;
}) {
  const { open, title, confirmLabel, tone = 'primary', busyLabel = 'Working…', ready = true, children, onConfirm, onError, onClose } =
    props;
  const ref = useRef<HTMLDialogElement>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) {
      setError(null);
      setBusy(false);
      dialog.showModal();
    } else if (!open && dialog.open) {
      dialog.close();
    }
  }, [open]);

  const submit = async (ev: Event) => {
    ev.preventDefault();
    if (busy || !ready) return;
    setBusy(true);
    setError(null);
    try {
      await onConfirm();
      setBusy(false);
      onClose();
    } catch (err) {
      setBusy(false);
      setError(err);
      onError?.(err);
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
      {open && (
        <form onSubmit={submit} noValidate>
          <h2>{title}</h2>
          {children}
          <ErrorBanner error={error} />
          {busy && <Progress label={busyLabel} />}
          <div class="actions">
            <button type="button" onClick={onClose} disabled={busy}>
              Cancel
            </button>
            <button type="submit" class={tone} disabled={busy || !ready}>
              {confirmLabel}
            </button>
          </div>
        </form>
      )}
    </dialog>
  );
}
