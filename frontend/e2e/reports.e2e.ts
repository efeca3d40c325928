import { expect, it } from 'vitest';
import { describeApp, loadSample, screenshot, useApp } from './harness';
import { money } from '../src/format';

interface Totals {
  totals: { net_pl: number; closed_trade_count: number };
}

// The headline figures of a report as the page shows them: label -> text.
async function stats(app: ReturnType<typeof useApp>): Promise<Record<string, string>> {
  const items = app.page.locator('dl.stats > div');
  const out: Record<string, string> = {};
  for (let i = 0; i < (await items.count()); i += 1) {
    const dt = (await items.nth(i).locator('dt').textContent()) ?? '';
    out[dt.trim()] = ((await items.nth(i).locator('dd').textContent()) ?? '').trim();
  }
  return out;
}

const REPORTS: [string, string, string][] = [
  // picker label, a table caption it shows, its API route
  ['Symbols', 'Symbols (Enter or click opens the symbol)', '/api/reports/symbols'],
  ['Setups', 'Setups (Enter or click opens the setup)', '/api/reports/setups'],
  ['Mistakes', 'Mistakes (Enter or click opens the mistake)', '/api/reports/mistakes'],
  ['Time of day', 'By weekday', '/api/reports/timing'],
  ['Holding time', 'By holding time', '/api/reports/holding'],
  ['Monthly', 'Months', '/api/reports/monthly'],
  ['R distribution', 'Distribution', '/api/reports/r-distribution'],
  ['MAE / MFE', 'Trades (Enter or click opens the trade)', '/api/reports/mae-mfe'],
  ['Sectors', 'Sectors', '/api/reports/sectors'],
  ['Company size', 'Company sizes', '/api/reports/company-size'],
  ['Playbook adherence', 'Adherence bands', '/api/reports/adherence'],
  ['Adherence by setup', 'By setup', '/api/reports/adherence-by-setup'],
  ['Discipline trend', 'Months', '/api/reports/discipline-trend'],
];

describeApp('reports', () => {
  const app = useApp();

  it('each report loads with its table and chart', async () => {
    await loadSample(app);
    const { page } = app;
    await page.goto('/reports');
    for (const [label, caption, route] of REPORTS) {
      await page.getByRole('group', { name: 'Report' }).getByRole('button', { name: label, exact: true }).click();
      await page.getByRole('heading', { level: 1, name: `Reports · ${label}` }).waitFor();
      await page.getByRole('heading', { level: 3, name: caption, exact: true }).first().waitFor();
      expect(await page.locator('.datatable tbody tr[data-index]').count(), label).toBeGreaterThan(0);
      expect(await page.locator('figure.chart svg').count(), label).toBe(1);
      const answer = await app.api<Record<string, unknown>>('GET', route);
      expect(answer, label).toBeTruthy();
      await screenshot(page, `reports-${label.toLowerCase().replace(/[^a-z]+/g, '-')}`);
    }
  });

  it('the figures match the API and a filter changes them', async () => {
    const { page } = app;
    await page.goto('/reports?report=symbols');
    await page.getByRole('heading', { level: 3, name: /^Symbols/ }).waitFor();
    const all = await app.api<Totals>('GET', '/api/reports/symbols');
    let shown = await stats(app);
    expect(shown['Net P/L']).toBe(money(all.totals.net_pl, { signed: true }));
    expect(shown['Closed trades']).toBe(String(all.totals.closed_trade_count));

    // Short trades only: the figures follow the API's answer for the same filter.
    await page.getByLabel('Side').selectOption('Short');
    const shorts = await app.api<Totals>('GET', '/api/reports/symbols?side=Short');
    expect(shorts.totals.closed_trade_count).toBeLessThan(all.totals.closed_trade_count);
    await page.getByText(money(shorts.totals.net_pl, { signed: true }), { exact: true }).first().waitFor();
    shown = await stats(app);
    expect(shown['Closed trades']).toBe(String(shorts.totals.closed_trade_count));
    expect(page.url()).toContain('side=Short');

    // A date range narrows the monthly report to its months.
    type Monthly = { months: { month: string; label: string }[]; totals: { net_pl: number } };
    const every = await app.api<Monthly>('GET', '/api/reports/monthly');
    expect(every.months.length).toBeGreaterThan(2);
    const range = `date_from=${every.months[1].month}-01&date_to=${every.months[2].month}-28`;
    await page.goto(`/reports?report=monthly&${range}`);
    const months = await app.api<Monthly>('GET', `/api/reports/monthly?${range}`);
    expect(months.months.length).toBe(2);
    await page.getByRole('heading', { level: 3, name: 'Months' }).waitFor();
    const rows = await page.locator('.datatable tbody tr[data-index] td:first-child').allTextContents();
    expect(rows).toEqual(months.months.map((m) => m.label));
    expect((await stats(app))['Net P/L']).toBe(money(months.totals.net_pl, { signed: true }));
  });

  it('a symbol opens its detail with its curve and trades', async () => {
    const { page } = app;
    await page.goto('/reports?report=symbols');
    const first = page.locator('.datatable tbody tr[data-index="0"]');
    await first.waitFor();
    const symbol = ((await first.locator('td').first().textContent()) ?? '').trim();
    await first.click();
    await page.getByRole('heading', { level: 1, name: `Symbol: ${symbol}` }).waitFor();
    const detail = await app.api<{ summary: { net_pl: number; trade_count: number } }>(
      'GET',
      `/api/reports/symbols/${encodeURIComponent(symbol)}`,
    );
    await page.getByRole('heading', { level: 3, name: 'Recent trades' }).waitFor();
    const shown = await stats(app);
    expect(shown['Net P/L']).toBe(money(detail.summary.net_pl, { signed: true }));
    expect(shown['Closed trades']).toBe(String(detail.summary.trade_count));
    expect(await page.locator('figure.chart polyline').count()).toBe(1);
    await screenshot(page, 'reports-symbol-detail');
    await page.getByRole('button', { name: /Back to symbols/ }).click();
    await page.getByRole('heading', { level: 1, name: 'Reports · Symbols' }).waitFor();
  });

  it("a detail's recent trade and a MAE/MFE row open their trade page", async () => {
    const { page } = app;
    type Point = { trade_id: number; account_id: number; symbol: string; direction: string };
    await page.goto('/reports?report=symbols');
    const first = page.locator('.datatable tbody tr[data-index="0"]');
    await first.waitFor();
    const symbol = ((await first.locator('td').first().textContent()) ?? '').trim();
    await first.click();
    const recent = page.getByRole('table', { name: /^Recent trades/ });
    const row = recent.locator('tbody tr[data-index="0"]');
    await row.waitFor();
    // The symbol cell is a link carrying the trade's account and ticker, as the trade list builds it.
    const href = (await row.getByRole('link', { name: symbol, exact: true }).getAttribute('href')) ?? '';
    const match = /^\/trades\/(\d+)\?account_id=(\d+)&ticker=([A-Z.]+)$/.exec(href);
    expect(match, href).not.toBeNull();
    const detail = await app.api<{ recent_trades: Point[] }>('GET', `/api/reports/symbols/${encodeURIComponent(symbol)}`);
    const point = detail.recent_trades.find((t) => t.trade_id === Number(match![1]))!;
    expect(point).toBeTruthy();
    expect([point.account_id, point.symbol]).toEqual([Number(match![2]), match![3]]);
    await row.getByRole('link', { name: symbol, exact: true }).click();
    await page.waitForURL((url) => url.pathname === `/trades/${point.trade_id}`);
    await page.getByRole('heading', { level: 1, name: new RegExp(`^${symbol} · ${point.direction} · `) }).waitFor();

    // A MAE/MFE row opens its trade from the keyboard.
    await page.goto('/reports?report=mae-mfe');
    const maeRow = page.getByRole('table', { name: /^Trades/ }).locator('tbody tr[data-index="0"]');
    await maeRow.waitFor();
    const ticker = ((await maeRow.locator('td').first().textContent()) ?? '').trim();
    await maeRow.focus();
    await page.keyboard.press('Enter');
    await page.waitForURL((url) => url.pathname.startsWith('/trades/') && url.searchParams.get('ticker') === ticker);
    await page.getByRole('heading', { level: 1, name: new RegExp(`^${ticker} · `) }).waitFor();
  });

  it('a mistake and a setup open their details with their breakdowns', async () => {
    const { page } = app;
    for (const [report, kind, param] of [
      ['mistakes', 'Mistake', 'mistake'],
      ['setups', 'Setup', 'setup'],
    ] as const) {
      await page.goto(`/reports?report=${report}&side=Long`);
      const first = page.locator('.datatable tbody tr[data-index="0"]');
      await first.waitFor();
      const name = ((await first.locator('td').first().textContent()) ?? '').trim();
      await first.focus();
      await page.keyboard.press('Enter');
      await page.getByRole('heading', { level: 1, name: `${kind}: ${name}` }).waitFor();
      const detail = await app.api<{ summary: { net_pl: number }; side_breakdown: { side: string }[] }>(
        'GET',
        `/api/reports/${report}/detail?${param}=${encodeURIComponent(name)}&side=Long`,
      );
      await page.getByRole('heading', { level: 3, name: 'By side' }).waitFor();
      expect((await stats(app))['Net P/L']).toBe(money(detail.summary.net_pl, { signed: true }));
      // The side filter holds in the detail too: only long trades.
      expect(detail.side_breakdown.map((r) => r.side)).toEqual(['Long']);
      await screenshot(page, `reports-${param}-detail`);
    }
  });

  it("a ticker's own sector regroups the sector report", async () => {
    const { page } = app;
    await page.goto('/reports?report=sectors');
    await page.getByRole('heading', { level: 3, name: 'Sectors' }).waitFor();
    const symbols = await app.api<{ symbols: { symbol: string; trade_count: number }[] }>('GET', '/api/reports/symbols');
    const lunr = symbols.symbols.find((r) => r.symbol === 'LUNR');
    expect(lunr).toBeTruthy();
    await page.getByText('Sectors of the tickers').click();
    await page.getByLabel('Sector of LUNR').fill('Space launch');
    await page.getByRole('row', { name: /LUNR/ }).getByRole('button', { name: 'Save' }).click();
    await page.getByText('LUNR saved.').waitFor();
    const row = page.locator('.datatable tbody tr[data-index]', { hasText: 'Space launch' });
    await row.waitFor();
    expect(await row.locator('td').nth(1).textContent()).toBe(String(lunr!.trade_count));
    const meta = await app.api<{ ticker: string; effective_sector: string }[]>('GET', '/api/ticker-metadata');
    expect(meta.find((m) => m.ticker === 'LUNR')?.effective_sector).toBe('Space launch');
  });
});
