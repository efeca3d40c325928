// The hand actions on the sample journal: editing, re-timing and deleting fills, moving a fill
// out to a trade of its own and merging it back, deleting a trade from the list, resetting an
// account behind its typed phrase, the audit afterwards, and a plan with scale-out legs.
import { expect, it } from 'vitest';
import { describeApp, loadSample, screenshot, useApp } from './harness';
import type { Assignment, TradeSummary } from '../src/api/trades';
import type { AccountResetPreview, AuditResult } from '../src/api/actions';
import type { TradePlanRow } from '../src/api/planner';
import { price } from '../src/format';

describeApp('hand actions', () => {
  const app = useApp();
  let trades: TradeSummary[] = [];

  const href = (t: { trade_id: number; account_id: number; ticker: string }) =>
    `/trades/${t.trade_id}?account_id=${t.account_id}&ticker=${t.ticker}`;
  const fillsOf = (id: number) => app.api<Assignment[]>('GET', `/api/trades/${id}/assignments`);
  const tradesOf = (accountId: number, ticker: string) =>
    app.api<TradeSummary[]>('GET', `/api/trades?account_id=${accountId}&ticker=${ticker}`);
  /** The trade that holds a fill now (a rebuild gives the ticker's trades new ids). */
  const holderOf = async (rawId: number, accountId: number, ticker: string) => {
    for (const t of await tradesOf(accountId, ticker)) if ((await fillsOf(t.trade_id)).some((a) => a.raw_execution_id === rawId)) return t;
    return null;
  };
  const message = () => app.page.getByTestId('action-message');
  const figure = (label: string) => app.page.locator('.stats > div', { has: app.page.locator('dt', { hasText: new RegExp(`^${label}$`) }) }).locator('dd');

  // An open long trade gets a hand-typed fill that the page then edits, re-times and deletes.
  let manualId = 0;
  let holder: TradeSummary;

  it('edits a hand-typed fill: the field message shows beside its input, then the new price moves the average entry', async () => {
    await loadSample(app);
    trades = await app.api<TradeSummary[]>('GET', '/api/trades');
    const open = trades.find((t) => t.status === 'Open' && t.direction === 'Long' && t.average_entry_price !== null)!;
    const day = open.open_datetime.slice(0, 10);
    const added = await app.api<{ raw_execution_id: number }>('POST', `/api/trades/${open.trade_id}/manual-executions`, {
      account_id: open.account_id,
      ticker: open.ticker,
      execution_date: day,
      execution_time: '15:30:00',
      side: 'Buy',
      shares: 100,
      price: open.average_entry_price!,
      fees: 0,
    });
    manualId = added.raw_execution_id;
    holder = (await tradesOf(open.account_id, open.ticker)).find((t) => t.trade_id === open.trade_id)!;

    const { page } = app;
    await page.goto(href(holder));
    await figure('Average entry').filter({ hasText: price(holder.average_entry_price) }).waitFor();
    await page.getByRole('button', { name: /^Edit fill: Buy 100 at/ }).click();
    const dialog = page.getByRole('dialog', { name: `Edit hand-typed fill #${manualId}` });
    await dialog.waitFor();
    // A negative price is stopped beside its input before anything is sent.
    await dialog.getByLabel('Price', { exact: true }).fill('-1');
    await dialog.getByRole('button', { name: 'Save fill' }).click();
    await dialog.locator('.field-error', { hasText: 'Enter a price above 0' }).waitFor();
    // An unreadable time is refused by the backend with its own message.
    const newPrice = Math.round((holder.average_entry_price! + 20) * 100) / 100;
    await dialog.getByLabel('Price', { exact: true }).fill(String(newPrice));
    await dialog.getByLabel('Time (New York)').fill('noon');
    await dialog.getByRole('button', { name: 'Save fill' }).click();
    await dialog.getByRole('alert').filter({ hasText: "Unrecognized time value: 'noon'" }).waitFor();
    // Refused: the fill is unchanged.
    expect((await fillsOf(holder.trade_id)).find((a) => a.raw_execution_id === manualId)!.raw_price).toBe(open.average_entry_price);
    await screenshot(page, 'actions-edit-fill-refused');

    await dialog.getByLabel('Time (New York)').fill('15:30:00');
    await dialog.getByRole('button', { name: 'Save fill' }).click();
    await message().filter({ hasText: `Manual execution updated and ${open.ticker} assignments rebuilt.` }).waitFor();
    await dialog.waitFor({ state: 'hidden' });

    const now = (await holderOf(manualId, open.account_id, open.ticker))!;
    expect(now.average_entry_price).toBeGreaterThan(holder.average_entry_price!);
    // The page followed the fill to the trade that holds it after the rebuild.
    await page.waitForURL((u) => u.pathname === `/trades/${now.trade_id}`);
    await figure('Average entry').filter({ hasText: price(now.average_entry_price) }).waitFor();
    const row = page.getByRole('table', { name: 'Executions' }).locator('tbody tr', { has: page.getByRole('button', { name: /^Edit fill/ }) });
    await row.filter({ hasText: price(newPrice) }).waitFor();
    await screenshot(page, 'actions-edit-fill');
    holder = now;
  });

  it('re-times a fill, keeping its day', async () => {
    const { page } = app;
    const before = (await fillsOf(holder.trade_id)).find((a) => a.raw_execution_id === manualId)!;
    await page.getByRole('button', { name: /^Re-time fill: Buy 100 at/ }).click();
    const dialog = page.getByRole('dialog', { name: "Correct the fill's time" });
    await dialog.getByLabel('New time (New York)').fill('15:45');
    await dialog.getByRole('button', { name: 'Save time' }).click();
    await message().filter({ hasText: 'Execution time updated.' }).waitFor();
    const after = (await holderOf(manualId, holder.account_id, holder.ticker))!;
    const fill = (await fillsOf(after.trade_id)).find((a) => a.raw_execution_id === manualId)!;
    expect(fill.execution_datetime).toBe(`${before.execution_datetime.slice(0, 10)}T15:45:00`);
    await page.waitForURL((u) => u.pathname === `/trades/${after.trade_id}`);
    await page.getByRole('button', { name: /^Re-time fill: Buy 100 at .* 15:45:00$/ }).waitFor();
    holder = after;
  });

  it('deletes a fill after its second step', async () => {
    const { page } = app;
    const before = await fillsOf(holder.trade_id);
    await page.getByRole('button', { name: /^Delete fill: Buy 100 at/ }).click();
    const dialog = page.getByRole('dialog', { name: 'Delete this fill?' });
    await dialog.getByText(`fill #${manualId}`).waitFor();
    await screenshot(page, 'actions-delete-fill');
    await dialog.getByRole('button', { name: 'Delete fill' }).click();
    await message().filter({ hasText: 'Raw execution(s) deleted.' }).waitFor();
    await page.getByRole('table', { name: 'Executions' }).locator('tbody tr').nth(before.length - 2).waitFor();
    expect(await page.getByRole('table', { name: 'Executions' }).locator('tbody tr').count()).toBe(before.length - 1);
    const after = await fillsOf(holder.trade_id);
    expect(after.map((a) => a.raw_execution_id)).not.toContain(manualId);
    // Back to what the sample had: the average entry is the original one again.
    const t = (await tradesOf(holder.account_id, holder.ticker)).find((x) => x.trade_id === holder.trade_id)!;
    await figure('Average entry').filter({ hasText: price(t.average_entry_price) }).waitFor();
  });

  it('moves a fill out to a trade of its own and merges it back from the list', async () => {
    const { page } = app;
    // A closed long trade with at least three fills: its last exit moves out.
    let source: TradeSummary | null = null;
    let fills: Assignment[] = [];
    for (const t of trades.filter((x) => x.status === 'Closed' && x.direction === 'Long')) {
      fills = await fillsOf(t.trade_id);
      if (fills.length >= 3 && fills.every((a) => a.raw_shares === a.assigned_shares)) {
        source = t;
        break;
      }
    }
    expect(source).not.toBeNull();
    const src = source!;
    const last = fills[fills.length - 1];
    await page.goto(href(src));
    await page.getByRole('table', { name: 'Executions' }).locator('tbody tr').nth(fills.length - 1).waitFor();
    await page.getByRole('table', { name: 'Executions' }).getByRole('checkbox').nth(fills.length - 1).check();
    await page.getByRole('button', { name: 'Move chosen fills…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Move the chosen fill' });
    await dialog.getByRole('radio', { name: 'A new trade of their own' }).check();
    await screenshot(page, 'actions-move-fill');
    await dialog.getByRole('button', { name: 'Move fill' }).click();
    await message().filter({ hasText: 'Assignments moved to new trade.' }).waitFor();
    // The source lost its last exit: open again, with one fill fewer.
    await page.getByRole('heading', { level: 1, name: `${src.ticker} · Long · Open` }).waitFor();
    expect(await page.getByRole('table', { name: 'Executions' }).locator('tbody tr').count()).toBe(fills.length - 1);
    const split = await tradesOf(src.account_id, src.ticker);
    const moved = split.find((t) => !trades.some((o) => o.trade_id === t.trade_id))!;
    expect(moved.status).toBe('Review');
    expect((await fillsOf(moved.trade_id)).map((a) => a.assignment_id)).toEqual([last.assignment_id]);

    // Back together: tick both in the list and merge into the first opened.
    await page.goto(`/trades?ticker=${src.ticker}`);
    await page.getByRole('checkbox', { name: `Choose trade #${src.trade_id} ${src.ticker}` }).check();
    await page.getByRole('checkbox', { name: `Choose trade #${moved.trade_id} ${src.ticker}` }).check();
    await page.getByRole('button', { name: 'Merge…' }).click();
    const merge = page.getByRole('dialog', { name: 'Merge 2 trades' });
    await merge.getByRole('button', { name: `Merge into #${src.trade_id}` }).waitFor();
    await screenshot(page, 'actions-merge');
    await merge.getByRole('button', { name: `Merge into #${src.trade_id}` }).click();
    await message().filter({ hasText: 'Trades merged.' }).waitFor();
    const merged = (await tradesOf(src.account_id, src.ticker)).find((t) => t.trade_id === src.trade_id)!;
    expect(merged.status).toBe('Closed');
    expect(merged.realized_pl).toBeCloseTo(src.realized_pl, 6);
    expect((await tradesOf(src.account_id, src.ticker)).some((t) => t.trade_id === moved.trade_id)).toBe(false);
  });

  it('deletes a trade chosen in the list with its fills', async () => {
    const { page } = app;
    // A trade whose fills belong to it alone.
    let victim: TradeSummary | null = null;
    for (const t of trades.filter((x) => x.status === 'Closed')) {
      const fills = await fillsOf(t.trade_id);
      if (fills.every((a) => a.raw_shares === a.assigned_shares)) {
        victim = t;
        break;
      }
    }
    const v = victim!;
    const fillCount = (await fillsOf(v.trade_id)).length;
    await page.goto(`/trades?ticker=${v.ticker}`);
    await page.getByRole('checkbox', { name: `Choose trade #${v.trade_id} ${v.ticker}` }).check();
    await page.getByRole('button', { name: 'Delete…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Delete this trade?' });
    await dialog.getByRole('button', { name: 'Delete trade and its fills' }).click();
    await message().filter({ hasText: `1 trade(s) deleted along with ${fillCount} raw execution(s).` }).waitFor();
    expect((await tradesOf(v.account_id, v.ticker)).some((t) => t.trade_id === v.trade_id)).toBe(false);
  });

  it('resets an account: its counts, a refused phrase, then the right one', async () => {
    const { page } = app;
    const accounts = await app.api<{ id: number; display_name: string }[]>('GET', '/api/lookups/accounts');
    const acct = accounts[accounts.length - 1];
    const preview = await app.api<AccountResetPreview>('GET', `/api/accounts/${acct.id}/reset-preview`);
    expect(preview.trades).toBeGreaterThan(0);
    await page.goto('/accounts');
    await page.getByRole('button', { name: `Reset ${acct.display_name}…` }).click();
    const dialog = page.getByRole('dialog', { name: `Reset ${preview.account_display_name}` });
    const counts = dialog.getByRole('definition');
    await counts.first().waitFor();
    const shown = await dialog.locator('.stats > div').allTextContents();
    expect(shown).toContain(`Fills${preview.raw_executions.toLocaleString('en-US')}`);
    expect(shown).toContain(`Trades${preview.trades.toLocaleString('en-US')}`);
    expect(shown).toContain(`Open trades${preview.open_trades.toLocaleString('en-US')}`);
    expect(shown).toContain(`Stop rows${preview.stop_rows.toLocaleString('en-US')}`);

    const phrase = `RESET ${preview.account_display_name}`;
    await dialog.getByRole('textbox').fill(phrase.toLowerCase());
    await dialog.getByRole('button', { name: 'Reset trading data' }).click();
    await dialog.getByRole('alert').filter({ hasText: `Confirmation must exactly match: ${phrase}` }).waitFor();
    expect(await app.api<AccountResetPreview>('GET', `/api/accounts/${acct.id}/reset-preview`)).toEqual(preview);
    await screenshot(page, 'actions-reset-refused');

    await dialog.getByRole('textbox').fill(phrase);
    await dialog.getByRole('button', { name: 'Reset trading data' }).click();
    await page
      .getByRole('status')
      .filter({ hasText: `Reset trading data for account: ${preview.account_display_name}. Backup saved first: pre_reset` })
      .waitFor();
    const after = await app.api<AccountResetPreview>('GET', `/api/accounts/${acct.id}/reset-preview`);
    expect([after.raw_executions, after.trades, after.assignments, after.stop_rows]).toEqual([0, 0, 0, 0]);
    // The account stays.
    await page.getByRole('button', { name: `Reset ${acct.display_name}…` }).waitFor();
    await screenshot(page, 'actions-reset-done');
  });

  it('audits the journal after all these changes and finds it consistent', async () => {
    const { page } = app;
    const audit = await app.api<AuditResult>('GET', '/api/audit');
    expect(audit).toEqual({ ok: true, problem_count: 0, problems: [] });
    await page.goto('/');
    await page.getByRole('navigation', { name: 'Screens' }).getByRole('link', { name: 'Audit' }).click();
    await page.getByRole('heading', { level: 2, name: 'No problems found' }).waitFor();
    await page.getByText('Every fill and trade is consistent.').waitFor();
    await screenshot(page, 'actions-audit');
  });

  it('shows the problems the audit answers, each with where to look', async () => {
    const { page } = app;
    const answer: AuditResult = { ok: false, problem_count: 2, problems: ['Raw execution 7 is over-assigned: 150.0 > 100.0', 'Trade 12 has no assignments'] };
    const audit = (u: URL) => u.pathname === '/api/audit';
    await page.route(audit, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) }));
    try {
      await page.getByRole('button', { name: 'Check again' }).click();
      await page.getByRole('heading', { level: 2, name: '2 problems found' }).waitFor();
      const rows = page.getByRole('table', { name: 'Problems' }).locator('tbody tr');
      expect(await rows.allTextContents()).toEqual([
        'Fill #7Raw execution 7 is over-assigned: 150.0 > 100.0Data repair',
        'Trade #12Trade 12 has no assignmentsOpen trade #12',
      ]);
      expect(await rows.nth(1).getByRole('link').getAttribute('href')).toBe('/trades/12');
    } finally {
      await page.unroute(audit);
    }
  });

  it('saves a plan with two scale-out legs and a stop move, and shows them', async () => {
    const { page } = app;
    await page.goto('/planner');
    await page.getByRole('button', { name: 'New plan' }).click();
    const form = page.getByRole('form', { name: 'New plan' });
    await form.getByLabel('Symbol', { exact: true }).fill('zzlg');
    await form.getByLabel('Entry', { exact: true }).fill('10');
    await form.getByLabel('Stop', { exact: true }).fill('9');
    await form.getByLabel('Target', { exact: true }).fill('14');
    await form.getByRole('button', { name: 'Add a scale-out leg' }).click();
    await form.getByRole('button', { name: 'Add a scale-out leg' }).click();
    // A leg below the entry of a long is refused beside its price.
    await form.getByLabel('Leg 1 price').fill('9.5');
    await form.getByLabel('Leg 1 shares').fill('50');
    await form.getByLabel('Leg 2 price').fill('13');
    await form.getByLabel('Move stop to').fill('10');
    await form.getByRole('button', { name: 'Create plan' }).click();
    await form.locator('.field-error', { hasText: 'Above the entry for a long' }).waitFor();
    await form.getByLabel('Leg 1 price').fill('12');
    expect(await form.getByLabel('Leg 1 in R').textContent()).toBe('2.00R');
    await screenshot(page, 'actions-plan-legs');
    await form.getByRole('button', { name: 'Create plan' }).click();
    await page.getByText('Plan for ZZLG created.').waitFor();

    const plans = await app.api<TradePlanRow[]>('GET', '/api/planner/plans?ticker=ZZLG');
    expect(plans).toHaveLength(1);
    expect(JSON.parse(plans[0].scale_out_legs!)).toEqual({ legs: [{ price: 12, shares: 50 }, { price: 13, shares: null }] });
    expect(plans[0].new_desired_stop).toBe(10);

    const row = page.getByRole('table', { name: 'Plans' }).locator('tbody tr', { hasText: 'ZZLG' });
    await row.getByText('$12.00 × 50 · $13.00 × rest').waitFor();
    await row.getByText('then $10.00').waitFor();
    // Opened again, the form holds the legs as saved.
    await page.getByRole('button', { name: 'Cancel' }).click();
    await row.getByRole('button', { name: /^Edit plan ZZLG/ }).click();
    const edit = page.getByRole('form', { name: 'Edit plan' });
    expect(await edit.getByLabel('Leg 1 price').inputValue()).toBe('12');
    expect(await edit.getByLabel('Leg 2 shares').inputValue()).toBe('');
    expect(await edit.getByLabel('Move stop to').inputValue()).toBe('10');
    await screenshot(page, 'actions-plan-shown');
  });
});
