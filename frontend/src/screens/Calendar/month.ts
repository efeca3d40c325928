// Month arithmetic of the calendar screen.

export interface YearMonth {
  year: number;
  month: number;
}

const NAMES = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
];

/** The month `delta` months from `ym` ("December 2024" + 1 is "January 2025"). */
export function shiftMonth(ym: YearMonth, delta: number): YearMonth {
  const index = ym.year * 12 + (ym.month - 1) + delta;
  return { year: Math.floor(index / 12), month: (index % 12) + 1 };
}

export function monthName(ym: YearMonth): string {
  return `${NAMES[ym.month - 1] ?? '?'} ${ym.year}`;
}

/**
 * The month named by the address (year 2000 to 2100, month 1 to 12, as the backend accepts), or
 * the fallback when either part is missing or out of range.
 */
export function monthFromQuery(year: string | null, month: string | null, fallback: YearMonth): YearMonth {
  const y = Number(year);
  const m = Number(month);
  if (!Number.isInteger(y) || !Number.isInteger(m) || y < 2000 || y > 2100 || m < 1 || m > 12) return fallback;
  return { year: y, month: m };
}
