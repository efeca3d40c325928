import { errorMessage } from '../api/http';

/** The backend's message for a failed call (or any thrown error); nothing when there is none. */
export function ErrorBanner({ error, onDismiss }: { error: unknown; onDismiss?: () => void }) {
  if (error === null || error === undefined || error === '') return null;
  const text = typeof error === 'string' ? error : errorMessage(error);
  return (
    <div class="banner banner-error" role="alert">
      <span>{text}</span>
      {onDismiss && (
        <button type="button" class="link" onClick={onDismiss} aria-label="Dismiss message">
          Dismiss
        </button>
      )}
    </div>
  );
}

/** A success or information line. */
export function Notice({ children, tone = 'ok' }: { children: preact.ComponentChildren; tone?: 'ok' | 'info' | 'warn' }) {
  return (
    <div class={`banner banner-${tone}`} role="status">
      {children}
    </div>
  );
}
