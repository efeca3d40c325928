import type { Assignment } from '../../api/trades';
import { Money } from '../../components/cells';
import { dateTime, number, percent, price, shares } from '../../format';

/** What a fill stands for or may stand for: its hand-typed twins, or a broker fill proposed for it. */
function MatchContext({ a }: { a: Assignment }) {
  const parts = [];
  for (const m of a.matched_manuals) {
    parts.push(
      <div key={`m${m.match_id}`}>
        Stands for hand-typed fill #{m.raw_execution_id} ({m.side} {shares(m.shares)} @ {price(m.price)},{' '}
        {dateTime(m.execution_datetime)}; matched {m.matched_by})
      </div>,
    );
  }
  if (a.potential_match) {
    const c = a.potential_match.candidate;
    parts.push(
      <div key="p">
        Possible broker fill #{c.raw_execution_id} on {c.trade_day}: {shares(c.shares)} @ {price(c.price)}
        {a.potential_match.price_delta_pct !== null && ` (price differs by ${percent(a.potential_match.price_delta_pct, { digits: 2 })})`}
        {' · '}
        <a href="/repair">Decide in Data repair</a>
      </div>,
    );
  }
  return parts.length ? <>{parts}</> : <span class="muted">—</span>;
}

export type FillAction = 'edit' | 'retime' | 'delete';

/**
 * The trade's fills in walk order, with what each did to the position. With `onAction` each row
 * offers its actions (edit only for a hand-typed fill) and a box to choose it for a move.
 */
export function Executions(props: {
  rows: Assignment[];
  selected?: ReadonlySet<number>;
  onToggle?: (assignmentId: number) => void;
  onAction?: (action: FillAction, fill: Assignment) => void;
}) {
  const { rows, selected, onToggle, onAction } = props;
  if (!rows.length) return <p class="muted">This trade has no fills.</p>;
  const label = (a: Assignment) => `${a.side} ${shares(a.assigned_shares)} at ${price(a.price)}, ${dateTime(a.execution_datetime)}`;
  return (
    // On a narrow window the table scrolls sideways inside its card; the frame takes the keyboard
    // focus, so the arrow keys reach the last columns too.
    <div class="table-scroll fills-scroll" tabIndex={0} role="region" aria-label="Executions table">
      <table class="plain fills" aria-label="Executions">
        <thead>
          <tr>
            {onToggle && (
              <th scope="col">
                <span class="sr-only">Choose</span>
              </th>
            )}
            {onAction && <th scope="col">Actions</th>}
            <th scope="col">Time</th>
            <th scope="col">Side</th>
            <th scope="col" class="align-right">
              Shares
            </th>
            <th scope="col" class="align-right">
              Price
            </th>
            <th scope="col" class="align-right">
              Fees
            </th>
            <th scope="col" class="align-right">
              Realized P/L
            </th>
            <th scope="col" class="align-right">
              Position after
            </th>
            <th scope="col">Source</th>
            <th scope="col">Note</th>
            <th scope="col">Match</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((a) => (
            <tr key={a.assignment_id} class={selected?.has(a.assignment_id) ? 'selected' : undefined}>
              {onToggle && (
                <td>
                  <input
                    type="checkbox"
                    aria-label={`Choose fill: ${label(a)}`}
                    checked={selected?.has(a.assignment_id) ?? false}
                    onChange={() => onToggle(a.assignment_id)}
                  />
                </td>
              )}
              {onAction && (
                <td>
                  <div class="fill-actions">
                    {a.raw_source === 'Manual' && (
                      <button type="button" class="link" aria-label={`Edit fill: ${label(a)}`} onClick={() => onAction('edit', a)}>
                        Edit
                      </button>
                    )}
                    <button type="button" class="link" aria-label={`Re-time fill: ${label(a)}`} onClick={() => onAction('retime', a)}>
                      Re-time
                    </button>
                    <button type="button" class="link danger-text" aria-label={`Delete fill: ${label(a)}`} onClick={() => onAction('delete', a)}>
                      Delete
                    </button>
                  </div>
                </td>
              )}
              <td class="fill-time">{dateTime(a.execution_datetime)}</td>
              <td>{a.side}</td>
              <td class="align-right num">
                {shares(a.assigned_shares)}
                {Math.abs(a.raw_shares - a.assigned_shares) > 1e-9 && <span class="muted"> of {shares(a.raw_shares)}</span>}
              </td>
              <td class="align-right num">{price(a.price)}</td>
              <td class="align-right num">{a.raw_fees === null ? '—' : price(a.raw_fees)}</td>
              <td class="align-right">
                <Money value={a.realized_pl} signed />
              </td>
              <td class="align-right num">{number(a.position_after_assignment, 4)}</td>
              <td>{a.raw_source ?? '—'}</td>
              <td class="wrap">{[a.assignment_note, a.raw_notes].filter(Boolean).join(' · ') || '—'}</td>
              <td class="wrap">
                <MatchContext a={a} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
