import { Page } from '../../components/Page';

// Placeholder until this screen is built.
export default function PlannerScreen() {
  return <Page title="Planner" />;
}
