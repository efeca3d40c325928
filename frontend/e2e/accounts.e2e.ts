import { expect, it } from 'vitest';
import { describeApp, loadSample, screenshot, useApp } from './harness';
import { money } from '../src/format';

interface Summary {
  account_id: number;
  starting_value: number;
  max_risk_pct: number;
  estimated_value_realized: number;
  manual_adjustments_total: number;
  trading_style: string;
  streak_caution: number | null;
  r_window: number | null;
  cool_r: number | null;
}

describeApp('accounts', () => {
  const app = useApp();
  let accountId = 0;
  const summary = async () => (await app.api<Summary[]>('GET', `/api/account-values/summary?account_id=${accountId}`))[0];

  it('shows the account value, saves the equity settings and refuses a bad one with its message', async () => {
    await loadSample(app);
    const accounts = await app.api<{ id: number; display_name: string }[]>('GET', '/api/lookups/accounts');
    const swing = accounts.find((a) => a.display_name === 'Sample Swing');
    expect(swing).toBeTruthy();
    accountId = swing!.id;
    const { page } = app;
    await page.goto('/accounts');
    await page.getByLabel('Account shown').selectOption(String(accountId));
    const before = await summary();
    const value = page.locator('dl.stats > div', { hasText: 'Value (realized)' }).locator('dd');
    expect(await value.textContent()).toBe(money(before.estimated_value_realized));

    const settings = page.getByRole('region', { name: 'Equity settings' });
    await settings.getByLabel('Starting value ($)').fill('80000');
    await settings.getByLabel('Max risk per trade (%)').fill('1.25');
    await settings.getByRole('button', { name: 'Save settings' }).click();
    await page.getByText('Equity settings saved.').waitFor();
    const after = await summary();
    expect(after.starting_value).toBe(80000);
    expect(after.max_risk_pct).toBe(1.25);
    // The value follows the new starting value.
    expect(after.estimated_value_realized - before.estimated_value_realized).toBeCloseTo(80000 - before.starting_value, 6);
    await page.waitForFunction(
      ([text]) => Array.from(document.querySelectorAll('dl.stats dd')).some((d) => d.textContent === text),
      [money(after.estimated_value_realized)],
    );

    // A starting date that is no date: the backend's message stands next to the field.
    await settings.getByLabel('Starting date').evaluate((el: HTMLInputElement) => {
      el.type = 'text';
    });
    await settings.getByLabel('Starting date').fill('not a date');
    await settings.getByRole('button', { name: 'Save settings' }).click();
    await settings.locator('.field-invalid .field-error').first().waitFor();
    expect((await summary()).starting_value).toBe(80000);
  });

  it('adds, changes and deletes an adjustment', async () => {
    const { page } = app;
    await page.goto('/accounts');
    await page.getByLabel('Account shown').selectOption(String(accountId));
    const before = await summary();
    const card = page.getByRole('region', { name: 'Deposits, withdrawals and adjustments' });
    await card.getByLabel('Date').fill('2026-02-10');
    await card.getByLabel('Type').fill('Withdrawal');
    await card.getByLabel('Amount ($)').fill('-1500');
    await card.getByLabel('Notes').fill('Tax payment');
    await card.getByRole('button', { name: 'Add adjustment' }).click();
    await page.getByText('Adjustment added.').waitFor();
    const row = card.getByRole('row', { name: /Tax payment/ });
    await row.waitFor();
    expect(await row.textContent()).toContain(money(-1500, { signed: true }));
    expect((await summary()).manual_adjustments_total).toBeCloseTo(before.manual_adjustments_total - 1500, 6);

    await row.getByRole('button', { name: 'Edit' }).click();
    await card.getByLabel('Amount ($)').fill('-1200');
    await card.getByRole('button', { name: 'Save change' }).click();
    await page.getByText('Adjustment changed.').waitFor();
    await card.getByRole('row', { name: /Tax payment/ }).getByText(money(-1200, { signed: true })).waitFor();
    expect(await card.getByRole('row', { name: /Tax payment/ }).count()).toBe(1);
    expect((await summary()).manual_adjustments_total).toBeCloseTo(before.manual_adjustments_total - 1200, 6);

    await card.getByRole('row', { name: /Tax payment/ }).getByRole('button', { name: 'Delete' }).click();
    await card.getByRole('row', { name: /Tax payment/ }).getByRole('button', { name: 'Confirm delete' }).click();
    await page.getByText('Account adjustment deleted.').waitFor();
    await card.getByRole('row', { name: /Tax payment/ }).waitFor({ state: 'detached' });
    expect((await summary()).manual_adjustments_total).toBeCloseTo(before.manual_adjustments_total, 6);
  });

  it('a preset replaces the rules and throttle; a hand edit turns the style custom', async () => {
    const { page } = app;
    await page.goto('/accounts');
    await page.getByLabel('Account shown').selectOption(String(accountId));
    const rules = page.getByRole('region', { name: 'Risk rules' });
    await rules.getByRole('button', { name: 'Position preset' }).click();
    await page.getByText('Position preset applied.').waitFor();
    await rules.getByTestId('trading-style').getByText('Position').waitFor();
    const limits = await app.api<{ period: string; metric: string; limit_value: number; unit: string }[]>(
      'GET',
      `/api/account-values/limits?account_id=${accountId}`,
    );
    expect(limits.map((l) => [l.period, l.metric, l.limit_value, l.unit])).toEqual([['month', 'realized_loss', 6, 'pct']]);
    expect(await rules.getByLabel('Monthly loss stop on').isChecked()).toBe(true);
    expect(await rules.getByLabel('Daily loss stop on').isChecked()).toBe(false);
    const s = await summary();
    expect([s.trading_style, s.streak_caution, s.r_window, s.cool_r]).toEqual(['position', 2, 6, -3]);
    const throttle = page.getByRole('region', { name: 'Throttle' });
    expect(await throttle.getByLabel('Trades in the R window').inputValue()).toBe('6');
    await page.getByRole('heading', { name: 'Risk limits today' }).waitFor();
    await page.getByRole('cell', { name: 'Monthly loss stop', exact: true }).waitFor();
    await screenshot(page, 'accounts');

    // A daily loss stop of 2R added by hand: saved, and the style reads custom.
    await rules.getByLabel('Daily loss stop on').check();
    await rules.getByLabel('Daily loss stop limit').fill('0');
    await rules.getByRole('button', { name: 'Save rules' }).click();
    await rules.getByText('Limit value must be greater than zero.').waitFor();
    await rules.getByLabel('Daily loss stop limit').fill('2');
    await rules.getByRole('button', { name: 'Save rules' }).click();
    await page.getByText('Risk rules saved.').waitFor();
    await rules.getByTestId('trading-style').getByText('Custom').waitFor();
    const after = await app.api<{ period: string; metric: string }[]>('GET', `/api/account-values/limits?account_id=${accountId}`);
    expect(after.map((l) => `${l.period}/${l.metric}`)).toEqual(['day/realized_loss', 'month/realized_loss']);

    // Throttle: a blank field clears the override.
    await throttle.getByLabel('Caution after losses in a row').fill('');
    await throttle.getByRole('button', { name: 'Save throttle' }).click();
    await page.getByText('Throttle thresholds saved.').waitFor();
    expect((await summary()).streak_caution).toBeNull();
  });

  it('adds and renames an account', async () => {
    const { page } = app;
    await page.goto('/accounts');
    const list = page.getByRole('region', { name: 'Account list' });
    await list.getByLabel('New account name').fill('Paper trading');
    await list.getByRole('button', { name: 'Add account' }).click();
    await page.getByText('Account added.').waitFor();
    await list.getByRole('row', { name: /Paper trading/ }).getByRole('button', { name: 'Rename' }).click();
    await list.getByLabel('New display name of Paper trading').fill('Paper');
    await list.getByRole('button', { name: 'Save name' }).click();
    await page.getByText('Account renamed.').waitFor();
    // The header's picker lists the new name.
    await page.locator('.account-picker option', { hasText: /^Paper$/ }).waitFor({ state: 'attached' });
  });
});
