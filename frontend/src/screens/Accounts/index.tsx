import { Page } from '../../components/Page';

// Placeholder until this screen is built.
export default function AccountsScreen() {
  return <Page title="Accounts" />;
}
