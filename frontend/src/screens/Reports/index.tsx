import { Page } from '../../components/Page';

// Placeholder until this screen is built.
export default function ReportsScreen() {
  return <Page title="Reports" />;
}
