import { expect, it } from 'vitest';
import { describeApp, screenshot, useApp } from './harness';

describeApp('first run', () => {
  const app = useApp();

  it('an empty journal opens on the three ways in', async () => {
    const { page } = app;
    await page.goto('/');
    await page.getByRole('heading', { level: 1, name: 'Get started' }).waitFor();
    expect(await page.getByText('Your journal is empty').isVisible()).toBe(true);
    for (const way of ['Import a statement', 'Type a fill', 'Load the sample']) {
      expect(await page.getByRole('heading', { level: 2, name: way }).isVisible()).toBe(true);
    }
    // Every screen is listed in the side navigation, the API reference at its foot.
    const nav = page.getByRole('navigation', { name: 'Screens' });
    const labels = await nav.getByRole('link').allTextContents();
    expect(labels).toEqual([
      'Dashboard',
      'Trades',
      'Review',
      'Calendar',
      'Reports',
      'Planner',
      'Playbook',
      'Accounts',
      'Import',
      'Data repair',
      'Audit',
      'Backups',
      'Get started',
      'API reference',
    ]);
    await screenshot(page, 'first-run');
  });

  it('a typed fill shows the backend message beside its field, then saves into a new account', async () => {
    const { page } = app;
    const form = page.getByRole('form', { name: 'Type a fill' });
    await form.getByLabel('New account name').fill('Main');
    await form.getByLabel('Ticker').fill('abc');
    await form.getByLabel('Shares').fill('0');
    await form.getByLabel('Price').fill('10.5');
    await form.getByLabel('Date').fill('2024-03-05');
    await form.getByLabel('Time (New York)').fill('10:31:07');
    await form.getByRole('button', { name: 'Save fill' }).click();

    const sharesError = form.locator('.field', { hasText: 'Shares' }).locator('.field-error');
    await sharesError.waitFor();
    expect(await sharesError.textContent()).toBe('Input should be greater than 0');
    // The new account was made on the way and stays picked for the second try.
    expect(await form.getByLabel('Account').evaluate((el) => (el as HTMLSelectElement).selectedOptions[0].text)).toBe(
      'Main',
    );
    await screenshot(page, 'first-run-fill-error');

    await form.getByLabel('Shares').fill('100');
    await form.getByRole('button', { name: 'Save fill' }).click();
    await form.getByRole('status').waitFor();
    expect(await form.getByRole('status').textContent()).toContain('ABC');
    expect(await sharesError.count()).toBe(0);

    const accounts = await app.api<{ name: string }[]>('GET', '/api/lookups/accounts');
    expect(accounts.map((a) => a.name)).toEqual(['Main']);
    const status = await app.api<{ is_empty: boolean; executions: number }>('GET', '/api/system/first-run');
    expect(status).toMatchObject({ is_empty: false, executions: 1 });
  });

  it('loads the sample after the typed confirmation, and the dashboard link works', async () => {
    const { page } = app;
    await page.getByRole('button', { name: 'Load sample…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Load the sample journal' });
    const confirm = dialog.getByRole('button', { name: 'Load sample' });
    const input = dialog.getByLabel('to confirm');
    await input.fill('load sample');
    expect(await confirm.isDisabled()).toBe(true);
    await input.fill('LOAD SAMPLE');
    expect(await confirm.isEnabled()).toBe(true);
    await confirm.click();

    const done = page.getByText(/^Loaded full sample database with \d+ trades across 2 accounts and 20 symbols\.$/);
    await done.waitFor({ timeout: 60_000 });
    expect(await page.getByText('This journal already holds 2 accounts,').isVisible()).toBe(true);
    expect(await page.getByText(/Backup taken first: pre_sample_\d{8}_\d{6}\.db/).isVisible()).toBe(true);
    // The header's account picker now lists the sample's two accounts.
    expect(await page.getByRole('banner').getByLabel('Account').locator('option').allTextContents()).toHaveLength(3);
    await screenshot(page, 'first-run-sample-loaded');

    await page.getByRole('link', { name: 'Open the dashboard' }).click();
    await page.waitForURL('**/dashboard');
    await page.getByRole('heading', { level: 1, name: 'Dashboard' }).waitFor();

    // A journal with data opens on the dashboard.
    await page.goto('/');
    await page.waitForURL('**/dashboard');
  });
});
