// The API reference: the backend's own OpenAPI description, rendered in the page by the bundled
// <rapi-doc> element (no request leaves this origin). Read-only: no console to send requests.
import type { Ref } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import 'rapidoc';
import type { RapiDocAttributes, RapiDocElement } from 'rapidoc';
import { getApiDescription, type ApiDescription } from '../../api/openapi';
import { ErrorBanner } from '../../components/ErrorBanner';
import { Page } from '../../components/Page';
import { Progress } from '../../components/Progress';
import './apiDocs.css';

declare module 'preact' {
  namespace JSX {
    interface IntrinsicElements {
      'rapi-doc': RapiDocAttributes & { ref?: Ref<RapiDocElement>; class?: string; key?: string };
    }
  }
}

const DARK = '(prefers-color-scheme: dark)';

/** The colours of the element in the page's scheme, read from the stylesheet's variables. */
function palette() {
  const css = getComputedStyle(document.documentElement);
  const v = (name: string, fallback: string) => css.getPropertyValue(name).trim() || fallback;
  return {
    dark: window.matchMedia(DARK).matches,
    bg: v('--surface', '#ffffff'),
    text: v('--text', '#17202b'),
    accent: v('--accent', '#1f5fbf'),
    navBg: v('--surface-2', '#eef1f5'),
    font: v('--font', 'system-ui, sans-serif'),
    mono: v('--mono', 'monospace'),
  };
}

/** The palette, read again when the system switches between light and dark. */
function usePalette() {
  const [colours, setColours] = useState(palette);
  useEffect(() => {
    const query = window.matchMedia(DARK);
    const changed = () => setColours(palette());
    query.addEventListener('change', changed);
    return () => query.removeEventListener('change', changed);
  }, []);
  return colours;
}

export default function ApiDocsScreen() {
  const element = useRef<RapiDocElement>(null);
  const colours = usePalette();
  const [description, setDescription] = useState<ApiDescription | null>(null);
  const [ready, setReady] = useState(false);
  const [error, setError] = useState<unknown>(null);

  // The description comes through the API layer like every other call, so its errors show as
  // everywhere else; the element (registered when this screen's module loads) gets it as an object.
  useEffect(() => {
    const abort = new AbortController();
    getApiDescription(abort.signal).then(
      (d) => setDescription(d),
      (err) => {
        if (!abort.signal.aborted) setError(err);
      },
    );
    return () => abort.abort();
  }, []);

  useEffect(() => {
    const el = element.current;
    if (!el || !description) return;
    const loaded = () => setReady(true);
    el.addEventListener('spec-loaded', loaded);
    el.loadSpec(description);
    return () => el.removeEventListener('spec-loaded', loaded);
  }, [description, colours.dark]);

  return (
    <Page title="API reference">
      <p class="muted">
        Every route of the local API under <code>/api</code>, with its inputs and the shape of its answers, as
        the backend describes itself{description ? ` (${description.info.title} ${description.info.version})` : ''}.
        The description as JSON: <a href="/api/openapi.json">/api/openapi.json</a>.
      </p>
      <ErrorBanner error={error} />
      {!ready && !error && <Progress label="Loading the API description" />}
      {description && (
        <rapi-doc
          // A new element for a new scheme: the element reads its theme once, when it is attached.
          key={colours.dark ? 'dark' : 'light'}
          ref={element}
          class="api-reference"
          render-style="read"
          layout="column"
          show-header="false"
          show-info="false"
          allow-try="false"
          allow-authentication="false"
          allow-server-selection="false"
          allow-spec-url-load="false"
          allow-spec-file-load="false"
          allow-spec-file-download="false"
          allow-advanced-search="false"
          update-route="false"
          sort-endpoints-by="path"
          show-method-in-nav-bar="as-colored-text"
          use-path-in-nav-bar="true"
          schema-style="table"
          default-schema-tab="schema"
          // The element would otherwise fetch its web fonts from a font service: the page's own
          // fonts instead, and its own colours in either scheme.
          load-fonts="false"
          regular-font={colours.font}
          mono-font={colours.mono}
          theme={colours.dark ? 'dark' : 'light'}
          bg-color={colours.bg}
          text-color={colours.text}
          nav-bg-color={colours.navBg}
          nav-text-color={colours.text}
          primary-color={colours.accent}
        />
      )}
    </Page>
  );
}
