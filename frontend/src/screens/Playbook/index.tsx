import { Page } from '../../components/Page';

// Placeholder until this screen is built.
export default function PlaybookScreen() {
  return <Page title="Playbook" />;
}
