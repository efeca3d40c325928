import { expect, it } from 'vitest';
import { startFakeMarket, useFakeMarket } from './fakeMarket';
import { describeApp, loadSample, screenshot, useApp } from './harness';
import { money, percent, price, rMultiple } from '../src/format';

// The quote service is a local stand-in: no test reaches the internet.
const market = await startFakeMarket('refuse');
useFakeMarket(market);

interface Bootstrap {
  summary: {
    total_realized_pl: number;
    total_r: number | null;
    win_rate: number | null;
    current_open_risk: number;
    open_trades: number;
    closed_trades: number;
  };
  open_trades: { trade_id: number; account_id: number; ticker: string; now_pl_dollars: number | null }[];
  equity_curve: { cumulative_pl: number }[];
  account_risks: { account_id: number; account_display_name: string; current_open_risk_dollars: number }[];
  review_counts: { total: number; missing_setup: number; large_loss: number };
}

describeApp('dashboard', () => {
  const app = useApp();

  it('shows the headline figures, open trades, counters and account risk the API answers', async () => {
    await loadSample(app);
    const data = await app.api<Bootstrap>('GET', '/api/dashboard/bootstrap');
    const { page } = app;
    await page.goto('/dashboard');
    const headline = page.getByRole('definition').first();
    await headline.waitFor();
    const stat = async (label: string) =>
      (await page.locator('.headline > div').filter({ has: page.getByText(label, { exact: true }) }).locator('dd').first().innerText()).trim();
    expect(await stat('Realized P/L')).toBe(money(data.summary.total_realized_pl, { signed: true }));
    expect(await stat('Total R')).toBe(rMultiple(data.summary.total_r));
    expect(await stat('Win rate')).toBe(percent(data.summary.win_rate, { fraction: true }));
    expect(await stat('Open risk')).toBe(money(data.summary.current_open_risk));
    expect(await stat('Closed trades')).toBe(String(data.summary.closed_trades));
    expect(await stat('Open trades')).toBe(String(data.summary.open_trades));
    // The realized figure counts the partial exits of open trades, unlike the reports (closed
    // trades only): it says so under the figure and in its tooltip.
    const realized = page.locator('.headline > div').filter({ has: page.getByText('Realized P/L', { exact: true }) });
    expect((await realized.locator('dd.stat-note').innerText()).trim()).toBe('incl. partial exits of open trades');
    expect(await realized.getAttribute('title')).toMatch(/open trades.*reports count closed trades only/);

    // One row per open trade, each linking to its trade.
    const rows = page.locator('table.open-trades tbody tr');
    expect(await rows.count()).toBe(data.open_trades.length);
    const first = data.open_trades[0];
    // The link carries the trade's account and ticker, so the trade page finds it in a short list.
    expect(await rows.first().getByRole('link', { name: first.ticker }).getAttribute('href')).toBe(
      `/trades/${first.trade_id}?account_id=${first.account_id}&ticker=${first.ticker}`,
    );
    expect(await rows.first().innerText()).toContain(money(first.now_pl_dollars, { signed: true }));

    // Review counters link to the review queue with the matching filter.
    const inbox = page.locator('.review-counters');
    expect(await inbox.getByRole('link', { name: /Need review/ }).innerText()).toContain(String(data.review_counts.total));
    expect(await inbox.getByRole('link', { name: /Large loss/ }).getAttribute('href')).toBe('/review?open=1&issue=large_loss');

    // One risk block per account, with its open risk.
    for (const a of data.account_risks) {
      const block = page.getByRole('region', { name: `Risk of ${a.account_display_name}` });
      expect(await block.innerText()).toContain(money(a.current_open_risk_dollars));
    }
    // The equity curve is drawn and ends at the realized total.
    const curve = page.getByRole('img', { name: /Equity curve of/ });
    expect(await curve.getAttribute('aria-label')).toContain(money(data.summary.total_realized_pl));
    expect(await curve.locator('canvas').count()).toBeGreaterThan(0);
    // Its last value is written above it (not as a label on the axis, where it covered one).
    expect(await page.locator('.equity-last strong').innerText()).toBe(money(data.equity_curve.at(-1)!.cumulative_pl, { signed: true }));
    await screenshot(page, 'dashboard');
  });

  it('the account filter narrows every figure to that account', async () => {
    const { page } = app;
    const accounts = await app.api<{ id: number; display_name: string }[]>('GET', '/api/lookups/accounts');
    const one = accounts[0];
    const data = await app.api<Bootstrap>('GET', `/api/dashboard/bootstrap?account_id=${one.id}`);
    await page.locator('.topbar select').selectOption(String(one.id));
    await expect
      .poll(async () =>
        (await page.locator('.headline > div').filter({ has: page.getByText('Realized P/L', { exact: true }) }).locator('dd').first().innerText()).trim(),
      )
      .toBe(money(data.summary.total_realized_pl, { signed: true }));
    expect(await page.locator('table.open-trades tbody tr').count()).toBe(data.open_trades.length);
    await page.locator('.topbar select').selectOption('');
  });

  it('refresh quotes reports the update and names the tickers it could not price', async () => {
    const { page } = app;
    const before = market.requests.length;
    await page.getByRole('button', { name: 'Refresh quotes' }).click();
    const status = page.getByRole('status', { name: 'Quote update' });
    await status.waitFor();
    expect(await status.innerText()).toMatch(/Updated 0 of \d+ position prices\./);
    expect(await status.innerText()).toContain('Not priced, earlier price kept:');
    expect(market.requests.length).toBeGreaterThan(before);
  });

  it('refreshed quotes show in the open trades and their live figures', async () => {
    const { page } = app;
    market.mode = 'candles';
    await page.getByRole('button', { name: 'Refresh quotes' }).click();
    const status = page.getByRole('status', { name: 'Quote update' });
    await status.getByText(/Updated (\d+) of \1 position prices\./).waitFor();
    const data = await app.api<Bootstrap & { open_trades: { ticker: string; current_price: number | null }[] }>(
      'GET',
      '/api/dashboard/bootstrap',
    );
    const first = data.open_trades[0];
    expect(first.current_price).toBe(market.closeOf(first.ticker));
    const row = page.locator('table.open-trades tbody tr').first();
    await expect.poll(async () => row.innerText()).toContain(price(market.closeOf(first.ticker)));
    expect(await row.innerText()).toContain(money(first.now_pl_dollars, { signed: true }));
    market.mode = 'refuse';
    await screenshot(page, 'dashboard-quotes');
  });

  it('a review counter opens the review queue filtered by its issue', async () => {
    const { page } = app;
    await page.locator('.review-counters').getByRole('link', { name: /Large loss/ }).click();
    await page.getByRole('heading', { level: 1, name: 'Review' }).waitFor();
    expect(await page.getByLabel('Issue').inputValue()).toBe('large_loss');
    expect(await page.getByLabel('Include open trades').isChecked()).toBe(true);
  });
});
