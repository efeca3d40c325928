import { expect, it } from 'vitest';
import { lowContrast, type Low } from './contrastAudit';
import { describeApp, loadSample, screenshot, useApp } from './harness';

// Every screen of the sample journal in both colour schemes: each piece of visible text must
// stand out from the background it is drawn on (4.5:1, or 3:1 for large text), as the stylesheet
// promises. A picture of each screen in the dark scheme is kept.

const SCREENS: [string, string][] = [
  ['dashboard', '/dashboard'],
  ['trades', '/trades'],
  ['review', '/review'],
  ['calendar', '/calendar'],
  ['reports', '/reports?report=symbols'],
  ['reports-mae-mfe', '/reports?report=mae-mfe'],
  ['planner', '/planner'],
  ['playbook', '/playbook'],
  ['accounts', '/accounts'],
  ['import', '/import'],
  ['repair', '/repair'],
  ['backups', '/backups'],
  ['welcome', '/welcome'],
];

describeApp('contrast', () => {
  const app = useApp();

  it('every screen reads clearly in the light and the dark scheme', async () => {
    await loadSample(app);
    const trades = await app.api<{ trade_id: number }[]>('GET', '/api/trades?limit=1');
    const screens = [...SCREENS, ['trade', `/trades/${trades[0].trade_id}`] as [string, string]];
    const failures: Record<string, Low[]> = {};
    for (const scheme of ['light', 'dark'] as const) {
      const context = await app.browser.newContext({ baseURL: app.base, viewport: { width: 1280, height: 860 }, colorScheme: scheme });
      const page = await context.newPage();
      try {
        for (const [name, path] of screens) {
          await page.goto(path);
          await page.getByRole('heading', { level: 1 }).first().waitFor();
          // Let the screen's data arrive: no progress bar left.
          await page.waitForFunction(() => document.querySelectorAll('.progress').length === 0, undefined, { timeout: 15_000 });
          if (scheme === 'dark') await screenshot(page, `dark-${name}`);
          const low = await lowContrast(page);
          if (low.length) failures[`${scheme} ${name}`] = low;
        }
        // The audit sees a faint text: grey on a grey of its own.
        await page.evaluate(() => {
          const probe = document.createElement('p');
          probe.textContent = 'Faint probe';
          probe.style.cssText = 'color: #8a8a8a; background: #777777';
          document.querySelector('main')?.append(probe);
        });
        expect((await lowContrast(page)).map((l) => l.text)).toContain('Faint probe');
        // The dialog of a typed confirmation with its danger button ready.
        await page.goto('/backups');
        await page.getByRole('button', { name: /^Load sample/ }).first().click();
        const dialog = page.getByRole('dialog');
        await dialog.getByLabel(/to confirm/).fill('LOAD SAMPLE');
        expect(await dialog.getByRole('button', { name: 'Load sample' }).isEnabled()).toBe(true);
        const low = await lowContrast(page);
        if (low.length) failures[`${scheme} confirmation`] = low;
        if (scheme === 'dark') await screenshot(page, 'dark-confirmation');
      } finally {
        await context.close();
      }
    }
    expect(failures).toEqual({});
  });
});
