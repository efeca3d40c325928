// What the trade list does with the trades ticked in it: merge them into one, or delete them
// with all their fills.
import { useEffect, useState } from 'preact/hooks';
import { StepDialog } from '../../components/StepDialog';
import { deleteTrades, mergeTrades } from '../../api/actions';
import { dateOnly, shares } from '../../format';
import type { TradeRow } from './list';

/** Why the chosen trades cannot be merged, or null when they can. */
export function mergeProblem(rows: readonly TradeRow[]): string | null {
  if (rows.length < 2) return 'Choose at least two trades to merge.';
  const first = rows[0];
  const same = rows.every((r) => r.account_id === first.account_id && r.ticker === first.ticker && r.direction === first.direction);
  return same ? null : 'Only trades of one account, ticker and direction can be merged.';
}

/** The trade that keeps the merged fills by default: the first opened (then the lowest id). */
export function defaultMergeTarget(rows: readonly TradeRow[]): number | null {
  let best: TradeRow | null = null;
  for (const r of rows) {
    if (!best || r.open_datetime < best.open_datetime || (r.open_datetime === best.open_datetime && r.trade_id < best.trade_id)) best = r;
  }
  return best ? best.trade_id : null;
}

function rowText(r: TradeRow): string {
  return `#${r.trade_id} ${r.ticker} ${r.direction} · ${r.account} · opened ${dateOnly(r.open_datetime)} · ${shares(r.total_added_shares)} shares · ${r.status}`;
}

export function MergeDialog(props: { open: boolean; rows: TradeRow[]; onDone: (message: string, targetId: number) => void; onClose: () => void }) {
  const { open, rows, onDone, onClose } = props;
  const [target, setTarget] = useState<number | null>(null);
  useEffect(() => {
    if (open) setTarget(defaultMergeTarget(rows));
  }, [open]);
  const problem = mergeProblem(rows);
  return (
    <StepDialog
      open={open}
      title={`Merge ${rows.length} trades`}
      confirmLabel={`Merge into #${target ?? ''}`}
      busyLabel="Merging…"
      ready={target !== null && rows.length >= 2}
      onConfirm={async () => {
        const res = await mergeTrades(target!, rows.map((r) => r.trade_id).filter((id) => id !== target));
        onDone(res.message, res.target_trade_id);
      }}
      onClose={onClose}
    >
      <fieldset class="kinds stacked">
        <legend>Keep this trade; the fills of the others join it</legend>
        {rows.map((r) => (
          <label class="radio" key={r.trade_id}>
            <input type="radio" name="merge-target" checked={target === r.trade_id} onChange={() => setTarget(r.trade_id)} />
            {rowText(r)}
          </label>
        ))}
      </fieldset>
      <p>The other trades are deleted with their stops, notes, setup and mistakes; the kept trade keeps its own.</p>
      {problem && <p class="field-error">{problem}</p>}
    </StepDialog>
  );
}

export function DeleteTradesDialog(props: { open: boolean; rows: TradeRow[]; onDone: (message: string) => void; onClose: () => void }) {
  const { open, rows, onDone, onClose } = props;
  return (
    <StepDialog
      open={open}
      title={rows.length === 1 ? 'Delete this trade?' : `Delete ${rows.length} trades?`}
      confirmLabel={rows.length === 1 ? 'Delete trade and its fills' : `Delete ${rows.length} trades and their fills`}
      tone="danger"
      busyLabel="Deleting…"
      ready={rows.length > 0}
      onConfirm={async () => onDone((await deleteTrades(rows.map((r) => r.trade_id))).message)}
      onClose={onClose}
    >
      <ul class="compact">
        {rows.map((r) => (
          <li key={r.trade_id}>{rowText(r)}</li>
        ))}
      </ul>
      <p>
        Every fill of these trades is deleted for good, with the trades' stops, notes and review. When a fill is shared with
        a trade not chosen (one sell closing two trades), nothing is deleted and that trade is named.
      </p>
    </StepDialog>
  );
}
