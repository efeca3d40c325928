import { expect, it } from 'vitest';
import { describeApp, loadSample, screenshot, useApp } from './harness';
import { money } from '../src/format';

interface Day {
  date: string;
  realized_pl: number;
  trade_count: number;
}
interface Month {
  year: number;
  month: number;
  month_realized_pl: number;
  trade_days: number;
  days: Day[];
  weeks: { week_start: string; days: (Day | null)[] }[];
  details_by_date: Record<string, { trade_id: number; account_id: number; ticker: string }[]>;
}

const NAMES = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];

describeApp('calendar', () => {
  const app = useApp();
  let month: Month;

  it("shows the sample month's days coloured by sign, with the month's totals", async () => {
    await loadSample(app);
    // The sample's latest month with fills: the month of its newest trade.
    const trades = await app.api<{ open_datetime: string }[]>('GET', '/api/review/trades?review_status=all&include_open=true');
    const newest = trades.map((t) => t.open_datetime).sort().at(-1) as string;
    const [y, m] = newest.split('-').map(Number);
    month = await app.api<Month>('GET', `/api/calendar/month?year=${y}&month=${m}`);
    expect(month.trade_days).toBeGreaterThan(0);

    const { page } = app;
    await page.goto(`/calendar?year=${y}&month=${m}`);
    await page.getByRole('heading', { level: 2, name: `${NAMES[m - 1]} ${y}` }).waitFor();
    const totals = page.getByRole('definition').first();
    expect(await totals.innerText()).toBe(money(month.month_realized_pl, { signed: true }));
    // One grid row per week; every day with fills is a button named by its date and P/L.
    expect(await page.locator('table.month-grid tbody tr').count()).toBe(month.weeks.length);
    for (const d of month.days) {
      const cell = page.getByRole('button', { name: new RegExp(`^${d.date}: `) });
      expect(await cell.innerText()).toContain(money(d.realized_pl, { signed: true }));
      const cls = (await cell.locator('xpath=..').getAttribute('class')) ?? '';
      expect(cls).toContain(d.realized_pl > 0 ? 'day-pos' : d.realized_pl < 0 ? 'day-neg' : 'day-flat');
    }
    await screenshot(page, 'calendar');
  });

  it("a day's fills link to their trades", async () => {
    const { page } = app;
    const day = month.days.find((d) => (month.details_by_date[d.date] ?? []).length > 0) as Day;
    await page.getByRole('button', { name: new RegExp(`^${day.date}: `) }).click();
    const details = page.getByRole('region', { name: new RegExp(`^${day.date} `) });
    await details.waitFor();
    const fills = month.details_by_date[day.date];
    expect(await details.locator('tbody tr').count()).toBe(fills.length);
    expect(await details.getByRole('link').first().getAttribute('href')).toBe(
      `/trades/${fills[0].trade_id}?account_id=${fills[0].account_id}&ticker=${fills[0].ticker}`,
    );
    await screenshot(page, 'calendar-day');
  });

  it('navigates to the previous and next month', async () => {
    const { page } = app;
    const prevYear = month.month === 1 ? month.year - 1 : month.year;
    const prevMonth = month.month === 1 ? 12 : month.month - 1;
    const prev = await app.api<Month>('GET', `/api/calendar/month?year=${prevYear}&month=${prevMonth}`);
    await page.getByRole('button', { name: 'Previous month' }).click();
    await page.getByRole('heading', { level: 2, name: `${NAMES[prevMonth - 1]} ${prevYear}` }).waitFor();
    await expect.poll(async () => (await page.getByRole('definition').first().innerText()).trim()).toBe(
      money(prev.month_realized_pl, { signed: true }),
    );
    expect(page.url()).toContain(`year=${prevYear}&month=${prevMonth}`);
    await page.getByRole('button', { name: 'Next month' }).click();
    await page.getByRole('heading', { level: 2, name: `${NAMES[month.month - 1]} ${month.year}` }).waitFor();
  });

  it('the account filter shows only that account', async () => {
    const { page } = app;
    const accounts = await app.api<{ id: number; display_name: string }[]>('GET', '/api/lookups/accounts');
    const one = accounts[accounts.length - 1];
    const only = await app.api<Month>('GET', `/api/calendar/month?year=${month.year}&month=${month.month}&account_id=${one.id}`);
    await page.locator('.calendar-toolbar').getByLabel('Account').selectOption(String(one.id));
    await expect.poll(async () => (await page.getByRole('definition').first().innerText()).trim()).toBe(
      money(only.month_realized_pl, { signed: true }),
    );
    await page.locator('.calendar-toolbar').getByLabel('Account').selectOption('');
  });
});
