import type { ComponentChildren } from 'preact';

/**
 * A labelled control with the backend's 422 message for it beside it. The label wraps the
 * control, so the control is named by it for keyboards and screen readers.
 */
export function Field(props: { label: string; error?: string; hint?: string; children: ComponentChildren; wide?: boolean }) {
  const { label, error, hint, children, wide } = props;
  return (
    <div class={`field${error ? ' field-invalid' : ''}${wide ? ' field-wide' : ''}`}>
      <label>
        <span class="field-label">{label}</span>
        {children}
      </label>
      {hint && !error && <span class="field-hint">{hint}</span>}
      {error && (
        <span class="field-error" role="alert">
          {error}
        </span>
      )}
    </div>
  );
}
