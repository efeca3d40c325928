import { Page } from '../../components/Page';

// Placeholder until this screen is built.
export default function DashboardScreen() {
  return <Page title="Dashboard" />;
}
