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
    // Every screen is listed in the side navigation.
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
      'Backups',
      'Get started',
    ]);
    await screenshot(page, 'first-run');
  });
});
