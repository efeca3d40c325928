import { expect, it } from 'vitest';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describeApp, importStatement, screenshot, useApp } from './harness';

// Two history downloads of one made-up account: the first opens the account; the second brings
// the broker's fills of three orders that were typed by hand first, so each is held back as a
// possible duplicate of its hand-typed twin, and a later sale, so the history covers their days.
const HEAD =
  '\n\nBrokerage\n\n' +
  'Run Date,Action,Symbol,Security Description,Security Type,Quantity,Price ($),Commission ($),Fees ($),' +
  'Accrued Interest ($),Amount ($),Settlement Date\n';
const FIRST = ' 03/03/2025, YOU BOUGHT BETA CORP (BBB) (Margin), BBB, BETA CORP,Margin,10,20,,,,-200.00,03/05/2025\n';
const SECOND =
  ' 03/05/2025, YOU BOUGHT ALPHA CORP (AAA) (Margin), AAA, ALPHA CORP,Margin,100,10,,,,-1000.00,03/07/2025\n' +
  ' 03/06/2025, YOU BOUGHT CHARLIE INC (CCC) (Margin), CCC, CHARLIE INC,Margin,50,40,,,,-2000.00,03/10/2025\n' +
  ' 03/07/2025, YOU BOUGHT DELTA CO (DDD) (Margin), DDD, DELTA CO,Margin,20,25,,,,-500.00,03/11/2025\n' +
  ' 03/10/2025, YOU SOLD BETA CORP (BBB) (Margin), BBB, BETA CORP,Margin,-10,21,,,,210.00,03/12/2025\n';
const TYPED: [string, string, number, number][] = [
  ['AAA', '2025-03-05', 100, 10],
  ['CCC', '2025-03-06', 50, 40],
  ['DDD', '2025-03-07', 20, 25],
];

interface Summary {
  unified_review_cards: { ticker: string; possible_duplicate_review_id: number; manual_duplicate_review_id: number }[];
  possible_duplicate_rows: unknown[];
  manual_duplicate_rows: unknown[];
}

describeApp('data repair', () => {
  const app = useApp();
  let accountId = 0;

  it('a held broker fill and its hand-typed twin make a card; using the broker fill settles both', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'lw-repair-'));
    try {
      const first = join(dir, 'History_for_Account_X61239876_a.csv');
      const second = join(dir, 'History_for_Account_X61239876_b.csv');
      writeFileSync(first, HEAD + FIRST);
      writeFileSync(second, HEAD + SECOND);
      accountId = (await importStatement(app, first, 'fidelity-history')).account_id as number;
      for (const [ticker, day, shares, price] of TYPED) {
        await app.api('POST', '/api/manual-executions', {
          account_id: accountId,
          ticker,
          execution_date: day,
          execution_time: '10:15',
          side: 'Buy',
          shares,
          price,
        });
      }
      const result = await importStatement(app, second, 'fidelity-history');
      expect(result.possible_duplicate_raw_executions).toBe(3);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }

    const { page } = app;
    await page.goto('/repair');
    await page.getByRole('heading', { level: 2, name: /^Review cards/ }).waitFor();
    // The scan flags the hand-typed fills that no broker fill covers: the cards appear.
    await page.getByRole('button', { name: 'Scan manual fills' }).click();
    await page.getByRole('heading', { level: 2, name: 'Review cards (3)' }).waitFor();
    const attention = page.getByRole('table', { name: 'Open review items by account' });
    expect(await attention.getByRole('row').nth(1).textContent()).toContain('Fidelity *9876');
    const counts = await app.api<{ held: number; other: number }>('GET', `/api/repair/attention?account_id=${accountId}`);
    expect(counts).toEqual({ open_review_items: 6, held: 3, other: 3 });
    const cells = await attention.getByRole('row').nth(1).getByRole('cell').allTextContents();
    expect(cells.slice(1)).toEqual(['3', '3', '6']);

    const aaa = page.getByRole('listitem', { name: /AAA/ });
    expect(await aaa.textContent()).toContain('Your manual entry');
    expect(await aaa.textContent()).toContain('no time reported');
    await screenshot(page, 'repair');
    await aaa.getByRole('button', { name: /Use broker fill/ }).click();
    await page.getByText('Resolved — used the broker fill.').waitFor();
    await page.getByRole('heading', { level: 2, name: 'Review cards (2)' }).waitFor();

    const summary = await app.api<Summary>('GET', `/api/repair/summary?account_id=${accountId}`);
    expect(summary.unified_review_cards.map((c) => c.ticker)).toEqual(['CCC', 'DDD']);
    // The broker fill took the hand-typed one's place: one AAA trade, from the broker's fill.
    const trades = await app.api<{ ticker: string }[]>('GET', `/api/trades?ticker=AAA`);
    expect(trades.length).toBe(1);
  });

  it('several cards are settled at once', async () => {
    const { page } = app;
    await page.goto('/repair');
    await page.getByRole('heading', { level: 2, name: 'Review cards (2)' }).waitFor();
    const bulk = page.getByRole('group', { name: 'Bulk resolution' });
    expect(await bulk.getByRole('button', { name: /Resolve 0 selected/ }).isDisabled()).toBe(true);
    await bulk.getByLabel('Select all').check();
    await bulk.getByLabel('Decision for the selected cards').selectOption('keep_manual');
    await bulk.getByRole('button', { name: 'Resolve 2 selected' }).click();
    await page.getByText('Bulk review — resolved 4 fills.').waitFor();
    await page.getByRole('heading', { level: 2, name: 'Review cards (0)' }).waitFor();
    await page.getByText('Nothing waits for a decision.').waitFor();
    const summary = await app.api<Summary>('GET', `/api/repair/summary?account_id=${accountId}`);
    expect(summary.possible_duplicate_rows).toEqual([]);
    expect(summary.manual_duplicate_rows).toEqual([]);
    // Kept manual entries: the broker's CCC fill was discarded, the typed one stays.
    const ccc = await app.api<{ ticker: string }[]>('GET', `/api/trades?ticker=CCC`);
    expect(ccc.length).toBe(1);
    await screenshot(page, 'repair-resolved');
  });

  it('a rebuild asks first and reports what it did', async () => {
    const { page } = app;
    await page.goto('/repair');
    await page.getByRole('button', { name: 'Rebuild account…' }).click();
    await page.getByRole('button', { name: 'Rebuild now' }).click();
    await page.locator('.banner-ok').waitFor();
    expect(await page.locator('.banner-ok').textContent()).toMatch(/\S/);
  });
});
