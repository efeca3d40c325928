// Sorting of table rows: numbers by value, texts in natural order ("A2" before "A10"), missing
// values last in both directions, ties kept in their original order.

export type SortDir = 'asc' | 'desc';
export type SortValue = number | string | boolean | null | undefined;

const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });

function isMissing(v: SortValue): v is null | undefined {
  return v === null || v === undefined || v === '' || (typeof v === 'number' && Number.isNaN(v));
}

export function compareValues(a: SortValue, b: SortValue): number {
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  if (typeof a === 'boolean' && typeof b === 'boolean') return Number(a) - Number(b);
  return collator.compare(String(a), String(b));
}

/** A sorted copy of `rows` by `value`; the input is left as it is. */
export function sortRows<T>(rows: readonly T[], value: (row: T) => SortValue, dir: SortDir): T[] {
  const keyed = rows.map((row, index) => ({ row, index, key: value(row) }));
  const sign = dir === 'asc' ? 1 : -1;
  keyed.sort((x, y) => {
    const xm = isMissing(x.key);
    const ym = isMissing(y.key);
    if (xm || ym) return xm === ym ? x.index - y.index : xm ? 1 : -1;
    const c = compareValues(x.key, y.key);
    return c !== 0 ? sign * c : x.index - y.index;
  });
  return keyed.map((k) => k.row);
}

/** The rows to draw for a scroll position: fixed row height, a few extra rows on each side. */
export function visibleRange(scrollTop: number, viewport: number, rowHeight: number, count: number, overscan = 6) {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(count, Math.ceil((scrollTop + viewport) / rowHeight) + overscan);
  return { first, last: Math.max(first, last) };
}
