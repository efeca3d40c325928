// Moving chosen fills of a trade into a new trade of their own or into another trade of the same
// account, ticker and direction.
import { useEffect, useState } from 'preact/hooks';
import { Field } from '../../components/Field';
import { StepDialog } from '../../components/StepDialog';
import { listTrades, type Assignment, type TradeSummary } from '../../api/trades';
import { moveToExistingTrade, moveToNewTrade } from '../../api/actions';
import { dateOnly, money, shares } from '../../format';

export interface MoveOutcome {
  message: string;
  /** The trade the fills went to. */
  targetTradeId: number;
}

/** Trades a fill of this trade may move to: same account, ticker and direction, not this one. */
export function moveTargets(trade: TradeSummary, candidates: readonly TradeSummary[]): TradeSummary[] {
  return candidates.filter(
    (t) =>
      t.trade_id !== trade.trade_id &&
      t.account_id === trade.account_id &&
      t.ticker === trade.ticker &&
      t.direction === trade.direction,
  );
}

export function MoveFillsDialog(props: {
  open: boolean;
  trade: TradeSummary;
  fills: Assignment[];
  onDone: (outcome: MoveOutcome) => void;
  onClose: () => void;
}) {
  const { open, trade, fills, onDone, onClose } = props;
  const [where, setWhere] = useState<'new' | 'existing'>('new');
  const [targets, setTargets] = useState<TradeSummary[] | null>(null);
  const [target, setTarget] = useState('');
  const [loadError, setLoadError] = useState<unknown>(null);

  useEffect(() => {
    if (!open) return;
    setWhere('new');
    setTargets(null);
    setTarget('');
    setLoadError(null);
    const ctrl = new AbortController();
    listTrades({ account_id: trade.account_id, ticker: trade.ticker }, ctrl.signal).then(
      (rows) => {
        const fit = moveTargets(trade, rows);
        setTargets(fit);
        if (fit.length) setTarget(String(fit[0].trade_id));
      },
      (err) => {
        if (!(err instanceof DOMException && err.name === 'AbortError')) setLoadError(err);
      },
    );
    return () => ctrl.abort();
  }, [open, trade.trade_id]);

  const ids = fills.map((a) => a.assignment_id);
  const run = async () => {
    if (where === 'new') {
      const res = await moveToNewTrade(ids);
      onDone({ message: res.message, targetTradeId: res.new_trade_id });
    } else {
      const res = await moveToExistingTrade(ids, Number(target));
      onDone({ message: res.message, targetTradeId: res.target_trade_id });
    }
  };

  const count = fills.length === 1 ? 'the chosen fill' : `the ${fills.length} chosen fills`;
  return (
    <StepDialog
      open={open}
      title={`Move ${count}`}
      confirmLabel={fills.length === 1 ? 'Move fill' : `Move ${fills.length} fills`}
      busyLabel="Moving…"
      ready={where === 'new' || target !== ''}
      onConfirm={run}
      onClose={onClose}
    >
      <ul class="compact">
        {fills.map((a) => (
          <li key={a.assignment_id}>
            {a.side} {shares(a.assigned_shares)} @ {money(a.price)} on {dateOnly(a.execution_datetime)} {a.execution_datetime.slice(11, 19)}
          </li>
        ))}
      </ul>
      <fieldset class="kinds">
        <legend>Move to</legend>
        <label class="radio">
          <input type="radio" name="move-where" checked={where === 'new'} onChange={() => setWhere('new')} />
          A new trade of their own
        </label>
        <label class="radio">
          <input
            type="radio"
            name="move-where"
            checked={where === 'existing'}
            disabled={targets !== null && targets.length === 0}
            onChange={() => setWhere('existing')}
          />
          Another {trade.ticker} {trade.direction.toLowerCase()} trade
        </label>
      </fieldset>
      {where === 'existing' && targets && targets.length > 0 && (
        <Field label="Target trade">
          <select value={target} onChange={(ev) => setTarget((ev.target as HTMLSelectElement).value)}>
            {targets.map((t) => (
              <option key={t.trade_id} value={String(t.trade_id)}>
                #{t.trade_id} · opened {dateOnly(t.open_datetime)} · {t.status} · {shares(t.total_added_shares)} shares
              </option>
            ))}
          </select>
        </Field>
      )}
      {targets !== null && targets.length === 0 && (
        <p class="muted">No other {trade.ticker} {trade.direction.toLowerCase()} trade in this account to move them to.</p>
      )}
      {loadError !== null && <p class="muted">The other trades could not be listed; a new trade is still possible.</p>}
      <p class="muted">
        Both trades are walked again. The regrouping lasts until the ticker is next rebuilt (an import or an edit of a
        fill).
      </p>
    </StepDialog>
  );
}
