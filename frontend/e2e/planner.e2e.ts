import { expect, it } from 'vitest';
import { describeApp, loadSample, screenshot, useApp } from './harness';
import type { TradePlanRow } from '../src/api/planner';
import type { TradeSummary } from '../src/api/trades';

describeApp('planner and playbook', () => {
  const app = useApp();

  it('creates a plan, shows its size, and buys it into a trade with its stop', async () => {
    await loadSample(app);
    const { page } = app;
    await page.goto('/planner');
    await page.getByRole('table', { name: 'Plans' }).waitFor();
    await page.getByRole('button', { name: 'New plan' }).click();

    const form = page.getByRole('form', { name: 'New plan' });
    await form.getByRole('combobox', { name: /^Account/ }).selectOption({ label: 'Sample Swing' });
    await form.getByLabel('Symbol', { exact: true }).fill('zzpl');
    await form.getByLabel('Entry', { exact: true }).fill('10');
    await form.getByLabel('Stop', { exact: true }).fill('9');
    await form.getByLabel('Target', { exact: true }).fill('13');
    await form.getByRole('combobox', { name: /^Risk/ }).selectOption('custom_dollars');
    await form.getByLabel('Risk dollars', { exact: true }).fill('200');
    await form.getByLabel('Thesis', { exact: true }).fill('Tight flag under the highs');
    // $200 at $1.00 a share: 200 shares, $2,000 of stock, a 3R target.
    await form.getByTestId('shares').filter({ hasText: /^200$/ }).waitFor();
    expect(await form.getByTestId('risk-per-share').textContent()).toBe('$1.00');
    expect(await form.getByTestId('dollar-risk').textContent()).toBe('$200.00');
    expect(await form.getByRole('group', { name: 'Position size' }).textContent()).toContain('3.00R');

    // A stop on the wrong side gives no size and says why.
    await form.getByLabel('Stop', { exact: true }).fill('11');
    await form.getByText('For a long plan the stop sits below the entry.').waitFor();
    expect(await form.getByTestId('shares').textContent()).toBe('—');
    await form.getByLabel('Stop', { exact: true }).fill('9');
    await screenshot(page, 'planner-new-plan');

    await form.getByRole('button', { name: 'Create plan' }).click();
    await page.getByText('Plan for ZZPL created.').waitFor();
    const plans = await app.api<TradePlanRow[]>('GET', '/api/planner/plans?ticker=ZZPL');
    expect(plans).toHaveLength(1);
    expect(plans[0]).toMatchObject({ planned_entry: 10, planned_stop: 9, planned_target: 13, planned_risk_dollars: 200, planned_risk_mode: 'custom_dollars' });

    await page.getByRole('button', { name: `Buy plan ZZPL ${plans[0].plan_date}` }).click();
    const buy = page.getByRole('form', { name: 'Buy plan ZZPL' });
    // The fill starts from the plan: its size, entry and stop.
    expect(await buy.getByLabel('Shares bought').inputValue()).toBe('200');
    expect(await buy.getByLabel('Fill price').inputValue()).toBe('10');
    expect(await buy.getByLabel('Initial stop').inputValue()).toBe('9');
    await buy.getByLabel('Time (New York)').fill('09:45:00');
    await buy.getByRole('button', { name: 'Record the buy' }).click();
    const message = page.getByTestId('buy-message');
    await message.waitFor();
    expect(await message.textContent()).toBe('Entered 200 ZZPL @ 10 — recorded as a manual trade.');
    await screenshot(page, 'planner-bought');

    await page.getByRole('link', { name: 'Open the trade' }).click();
    await page.getByRole('heading', { level: 1, name: 'ZZPL · Long · Open' }).waitFor();
    const trade = (await app.api<TradeSummary[]>('GET', '/api/trades?ticker=ZZPL'))[0];
    expect(trade.initial_stop_price).toBe(9);
    expect(trade.setup_id).toBe(null);
  });

  it('tells of what a buy could not carry onto the trade', async () => {
    const { page } = app;
    const accounts = await app.api<{ id: number }[]>('GET', '/api/lookups/accounts');
    const plan = await app.api<TradePlanRow>('POST', '/api/planner/plans', {
      account_id: accounts[0].id,
      ticker: 'ZZHU',
      direction: 'Long',
      plan_date: '2024-03-05',
      planned_entry: 20,
      planned_stop: 19,
    });
    await page.goto('/planner?ticker=ZZHU');
    await page.getByRole('button', { name: 'Buy plan ZZHU 2024-03-05' }).click();
    const buy = page.getByRole('form', { name: 'Buy plan ZZHU' });
    await buy.getByLabel('Shares bought').fill('10');
    await buy.getByLabel('Initial stop').fill('21');
    await buy.getByLabel('Fill date').fill('2024-03-05');
    await buy.getByLabel('Time (New York)').fill('10:00:00');
    await buy.getByRole('button', { name: 'Record the buy' }).click();
    const message = page.getByTestId('buy-message');
    await message.waitFor();
    expect(await message.textContent()).toBe(
      'Entered 10 ZZHU @ 20 — recorded as a manual trade. Heads up: the initial stop could not be applied (For a long trade, the initial stop should be below average entry price.).',
    );
    expect((await app.api<TradePlanRow[]>('GET', `/api/planner/plans?ticker=ZZHU`))[0]).toMatchObject({ plan_id: plan.plan_id, status: 'Entered' });
  });

  it('adds a playbook rule and ticks it on a trade checklist', async () => {
    const { page } = app;
    const setups = await app.api<{ id: number; name: string; is_active: number }[]>('GET', '/api/lookups/setups');
    const setup = setups.find((s) => s.is_active)!;
    await page.goto(`/playbook?setup=${setup.id}`);
    await page.getByRole('heading', { level: 2, name: `Rules of ${setup.name}` }).waitFor();
    const add = page.getByRole('form', { name: 'Add a rule' });
    await add.getByRole('button', { name: 'Add rule' }).click();
    await add.locator('.field-error', { hasText: 'Rule text cannot be blank.' }).waitFor();
    await add.getByLabel('Rule').fill('Volume at least 1.5x average on the entry bar');
    await add.getByLabel('Kind').selectOption('risk');
    await add.getByRole('button', { name: 'Add rule' }).click();
    await page.getByText('Rule added.').waitFor();
    const rules = page.getByRole('list', { name: 'Rules' });
    await rules.getByText('Volume at least 1.5x average on the entry bar').waitFor();
    const stored = await app.api<{ rule_id: number; rule_text: string; rule_type: string }[]>('GET', `/api/playbook/setups/${setup.id}/rules`);
    const rule = stored.find((r) => r.rule_text === 'Volume at least 1.5x average on the entry bar')!;
    expect(rule.rule_type).toBe('risk');
    await screenshot(page, 'playbook');

    // A trade of that setup: its checklist lists the new rule.
    const trade = (await app.api<TradeSummary[]>('GET', '/api/trades?limit=1'))[0];
    await app.api('PUT', `/api/trades/${trade.trade_id}/classification`, { setup_id: setup.id, notes: trade.notes });
    await page.goto(`/trades/${trade.trade_id}?account_id=${trade.account_id}&ticker=${trade.ticker}`);
    const checklist = page.getByRole('form', { name: 'Checklist' });
    const group = checklist.getByRole('radiogroup', { name: 'Answer for: Volume at least 1.5x average on the entry bar' });
    await group.getByLabel('Followed').check();
    await checklist.getByRole('button', { name: 'Save checklist' }).click();
    await checklist.getByText('Checklist saved.').waitFor();
    const saved = await app.api<{ rules: { rule_id: number; followed: number | null }[]; adherence: number | null }>(
      'GET',
      `/api/playbook/trades/${trade.trade_id}/checklist`,
    );
    expect(saved.rules.find((r) => r.rule_id === rule.rule_id)?.followed).toBe(1);
    expect(await checklist.getByTestId('adherence').textContent()).toBe(
      saved.adherence === null ? 'not graded' : `${Math.round(saved.adherence * 100)}%`,
    );
    await checklist.scrollIntoViewIfNeeded();
    await screenshot(page, 'trade-checklist');

    // Deactivating the rule takes it off the list of active rules and off the checklist.
    await page.goto(`/playbook?setup=${setup.id}`);
    await page.getByRole('button', { name: 'Deactivate rule: Volume at least 1.5x average on the entry bar' }).click();
    await page.getByText('Rule deactivated; its past answers stay stored.').waitFor();
    expect(await page.getByRole('list', { name: 'Rules' }).getByText('Volume at least 1.5x average on the entry bar').count()).toBe(0);
    const after = await app.api<{ rules: { rule_id: number }[] }>('GET', `/api/playbook/trades/${trade.trade_id}/checklist`);
    expect(after.rules.map((r) => r.rule_id)).not.toContain(rule.rule_id);
  });
});
