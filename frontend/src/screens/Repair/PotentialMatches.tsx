// Hand-typed fills that look mis-dated: each with the broker fill of the same side and size a few
// days away. Matching makes the broker fill the record (optionally another broker fill of the
// same account, ticker and side); dismissing keeps the typed fill. A match can be undone.
import { Fragment } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { Field } from '../../components/Field';
import { ErrorBanner, Notice } from '../../components/ErrorBanner';
import { Progress } from '../../components/Progress';
import { fieldErrorsOf } from '../../api/http';
import { getAssignments, listTrades } from '../../api/trades';
import { dateOnly, dateTime, percent, price, shares } from '../../format';
import * as rp from '../../api/repair';
import { tradeHref } from '../Trades/links';

/** A broker fill that may stand for a typed one. */
interface BrokerFill {
  raw_execution_id: number;
  execution_datetime: string;
  shares: number;
  price: number | null;
  source: string | null;
}

/** The broker fills of the typed fill's account, ticker and side, found through the ticker's trades. */
async function brokerFillsLike(pm: rp.PotentialMatch): Promise<BrokerFill[]> {
  const trades = await listTrades({ account_id: pm.account_id, ticker: pm.ticker });
  const seen = new Map<number, BrokerFill>();
  for (const t of trades.slice(0, 40)) {
    for (const a of await getAssignments(t.trade_id)) {
      if (a.raw_source === 'Manual' || a.side !== pm.side || seen.has(a.raw_execution_id)) continue;
      seen.set(a.raw_execution_id, {
        raw_execution_id: a.raw_execution_id,
        execution_datetime: a.execution_datetime,
        shares: a.raw_shares,
        price: a.raw_price,
        source: a.raw_source,
      });
    }
  }
  return [...seen.values()].sort((x, y) => x.execution_datetime.localeCompare(y.execution_datetime));
}

const candidateText = (c: { raw_execution_id: number; shares: number; price: number | null; source: string | null }, when: string) =>
  `#${c.raw_execution_id} · ${when} · ${shares(c.shares)} @ ${price(c.price)}${c.source ? ` · ${c.source}` : ''}`;

function ChooseFill({ pm, busy, onMatch, onCancel }: { pm: rp.PotentialMatch; busy: boolean; onMatch: (id: number) => void; onCancel: () => void }) {
  const [fills, setFills] = useState<BrokerFill[] | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [chosen, setChosen] = useState(String(pm.candidate.raw_execution_id));
  useEffect(() => {
    let live = true;
    brokerFillsLike(pm).then(
      (f) => live && setFills(f),
      (err) => live && setError(err),
    );
    return () => {
      live = false;
    };
  }, [pm.review_id]);
  const others = (fills ?? []).filter((f) => f.raw_execution_id !== pm.candidate.raw_execution_id);
  return (
    <form
      class="choose-fill"
      aria-label={`Choose the broker fill for ${pm.ticker} #${pm.manual_raw_execution_id}`}
      onSubmit={(ev) => {
        ev.preventDefault();
        onMatch(Number(chosen));
      }}
    >
      <ErrorBanner error={error} />
      {!fills && !error && <Progress label="Looking for broker fills…" />}
      <Field label="Broker fill" hint={fills && others.length === 0 ? 'No other broker fill of this side in the ticker’s trades.' : undefined}>
        <select value={chosen} onChange={(ev) => setChosen((ev.target as HTMLSelectElement).value)}>
          <option value={String(pm.candidate.raw_execution_id)}>
            Offered: {candidateText(pm.candidate, dateOnly(pm.candidate.trade_day))}
          </option>
          {others.map((f) => (
            <option key={f.raw_execution_id} value={String(f.raw_execution_id)}>
              {candidateText(f, dateTime(f.execution_datetime))}
            </option>
          ))}
        </select>
      </Field>
      <div class="form-actions">
        <button type="submit" class="primary" disabled={busy}>
          Match with this fill
        </button>
        <button type="button" class="link" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </form>
  );
}

/** Matches made here, each with its undo. */
function RecentMatches({ matches, busy, onUndo }: { matches: rp.MatchResult[]; busy: boolean; onUndo: (m: rp.MatchResult) => void }) {
  if (matches.length === 0) return null;
  return (
    <ul class="recent-matches" aria-label="Matched just now">
      {matches.map((m) => (
        <li key={m.manual_raw_execution_id}>
          {m.ticker}: typed fill #{m.manual_raw_execution_id} → broker fill #{m.broker_raw_execution_id}{' '}
          <button type="button" disabled={busy} onClick={() => onUndo(m)}>
            Undo match
          </button>
        </li>
      ))}
    </ul>
  );
}

export function PotentialMatches({ accountId, version, onChanged }: { accountId: number | null; version: number; onChanged: () => void }) {
  const [rows, setRows] = useState<rp.PotentialMatch[] | null>(null);
  const [loadError, setLoadError] = useState<unknown>(null);
  const [error, setError] = useState<unknown>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [choosing, setChoosing] = useState<number | null>(null);
  const [recent, setRecent] = useState<rp.MatchResult[]>([]);
  const [unmatchId, setUnmatchId] = useState('');

  useEffect(() => {
    let live = true;
    rp.potentialMatches(accountId).then(
      (r) => {
        if (!live) return;
        setRows(r);
        setLoadError(null);
      },
      (err) => live && setLoadError(err),
    );
    return () => {
      live = false;
    };
  }, [accountId, version]);

  const run = async <T extends { message: string }>(work: () => Promise<T>, after?: (r: T) => void) => {
    setBusy(true);
    setError(null);
    setMessage(null);
    try {
      const res = await work();
      setMessage(res.message);
      after?.(res);
      setChoosing(null);
      onChanged();
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };
  const match = (pm: rp.PotentialMatch, brokerId?: number) =>
    run(
      () => rp.matchPotential(pm.review_id, brokerId === pm.candidate.raw_execution_id ? undefined : brokerId),
      (r) => {
        if (r.manual_raw_execution_id !== null) {
          setRecent((list) => [{ ...r, ticker: pm.ticker }, ...list.filter((m) => m.manual_raw_execution_id !== r.manual_raw_execution_id)]);
        }
      },
    );
  const unmatch = (manualId: number) =>
    run(
      () => rp.unmatchExecution(manualId),
      () => setRecent((list) => list.filter((m) => m.manual_raw_execution_id !== manualId)),
    );
  const fields = fieldErrorsOf(error);

  return (
    <section class="section" aria-labelledby="repair-potential">
      <h2 id="repair-potential">Potential matches{rows ? ` (${rows.length})` : ''}</h2>
      <p class="muted">
        A fill you typed on a day without broker fills of its ticker, with a broker fill of the same side and size within three days:
        probably typed with the wrong date. Matching takes your fill out of its trade and lets the broker fill stand for it (setup,
        stops and notes follow); dismissing keeps your fill as it is.
      </p>
      {message && <Notice>{message}</Notice>}
      <ErrorBanner error={error ?? loadError} />
      {busy && <Progress label="Working…" />}
      <RecentMatches matches={recent} busy={busy} onUndo={(m) => m.manual_raw_execution_id !== null && unmatch(m.manual_raw_execution_id)} />
      {!rows ? (
        !loadError && <Progress label="Loading potential matches…" />
      ) : rows.length === 0 ? (
        <p class="muted">None.</p>
      ) : (
        <div class="table-scroll">
          <table class="lw-list" aria-labelledby="repair-potential">
            <thead>
              <tr>
                <th scope="col">Typed fill</th>
                <th scope="col">Account</th>
                <th scope="col">Broker fill offered</th>
                <th scope="col" class="align-right">Price difference</th>
                <th scope="col">Trade now</th>
                <th scope="col">Decision</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((pm) => (
                <Fragment key={pm.review_id}>
                  <tr aria-label={`${pm.ticker} typed fill #${pm.manual_raw_execution_id}`}>
                    <td>
                      {dateTime(pm.manual_execution_datetime)} · {pm.side} {shares(pm.shares)} {pm.ticker} @ {price(pm.price)}
                    </td>
                    <td>{pm.account_display_name}</td>
                    <td>{candidateText(pm.candidate, pm.candidate.execution_datetime ? dateTime(pm.candidate.execution_datetime) : dateOnly(pm.candidate.trade_day))}</td>
                    <td class="align-right num">{percent(pm.price_delta_pct, { digits: 2 })}</td>
                    <td>
                      {pm.trade_id !== null ? (
                        <a href={tradeHref({ trade_id: pm.trade_id, account_id: pm.account_id, ticker: pm.ticker })}>Trade {pm.trade_id}</a>
                      ) : (
                        '—'
                      )}
                    </td>
                    <td>
                      <span class="row-actions">
                        <button type="button" class="link" disabled={busy} onClick={() => match(pm)}>
                          Match
                        </button>
                        <button type="button" class="link" disabled={busy} onClick={() => setChoosing(choosing === pm.review_id ? null : pm.review_id)}>
                          Choose fill…
                        </button>
                        <button type="button" class="link" disabled={busy} onClick={() => run(() => rp.dismissPotential(pm.review_id))}>
                          Dismiss
                        </button>
                      </span>
                    </td>
                  </tr>
                  {choosing === pm.review_id && (
                    <tr>
                      <td colSpan={6}>
                        <ChooseFill pm={pm} busy={busy} onMatch={(id) => match(pm, id)} onCancel={() => setChoosing(null)} />
                      </td>
                    </tr>
                  )}
                </Fragment>
              ))}
            </tbody>
          </table>
        </div>
      )}
      <form
        class="toolbar unmatch-form"
        aria-label="Undo a match"
        onSubmit={(ev) => {
          ev.preventDefault();
          const id = Number(unmatchId);
          if (Number.isInteger(id) && id > 0) void unmatch(id);
        }}
      >
        <Field label="Typed fill number" hint="The number after “Stands for hand-typed fill #” on the trade page." error={fields.raw_execution_id}>
          <input inputMode="numeric" value={unmatchId} onInput={(ev) => setUnmatchId((ev.target as HTMLInputElement).value.trim())} />
        </Field>
        <button type="submit" disabled={busy || !/^\d+$/.test(unmatchId)}>
          Undo its match
        </button>
      </form>
    </section>
  );
}
