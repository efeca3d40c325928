// Lookups: broker accounts, setups and mistakes.
import { get, post, put } from './http';
import type { BodyFor, JsonBody, Schemas } from './schema';

/** `display_name` is the name when no display name is stored. */
export type AccountRow = Schemas['AccountRow'];

/** `rule_count`: active playbook rules of this setup. */
export type SetupRow = Schemas['SetupRow'];

export type MistakeRow = Schemas['MistakeRow'];

export type AccountCreate = BodyFor<
  {
    name: string;
    broker?: string | null;
    display_name?: string | null;
  },
  JsonBody<'/api/lookups/accounts', 'post'>
>;

export type AccountUpdate = BodyFor<
  {
    name?: string | null;
    broker?: string | null;
    display_name?: string | null;
    is_active?: number | null;
  },
  JsonBody<'/api/lookups/accounts/{account_id}', 'put'>
>;

export type LookupUpdate = BodyFor<
  {
    name?: string | null;
    is_active?: number | null;
  },
  JsonBody<'/api/lookups/setups/{setup_id}', 'put'> & JsonBody<'/api/lookups/mistakes/{mistake_id}', 'put'>
>;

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

export type LookupDefaultsResult = Schemas['LookupDefaultsResult'];
export const restoreDefaults = () => post<LookupDefaultsResult>('/api/lookups/defaults');
