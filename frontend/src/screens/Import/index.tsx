import { useState } from 'preact/hooks';
import { Page } from '../../components/Page';
import { Field } from '../../components/Field';
import { ErrorBanner } from '../../components/ErrorBanner';
import { Progress } from '../../components/Progress';
import { useAccounts } from '../../account';
import { fieldErrorsOf } from '../../api/http';
import {
  DEFAULT_TIMEZONE,
  importFidelityAtp,
  importFidelityHistory,
  importTos,
  type AtpEnrichmentResult,
  type ImportKind,
  type ImportResult,
} from '../../api/imports';
import { ImportSummary } from './ImportSummary';

interface KindInfo {
  kind: ImportKind;
  label: string;
  help: string;
}

const KINDS: KindInfo[] = [
  {
    kind: 'tos',
    label: 'thinkorswim account statement',
    help: 'The account statement CSV exported from thinkorswim. Its fills are booked and trades rebuilt.',
  },
  {
    kind: 'fidelity-history',
    label: 'Fidelity account history',
    help: 'The account history CSV from Fidelity. Fills that carry only a date are booked at 16:00; look-alikes of fills you typed are held for review.',
  },
  {
    kind: 'fidelity-atp',
    label: 'Active Trader Pro orders',
    help: 'The orders file from Active Trader Pro. It writes order times, fill prices and order numbers onto fills already booked from the Fidelity history.',
  },
];

const ZONES = ['America/New_York', 'America/Chicago', 'America/Denver', 'America/Los_Angeles', 'America/Phoenix', 'UTC'];

export type AnyImportResult = { kind: 'fills'; result: ImportResult } | { kind: 'orders'; result: AtpEnrichmentResult };

/** The three broker imports: pick the kind, the file and the clock of its times; see what it did. */
export default function ImportScreen() {
  const { journalChanged } = useAccounts();
  const [kind, setKind] = useState<ImportKind>('tos');
  const [file, setFile] = useState<File | null>(null);
  const [zone, setZone] = useState(DEFAULT_TIMEZONE.tos);
  const [progress, setProgress] = useState<number | null | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [fields, setFields] = useState<Record<string, string>>({});
  const [done, setDone] = useState<AnyImportResult | null>(null);

  const pickKind = (next: ImportKind) => {
    // Keep a zone the user typed; move along with the default otherwise.
    if (zone === DEFAULT_TIMEZONE[kind]) setZone(DEFAULT_TIMEZONE[next]);
    setKind(next);
    setDone(null);
    setError(null);
    setFields({});
  };

  const submit = async (ev: Event) => {
    ev.preventDefault();
    setError(null);
    setDone(null);
    if (!file) {
      setFields({ file: 'Choose a file to import' });
      return;
    }
    setFields({});
    setBusy(true);
    setProgress(0);
    try {
      if (kind === 'fidelity-atp') {
        setDone({ kind: 'orders', result: await importFidelityAtp(file, zone, setProgress) });
      } else {
        const run = kind === 'tos' ? importTos : importFidelityHistory;
        setDone({ kind: 'fills', result: await run(file, zone, setProgress) });
      }
      journalChanged();
    } catch (err) {
      setError(err);
      setFields(fieldErrorsOf(err));
    } finally {
      setBusy(false);
      setProgress(undefined);
    }
  };

  const info = KINDS.find((k) => k.kind === kind)!;
  const sent = progress !== undefined && progress !== null && progress >= 1;

  return (
    <Page title="Import">
      <form class="card import-form" onSubmit={submit} aria-label="Import a broker file" noValidate>
        <fieldset class="kinds">
          <legend>What are you importing?</legend>
          {KINDS.map((k) => (
            <label key={k.kind} class="radio">
              <input
                type="radio"
                name="kind"
                value={k.kind}
                checked={kind === k.kind}
                onChange={() => pickKind(k.kind)}
                disabled={busy}
              />
              {k.label}
            </label>
          ))}
        </fieldset>
        <p class="muted">{info.help}</p>
        <div class="form-grid">
          <Field label="File" error={fields.file} wide>
            <input
              type="file"
              accept=".csv,.txt,text/csv,text/plain"
              disabled={busy}
              onChange={(ev) => {
                const f = (ev.target as HTMLInputElement).files?.[0] ?? null;
                setFile(f);
                setDone(null);
              }}
            />
          </Field>
          <Field
            label="Time zone of the file's times"
            error={fields.timestamp_timezone}
            hint={`Default for this file: ${DEFAULT_TIMEZONE[kind]}`}
          >
            <input
              list="import-zones"
              value={zone}
              disabled={busy}
              onInput={(ev) => setZone((ev.target as HTMLInputElement).value)}
            />
            <datalist id="import-zones">
              {ZONES.map((z) => (
                <option key={z} value={z} />
              ))}
            </datalist>
          </Field>
          <div class="form-actions">
            <button type="submit" class="primary" disabled={busy}>
              {busy ? 'Importing…' : 'Import'}
            </button>
          </div>
        </div>
        {busy && (
          <Progress
            value={sent ? null : progress}
            label={sent ? 'Uploaded. Booking fills and rebuilding trades…' : 'Uploading'}
          />
        )}
        <ErrorBanner error={error} />
      </form>
      {done && <ImportSummary done={done} />}
    </Page>
  );
}
