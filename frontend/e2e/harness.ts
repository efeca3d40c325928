// Screen tests drive the built page in headless Chromium against the real backend. Each test file
// calls useApp() once: before its tests a backend starts on a free loopback port with a fresh data
// folder and serves frontend/dist, and the file connects to the shared browser (browser.ts); after
// them the file's browser contexts close, the backend stops and the folder goes.
// Nothing is built here: `make test` builds the backend and the page first.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, inject } from 'vitest';
import { chromium, type Browser, type Page } from 'playwright-core';
import { chromiumPath, chromiumPresent, launchOptions } from './browser';

const here = dirname(fileURLToPath(import.meta.url));
export const frontendDir = resolve(here, '..');
export const repoRoot = resolve(frontendDir, '..');
export const backendBinary = process.env.LW_BACKEND_BINARY ?? join(repoRoot, 'build', 'ledgerwick-backend');
export const distDir = join(frontendDir, 'dist');
export { chromiumPath };
export const resultsDir = join(frontendDir, 'test-results');
/** Our own small statements, shipped with the repository. */
export const fixturesDir = join(repoRoot, 'tests', 'fixtures');
/** The real broker files shared beside the checkout; absent on some machines. */
export const sharedFixturesDir = resolve(repoRoot, '..', 'shared', 'fixtures');

/** Why the screen tests cannot run here, or null when they can. */
export function missingPrerequisite(): string | null {
  if (!chromiumPresent()) return `no Chromium at ${chromiumPath} (scripts/install-deps.sh --frontend-tests installs it)`;
  if (!existsSync(backendBinary)) return `no backend at ${backendBinary} (make build)`;
  if (!existsSync(join(distDir, 'index.html'))) return `no built page in ${distDir} (make frontend)`;
  return null;
}

/** describe() that skips the whole file, saying why, when a prerequisite is missing. */
export function describeApp(name: string, body: () => void) {
  const why = missingPrerequisite();
  if (why) {
    console.warn(`Skipping screen tests "${name}": ${why}`);
    describe.skip(`${name} (skipped: ${why})`, body);
  } else {
    describe(name, body);
  }
}

function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const address = srv.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      srv.close(() => resolvePort(port));
    });
  });
}

async function waitForHealth(base: string, child: ChildProcess, log: () => string): Promise<void> {
  const deadline = Date.now() + 30_000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`backend exited with ${child.exitCode}:\n${log()}`);
    try {
      const res = await fetch(`${base}/api/health`);
      if (res.ok) return;
    } catch {
      /* not listening yet */
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`backend did not answer /api/health within 30 s:\n${log()}`);
}

export interface App {
  /** "http://127.0.0.1:PORT" */
  base: string;
  dataDir: string;
  browser: Browser;
  page: Page;
  /** A JSON call to the backend from the test itself (not through the page). */
  api<T = unknown>(method: string, path: string, body?: unknown): Promise<T>;
}

/**
 * Starts a backend and a browser page for the tests of one file. The returned object is filled in
 * before the first test runs.
 */
export function useApp(): App {
  const app = {} as App;
  let child: ChildProcess | null = null;
  let output = '';

  beforeAll(async () => {
    const port = await freePort();
    app.dataDir = mkdtempSync(join(tmpdir(), 'lw-e2e-'));
    app.base = `http://127.0.0.1:${port}`;
    child = spawn(backendBinary, ['--host', '127.0.0.1', '--port', String(port)], {
      env: { ...process.env, LW_DATA_DIR: app.dataDir, LW_FRONTEND_DIST: distDir },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    child.stdout?.on('data', (d: Buffer) => (output += d.toString()));
    child.stderr?.on('data', (d: Buffer) => (output += d.toString()));
    await waitForHealth(app.base, child, () => output);

    app.api = async <T>(method: string, path: string, body?: unknown): Promise<T> => {
      const res = await fetch(`${app.base}${path}`, {
        method,
        headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      if (!res.ok) throw new Error(`${method} ${path} answered ${res.status}: ${text}`);
      return (text ? JSON.parse(text) : null) as T;
    };

    // The browser the global setup started for every file, or one of this file's own.
    const endpoint = inject('browserWsEndpoint');
    app.browser = endpoint ? await chromium.connect(endpoint) : await chromium.launch(launchOptions);
    const context = await app.browser.newContext({
      baseURL: app.base,
      viewport: { width: 1280, height: 860 },
      acceptDownloads: true,
      colorScheme: 'light',
    });
    app.page = await context.newPage();
    app.page.on('pageerror', (err) => {
      output += `\n[page error] ${err.message}`;
      console.error(`[page error] ${err.message}`);
    });
  });

  afterAll(async () => {
    await app.browser?.close().catch(() => {});
    if (child && child.exitCode === null) {
      child.kill('SIGTERM');
      await new Promise((r) => {
        const timer = setTimeout(() => {
          child?.kill('SIGKILL');
          r(null);
        }, 5_000);
        child?.once('exit', () => {
          clearTimeout(timer);
          r(null);
        });
      });
    }
    if (app.dataDir) rmSync(app.dataDir, { recursive: true, force: true });
  });

  return app;
}

/** Replaces the journal with the generated sample through the API. */
export async function loadSample(app: App): Promise<{ message: string; trade_count: number }> {
  return app.api('POST', '/api/backups/load-sample', { confirmation: 'LOAD SAMPLE' });
}

export type StatementKind = 'tos' | 'fidelity-history' | 'fidelity-atp';

/** Imports a statement file through the API (multipart, as the page sends it). */
export async function importStatement(
  app: App,
  file: string,
  kind: StatementKind = 'tos',
  timezone?: string,
): Promise<Record<string, unknown>> {
  const form = new FormData();
  form.append('file', new Blob([readFileSync(file)], { type: 'text/csv' }), basename(file));
  if (timezone) form.append('timestamp_timezone', timezone);
  const res = await fetch(`${app.base}/api/import/${kind}`, { method: 'POST', body: form });
  const text = await res.text();
  if (!res.ok) throw new Error(`import of ${file} answered ${res.status}: ${text}`);
  return JSON.parse(text) as Record<string, unknown>;
}

/** Keeps a full-page picture of the screen as frontend/test-results/<name>.png. */
export async function screenshot(page: Page, name: string): Promise<string> {
  mkdirSync(resultsDir, { recursive: true });
  const path = join(resultsDir, `${name}.png`);
  await page.screenshot({ path, fullPage: true });
  return path;
}
