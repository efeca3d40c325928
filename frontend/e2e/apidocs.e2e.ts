import { expect, it } from 'vitest';
import type { Request } from 'playwright-core';
import { lowContrast } from './contrastAudit';
import { describeApp, screenshot, useApp } from './harness';

interface Description {
  info: { title: string; version: string };
  paths: Record<string, Record<string, { summary?: string }>>;
}

describeApp('API reference', () => {
  const app = useApp();

  it("renders the backend's own description from the side navigation, and nothing leaves the origin", async () => {
    const { page, base } = app;
    const origin = new URL(base).origin;
    const seen: string[] = [];
    const foreign: string[] = [];
    const watch = (r: Request) => {
      const url = new URL(r.url());
      seen.push(url.pathname);
      if (url.protocol !== 'data:' && url.protocol !== 'blob:' && url.origin !== origin) foreign.push(r.url());
    };
    page.on('request', watch);
    try {
      const description = await app.api<Description>('GET', '/api/openapi.json');
      await page.goto('/dashboard');
      await page.getByRole('navigation', { name: 'Screens' }).getByRole('link', { name: 'API reference' }).click();
      await page.getByRole('heading', { level: 1, name: 'API reference' }).waitFor();
      expect(new URL(page.url()).pathname).toBe('/api-docs');

      // A few operations as the reader finds them: method, path and the summary the backend gives.
      const doc = page.locator('rapi-doc');
      const wanted: [string, string][] = [
        ['get', '/api/trades'],
        ['post', '/api/backups/load-sample'],
        ['get', '/api/openapi.json'],
      ];
      for (const [method, path] of wanted) {
        const summary = description.paths[path]?.[method]?.summary;
        expect(summary, `${method} ${path} is described`).toBeTruthy();
        await doc.getByText(summary as string, { exact: true }).first().waitFor({ timeout: 20_000 });
        await doc.getByText(path, { exact: true }).first().waitFor();
      }
      // The introduction names the described version.
      expect(await page.locator('#main .screen > p').first().innerText()).toContain(`${description.info.title} ${description.info.version}`);
      await screenshot(page, 'api-reference');

      // The page fetched the description through the API and loaded nothing from elsewhere.
      expect(seen).toContain('/api/openapi.json');
      expect(foreign).toEqual([]);
    } finally {
      page.off('request', watch);
    }
  });

  it('reads clearly in the light and the dark scheme, in its own fonts, with nothing from elsewhere', async () => {
    const description = await app.api<Description>('GET', '/api/openapi.json');
    const summary = description.paths['/api/trades']?.get?.summary as string;
    for (const scheme of ['light', 'dark'] as const) {
      const context = await app.browser.newContext({ baseURL: app.base, viewport: { width: 1280, height: 860 }, colorScheme: scheme });
      const page = await context.newPage();
      const foreign: string[] = [];
      page.on('request', (r) => {
        const url = new URL(r.url());
        if (url.protocol !== 'data:' && url.protocol !== 'blob:' && url.origin !== new URL(app.base).origin) foreign.push(r.url());
      });
      try {
        await page.goto('/api-docs');
        const doc = page.locator('rapi-doc');
        await doc.getByText(summary, { exact: true }).first().waitFor({ timeout: 40_000 });
        await page.waitForFunction(() => document.querySelectorAll('.progress').length === 0);
        // The element draws in the scheme of the page, on the page's own surface colour.
        expect(await doc.evaluate((el) => (el as HTMLElement & { theme: string }).theme)).toBe(scheme);
        const surface = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--surface').trim());
        expect(await doc.getAttribute('bg-color')).toBe(surface);
        // No web fonts: the element would fetch them from a font service.
        expect(await doc.getAttribute('load-fonts')).toBe('false');
        expect(await page.evaluate(() => [...document.fonts].map((f) => f.family))).toEqual([]);
        if (scheme === 'dark') await screenshot(page, 'dark-api-reference');
        expect(await lowContrast(page)).toEqual([]);
        expect(foreign).toEqual([]);
      } finally {
        await context.close();
      }
    }
  });
});
