import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';

/** A screen's frame: its title (also the window title) and its content. */
export function Page({ title, actions, children }: { title: string; actions?: ComponentChildren; children?: ComponentChildren }) {
  useEffect(() => {
    document.title = `${title} · Ledgerwick`;
  }, [title]);
  return (
    <section class="screen" aria-labelledby="screen-title">
      <header class="screen-header">
        <h1 id="screen-title">{title}</h1>
        {actions && <div class="screen-actions">{actions}</div>}
      </header>
      {children}
    </section>
  );
}
