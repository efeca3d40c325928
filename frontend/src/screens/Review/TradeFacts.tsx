import type { ReviewTradeRow } from '../../api/review';
import { Money, R } from '../../components/cells';
import { dateTime, price, shares } from '../../format';

/** The trade's key figures above its chart. */
export function TradeFacts({ trade }: { trade: ReviewTradeRow }) {
  return (
    <dl class="stats facts">
      <div>
        <dt>Opened</dt>
        <dd>{dateTime(trade.open_datetime)}</dd>
      </div>
      <div>
        <dt>Closed</dt>
        <dd>{dateTime(trade.close_datetime)}</dd>
      </div>
      <div>
        <dt>Shares</dt>
        <dd>
          {shares(trade.total_added_shares)}
          {trade.open_shares ? ` (${shares(trade.open_shares)} open)` : ''}
        </dd>
      </div>
      <div>
        <dt>Entry / exit</dt>
        <dd>
          {price(trade.average_entry_price)} / {price(trade.average_exit_price)}
        </dd>
      </div>
      <div>
        <dt>Initial stop</dt>
        <dd>{price(trade.initial_stop_price)}</dd>
      </div>
      <div>
        <dt>Realized P/L</dt>
        <dd>
          <Money value={trade.realized_pl} signed />
        </dd>
      </div>
      <div>
        <dt>R multiple</dt>
        <dd>
          <R value={trade.r_multiple} />
        </dd>
      </div>
    </dl>
  );
}
