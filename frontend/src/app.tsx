import { AccountPicker, AccountProvider } from './account';
import { matchPath, useLocation } from './router';
import { routes } from './routes';
import { Page } from './components/Page';

function NotFound({ path }: { path: string }) {
  return (
    <Page title="Page not found">
      <p>
        Nothing lives at <code>{path}</code>. <a href="/dashboard">Go to the dashboard</a>.
      </p>
    </Page>
  );
}

function activeFor(navPath: string, path: string): boolean {
  return path === navPath || path.startsWith(`${navPath}/`);
}

export function App() {
  const loc = useLocation();
  let content = <NotFound path={loc.path} />;
  for (const r of routes) {
    const params = matchPath(r.path, loc.path);
    if (params) {
      const Screen = r.component;
      content = <Screen key={r.path} params={params} query={loc.query} />;
      break;
    }
  }
  return (
    <AccountProvider>
      <a class="skip-link" href="#main">
        Skip to content
      </a>
      <div class="shell">
        <header class="topbar">
          <a class="brand" href="/">
            Ledgerwick
          </a>
          <AccountPicker />
        </header>
        <nav class="sidenav" aria-label="Screens">
          <ul>
            {routes
              .filter((r) => r.label !== null)
              .map((r) => (
                <li key={r.path}>
                  <a href={r.path} aria-current={activeFor(r.path, loc.path) ? 'page' : undefined}>
                    {r.label}
                  </a>
                </li>
              ))}
          </ul>
          <ul class="sidenav-footer" style={{ marginTop: '1rem', paddingTop: '0.5rem', borderTop: '1px solid var(--border)' }}>
            <li>
              <a href="/api-docs" aria-current={activeFor('/api-docs', loc.path) ? 'page' : undefined}>
                API reference
              </a>
            </li>
          </ul>
        </nav>
        <main id="main" class="content" tabIndex={-1}>
          {content}
        </main>
      </div>
    </AccountProvider>
  );
}
