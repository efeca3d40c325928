// Lookups: broker accounts, setups and mistakes.
import { get, post, put } from './http';

export interface AccountRow {
  id: number;
  name: string;
  /** The name when no display name is stored. */
  display_name: string;
  broker: string | null;
  import_account_key: string | null;
  is_active: number;
}

export interface SetupRow {
  id: number;
  name: string;
  is_active: number;
  /** Active playbook rules of this setup. */
  rule_count: number;
}

export interface MistakeRow {
  id: number;
  name: string;
  is_active: number;
}

export interface AccountCreate {
  name: string;
  broker?: string | null;
  display_name?: string | null;
}

export interface AccountUpdate {
  name?: string | null;
  broker?: string | null;
  display_name?: string | null;
  is_active?: number | null;
}

export interface LookupUpdate {
  name?: string | null;
  is_active?: number | null;
}

// Each change answers the whole list as it stands afterwards.
export const listAccounts = () => get<AccountRow[]>('/api/lookups/accounts');
export const createAccount = (body: AccountCreate) => post<AccountRow[]>('/api/lookups/accounts', body);
export const updateAccount = (id: number, body: AccountUpdate) => put<AccountRow[]>(`/api/lookups/accounts/${id}`, body);
export const listSetups = () => get<SetupRow[]>('/api/lookups/setups');
export const createSetup = (name: string) => post<SetupRow[]>('/api/lookups/setups', { name });
export const updateSetup = (id: number, body: LookupUpdate) => put<SetupRow[]>(`/api/lookups/setups/${id}`, body);
export const listMistakes = () => get<MistakeRow[]>('/api/lookups/mistakes');
export const createMistake = (name: string) => post<MistakeRow[]>('/api/lookups/mistakes', { name });
export const updateMistake = (id: number, body: LookupUpdate) => put<MistakeRow[]>(`/api/lookups/mistakes/${id}`, body);

export interface LookupDefaultsResult {
  setups: SetupRow[];
  mistakes: MistakeRow[];
  inserted_or_restored_setups: number;
  inserted_or_restored_mistakes: number;
}
export const restoreDefaults = () => post<LookupDefaultsResult>('/api/lookups/defaults');
