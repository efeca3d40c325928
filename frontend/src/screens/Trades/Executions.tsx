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

/** The trade's fills in walk order, with what each did to the position. */
export function Executions({ rows }: { rows: Assignment[] }) {
  if (!rows.length) return <p class="muted">This trade has no fills.</p>;
  return (
    <div class="table-scroll">
      <table class="plain" aria-label="Executions">
        <thead>
          <tr>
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
            <tr key={a.assignment_id}>
              <td>{dateTime(a.execution_datetime)}</td>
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
