import { Page } from '../../components/Page';

// Placeholder until this screen is built.
export default function ImportScreen() {
  return <Page title="Import" />;
}
