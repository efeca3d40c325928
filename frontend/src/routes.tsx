// Every screen: its path, its label in the side navigation (null: not listed) and its component.
// One line per screen, in navigation order.
import { lazy } from './router';
import type { ComponentType } from 'preact';
import type { ScreenProps } from './router';

export interface RouteDef {
  path: string;
  label: string | null;
  component: ComponentType<ScreenProps>;
}

export const routes: RouteDef[] = [
  { path: '/', label: null, component: lazy(() => import('./screens/FirstRun/Home')) },
  { path: '/dashboard', label: 'Dashboard', component: lazy(() => import('./screens/Dashboard')) },
  { path: '/trades', label: 'Trades', component: lazy(() => import('./screens/Trades')) },
  { path: '/trades/:id', label: null, component: lazy(() => import('./screens/Trades/Detail')) },
  { path: '/review', label: 'Review', component: lazy(() => import('./screens/Review')) },
  { path: '/calendar', label: 'Calendar', component: lazy(() => import('./screens/Calendar')) },
  { path: '/reports', label: 'Reports', component: lazy(() => import('./screens/Reports')) },
  { path: '/planner', label: 'Planner', component: lazy(() => import('./screens/Planner')) },
  { path: '/playbook', label: 'Playbook', component: lazy(() => import('./screens/Playbook')) },
  { path: '/playbook/trades/:id', label: null, component: lazy(() => import('./screens/Playbook/TradeChecklist')) },
  { path: '/accounts', label: 'Accounts', component: lazy(() => import('./screens/Accounts')) },
  { path: '/import', label: 'Import', component: lazy(() => import('./screens/Import')) },
  { path: '/repair', label: 'Data repair', component: lazy(() => import('./screens/Repair')) },
  { path: '/audit', label: 'Audit', component: lazy(() => import('./screens/Audit')) },
  { path: '/backups', label: 'Backups', component: lazy(() => import('./screens/Backups')) },
  { path: '/welcome', label: 'Get started', component: lazy(() => import('./screens/FirstRun')) },
  { path: '/api-docs', label: null, component: lazy(() => import('./screens/ApiDocs')) },
];
