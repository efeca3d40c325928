// A small client-side router: paths with ":name" parameters, history navigation, same-origin
// links handled without a page load, and screens loaded on first use.
import { useEffect, useState } from 'preact/hooks';
import type { ComponentType } from 'preact';
import { ErrorBanner } from './components/ErrorBanner';
import { Progress } from './components/Progress';

type Listener = () => void;
const listeners = new Set<Listener>();

function notify() {
  for (const l of listeners) l();
}

export interface Location {
  path: string;
  query: URLSearchParams;
}

function current(): Location {
  return { path: window.location.pathname || '/', query: new URLSearchParams(window.location.search) };
}

/** Goes to `to` (a path with an optional query) without reloading the page. */
export function navigate(to: string, opts: { replace?: boolean } = {}) {
  const here = window.location.pathname + window.location.search;
  if (to === here) return;
  if (opts.replace) window.history.replaceState(null, '', to);
  else window.history.pushState(null, '', to);
  window.scrollTo(0, 0);
  notify();
}

/** Replaces the query of the current path (filters kept in the address), without a new history entry. */
export function setQuery(values: Record<string, string | number | null | undefined>) {
  const params = new URLSearchParams(window.location.search);
  for (const [k, v] of Object.entries(values)) {
    if (v === null || v === undefined || v === '') params.delete(k);
    else params.set(k, String(v));
  }
  const text = params.toString();
  navigate(window.location.pathname + (text ? `?${text}` : ''), { replace: true });
}

/** The current location; the component re-renders when it changes. */
export function useLocation(): Location {
  const [loc, setLoc] = useState(current);
  useEffect(() => {
    const update = () => setLoc(current());
    listeners.add(update);
    window.addEventListener('popstate', update);
    return () => {
      listeners.delete(update);
      window.removeEventListener('popstate', update);
    };
  }, []);
  return loc;
}

/** The parameters of `path` under `pattern` ("/trades/:id"), or null when it does not match. */
export function matchPath(pattern: string, path: string): Record<string, string> | null {
  const split = (p: string) => p.split('/').filter((s) => s !== '');
  const want = split(pattern);
  const have = split(path);
  if (want.length !== have.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < want.length; i += 1) {
    if (want[i].startsWith(':')) {
      try {
        params[want[i].slice(1)] = decodeURIComponent(have[i]);
      } catch {
        return null;
      }
    } else if (want[i] !== have[i]) {
      return null;
    }
  }
  return params;
}

/** Same-origin link clicks become router navigations (not /api links, downloads or new tabs). */
export function interceptLinks(root: Document = document) {
  root.addEventListener('click', (ev) => {
    if (ev.defaultPrevented || ev.button !== 0 || ev.metaKey || ev.ctrlKey || ev.shiftKey || ev.altKey) return;
    const a = (ev.target as Element | null)?.closest?.('a');
    if (!a || a.hasAttribute('download') || (a.target && a.target !== '_self')) return;
    const url = new URL(a.href, window.location.href);
    if (url.origin !== window.location.origin || url.pathname.startsWith('/api/')) return;
    ev.preventDefault();
    navigate(url.pathname + url.search);
  });
}

export interface ScreenProps {
  params: Record<string, string>;
  query: URLSearchParams;
}

/** A screen loaded from its own chunk the first time it is shown. */
export function lazy(load: () => Promise<{ default: ComponentType<ScreenProps> }>): ComponentType<ScreenProps> {
  let loaded: ComponentType<ScreenProps> | null = null;
  let pending: Promise<void> | null = null;
  let failed: unknown = null;
  return function LazyScreen(props: ScreenProps) {
    const [, setTick] = useState(0);
    useEffect(() => {
      if (loaded || failed) return;
      let live = true;
      pending ??= load().then(
        (m) => {
          loaded = m.default;
        },
        (err) => {
          failed = err;
          pending = null;
        },
      );
      void pending.then(() => live && setTick((t) => t + 1));
      return () => {
        live = false;
      };
    }, []);
    if (loaded) {
      const Screen = loaded;
      return <Screen {...props} />;
    }
    if (failed) return <ErrorBanner error={failed} />;
    return <Progress label="Loading…" />;
  };
}
