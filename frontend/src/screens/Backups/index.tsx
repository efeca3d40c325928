import { Page } from '../../components/Page';

// Placeholder until this screen is built.
export default function BackupsScreen() {
  return <Page title="Backups" />;
}
