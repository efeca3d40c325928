import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { sortRows, visibleRange, type SortDir, type SortValue } from './sort';

export interface Column<T> {
  key: string;
  label: string;
  /** The cell; defaults to the text of `value`. */
  render?: (row: T) => ComponentChildren;
  /** What the column sorts by (and shows without `render`); no value means not sortable. */
  value?: (row: T) => SortValue;
  align?: 'left' | 'right' | 'center';
  /** A CSS width ("8rem", "12%"); columns without one share the rest. */
  width?: string;
}

export interface DataTableProps<T> {
  columns: Column<T>[];
  rows: readonly T[];
  rowKey: (row: T) => string | number;
  /** Fixed height of every row in pixels: the list draws only the rows in view. */
  rowHeight?: number;
  /** Height of the scrolling area in pixels. */
  height?: number;
  initialSort?: { key: string; dir: SortDir };
  /** Enter or a click on a row. */
  onActivate?: (row: T) => void;
  /** The row shown as selected. */
  selectedKey?: string | number | null;
  caption?: string;
  empty?: ComponentChildren;
}

/**
 * A sortable table for lists of any length: a sticky header, rows of one fixed height of which
 * only those in view (and a few around them) are in the page, and keyboard use (Tab to the list,
 * arrows, Page Up/Down, Home/End to move, Enter to open a row).
 */
export function DataTable<T>(props: DataTableProps<T>) {
  const { columns, rows, rowKey, rowHeight = 34, height = 480, initialSort, onActivate, selectedKey, caption, empty } =
    props;
  const [sort, setSort] = useState<{ key: string; dir: SortDir } | null>(initialSort ?? null);
  const [scrollTop, setScrollTop] = useState(0);
  const [active, setActive] = useState(0);
  const [focusPending, setFocusPending] = useState(false);
  const scroller = useRef<HTMLDivElement>(null);
  const headerHeight = rowHeight + 4;

  // The columns are read through a ref so that a parent passing a new array on each render does
  // not re-sort a long list; sorting follows the rows and the chosen column only.
  const columnsRef = useRef(columns);
  columnsRef.current = columns;
  const sorted = useMemo(() => {
    if (!sort) return rows;
    const col = columnsRef.current.find((c) => c.key === sort.key);
    if (!col?.value) return rows;
    return sortRows(rows, col.value, sort.dir);
  }, [rows, sort]);

  const count = sorted.length;
  const activeIndex = Math.min(active, Math.max(0, count - 1));
  const viewport = Math.max(rowHeight, height - headerHeight);
  const { first, last } = visibleRange(scrollTop, viewport, rowHeight, count);
  // The row that Tab reaches: the active one while it is drawn, else the first row in view.
  const topInView = Math.min(Math.max(0, count - 1), Math.floor(scrollTop / rowHeight));
  const tabbable = activeIndex >= first && activeIndex < last ? activeIndex : topInView;

  const toggleSort = (key: string) => {
    setSort((cur) => (cur && cur.key === key ? { key, dir: cur.dir === 'asc' ? 'desc' : 'asc' } : { key, dir: 'asc' }));
    // A new order starts at its top.
    setActive(0);
    if (scroller.current) scroller.current.scrollTop = 0;
    setScrollTop(0);
  };

  const moveTo = (index: number) => {
    if (count === 0) return;
    const i = Math.max(0, Math.min(count - 1, index));
    setActive(i);
    const el = scroller.current;
    if (el) {
      const top = i * rowHeight;
      if (top < el.scrollTop) el.scrollTop = top;
      else if (top + rowHeight > el.scrollTop + viewport) el.scrollTop = top + rowHeight - viewport;
      setScrollTop(el.scrollTop);
    }
    setFocusPending(true);
  };

  // Focus follows the active row once it is drawn.
  useLayoutEffect(() => {
    if (!focusPending) return;
    const el = scroller.current?.querySelector<HTMLElement>(`tr[data-index="${activeIndex}"]`);
    if (el) {
      el.focus({ preventScroll: true });
      setFocusPending(false);
    }
  }, [focusPending, activeIndex, first, last]);

  // Another list (filters changed) starts at the top. The same list drawn again (a parent
  // re-rendering with an equal copy) keeps its place.
  const listIdentity =
    rows.length === 0 ? '0' : `${rows.length}:${rowKey(rows[0])}:${rowKey(rows[rows.length - 1])}`;
  useEffect(() => {
    setActive(0);
    if (scroller.current) scroller.current.scrollTop = 0;
    setScrollTop(0);
  }, [listIdentity]);

  const onKeyDown = (ev: KeyboardEvent) => {
    const page = Math.max(1, Math.floor(viewport / rowHeight) - 1);
    // Keys on a control inside a cell belong to that control.
    const target = ev.target as HTMLElement;
    if (target.tagName !== 'TR') return;
    // Moves start from the row that has the focus (the list may have scrolled away from the active one).
    const from = Number(target.dataset.index);
    const at = Number.isFinite(from) ? from : activeIndex;
    switch (ev.key) {
      case 'ArrowDown':
        moveTo(at + 1);
        break;
      case 'ArrowUp':
        moveTo(at - 1);
        break;
      case 'PageDown':
        moveTo(at + page);
        break;
      case 'PageUp':
        moveTo(at - page);
        break;
      case 'Home':
        moveTo(0);
        break;
      case 'End':
        moveTo(count - 1);
        break;
      case 'Enter':
        if (onActivate && sorted[at]) onActivate(sorted[at]);
        break;
      default:
        return;
    }
    ev.preventDefault();
  };

  const widths = columns.map((c) => c.width);
  const visible = sorted.slice(first, last);

  return (
    <div
      class="datatable"
      ref={scroller}
      style={{ height: `${height}px` }}
      onScroll={(ev) => setScrollTop((ev.currentTarget as HTMLDivElement).scrollTop)}
    >
      <table style={{ tableLayout: 'fixed' }} aria-rowcount={count + 1}>
        {caption && <caption class="sr-only">{caption}</caption>}
        <colgroup>
          {widths.map((w, i) => (
            <col key={i} style={w ? { width: w } : undefined} />
          ))}
        </colgroup>
        <thead>
          <tr style={{ height: `${headerHeight}px` }}>
            {columns.map((c) => {
              const sorting = sort?.key === c.key ? sort.dir : null;
              return (
                <th
                  key={c.key}
                  scope="col"
                  class={`align-${c.align ?? 'left'}`}
                  aria-sort={sorting === 'asc' ? 'ascending' : sorting === 'desc' ? 'descending' : undefined}
                >
                  {c.value ? (
                    <button type="button" class="sort" onClick={() => toggleSort(c.key)}>
                      {c.label}
                      <span aria-hidden="true" class="sort-mark">
                        {sorting === 'asc' ? '▲' : sorting === 'desc' ? '▼' : ''}
                      </span>
                    </button>
                  ) : (
                    c.label
                  )}
                </th>
              );
            })}
          </tr>
        </thead>
        <tbody onKeyDown={onKeyDown}>
          {count === 0 && (
            <tr>
              <td colSpan={columns.length} class="empty">
                {empty ?? 'Nothing to show.'}
              </td>
            </tr>
          )}
          {first > 0 && <tr aria-hidden="true" style={{ height: `${first * rowHeight}px` }} />}
          {visible.map((row, offset) => {
            const index = first + offset;
            const key = rowKey(row);
            return (
              <tr
                key={key}
                data-index={index}
                aria-rowindex={index + 2}
                tabIndex={index === tabbable ? 0 : -1}
                class={`${selectedKey !== undefined && selectedKey === key ? 'selected' : ''}${onActivate ? ' clickable' : ''}`}
                aria-selected={selectedKey !== undefined ? selectedKey === key : undefined}
                style={{ height: `${rowHeight}px` }}
                onClick={() => {
                  setActive(index);
                  onActivate?.(row);
                }}
                onFocus={() => setActive(index)}
              >
                {columns.map((c) => (
                  <td key={c.key} class={`align-${c.align ?? 'left'}`}>
                    {c.render ? c.render(row) : c.value ? String(c.value(row) ?? '') : ''}
                  </td>
                ))}
              </tr>
            );
          })}
          {last < count && <tr aria-hidden="true" style={{ height: `${(count - last) * rowHeight}px` }} />}
        </tbody>
      </table>
    </div>
  );
}
