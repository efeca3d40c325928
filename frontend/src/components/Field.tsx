import { cloneElement, isValidElement, toChildArray, type ComponentChildren, type VNode } from 'preact';
import { useState } from 'preact/hooks';

const CONTROLS = new Set(['input', 'select', 'textarea']);

let lastId = 0;
/**
 * An id of its own for the component's whole life, unique in the page. (Preact's useId repeats
 * itself across screens that mount at different times, which would tie a label to another
 * screen's control.)
 */
export function useUniqueId(prefix = 'lw'): string {
  const [id] = useState(() => `${prefix}-${(lastId += 1)}`);
  return id;
}

/** The index of the first native form control among `kids`, or -1. */
export function controlIndex(kids: ReturnType<typeof toChildArray>): number {
  return kids.findIndex((k) => isValidElement(k) && typeof k.type === 'string' && CONTROLS.has(k.type));
}

/**
 * A labelled control with the backend's 422 message for it beside it. The label names the control
 * through `for`/`id`, so a select's name is the label alone (a wrapping label would add the text of
 * its options), and the hint or the error is the control's description.
 */
export function Field(props: { label: string; error?: string; hint?: string; children: ComponentChildren; wide?: boolean }) {
  const { label, error, hint, children, wide } = props;
  const base = useUniqueId('field');
  const kids = toChildArray(children);
  const at = controlIndex(kids);
  const classes = `field${error ? ' field-invalid' : ''}${wide ? ' field-wide' : ''}`;
  const hintId = `${base}-hint`;
  const errorId = `${base}-error`;
  const notes = (
    <>
      {hint && !error && (
        <span class="field-hint" id={hintId}>
          {hint}
        </span>
      )}
      {error && (
        <span class="field-error" id={errorId} role="alert">
          {error}
        </span>
      )}
    </>
  );
  if (at < 0) {
    // Not a native control: the label wraps whatever was given.
    return (
      <div class={classes}>
        <label>
          <span class="field-label">{label}</span>
          {children}
        </label>
        {notes}
      </div>
    );
  }
  const control = kids[at] as VNode<Record<string, unknown>>;
  const id = (control.props.id as string | undefined) ?? `${base}-control`;
  const describedBy =
    [control.props['aria-describedby'] as string | undefined, error ? errorId : hint ? hintId : undefined]
      .filter(Boolean)
      .join(' ') || undefined;
  kids[at] = cloneElement(control, {
    id,
    'aria-describedby': describedBy,
    'aria-invalid': error ? true : control.props['aria-invalid'],
  });
  return (
    <div class={classes}>
      <label class="field-label" for={id}>
        {label}
      </label>
      {kids}
      {notes}
    </div>
  );
}
