import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import { describeApp, loadSample, screenshot, useApp } from './harness';
import type { TradeSummary } from '../src/api/trades';

describeApp('trades', () => {
  const app = useApp();
  let trades: TradeSummary[] = [];
  // An open long trade with an average entry: the stop checks depend on it.
  let openLong: TradeSummary;

  const rowsInPage = () => app.page.locator('.datatable tbody tr[data-index]');

  it('lists the sample trades, drawing only the rows in view, and sorts by a column', async () => {
    const loaded = await loadSample(app);
    trades = await app.api<TradeSummary[]>('GET', '/api/trades');
    expect(trades.length).toBe(loaded.trade_count);
    openLong = trades.find((t) => t.status === 'Open' && t.direction === 'Long' && t.average_entry_price !== null)!;
    expect(openLong).toBeDefined();

    const { page } = app;
    await page.goto('/trades');
    await page.getByTestId('trade-count').filter({ hasText: String(trades.length) }).waitFor();
    const drawn = await rowsInPage().count();
    expect(drawn).toBeGreaterThan(5);
    expect(drawn).toBeLessThan(40);

    // Newest first, as the backend lists them.
    expect(await rowsInPage().first().locator('td').nth(1).textContent()).toBe(trades[0].ticker);

    const tickers = trades.map((t) => t.ticker);
    const asc = [...tickers].sort((a, b) => a.localeCompare(b, 'en', { numeric: true, sensitivity: 'base' }));
    await page.getByRole('button', { name: 'Ticker' }).click();
    expect(await rowsInPage().first().locator('td').nth(1).textContent()).toBe(asc[0]);
    await page.getByRole('button', { name: 'Ticker' }).click();
    expect(await rowsInPage().first().locator('td').nth(1).textContent()).toBe(asc[asc.length - 1]);

    // A filter applied in the page: only open trades.
    await page.getByLabel('Status').selectOption('Open');
    const open = trades.filter((t) => t.status === 'Open').length;
    await page.getByTestId('trade-count').filter({ hasText: new RegExp(`^${open}$`) }).waitFor();
    expect(await rowsInPage().count()).toBe(open);
    await page.getByLabel('Status').selectOption('');

    // The account picked at the top asks the backend for that account's trades only.
    const accounts = await app.api<{ id: number; display_name: string }[]>('GET', '/api/lookups/accounts');
    const second = accounts[1];
    await page.getByRole('banner').getByRole('combobox', { name: /^Account/ }).selectOption(String(second.id));
    const ofSecond = trades.filter((t) => t.account_id === second.id).length;
    await page.getByTestId('trade-count').filter({ hasText: new RegExp(`^${ofSecond.toLocaleString('en-US')}$`) }).waitFor();
    expect(ofSecond).toBeLessThan(trades.length);
    await page.getByRole('banner').getByRole('combobox', { name: /^Account/ }).selectOption('');
    await page.getByTestId('trade-count').filter({ hasText: String(trades.length) }).waitFor();
    await screenshot(page, 'trades-list');
  });

  it('keeps a list of 50,000 trades to a few drawn rows and reaches its end by keyboard', async () => {
    const { page } = app;
    const total = 50_000;
    const make = (i: number) => ({
      trade_id: total - i,
      account_id: 1,
      account_name: 'Big',
      account_display_name: null,
      ticker: `T${total - i}`,
      direction: 'Long',
      open_datetime: '2024-01-02T10:00:00',
      close_datetime: null,
      status: 'Closed',
      setup: null,
      mistake_names: [],
      total_added_shares: 100,
      open_shares: 0,
      average_entry_price: 10,
      average_exit_price: 11,
      realized_pl: 100,
      r_multiple: 1,
      now_pl_dollars: null,
      stop_status: 'No Stop',
      past_stop: false,
    });
    const asked: string[] = [];
    const theList = (url: URL) => url.pathname === '/api/trades';
    await page.route(
      theList,
      async (route) => {
        const url = new URL(route.request().url());
        asked.push(`${url.searchParams.get('limit')}@${url.searchParams.get('offset')}`);
        const limit = Number(url.searchParams.get('limit') ?? total);
        const offset = Number(url.searchParams.get('offset') ?? 0);
        const body = [];
        for (let i = offset; i < Math.min(total, offset + limit); i += 1) body.push(make(i));
        await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
      },
    );
    try {
      await page.goto('/trades');
      await page.getByTestId('trade-count').filter({ hasText: '50,000' }).waitFor();
      // A small first page, then large ones.
      expect(asked[0]).toBe('200@0');
      expect(asked.length).toBeLessThan(20);
      expect(await rowsInPage().count()).toBeLessThan(40);

      await rowsInPage().first().focus();
      await page.keyboard.press('End');
      const last = page.locator('.datatable tbody tr[data-index="49999"]');
      await last.waitFor();
      expect(await last.locator('td').nth(1).textContent()).toBe('T1');
      expect(await rowsInPage().count()).toBeLessThan(40);
    } finally {
      await page.unroute(theList);
    }
  });

  it('opens a trade with its figures and fills', async () => {
    const { page } = app;
    await page.goto('/trades');
    await page.getByLabel('Ticker').fill(openLong.ticker);
    const row = page.locator('.datatable tbody tr', { hasText: openLong.ticker }).first();
    await row.waitFor();
    await page.goto(`/trades/${openLong.trade_id}?account_id=${openLong.account_id}&ticker=${openLong.ticker}`);
    await page.getByRole('heading', { level: 1, name: `${openLong.ticker} · Long · Open` }).waitFor();
    const fills = await app.api<{ side: string }[]>('GET', `/api/trades/${openLong.trade_id}/assignments`);
    const table = page.getByRole('table', { name: 'Executions' });
    await table.waitFor();
    expect(await table.locator('tbody tr').count()).toBe(fills.length);
    const figures = page.getByRole('definition').first();
    await figures.waitFor();
    expect(await page.locator('.stats').first().textContent()).toContain(`Average entry$${openLong.average_entry_price!.toFixed(2)}`);
    await screenshot(page, 'trade-detail');
  });

  it('shows a refused stop beside its field and saves a good one', async () => {
    const { page } = app;
    const entry = openLong.average_entry_price!;
    const form = page.getByRole('form', { name: 'Save a stop' });
    await form.getByLabel('Save as').selectOption('initial');
    await form.getByLabel('Stop price').fill((entry + 5).toFixed(2));
    await form.getByRole('button', { name: 'Save stop' }).click();
    const refusal = 'For a long trade, the initial stop should be below average entry price.';
    const fieldError = form.locator('.field', { has: page.getByLabel('Stop price') }).locator('.field-error');
    await fieldError.filter({ hasText: refusal }).waitFor();
    await screenshot(page, 'trade-stop-refused');

    const good = Math.floor((entry - 1) * 100) / 100;
    await form.getByLabel('Save as').selectOption('current');
    await form.getByLabel('Stop price').fill(String(good));
    await form.getByRole('button', { name: 'Save stop' }).click();
    await form.getByText('Current stop saved.').waitFor();
    expect(await fieldError.count()).toBe(0);
    const stops = await app.api<{ stop_role: string; stop_price: number; is_active: number }[]>('GET', `/api/trades/${openLong.trade_id}/stops`);
    expect(stops.filter((s) => s.stop_role === 'current' && s.is_active === 1).map((s) => s.stop_price)).toEqual([good]);
  });

  it('adds a note to the log and refuses a blank one beside the text', async () => {
    const { page } = app;
    const form = page.getByRole('form', { name: 'Add a note' });
    await form.getByRole('button', { name: 'Add note' }).click();
    await form.locator('.field-error', { hasText: 'Note text cannot be blank.' }).waitFor();
    await form.getByLabel('Stage').selectOption('idea');
    await form.getByLabel('New note').fill('  Held the 10-day line on light volume  ');
    await form.getByRole('button', { name: 'Add note' }).click();
    await page.getByRole('list', { name: 'Notes log' }).getByText('Held the 10-day line on light volume').waitFor();
    const notes = await app.api<{ log_id: number; stage: string; text: string }[]>('GET', `/api/trades/${openLong.trade_id}/notes-log`);
    expect(notes.at(-1)).toMatchObject({ stage: 'idea', text: 'Held the 10-day line on light volume' });

    // Editing keeps the stage and replaces the text.
    await page.getByRole('button', { name: 'Edit note: Held the 10-day line on light volume' }).click();
    const edit = page.getByRole('form', { name: 'Edit note' });
    await edit.getByLabel('Note text').fill('Held the 10-day line; volume dried up');
    await edit.getByRole('button', { name: 'Save note' }).click();
    await page.getByRole('list', { name: 'Notes log' }).getByText('Held the 10-day line; volume dried up').waitFor();
    const edited = await app.api<{ log_id: number; stage: string; text: string }[]>('GET', `/api/trades/${openLong.trade_id}/notes-log`);
    expect(edited.at(-1)).toMatchObject({ log_id: notes.at(-1)!.log_id, stage: 'idea', text: 'Held the 10-day line; volume dried up' });
  });

  it('changes the setup and the mistakes, keeping the trade notes', async () => {
    const { page } = app;
    const setups = await app.api<{ id: number; name: string; is_active: number }[]>('GET', '/api/lookups/setups');
    const target = setups.find((s) => s.is_active && s.id !== openLong.setup_id)!;
    const form = page.getByRole('form', { name: 'Setup and mistakes' });
    await form.getByRole('combobox', { name: 'Setup' }).selectOption(String(target.id));
    await form.getByRole('checkbox', { name: 'Chased' }).check();
    await form.getByRole('checkbox', { name: 'Oversized' }).check();
    await form.getByRole('button', { name: 'Save setup and mistakes' }).click();
    await form.getByText('Saved.').waitFor();
    await page.locator('.lead', { hasText: `setup ${target.name}` }).waitFor();
    const after = (await app.api<TradeSummary[]>('GET', `/api/trades?ticker=${openLong.ticker}`)).find((t) => t.trade_id === openLong.trade_id)!;
    expect(after.setup_id).toBe(target.id);
    expect(after.notes).toBe(openLong.notes);
    expect(after.mistake_names).toEqual(['Chased', 'Oversized']);
    await page.locator('.lead', { hasText: 'mistakes: Chased, Oversized' }).waitFor();
  });

  it('adds a hand-typed fill to the trade', async () => {
    const { page } = app;
    const before = await app.api<unknown[]>('GET', `/api/trades/${openLong.trade_id}/assignments`);
    await page.getByText('Add a hand-typed fill to this trade').click();
    const form = page.getByRole('form', { name: 'Add a fill to this trade' });
    await form.getByLabel('Side').selectOption('Buy');
    await form.getByLabel('Fill shares').fill('1');
    await form.getByLabel('Fill price').fill(openLong.average_entry_price!.toFixed(2));
    await form.getByLabel('Time (New York)').fill('10:00:00');
    await form.getByRole('button', { name: 'Add fill' }).click();
    await form.getByText('Manual execution added.').waitFor();
    await page.getByRole('table', { name: 'Executions' }).locator('tbody tr').nth(before.length).waitFor();
  });

  it('refuses a price of 0 or below beside its field without asking the backend, as the backend would', async () => {
    const { page } = app;
    const form = page.getByRole('form', { name: 'Add a fill to this trade' });
    await form.getByLabel('Side').selectOption('Buy');
    await form.getByLabel('Fill shares').fill('2');
    await form.getByLabel('Time (New York)').fill('10:05:00');
    const priceField = form.locator('.field', { has: page.getByLabel('Fill price') });
    const sent: string[] = [];
    const watch = (r: { method(): string; url(): string }) => {
      if (r.method() === 'POST') sent.push(new URL(r.url()).pathname);
    };
    page.on('request', watch);
    try {
      for (const typed of ['0', '-0.5', 'abc']) {
        await form.getByLabel('Fill price').fill(typed);
        await form.getByRole('button', { name: 'Add fill' }).click();
        await priceField.getByText('Enter a price above 0').waitFor();
      }
      expect(sent).toEqual([]);
    } finally {
      page.off('request', watch);
    }
    // The backend's own answer to a price of 0 on this route.
    const refused = await fetch(`${app.base}/api/trades/${openLong.trade_id}/manual-executions`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ account_id: openLong.account_id, ticker: openLong.ticker, execution_date: '2024-01-02', side: 'Buy', shares: 2, price: 0, notes: null }),
    });
    expect(refused.status).toBe(422);
    expect(((await refused.json()) as { detail: { loc: string[] }[] }).detail[0].loc).toEqual(['body', 'price']);
    await form.getByLabel('Fill price').fill('');
  });

  it('on an 800-pixel window the fills scroll inside their card and the Match column is reached by keyboard', async () => {
    const context = await app.browser.newContext({ baseURL: app.base, viewport: { width: 800, height: 900 }, colorScheme: 'light' });
    const page = await context.newPage();
    try {
      await page.goto(`/trades/${openLong.trade_id}`);
      const frame = page.getByRole('region', { name: 'Executions table' });
      const match = frame.getByRole('columnheader', { name: 'Match' });
      await match.waitFor();
      // The page itself never scrolls sideways.
      expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(800);
      const inView = async () => {
        const [f, m] = [await frame.boundingBox(), await match.boundingBox()];
        return f !== null && m !== null && m.x >= f.x - 1 && m.x + m.width <= f.x + f.width + 1;
      };
      // The frame takes the focus; the arrow keys bring the last column into it.
      await frame.focus();
      expect(await frame.evaluate((el) => el === document.activeElement)).toBe(true);
      for (let i = 0; i < 60 && !(await inView()); i++) await page.keyboard.press('ArrowRight');
      expect(await inView()).toBe(true);
      await screenshot(page, 'trade-narrow');
    } finally {
      await context.close();
    }
  });

  it('downloads the list as CSV', async () => {
    const { page } = app;
    await page.goto('/trades');
    await page.getByTestId('trade-count').filter({ hasText: /\d/ }).waitFor();
    const [response, download] = await Promise.all([
      page.waitForResponse((r) => new URL(r.url()).pathname === '/api/trades/export.csv'),
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Download CSV' }).click(),
    ]);
    expect(response.status()).toBe(200);
    expect(response.headers()['content-type']).toMatch(/^text\/csv/);
    expect(download.suggestedFilename()).toBe('trades.csv');
    // Saved through the browser's connection (the shared browser may run in another process).
    const saved = join(app.dataDir, 'downloaded-trades.csv');
    await download.saveAs(saved);
    const text = readFileSync(saved, 'utf8');
    const lines = text.split('\r\n').filter((l) => l !== '');
    expect(lines[0]).toBe('trade_id,account,ticker,direction,status,open_datetime,close_datetime,shares,avg_entry,realized_pl,r_multiple,setup,notes');
    expect(lines.length).toBe(trades.length + 1);
  });
});
