import { describe, expect, it } from 'vitest';
import { monthFromQuery, monthName, shiftMonth } from './month';

describe('calendar months', () => {
  it.each([
    [{ year: 2024, month: 12 }, 1, { year: 2025, month: 1 }],
    [{ year: 2025, month: 1 }, -1, { year: 2024, month: 12 }],
    [{ year: 2024, month: 3 }, -15, { year: 2022, month: 12 }],
    [{ year: 2024, month: 3 }, 0, { year: 2024, month: 3 }],
  ])('%o shifted by %i is %o', (from, delta, want) => {
    expect(shiftMonth(from, delta)).toEqual(want);
  });

  it('names the month', () => {
    expect(monthName({ year: 2025, month: 3 })).toBe('March 2025');
  });

  const fallback = { year: 2026, month: 5 };
  it.each([
    ['2024', '2', { year: 2024, month: 2 }],
    [null, '2', fallback],
    ['2024', '13', fallback],
    ['1999', '5', fallback],
    ['2024', '1.5', fallback],
    ['abc', '3', fallback],
  ])('year %s month %s reads %o', (y, m, want) => {
    expect(monthFromQuery(y, m, fallback)).toEqual(want);
  });
});
