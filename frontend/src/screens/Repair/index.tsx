import { Page } from '../../components/Page';

// Placeholder until this screen is built.
export default function RepairScreen() {
  return <Page title="Data repair" />;
}
