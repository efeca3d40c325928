import type { AnyImportResult } from './index';
import { number } from '../../format';

function Stat({ label, value, testId }: { label: string; value: number; testId?: string }) {
  return (
    <div>
      <dt>{label}</dt>
      <dd data-testid={testId}>{number(value, 0)}</dd>
    </div>
  );
}

/** What an import did, in words and counts, with its warnings and where to go next. */
export function ImportSummary({ done }: { done: AnyImportResult }) {
  const r = done.result;
  const held =
    done.kind === 'fills'
      ? done.result.possible_duplicate_raw_executions
      : done.result.ambiguous_orders + done.result.unmatched_orders + done.result.locked_orders;
  return (
    <section class="card section import-summary" aria-labelledby="import-summary-title" role="status">
      <h2 id="import-summary-title">
        Imported {r.source_file} into {r.account_name}
      </h2>
      {done.kind === 'fills' ? (
        <dl class="stats">
          <Stat label="Fills read" value={done.result.parsed_raw_executions} testId="parsed" />
          <Stat label="New fills booked" value={done.result.inserted_raw_executions} testId="inserted" />
          <Stat label="Already in the journal" value={done.result.duplicate_raw_executions} testId="duplicates" />
          <Stat label="Held for review" value={done.result.possible_duplicate_raw_executions} testId="held" />
          <Stat label="Trades rebuilt" value={done.result.rebuilt_trades} testId="trades" />
        </dl>
      ) : (
        <dl class="stats">
          <Stat label="Filled orders read" value={done.result.parsed_orders} testId="parsed" />
          <Stat label="Order times written" value={done.result.matched_orders} testId="matched" />
          <Stat label="Already carried" value={done.result.already_enriched} testId="already" />
          <Stat label="Held: several fills fit" value={done.result.ambiguous_orders} />
          <Stat label="Held: no fill fits" value={done.result.unmatched_orders} />
          <Stat label="Held: another order time" value={done.result.locked_orders} />
          <Stat label="Trades rebuilt" value={done.result.rebuilt_trades} testId="trades" />
        </dl>
      )}
      <p>
        Times in the file read as <strong>{r.timestamp_timezone}</strong>, stored as{' '}
        <strong>{r.normalized_timezone}</strong>.
      </p>
      <p>
        {r.affected_tickers.length === 0 ? (
          'No ticker was touched.'
        ) : (
          <>
            Tickers touched ({r.affected_tickers.length}): {r.affected_tickers.join(', ')}
          </>
        )}
      </p>
      {r.warnings.length > 0 ? (
        <div class="banner banner-warn">
          <strong>
            {r.warnings.length} warning{r.warnings.length === 1 ? '' : 's'}
          </strong>
          <ul class="warnings">
            {r.warnings.map((w, i) => (
              <li key={i}>{w}</li>
            ))}
          </ul>
        </div>
      ) : (
        <p class="muted">No warnings.</p>
      )}
      <div class="form-actions">
        <a class="button primary" href="/trades">
          See the trades
        </a>
        {held > 0 && (
          <a class="button" href="/repair">
            Resolve {held} held item{held === 1 ? '' : 's'} in Data repair
          </a>
        )}
      </div>
    </section>
  );
}
