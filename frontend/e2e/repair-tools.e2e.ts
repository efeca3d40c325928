import { expect, it } from 'vitest';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describeApp, fixturesDir, importStatement, screenshot, useApp } from './harness';

// Two history downloads of one made-up account. The first opens the account. Between them a buy of
// 100 AAA is typed for 4 March; the second brings the broker's buys of 100 AAA on 6 and 7 March
// (none on the 4th, so the typed fill looks mis-dated), and a sale of 100 SSS with nothing held
// before it (an opening-balance short) followed by buys of 60, 40 and 50 SSS.
const HEAD =
  '\n\nBrokerage\n\n' +
  'Run Date,Action,Symbol,Security Description,Security Type,Quantity,Price ($),Commission ($),Fees ($),' +
  'Accrued Interest ($),Amount ($),Settlement Date\n';
const FIRST = ' 03/03/2025, YOU BOUGHT BETA CORP (BBB) (Margin), BBB, BETA CORP,Margin,10,20,,,,-200.00,03/05/2025\n';
const SECOND =
  ' 03/03/2025, YOU SOLD SIERRA INC (SSS) (Margin), SSS, SIERRA INC,Margin,-100,12,,,,1200.00,03/05/2025\n' +
  ' 03/04/2025, YOU BOUGHT SIERRA INC (SSS) (Margin), SSS, SIERRA INC,Margin,60,11,,,,-660.00,03/06/2025\n' +
  ' 03/05/2025, YOU BOUGHT SIERRA INC (SSS) (Margin), SSS, SIERRA INC,Margin,40,10,,,,-400.00,03/07/2025\n' +
  ' 03/06/2025, YOU BOUGHT ALPHA CORP (AAA) (Margin), AAA, ALPHA CORP,Margin,100,10.25,,,,-1025.00,03/10/2025\n' +
  ' 03/07/2025, YOU BOUGHT ALPHA CORP (AAA) (Margin), AAA, ALPHA CORP,Margin,100,10.5,,,,-1050.00,03/11/2025\n' +
  ' 03/07/2025, YOU BOUGHT SIERRA INC (SSS) (Margin), SSS, SIERRA INC,Margin,50,9,,,,-450.00,03/11/2025\n';

interface PotentialMatch {
  review_id: number;
  manual_raw_execution_id: number;
  candidate: { raw_execution_id: number; trade_day: string };
}
interface Fill {
  raw_execution_id: number;
  trade_id: number;
  execution_datetime: string;
  side: string;
  raw_shares: number;
  raw_source: string;
}
interface Trade {
  trade_id: number;
  ticker: string;
  direction: string;
  status: string;
  realized_pl: number | null;
}

describeApp('data repair tools', () => {
  const app = useApp();
  let accountId = 0;
  let manualId = 0;

  const fillsOf = async (ticker: string) => {
    const trades = await app.api<Trade[]>('GET', `/api/trades?account_id=${accountId}&ticker=${ticker}`);
    const fills: Fill[] = [];
    for (const t of trades) fills.push(...(await app.api<Fill[]>('GET', `/api/trades/${t.trade_id}/assignments`)));
    return { trades, fills };
  };

  it('a mis-dated typed fill is matched with a broker fill the user chooses, and the match is undone', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'lw-repair-tools-'));
    try {
      const first = join(dir, 'History_for_Account_X71234567_a.csv');
      const second = join(dir, 'History_for_Account_X71234567_b.csv');
      writeFileSync(first, HEAD + FIRST);
      writeFileSync(second, HEAD + SECOND);
      accountId = (await importStatement(app, first, 'fidelity-history')).account_id as number;
      const typed = await app.api<{ raw_execution_id: number }>('POST', '/api/manual-executions', {
        account_id: accountId,
        ticker: 'AAA',
        execution_date: '2025-03-04',
        execution_time: '10:15',
        side: 'Buy',
        shares: 100,
        price: 10,
      });
      manualId = typed.raw_execution_id;
      await importStatement(app, second, 'fidelity-history');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
    const listed = await app.api<PotentialMatch[]>('GET', `/api/repair/potential-matches?account_id=${accountId}`);
    expect(listed.map((m) => [m.manual_raw_execution_id, m.candidate.trade_day])).toEqual([[manualId, '2025-03-06']]);
    const { fills: aaa } = await fillsOf('AAA');
    const later = aaa.find((f) => f.raw_source !== 'Manual' && f.execution_datetime.startsWith('2025-03-07'))!;

    const { page } = app;
    await page.goto('/repair');
    const section = page.getByRole('region', { name: /^Potential matches/ });
    await section.getByRole('heading', { level: 2, name: 'Potential matches (1)' }).waitFor();
    const row = section.getByRole('row', { name: `AAA typed fill #${manualId}` });
    expect(await row.textContent()).toContain('2.50%');
    // The trade the typed fill sits in is one click away.
    expect(await row.getByRole('link', { name: /^Trade \d+$/ }).getAttribute('href')).toMatch(
      new RegExp(`^/trades/\\d+\\?account_id=${accountId}&ticker=AAA$`),
    );

    // Another broker fill than the offered one: the 7 March buy.
    await row.getByRole('button', { name: 'Choose fill…' }).click();
    const choose = section.getByRole('form', { name: `Choose the broker fill for AAA #${manualId}` });
    const select = choose.getByLabel('Broker fill', { exact: true });
    await select.locator(`option[value="${later.raw_execution_id}"]`).waitFor({ state: 'attached' });
    await select.selectOption(String(later.raw_execution_id));
    await screenshot(page, 'repair-potential-match');
    await choose.getByRole('button', { name: 'Match with this fill' }).click();
    await section.getByText('Matched — the broker fill is now the record for AAA.').waitFor();
    await page.getByRole('heading', { level: 2, name: 'Potential matches (0)' }).waitFor();
    const matched = section.getByRole('list', { name: 'Matched just now' });
    expect(await matched.textContent()).toContain(`typed fill #${manualId} → broker fill #${later.raw_execution_id}`);
    const afterMatch = await fillsOf('AAA');
    expect(afterMatch.fills.some((f) => f.raw_execution_id === manualId)).toBe(false);

    await matched.getByRole('button', { name: 'Undo match' }).click();
    await section.getByText('Unmatched — your manual fill is back in the AAA position.').waitFor();
    expect(await matched.count()).toBe(0);
    const afterUndo = await fillsOf('AAA');
    expect(afterUndo.fills.some((f) => f.raw_execution_id === manualId)).toBe(true);
    // An undone match is the user's keep: the flag does not come back.
    expect(await app.api<PotentialMatch[]>('GET', `/api/repair/potential-matches?account_id=${accountId}`)).toEqual([]);

    // Undoing it again by number answers the backend's refusal.
    const undo = section.getByRole('form', { name: 'Undo a match' });
    await undo.getByLabel('Typed fill number', { exact: true }).fill(String(manualId));
    await undo.getByRole('button', { name: 'Undo its match' }).click();
    await section.locator('.banner-error').getByText(`No active match for execution ${manualId}`).waitFor();
  });

  it('an opening-balance short becomes a short sale covered by the buys the user ticks', async () => {
    const { page } = app;
    const { trades } = await fillsOf('SSS');
    const provisional = trades.find((t) => t.direction === 'Short')!;
    expect(provisional.status).toBe('Open');

    await page.goto('/repair');
    const opening = page.getByRole('region', { name: /^Opening-balance trades/ });
    const row = opening.getByRole('row').filter({ hasText: 'Short SSS' });
    await row.getByRole('button', { name: 'Convert to short sale…' }).click();
    const panel = page.getByRole('region', { name: `Convert trade ${provisional.trade_id} into a short sale` });
    await panel
      .getByText(
        'Suggested 2 Buy execution(s) that exactly cover the 100-share short. Converting will combine them into one closed short trade.',
      )
      .waitFor();
    const buys = panel.getByRole('table', { name: 'Later buys of the ticker' });
    const boxes = buys.getByRole('checkbox');
    expect(await boxes.count()).toBe(3);
    expect([await boxes.nth(0).isChecked(), await boxes.nth(1).isChecked(), await boxes.nth(2).isChecked()]).toEqual([true, true, false]);
    await panel.getByText('Chosen: 100 of 100 shares, the whole short.').waitFor();

    // Ticking the third buy overshoots: the backend refuses and nothing changes.
    await boxes.nth(2).check();
    await panel.getByText(/Chosen: 150 of 100 shares — more than the short/).waitFor();
    await panel.getByRole('button', { name: 'Convert with 3 buys' }).click();
    await panel
      .getByText('Selected Buys total 150 shares, more than the 100-share short. A raw execution cannot be split; deselect a Buy.')
      .waitFor();
    expect((await fillsOf('SSS')).fills.filter((f) => f.side === 'Buy to Cover')).toEqual([]);

    await boxes.nth(2).uncheck();
    await screenshot(page, 'repair-short-cover');
    await panel.getByRole('button', { name: 'Convert with 2 buys' }).click();
    await panel
      .getByText(
        'Combined short sale + cover for SSS: reclassified 1 Sell → Sell Short and 2 Buy → Buy to Cover, then rebuilt the symbol. The short trade is now closed.',
      )
      .waitFor();
    const after = await fillsOf('SSS');
    const short = after.trades.find((t) => t.direction === 'Short')!;
    expect(short.status).toBe('Closed');
    // Sold 100 at 12, covered 60 at 11 and 40 at 10.
    expect(short.realized_pl).toBe(140);
    expect(after.fills.filter((f) => f.trade_id === short.trade_id).map((f) => f.side).sort()).toEqual([
      'Buy to Cover',
      'Buy to Cover',
      'Sell Short',
    ]);
    expect(await panel.getByRole('link', { name: 'Open the short trade' }).getAttribute('href')).toBe(
      `/trades/${short.trade_id}?account_id=${accountId}&ticker=SSS`,
    );
    await opening.getByRole('row').filter({ hasText: 'Short SSS' }).waitFor({ state: 'detached' });
  });

  it('the time-zone repair asks first, then rewrites an imported statement and shows its counts', async () => {
    const imported = await importStatement(app, join(fixturesDir, 'tos', 'legacy_2017_layout.csv'), 'tos', 'America/Denver');
    const tosAccount = imported.account_id as number;
    const tosTrades = async () => {
      const trades = await app.api<Trade[]>('GET', `/api/trades?account_id=${tosAccount}`);
      const times = new Map<number, string>();
      for (const t of trades) {
        for (const f of await app.api<Fill[]>('GET', `/api/trades/${t.trade_id}/assignments`)) times.set(f.raw_execution_id, f.execution_datetime);
      }
      return { trades, times };
    };
    const before = await tosTrades();

    const { page } = app;
    await page.goto('/repair');
    const form = page.getByRole('form', { name: 'Time-zone repair' });
    // An unknown zone is refused by the backend with its message.
    await form.getByLabel('Times were written in', { exact: true }).fill('Mars/Olympus');
    await form.getByRole('button', { name: 'Repair times…' }).click();
    await form.getByRole('button', { name: 'Rewrite times' }).click();
    await page.getByText('Unsupported timezone: Mars/Olympus').waitFor();

    await form.getByLabel('Times were written in', { exact: true }).fill('America/Chicago');
    await form.getByLabel('Fills of', { exact: true }).selectOption(String(tosAccount));
    await form.getByLabel('Source', { exact: true }).selectOption('TOS');
    await form.getByRole('button', { name: 'Repair times…' }).click();
    const confirm = form.getByRole('group', { name: 'Confirm the time-zone repair' });
    expect(await confirm.textContent()).toContain('read as America/Chicago');
    // Cancelling leaves the times alone.
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    expect(await confirm.count()).toBe(0);
    expect((await tosTrades()).times).toEqual(before.times);

    await form.getByRole('button', { name: 'Repair times…' }).click();
    await confirm.getByRole('button', { name: 'Rewrite times' }).click();
    await page
      .getByText(
        `Normalized 5 TOS raw execution(s) from America/Chicago to America/New_York. Rebuilt ${before.trades.length} trades and`,
      )
      .waitFor();
    const counts = page.locator('dl[aria-label="Time-zone repair result"]');
    expect(await counts.getByTestId('updated').textContent()).toBe('5');
    expect(await counts.getByTestId('tickers').textContent()).toBe('BNKX, DIVY, SMVL, WRLD');
    expect(await counts.getByTestId('rebuilt-trades').textContent()).toBe(String(before.trades.length));
    await screenshot(page, 'repair-times');

    // Read as Chicago rather than Denver, every New York time is an hour earlier than before.
    const after = await tosTrades();
    expect(after.times.size).toBe(5);
    for (const [id, was] of before.times) {
      const shifted = new Date(`${was}Z`).getTime() - 3600_000;
      expect(after.times.get(id), `fill ${id}`).toBe(new Date(shifted).toISOString().slice(0, 19));
    }
  });
});
