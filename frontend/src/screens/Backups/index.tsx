import { useEffect, useState } from 'preact/hooks';
import { Page } from '../../components/Page';
import { Field } from '../../components/Field';
import { ErrorBanner, Notice } from '../../components/ErrorBanner';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { Progress } from '../../components/Progress';
import { useAccounts } from '../../account';
import { fieldErrorsOf } from '../../api/http';
import {
  createBackup,
  deleteBackup,
  downloadBackup,
  importDatabase,
  IMPORT_DATABASE,
  listBackups,
  loadSample,
  LOAD_SAMPLE,
  restoreBackup,
  restorePhrase,
  type BackupInfo,
} from '../../api/backups';
import { bytes, dateTime } from '../../format';

const KIND_LABELS: Record<string, string> = {
  manual: 'Manual',
  auto: 'Automatic',
  pre_restore: 'Before restore',
  pre_import: 'Before import',
  pre_sample: 'Before sample',
  pre_reset: 'Before reset',
  pre_delete: 'Before delete',
};

/** A readable kind: the backup's type, or for "other" the occasion its name records. */
export function backupKind(b: BackupInfo): string {
  if (b.backup_type !== 'other') return KIND_LABELS[b.backup_type] ?? b.backup_type;
  const prefix = Object.keys(KIND_LABELS).find((p) => b.filename.startsWith(`${p}_`));
  return prefix ? KIND_LABELS[prefix] : 'Other';
}

type Pending =
  | { action: 'restore'; backup: BackupInfo }
  | { action: 'delete'; backup: BackupInfo }
  | { action: 'import'; file: File }
  | { action: 'sample' }
  | null;

/** Backups of the journal: make one, list, download, delete, restore; import a file; load the sample. */
export default function BackupsScreen() {
  const { journalChanged } = useAccounts();
  const [list, setList] = useState<BackupInfo[] | null>(null);
  const [listError, setListError] = useState<unknown>(null);
  const [note, setNote] = useState('');
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState<unknown>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [pending, setPending] = useState<Pending>(null);
  const [uploadFile, setUploadFile] = useState<File | null>(null);
  const [uploadError, setUploadError] = useState<string | undefined>(undefined);
  const [progress, setProgress] = useState<number | null>(null);
  const [rowError, setRowError] = useState<unknown>(null);
  const [version, setVersion] = useState(0);

  useEffect(() => {
    let live = true;
    listBackups().then(
      (rows) => {
        if (!live) return;
        setList(rows);
        setListError(null);
      },
      (err) => live && setListError(err),
    );
    return () => {
      live = false;
    };
  }, [version]);
  const reload = () => setVersion((v) => v + 1);

  const create = async (ev: Event) => {
    ev.preventDefault();
    setCreating(true);
    setCreateError(null);
    setMessage(null);
    try {
      const made = await createBackup(note.trim() === '' ? null : note.trim());
      setMessage(`Backup ${made.filename} created (${bytes(made.size_bytes)}).`);
      setNote('');
      reload();
    } catch (err) {
      setCreateError(err);
    } finally {
      setCreating(false);
    }
  };

  const download = async (b: BackupInfo) => {
    setRowError(null);
    try {
      await downloadBackup(b.filename);
    } catch (err) {
      setRowError(err);
    }
  };

  const confirm = async (typed: string) => {
    if (!pending) return;
    switch (pending.action) {
      case 'restore': {
        const r = await restoreBackup(pending.backup.filename, typed);
        setMessage(`${r.message} Backup taken first: ${r.pre_restore_backup_filename}.`);
        journalChanged();
        break;
      }
      case 'delete': {
        const r = await deleteBackup(pending.backup.filename);
        setMessage(r.message);
        break;
      }
      case 'import': {
        setProgress(0);
        try {
          const r = await importDatabase(pending.file, typed, setProgress);
          setMessage(`${r.message} Backup taken first: ${r.pre_restore_backup_filename}.`);
          setUploadFile(null);
          journalChanged();
        } catch (err) {
          const f = fieldErrorsOf(err);
          if (f.file) setUploadError(f.file);
          throw err;
        } finally {
          setProgress(null);
        }
        break;
      }
      case 'sample': {
        const r = await loadSample(typed);
        setMessage(
          r.pre_restore_backup_filename ? `${r.message} Backup taken first: ${r.pre_restore_backup_filename}.` : r.message,
        );
        journalChanged();
        break;
      }
    }
    reload();
  };

  const dialog = (() => {
    if (!pending) return { title: '', phrase: '', label: '', body: null };
    switch (pending.action) {
      case 'restore':
        return {
          title: `Restore ${pending.backup.filename}`,
          phrase: restorePhrase(pending.backup.filename),
          label: 'Restore',
          body: (
            <p>
              The journal is replaced by this backup from {dateTime(pending.backup.created_at)}. A backup of the
              current journal is made first.
            </p>
          ),
        };
      case 'delete':
        return {
          title: `Delete ${pending.backup.filename}`,
          phrase: 'DELETE',
          label: 'Delete backup',
          body: <p>The backup file and its note are removed for good.</p>,
        };
      case 'import':
        return {
          title: 'Import a database file',
          phrase: IMPORT_DATABASE,
          label: 'Import database',
          body: (
            <p>
              The journal is replaced by <strong>{pending.file.name}</strong>. A backup of the current journal is made
              first.
            </p>
          ),
        };
      case 'sample':
        return {
          title: 'Load the sample journal',
          phrase: LOAD_SAMPLE,
          label: 'Load sample',
          body: <p>Everything in the journal is replaced by the sample. A backup of the current journal is made first.</p>,
        };
    }
  })();

  return (
    <Page title="Backups">
      {message && (
        <Notice>
          <p>{message}</p>
        </Notice>
      )}
      <div class="cards">
        <form class="card" onSubmit={create} aria-labelledby="backup-create">
          <h2 id="backup-create">Make a backup</h2>
          <Field label="Note (optional)">
            <input value={note} maxLength={500} onInput={(ev) => setNote((ev.target as HTMLInputElement).value)} />
          </Field>
          <button type="submit" class="primary" disabled={creating}>
            {creating ? 'Creating…' : 'Create backup'}
          </button>
          {creating && <Progress label="Copying the journal" />}
          <ErrorBanner error={createError} />
        </form>

        <form
          class="card"
          aria-labelledby="backup-import"
          onSubmit={(ev) => {
            ev.preventDefault();
            if (!uploadFile) {
              setUploadError('Choose a database file');
              return;
            }
            setUploadError(undefined);
            setPending({ action: 'import', file: uploadFile });
          }}
        >
          <h2 id="backup-import">Import a database file</h2>
          <Field label="Database file" error={uploadError}>
            <input
              type="file"
              accept=".db,.sqlite,.sqlite3,application/octet-stream"
              onChange={(ev) => setUploadFile((ev.target as HTMLInputElement).files?.[0] ?? null)}
            />
          </Field>
          <button type="submit">Import…</button>
        </form>

        <div class="card" aria-labelledby="backup-sample">
          <h2 id="backup-sample">Sample journal</h2>
          <p class="muted">Replace the journal with the generated sample to try every screen.</p>
          <button type="button" onClick={() => setPending({ action: 'sample' })}>
            Load sample…
          </button>
        </div>
      </div>

      <section class="section" aria-labelledby="backup-list">
        <h2 id="backup-list">Backups, newest first</h2>
        <ErrorBanner error={listError} />
        <ErrorBanner error={rowError} onDismiss={() => setRowError(null)} />
        {list === null && !listError && <Progress label="Loading backups" />}
        {list !== null && (
          <div class="table-scroll">
          <table class="plain backups">
            <thead>
              <tr>
                <th scope="col">Created</th>
                <th scope="col">File</th>
                <th scope="col">Kind</th>
                <th scope="col">Note</th>
                <th scope="col" class="align-right">
                  Size
                </th>
                <th scope="col">
                  <span class="sr-only">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {list.length === 0 && (
                <tr>
                  <td colSpan={6} class="empty muted">
                    No backups yet.
                  </td>
                </tr>
              )}
              {list.map((b) => (
                <tr key={b.filename}>
                  <td class="num">{dateTime(b.created_at)}</td>
                  <td class="file">
                    <code>{b.filename}</code>
                  </td>
                  <td>{backupKind(b)}</td>
                  <td class="note" title={b.note}>
                    {b.note}
                  </td>
                  <td class="num align-right">{bytes(b.size_bytes)}</td>
                  <td class="row-actions">
                    <div>
                    <button type="button" onClick={() => download(b)} aria-label={`Download ${b.filename}`}>
                      Download
                    </button>
                    <button
                      type="button"
                      onClick={() => setPending({ action: 'restore', backup: b })}
                      aria-label={`Restore ${b.filename}`}
                    >
                      Restore…
                    </button>
                    <button
                      type="button"
                      onClick={() => setPending({ action: 'delete', backup: b })}
                      aria-label={`Delete ${b.filename}`}
                    >
                      Delete…
                    </button>
                    </div>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          </div>
        )}
      </section>

      <ConfirmDialog
        open={pending !== null}
        title={dialog.title}
        phrase={dialog.phrase}
        confirmLabel={dialog.label}
        progress={pending?.action === 'import' ? progress : undefined}
        onClose={() => setPending(null)}
        onConfirm={confirm}
      >
        {dialog.body}
      </ConfirmDialog>
    </Page>
  );
}
