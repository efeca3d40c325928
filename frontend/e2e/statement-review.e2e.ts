import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { candlePixels } from './chartPixels';
import { startFakeMarket, useFakeMarket } from './fakeMarket';
import { describeApp, importStatement, screenshot, sharedFixturesDir, useApp } from './harness';

// The whole path on real thinkorswim statements: import, the trade list, a stop, a review and
// the trade's chart. The statements live in the shared fixtures beside the checkout; without them
// the file is skipped. The market-data service is a local stand-in serving made-up candles.
const tosDir = join(sharedFixturesDir, 'tos');
const statements = existsSync(tosDir)
  ? readdirSync(tosDir)
      .filter((f) => f.toLowerCase().endsWith('.csv'))
      .sort()
      .map((f) => join(tosDir, f))
  : [];

const market = await startFakeMarket('candles');
useFakeMarket(market);

interface Trade {
  trade_id: number;
  account_id: number;
  ticker: string;
  direction: string;
  status: string;
  average_entry_price: number | null;
  initial_risk_dollars: number | null;
  review_status: string;
}

const body =
  statements.length > 0
    ? describeApp
    : (name: string, fn: () => void) => describe.skip(`${name} (skipped: no thinkorswim statements in ${tosDir})`, fn);

body('real statement: import → trades → stop → review → chart', () => {
  const app = useApp();
  let trade: Trade;

  it('imports the statements and lists their trades', async () => {
    // Every statement imports; the trade to follow is the first one a statement yields (a closed
    // one when there is one).
    const accounts = new Set<number>();
    for (const file of statements) {
      const result = await importStatement(app, file, 'tos');
      if (Number(result.inserted_raw_executions) > 0) accounts.add(Number(result.account_id));
    }
    expect(accounts.size).toBeGreaterThan(0);
    const trades = (await app.api<Trade[]>('GET', '/api/trades')).filter(
      (t) => accounts.has(t.account_id) && t.average_entry_price !== null,
    );
    expect(trades.length).toBeGreaterThan(0);
    trade = trades.find((t) => t.status === 'Closed') ?? trades[0];
    const { page } = app;
    await page.goto('/trades');
    await page.getByRole('heading', { level: 1, name: 'Trades' }).waitFor();
    await screenshot(page, 'statement-trades');
  });

  it('a stop set on a trade gives it an initial risk, and the review queue drops that reason', async () => {
    const entry = trade.average_entry_price as number;
    const stop = Math.round((trade.direction === 'Long' ? entry * 0.98 : entry * 1.02) * 100) / 100;
    await app.api('POST', `/api/trades/${trade.trade_id}/stops`, {
      legs: [{ stop_role: 'initial', stop_price: stop, leg_number: 1 }],
    });
    const { page } = app;
    await page.goto(`/review?open=1&status=all&trade=${trade.trade_id}`);
    const form = page.getByRole('form', { name: `Review of trade ${trade.trade_id}` });
    await form.waitFor();
    const reasons = await form.getByLabel('Why this trade is flagged').innerText();
    expect(reasons).not.toContain('No initial stop');
    // The stop is drawn on the chart (or listed in its legend when no candle is cached).
    await page.getByRole('list', { name: 'Chart legend' }).getByText('Initial Stop').waitFor();
  });

  it('the trade is reviewed through the form', async () => {
    const { page } = app;
    const form = page.getByRole('form', { name: `Review of trade ${trade.trade_id}` });
    await form.getByLabel('What went wrong').fill('Chased the open.');
    await form.getByLabel('Review status').selectOption('reviewed');
    await form.getByRole('button', { name: 'Save review' }).click();
    await form.getByText(/Review saved; marked reviewed at/).waitFor();
    const rows = await app.api<(Trade & { what_went_wrong: string | null })[]>(
      'GET',
      `/api/review/trades?review_status=reviewed&include_open=true&ticker=${trade.ticker}`,
    );
    const saved = rows.find((r) => r.trade_id === trade.trade_id);
    expect(saved?.what_went_wrong).toBe('Chased the open.');
  });

  it("the chart opens on the trade's window and fetches the missing candles by itself", async () => {
    const { page } = app;
    // Nothing is cached for the statement's old dates, so the screen asks the (local) market-data
    // service for the daily candles by itself and draws them.
    const context = await app.api<{ has_bars: boolean; needs_yfinance_fetch: boolean }>(
      'GET',
      `/api/review/trades/${trade.trade_id}/chart-context?interval=daily`,
    );
    expect(context.has_bars).toBe(false);
    expect(context.needs_yfinance_fetch).toBe(true);
    const before = market.requests.length;
    await page.getByLabel('Interval').selectOption('daily');
    const result = page.getByRole('status', { name: 'Fetch result' });
    await expect.poll(async () => (await result.count()) && (await result.locator('.cache-status').innerText()).toLowerCase()).toBe('fetched');
    expect(market.requests.length).toBeGreaterThan(before);
    await page.locator('.trade-chart-canvas').waitFor();
    await expect.poll(() => candlePixels(page), { timeout: 10_000 }).toBeGreaterThan(20);
    expect(await page.locator('.trade-chart-canvas').getAttribute('aria-label')).toMatch(/with [1-9]\d* execution marker/);
    await screenshot(page, 'statement-review-chart');
  });
});
