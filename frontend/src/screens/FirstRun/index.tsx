import { useEffect, useState } from 'preact/hooks';
import { Page } from '../../components/Page';
import { ErrorBanner, Notice } from '../../components/ErrorBanner';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { Progress } from '../../components/Progress';
import { useAccounts } from '../../account';
import { getFirstRun, type FirstRunStatus } from '../../api/system';
import { loadSample, LOAD_SAMPLE, type SampleLoadResult } from '../../api/backups';
import { ManualFillForm } from './ManualFillForm';

const count = (n: number, noun: string) => `${n} ${noun}${n === 1 ? '' : 's'}`;

/** The three ways into an empty journal: import a statement, type a fill, load the sample. */
export default function FirstRunScreen({ status }: { status?: FirstRunStatus | null; params?: Record<string, string> }) {
  const { journalChanged, journalVersion } = useAccounts();
  const [known, setKnown] = useState<FirstRunStatus | null>(status ?? null);
  const [confirming, setConfirming] = useState(false);
  const [sample, setSample] = useState<SampleLoadResult | null>(null);

  // Read again whenever the journal changes (a fill typed, the sample loaded).
  useEffect(() => {
    if (status && journalVersion === 0) return;
    let live = true;
    getFirstRun().then(
      (s) => live && setKnown(s),
      () => live && setKnown(null),
    );
    return () => {
      live = false;
    };
  }, [status, journalVersion]);

  return (
    <Page title="Get started">
      <p class="lead">
        {known && !known.is_empty
          ? `This journal already holds ${count(known.accounts, 'account')}, ${count(known.executions, 'fill')} and ${count(known.trades, 'trade')}. You can still add more here.`
          : 'Your journal is empty. Pick one of three ways in.'}
      </p>
      <div class="cards">
        <article class="card" aria-labelledby="way-import">
          <h2 id="way-import">Import a statement</h2>
          <p>Bring in a thinkorswim account statement, a Fidelity account history or Active Trader Pro orders.</p>
          <a class="button primary" href="/import">
            Go to Import
          </a>
        </article>

        <article class="card" aria-labelledby="way-fill">
          <h2 id="way-fill">Type a fill</h2>
          <ManualFillForm onSaved={journalChanged} />
        </article>

        <article class="card" aria-labelledby="way-sample">
          <h2 id="way-sample">Load the sample</h2>
          <p>
            See every screen filled with a year-to-date sample: two accounts, about two hundred trades, stops, reviews
            and plans. It replaces whatever the journal holds now (a backup is taken first).
          </p>
          <button type="button" class="primary" onClick={() => setConfirming(true)}>
            Load sample…
          </button>
          {sample && (
            <Notice>
              <p>{sample.message}</p>
              {sample.pre_restore_backup_filename && (
                <p class="muted">Backup taken first: {sample.pre_restore_backup_filename}</p>
              )}
              <a href="/dashboard">Open the dashboard</a>
            </Notice>
          )}
        </article>
      </div>

      <ConfirmDialog
        open={confirming}
        title="Load the sample journal"
        phrase={LOAD_SAMPLE}
        confirmLabel="Load sample"
        onClose={() => setConfirming(false)}
        onConfirm={async (typed) => {
          const result = await loadSample(typed);
          setSample(result);
          journalChanged();
        }}
      >
        <p>Everything in the journal is replaced by the sample. A backup of the current journal is made first.</p>
      </ConfirmDialog>
    </Page>
  );
}

export function FirstRunLoading() {
  return <Progress label="Opening your journal…" />;
}

export function FirstRunError({ error }: { error: unknown }) {
  return <ErrorBanner error={error} />;
}
