import { expect, it } from 'vitest';
import { candlePixels } from './chartPixels';
import { startFakeMarket, useFakeMarket } from './fakeMarket';
import { describeApp, loadSample, screenshot, useApp } from './harness';

// No test reaches the internet: the market-data service is a local stand-in that first refuses
// every request, then serves made-up candles.
const market = await startFakeMarket('refuse');
useFakeMarket(market);

interface ReviewRow {
  trade_id: number;
  ticker: string;
  review_status: string;
  review_reasons: string[];
  lesson_learned: string | null;
  reviewed_at: string | null;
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
    const before = market.requests.length;
    await page.getByLabel('Download again even if cached').check();
    const reload = page.waitForResponse((r) => r.url().includes('/chart-context'));
    await page.getByRole('button', { name: 'Fetch candles' }).click();
    const result = page.getByRole('status', { name: 'Fetch result' });
    await result.waitFor();
    expect(await result.locator('.cache-status').innerText()).toMatch(/error/i);
    expect(await result.innerText()).toContain('yfinance batch fetch failed');
    expect(await result.locator('ul.warnings li').count()).toBeGreaterThan(0);
    await reload;
    expect(market.requests.length).toBeGreaterThan(before);
    // The sample candles are still drawn.
    await expect.poll(() => candlePixels(page), { timeout: 10_000 }).toBeGreaterThan(50);
    await screenshot(page, 'review-fetch-error');
  });

  it('a download that brings candles reports them and the reloaded chart draws them', async () => {
    const { page } = app;
    market.mode = 'candles';
    const reload = page.waitForResponse((r) => r.url().includes('/chart-context'));
    await page.getByRole('button', { name: 'Fetch candles' }).click();
    const result = page.getByRole('status', { name: 'Fetch result' });
    await expect.poll(async () => (await result.locator('.cache-status').innerText()).toLowerCase()).toBe('fetched');
    expect(await result.innerText()).toMatch(/Downloaded\/cached \d+ 2m candles across \d+ symbol\(s\)/);
    const context = (await (await reload).json()) as {
      ticker: string;
      bar_count: number;
      cache_summary: { sample_count: number | null };
      overlay_lines: { label: string }[];
    };
    expect(context.bar_count).toBeGreaterThan(0);
    // The downloaded candles replaced the sample ones of the window, and with five sessions of
    // 2m candles the moving average can be drawn.
    expect(context.cache_summary.sample_count ?? 0).toBe(0);
    expect(context.overlay_lines.map((l) => l.label)).toContain('5-day SMA');
    await expect
      .poll(async () => page.locator('.trade-chart-canvas').getAttribute('data-bar-count'))
      .toBe(String(context.bar_count));
    await page.getByRole('list', { name: 'Chart legend' }).getByText('5-day SMA').waitFor();
    await expect.poll(() => candlePixels(page), { timeout: 10_000 }).toBeGreaterThan(50);
    await page.getByLabel('Download again even if cached').uncheck();
    market.mode = 'refuse';
    await screenshot(page, 'review-fetched');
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

  it('a failed save shows the backend message, each refused field beside its input, and keeps the form', async () => {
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

    // A field the backend refuses (422) has its message beside its input.
    const msg = "Input should be 'needs_review', 'reviewed' or 'ignored'";
    await page.route(`**/api/review/trades/${victim.trade_id}`, (route) =>
      route.request().method() === 'PUT'
        ? route.fulfill({
            status: 422,
            contentType: 'application/json',
            body: JSON.stringify({ detail: [{ loc: ['body', 'review_status'], msg, type: 'enum' }] }),
          })
        : route.continue(),
    );
    await form.getByRole('button', { name: 'Save review' }).click();
    const field = form.locator('.field').filter({ has: page.getByLabel('Review status') });
    await field.locator('.field-error').filter({ hasText: msg }).waitFor();
    await page.unroute(`**/api/review/trades/${victim.trade_id}`);
    await screenshot(page, 'review-422');
  });
});
