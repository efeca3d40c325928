import { Page } from '../../components/Page';
import type { ScreenProps } from '../../router';
import { Checklist } from './Checklist';
import '../Trades/trades.css';

/** One trade's checklist on its own page. */
export default function TradeChecklistScreen({ params }: ScreenProps) {
  const id = Number(params.id);
  return (
    <Page
      title={`Checklist of trade #${params.id}`}
      actions={
        <a class="button" href={`/trades/${params.id}`}>
          Open the trade
        </a>
      }
    >
      {Number.isInteger(id) && id > 0 ? <Checklist tradeId={id} /> : <p>That is not a trade number.</p>}
    </Page>
  );
}
