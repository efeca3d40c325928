import { Page } from '../../components/Page';

// Placeholder until this screen is built.
export default function ReviewScreen() {
  return <Page title="Review" />;
}
