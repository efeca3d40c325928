import { Page } from '../../components/Page';

// Placeholder until this screen is built.
export default function TradesScreen() {
  return <Page title="Trades" />;
}
