import { Page } from '../../components/Page';

// Placeholder until this screen is built.
export default function CalendarScreen() {
  return <Page title="Calendar" />;
}
