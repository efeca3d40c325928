import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import { describeApp, fixturesDir, screenshot, useApp } from './harness';

const statement = join(fixturesDir, 'tos', 'legacy_2017_layout.csv');

describeApp('import', () => {
  const app = useApp();

  async function importFile(path: string) {
    const { page } = app;
    await page.getByLabel('thinkorswim account statement').check();
    await page.getByLabel('File', { exact: true }).setInputFiles(path);
    await page.getByRole('button', { name: 'Import', exact: true }).click();
  }

  it('imports a statement and shows what it booked', async () => {
    const { page } = app;
    await page.goto('/import');
    await page.getByRole('heading', { level: 1, name: 'Import' }).waitFor();
    // The route's default clock for statements is offered.
    expect(await page.getByLabel("Time zone of the file's times").inputValue()).toBe('America/Denver');
    await importFile(statement);

    const summary = page.locator('.import-summary');
    await summary.waitFor();
    expect(await summary.getByRole('heading').textContent()).toBe(
      'Imported legacy_2017_layout.csv into 000111222TDA ()',
    );
    expect(await summary.getByTestId('parsed').textContent()).toBe('5');
    expect(await summary.getByTestId('inserted').textContent()).toBe('5');
    expect(await summary.getByTestId('duplicates').textContent()).toBe('0');
    expect(await summary.getByTestId('trades').textContent()).toBe('5');
    expect(await summary.textContent()).toContain('Tickers touched (4): BNKX, DIVY, SMVL, WRLD');
    expect(await summary.textContent()).toContain('read as America/Denver, stored as America/New_York');
    await screenshot(page, 'import');
  });

  it('the same statement again books nothing new', async () => {
    const { page } = app;
    await importFile(statement);
    const summary = page.locator('.import-summary');
    await page.getByTestId('duplicates').filter({ hasText: '5' }).waitFor();
    expect(await summary.getByTestId('inserted').textContent()).toBe('0');
  });

  it("a file that is no statement shows the backend's message", async () => {
    const { page } = app;
    const bogus = join(app.dataDir, 'notes.csv');
    writeFileSync(bogus, 'hello\nworld\n');
    await importFile(bogus);
    const alert = page.locator('.banner-error');
    await alert.waitFor();
    expect(await alert.textContent()).toBe('This file is not a thinkorswim account statement.');
    expect(await page.locator('.import-summary').count()).toBe(0);
    await screenshot(page, 'import-error');
  });
});
