import { useEffect, useState } from 'preact/hooks';
import { Page } from '../../components/Page';
import { ErrorBanner, Notice } from '../../components/ErrorBanner';
import { Progress } from '../../components/Progress';
import { runAudit, type AuditResult } from '../../api/actions';
import { number } from '../../format';
import { auditFinding } from './findings';

/** The check of the fill-to-trade tables: over-assigned fills, mixed trades, empty trades. */
export default function AuditScreen() {
  const [result, setResult] = useState<AuditResult | null>(null);
  const [checkedAt, setCheckedAt] = useState<Date | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);

  const check = async () => {
    setBusy(true);
    setError(null);
    try {
      setResult(await runAudit());
      setCheckedAt(new Date());
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };

  useEffect(() => {
    void check();
  }, []);

  return (
    <Page
      title="Audit"
      actions={
        <button type="button" onClick={check} disabled={busy}>
          {busy ? 'Checking…' : 'Check again'}
        </button>
      }
    >
      <p class="lead">
        Checks that no fill is assigned more shares than it has, that no trade mixes accounts or tickers, and that every
        trade holds at least one fill. A fill that no trade holds is not a problem (a hand-typed fill that a broker fill
        stands for).
      </p>
      <ErrorBanner error={error} />
      {busy && <Progress label="Checking the journal…" />}
      {result && (
        <section class="section card" aria-labelledby="audit-result">
          <h2 id="audit-result">
            {result.ok ? 'No problems found' : `${number(result.problem_count, 0)} problem${result.problem_count === 1 ? '' : 's'} found`}
          </h2>
          {checkedAt && <p class="muted">Checked at {checkedAt.toLocaleTimeString('en-US')}.</p>}
          {result.ok ? (
            <Notice>Every fill and trade is consistent.</Notice>
          ) : (
            <table class="plain" aria-label="Problems">
              <thead>
                <tr>
                  <th scope="col">What</th>
                  <th scope="col">Problem</th>
                  <th scope="col">Where to look</th>
                </tr>
              </thead>
              <tbody>
                {result.problems.map((text, i) => {
                  const f = auditFinding(text);
                  return (
                    <tr key={i}>
                      <td>{f.subject}</td>
                      <td class="wrap">{text}</td>
                      <td>{f.href ? <a href={f.href}>{f.hrefLabel}</a> : <span class="muted">—</span>}</td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
        </section>
      )}
    </Page>
  );
}
