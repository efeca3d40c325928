// Numbers and times as a trader reads them. One rule per kind, used on every screen:
// - money: "$1,234.56"; a loss "−$1,234.56" (a true minus sign, never parentheses);
// - signed numbers and R multiples always carry their sign: "+1.25R", "−0.50R";
// - a missing value (null, undefined, NaN) is an em dash;
// - dates and times are shown as the backend wrote them: no time-zone conversion, ever.

export const MINUS = '\u2212';
export const EMPTY = '\u2014';

type Num = number | null | undefined;

function missing(v: Num): v is null | undefined {
  return v === null || v === undefined || !Number.isFinite(v);
}

const groupedCache = new Map<string, Intl.NumberFormat>();
function grouped(min: number, max: number): Intl.NumberFormat {
  const key = `${min}:${max}`;
  let f = groupedCache.get(key);
  if (!f) {
    f = new Intl.NumberFormat('en-US', { minimumFractionDigits: min, maximumFractionDigits: max, useGrouping: true });
    groupedCache.set(key, f);
  }
  return f;
}

/** The magnitude with grouping; a value that rounds to zero has no sign. */
function magnitude(v: number, min: number, max: number): { text: string; negative: boolean; zero: boolean } {
  const text = grouped(min, max).format(Math.abs(v));
  const zero = /^[0.,]*$/.test(text);
  return { text, negative: v < 0 && !zero, zero };
}

/** "$1,234.56", "−$1,234.56"; with `signed` a gain reads "+$1,234.56". */
export function money(v: Num, opts: { signed?: boolean; digits?: number } = {}): string {
  if (missing(v)) return EMPTY;
  const digits = opts.digits ?? 2;
  const m = magnitude(v, digits, digits);
  const sign = m.negative ? MINUS : opts.signed && !m.zero ? '+' : '';
  return `${sign}$${m.text}`;
}

/** A number with its sign: "+1.23", "−0.40", "0.00". */
export function signed(v: Num, digits = 2): string {
  if (missing(v)) return EMPTY;
  const m = magnitude(v, digits, digits);
  return `${m.negative ? MINUS : m.zero ? '' : '+'}${m.text}`;
}

/** A plain number with grouping: "1,234.5" (up to `maxDigits` decimals, trailing zeros dropped). */
export function number(v: Num, maxDigits = 2, minDigits = 0): string {
  if (missing(v)) return EMPTY;
  const m = magnitude(v, minDigits, Math.max(minDigits, maxDigits));
  return `${m.negative ? MINUS : ''}${m.text}`;
}

/** Share counts: whole shares plainly, fractions up to four decimals ("1,250", "0.5"). */
export function shares(v: Num): string {
  return number(v, 4);
}

/** A price: two decimals, four below one dollar when they matter ("12.50", "0.1234"). */
export function price(v: Num): string {
  if (missing(v)) return EMPTY;
  const m = magnitude(v, 2, Math.abs(v) < 1 ? 4 : 2);
  return `${m.negative ? MINUS : ''}$${m.text}`;
}

/**
 * A percentage given in percent units (12.5 means 12.5 %): "12.5%", with `signed` "+12.5%".
 * Use `fraction` for values given as fractions (0.125 means 12.5 %).
 */
export function percent(v: Num, opts: { digits?: number; signed?: boolean; fraction?: boolean } = {}): string {
  if (missing(v)) return EMPTY;
  const value = opts.fraction ? v * 100 : v;
  const digits = opts.digits ?? 1;
  const m = magnitude(value, digits, digits);
  const sign = m.negative ? MINUS : opts.signed && !m.zero ? '+' : '';
  return `${sign}${m.text}%`;
}

/** An R multiple: "+1.25R", "−0.50R", "0.00R". */
export function rMultiple(v: Num, digits = 2): string {
  if (missing(v)) return EMPTY;
  return `${signed(v, digits)}R`;
}

/** Tone of a figure for colouring: gain, loss or flat. */
export function tone(v: Num): 'pos' | 'neg' | 'flat' {
  if (missing(v) || v === 0) return 'flat';
  return v > 0 ? 'pos' : 'neg';
}

/** A byte count: "512 B", "1.5 KB", "12.3 MB". */
export function bytes(v: Num): string {
  if (missing(v)) return EMPTY;
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let n = Math.abs(v);
  let i = 0;
  while (n >= 1024 && i < units.length - 1) {
    n /= 1024;
    i += 1;
  }
  return `${i === 0 ? String(Math.round(n)) : n.toFixed(1)} ${units[i]}`;
}

const DATE_TIME = /^(\d{4}-\d{2}-\d{2})(?:[T ](\d{2}:\d{2}(?::\d{2})?)(\.\d+)?(Z|[+-]\d{2}:?\d{2})?)?$/;

/**
 * A date or date-time text from the backend, shown as written: "2024-03-05T10:31:07" reads
 * "2024-03-05 10:31:07". No conversion to the browser's zone; a zone suffix is kept visible
 * ("2024-03-05 15:31:07 UTC") so the reader knows which clock it is. Other text passes unchanged.
 */
export function dateTime(text: string | null | undefined): string {
  if (text === null || text === undefined || text === '') return EMPTY;
  const m = DATE_TIME.exec(text.trim());
  if (!m) return text;
  const [, date, time, , zone] = m;
  if (!time) return date;
  const suffix = zone === undefined ? '' : zone === 'Z' ? ' UTC' : ` ${zone}`;
  return `${date} ${time}${suffix}`;
}

/** Only the date part ("2024-03-05") of a date or date-time text. */
export function dateOnly(text: string | null | undefined): string {
  if (text === null || text === undefined || text === '') return EMPTY;
  const m = DATE_TIME.exec(text.trim());
  return m ? m[1] : text;
}

/** Only the clock part ("10:31:07") of a date-time text; a date alone gives the em dash. */
export function timeOnly(text: string | null | undefined): string {
  if (text === null || text === undefined || text === '') return EMPTY;
  const m = DATE_TIME.exec(text.trim());
  if (!m) return text;
  return m[2] ?? EMPTY;
}

/** Today's local date as the backend writes dates ("2024-03-05"). */
export function todayIso(now = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}`;
}
