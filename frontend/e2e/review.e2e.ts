import { createServer, type Server } from 'node:http';
import { expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { describeApp, loadSample, screenshot, useApp } from './harness';

// No test reaches the internet: the market-data service is a local server that refuses every
// request, so downloads come back with their "error" status.
let refusals = 0;
const fakeMarket: Server = createServer((_req, res) => {
  refusals += 1;
  res.writeHead(503, { 'Content-Type': 'text/plain' });
  res.end('market data closed for the test');
});
const fakePort = await new Promise<number>((resolve) =>
  fakeMarket.listen(0, '127.0.0.1', () => {
    const a = fakeMarket.address();
    resolve(typeof a === 'object' && a ? a.port : 0);
  }),
);
fakeMarket.unref();
process.env.LW_MARKET_DATA_URL = `http://127.0.0.1:${fakePort}`;
process.env.LW_MARKET_COOKIE_URL = `http://127.0.0.1:${fakePort}`;

interface ReviewRow {
  trade_id: number;
  ticker: string;
  review_status: string;
  review_reasons: string[];
  lesson_learned: string | null;
  reviewed_at: string | null;
}

/** Pixels of the chart's canvases painted in the candle colours (up and down). */
async function candlePixels(page: Page): Promise<number> {
  return page.evaluate(() => {
    const want = [
      [0x15, 0x80, 0x3d],
      [0xc6, 0x28, 0x28],
    ];
    let count = 0;
    for (const canvas of Array.from(document.querySelectorAll<HTMLCanvasElement>('.trade-chart-canvas canvas'))) {
      const ctx = canvas.getContext('2d');
      if (!ctx || canvas.width === 0 || canvas.height === 0) continue;
      const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      for (let i = 0; i < data.length; i += 4) {
        if (want.some(([r, g, b]) => Math.abs(data[i] - r) < 6 && Math.abs(data[i + 1] - g) < 6 && Math.abs(data[i + 2] - b) < 6))
          count += 1;
      }
    }
    return count;
  });
}

describeApp('review', () => {
  const app = useApp();
  let queue: ReviewRow[] = [];

  it('the queue lists the trades that need review with their reasons', async () => {
    await loadSample(app);
    queue = await app.api<ReviewRow[]>('GET', '/api/review/trades');
    expect(queue.length).toBeGreaterThan(3);
    const { page } = app;
    await page.goto('/review');
    await page.getByRole('heading', { level: 1, name: 'Review' }).waitFor();
    await page.getByText(`${queue.length} trades in the queue`).waitFor();
    // The first rows show their tickers and every reason the backend gives.
    const rows = page.locator('.datatable tbody tr[data-index]');
    for (let i = 0; i < 3; i += 1) {
      const row = rows.nth(i);
      const text = await row.innerText();
      expect(text).toContain(queue[i].ticker);
      for (const reason of queue[i].review_reasons) expect(text).toContain(reason);
    }
    // An issue filter narrows the list to the backend's answer for it.
    const largeLoss = await app.api<ReviewRow[]>('GET', '/api/review/trades?issue=large_loss');
    await page.getByLabel('Issue').selectOption('large_loss');
    await page.getByText(`${largeLoss.length} trades in the queue`).waitFor();
    expect(largeLoss.every((r) => r.review_reasons.includes('Large loss <= -1R'))).toBe(true);
    expect(page.url()).toContain('issue=large_loss');
    await page.getByLabel('Issue').selectOption('');
    await page.getByText(`${queue.length} trades in the queue`).waitFor();
    await screenshot(page, 'review-queue');
  });

  it('a trade opens on its chart: candles, markers and lines from the chart context', async () => {
    const { page } = app;
    const first = queue[0];
    const contextCall = page.waitForResponse((r) => r.url().includes(`/api/review/trades/${first.trade_id}/chart-context`));
    await page.locator('.datatable tbody tr[data-index="0"]').click();
    const res = await contextCall;
    expect(res.status()).toBe(200);
    const context = (await res.json()) as {
      bar_count: number;
      markers: { text: string }[];
      stop_lines: { label: string }[];
      overlay_lines: { label: string }[];
      overlay_messages: string[];
    };
    expect(context.bar_count).toBeGreaterThan(0);
    const chart = page.locator('.trade-chart-canvas');
    await chart.waitFor();
    expect(await chart.getAttribute('data-bar-count')).toBe(String(context.bar_count));
    expect(await chart.getAttribute('aria-label')).toContain(`${context.markers.length} execution marker`);
    // The canvas is painted with candles, not blank.
    await expect.poll(() => candlePixels(page), { timeout: 10_000 }).toBeGreaterThan(50);
    const legend = page.getByRole('list', { name: 'Chart legend' });
    for (const l of context.overlay_lines) expect(await legend.innerText()).toContain(l.label);
    for (const s of context.stop_lines) expect(await legend.innerText()).toContain(s.label);
    for (const m of context.overlay_messages) await page.getByText(m).waitFor();
    await screenshot(page, 'review-chart');
  });

  it('the interval picker reloads the chart at the chosen interval', async () => {
    const { page } = app;
    const call = page.waitForResponse((r) => r.url().includes('/chart-context') && r.url().includes('interval=15m'));
    await page.getByLabel('Interval').selectOption('15m');
    const res = await call;
    const context = (await res.json()) as { interval: string; bar_count: number };
    expect(context.interval).toBe('15m');
    if (context.bar_count > 0) {
      await expect.poll(async () => page.locator('.trade-chart-canvas').getAttribute('data-bar-count')).toBe(String(context.bar_count));
    }
    await page.getByLabel('Interval').selectOption('2m');
  });

  it('the fetch button shows the download status and warnings, then reloads the chart', async () => {
    const { page } = app;
    const before = refusals;
    await page.getByLabel('Download again even if cached').check();
    const reload = page.waitForResponse((r) => r.url().includes('/chart-context'));
    await page.getByRole('button', { name: 'Fetch candles' }).click();
    const result = page.getByRole('status', { name: 'Fetch result' });
    await result.waitFor();
    expect(await result.locator('.cache-status').innerText()).toMatch(/error/i);
    expect(await result.innerText()).toContain('yfinance batch fetch failed');
    expect(await result.locator('ul.warnings li').count()).toBeGreaterThan(0);
    await reload;
    expect(refusals).toBeGreaterThan(before);
    // The sample candles are still drawn.
    await expect.poll(() => candlePixels(page), { timeout: 10_000 }).toBeGreaterThan(50);
    await screenshot(page, 'review-fetch-error');
  });

  it('a review is saved: the trade is marked reviewed and leaves the default queue', async () => {
    const { page } = app;
    const first = queue[0];
    const form = page.getByRole('form', { name: `Review of trade ${first.trade_id}` });
    await form.getByLabel('Lesson learned').fill('Wait for the first pullback.');
    await form.getByLabel('What went well').fill('Sized to the plan.');
    await form.getByLabel('Review status').selectOption('reviewed');
    await form.getByRole('button', { name: 'Save review' }).click();
    await form.getByText(/Review saved; marked reviewed at/).waitFor();
    await page.getByText(`${queue.length - 1} trades in the queue`).waitFor();

    const all = await app.api<ReviewRow[]>('GET', '/api/review/trades?review_status=all&include_open=true');
    const saved = all.find((r) => r.trade_id === first.trade_id);
    expect(saved?.review_status).toBe('reviewed');
    expect(saved?.lesson_learned).toBe('Wait for the first pullback.');
    expect(saved?.reviewed_at).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}$/);
    // The form stays on the saved trade.
    expect(await form.getByLabel('Lesson learned').inputValue()).toBe('Wait for the first pullback.');
    await screenshot(page, 'review-saved');
  });

  it('a failed save shows the backend message and keeps the form', async () => {
    const { page } = app;
    const victim = queue[1];
    await page.goto(`/review?trade=${victim.trade_id}`);
    const form = page.getByRole('form', { name: `Review of trade ${victim.trade_id}` });
    await form.waitFor();
    // The trade goes away behind the form's back (a rebuild, another window): the save answers 404.
    await page.route(`**/api/review/trades/${victim.trade_id}`, (route) =>
      route.request().method() === 'PUT'
        ? route.fulfill({ status: 404, contentType: 'application/json', body: '{"detail":"Trade not found"}' })
        : route.continue(),
    );
    await form.getByLabel('Review notes').fill('Kept after the failure.');
    await form.getByRole('button', { name: 'Save review' }).click();
    await form.getByRole('alert').filter({ hasText: 'Trade not found' }).waitFor();
    expect(await form.getByLabel('Review notes').inputValue()).toBe('Kept after the failure.');
    await page.unroute(`**/api/review/trades/${victim.trade_id}`);
  });
});
