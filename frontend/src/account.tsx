// The accounts of the journal and the one the user picked in the header (none means all
// accounts), shared by every screen. `journalChanged` tells every screen that the journal was
// replaced or grew (sample load, import, restore) so it loads its data again.
import { createContext } from 'preact';
import { useCallback, useContext, useEffect, useMemo, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { listAccounts, type AccountRow } from './api/lookups';
import { useUniqueId } from './components/Field';

const STORAGE_KEY = 'ledgerwick.account';

export interface AccountState {
  accounts: AccountRow[];
  /** The picked account's id, or null for all accounts. */
  accountId: number | null;
  setAccountId: (id: number | null) => void;
  /** Grows by one each time the journal changed; put it in the dependencies of data loads. */
  journalVersion: number;
  journalChanged: () => void;
  loadError: unknown;
}

const AccountContext = createContext<AccountState>({
  accounts: [],
  accountId: null,
  setAccountId: () => {},
  journalVersion: 0,
  journalChanged: () => {},
  loadError: null,
});

function storedAccount(): number | null {
  try {
    const v = window.localStorage.getItem(STORAGE_KEY);
    const n = v === null ? NaN : Number(v);
    return Number.isInteger(n) && n > 0 ? n : null;
  } catch {
    return null;
  }
}

export function AccountProvider({ children }: { children: ComponentChildren }) {
  const [accounts, setAccounts] = useState<AccountRow[]>([]);
  const [accountId, setAccountIdState] = useState<number | null>(storedAccount);
  const [journalVersion, setJournalVersion] = useState(0);
  const [loadError, setLoadError] = useState<unknown>(null);

  useEffect(() => {
    let live = true;
    listAccounts().then(
      (rows) => {
        if (!live) return;
        setAccounts(rows);
        setLoadError(null);
        // A remembered account that no longer exists falls back to all accounts.
        setAccountIdState((cur) => (cur !== null && !rows.some((a) => a.id === cur) ? null : cur));
      },
      (err) => live && setLoadError(err),
    );
    return () => {
      live = false;
    };
  }, [journalVersion]);

  const setAccountId = useCallback((id: number | null) => {
    setAccountIdState(id);
    try {
      if (id === null) window.localStorage.removeItem(STORAGE_KEY);
      else window.localStorage.setItem(STORAGE_KEY, String(id));
    } catch {
      /* private mode: the choice lasts for this page only */
    }
  }, []);
  const journalChanged = useCallback(() => setJournalVersion((v) => v + 1), []);

  const value = useMemo(
    () => ({ accounts, accountId, setAccountId, journalVersion, journalChanged, loadError }),
    [accounts, accountId, setAccountId, journalVersion, journalChanged, loadError],
  );
  return <AccountContext.Provider value={value}>{children}</AccountContext.Provider>;
}

export const useAccounts = () => useContext(AccountContext);

/** The header's account picker. */
export function AccountPicker() {
  const { accounts, accountId, setAccountId } = useAccounts();
  const id = useUniqueId('account-picker');
  return (
    <div class="account-picker">
      <label for={id}>Account</label>
      <select
        id={id}
        value={accountId === null ? '' : String(accountId)}
        onChange={(ev) => {
          const v = (ev.target as HTMLSelectElement).value;
          setAccountId(v === '' ? null : Number(v));
        }}
      >
        <option value="">All accounts</option>
        {accounts.map((a) => (
          <option key={a.id} value={String(a.id)}>
            {a.display_name}
            {a.is_active ? '' : ' (inactive)'}
          </option>
        ))}
      </select>
    </div>
  );
}
