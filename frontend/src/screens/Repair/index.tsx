// Data repair: open review items per account, the review cards (a held broker fill with the flag
// on its hand-typed twin and its unplaced order row) resolved one by one or several at once, the
// potential matches of hand-typed fills, the other review lists with their own decisions (an
// opening-balance short can become a real short sale), the rebuild of an account and the
// time-zone repair of stored fill times.
import { useEffect, useState } from 'preact/hooks';
import { Page } from '../../components/Page';
import { Field } from '../../components/Field';
import { ErrorBanner, Notice } from '../../components/ErrorBanner';
import { Progress } from '../../components/Progress';
import { useAccounts } from '../../account';
import { dateTime, money, price, shares } from '../../format';
import * as rp from '../../api/repair';
import { tradeHref } from '../Trades/links';
import { PotentialMatches } from './PotentialMatches';
import { ShortCover } from './ShortCover';
import { NormalizeTimes } from './NormalizeTimes';
import '../Accounts/accounts.css';
import './repair.css';

const ACTION_LABELS: Record<rp.CardAction, string> = {
  use_broker: 'Use broker fill',
  keep_manual: 'Keep manual entry',
  keep_both: 'Keep both',
};

const fill = (side: string | null, n: number | null, ticker: string | null, p: number | null) =>
  `${side ?? '?'} ${shares(n)} ${ticker ?? '?'} @ ${price(p)}`;

function Attention({ byAccount, names }: { byAccount: rp.AttentionByAccount; names: Map<number, string> }) {
  const ids = Object.keys(byAccount.counts);
  return (
    <section class="card" aria-labelledby="repair-attention">
      <h2 id="repair-attention">Open review items</h2>
      {ids.length === 0 ? (
        <p>Nothing waits for a decision.</p>
      ) : (
        <div class="table-scroll">
          <table class="lw-list" aria-label="Open review items by account">
            <thead>
              <tr>
                <th scope="col">Account</th>
                <th scope="col" class="align-right">Held broker fills</th>
                <th scope="col" class="align-right">Other items</th>
                <th scope="col" class="align-right">All</th>
              </tr>
            </thead>
            <tbody>
              {ids.map((id) => (
                <tr key={id}>
                  <td>{names.get(Number(id)) ?? `Account ${id}`}</td>
                  <td class="align-right">{byAccount.held[id] ?? 0}</td>
                  <td class="align-right">{byAccount.other[id] ?? 0}</td>
                  <td class="align-right">{byAccount.counts[id]}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

function Card({
  card,
  selected,
  onSelect,
  onResolve,
  busy,
}: {
  card: rp.UnifiedReviewCard;
  selected: boolean;
  onSelect: (on: boolean) => void;
  onResolve: (action: rp.CardAction) => void;
  busy: boolean;
}) {
  const title = `${card.trade_day ?? ''} ${fill(card.side, card.shares, card.ticker, card.price)}`;
  return (
    <li class="review-card" aria-label={title}>
      <label class="review-card-select">
        <input type="checkbox" checked={selected} onChange={(ev) => onSelect((ev.target as HTMLInputElement).checked)} />
        <span class="sr-only">Select {title}</span>
      </label>
      <div class="review-card-body">
        <h3>
          {card.ticker} · {card.trade_day} · {fill(card.side, card.shares, card.ticker, card.price)}
        </h3>
        <p class="muted">{card.account_name}</p>
        <dl class="pairs">
          <dt>Broker fill (held)</dt>
          <dd>
            {money(card.broker_amount, { signed: true })}
            {card.incoming_precision === 'date_only' ? ', no time reported' : card.incoming_datetime ? `, ${dateTime(card.incoming_datetime)}` : ''}
          </dd>
          <dt>{card.existing_source === 'Manual' ? 'Your manual entry' : `Existing fill (${card.existing_source ?? 'unknown'})`}</dt>
          <dd>
            {fill(card.side, card.existing_shares, card.ticker, card.existing_price)}
            {card.manual_amount !== null ? `, ${money(card.manual_amount, { signed: true })}` : ''}
            {card.existing_datetime ? `, ${dateTime(card.existing_datetime)}` : ''}
          </dd>
          {card.cash_delta !== null && (
            <>
              <dt>Cash difference</dt>
              <dd>{money(card.cash_delta)}</dd>
            </>
          )}
          {card.atp_execution_datetime && (
            <>
              <dt>Order time (ATP)</dt>
              <dd>{dateTime(card.atp_execution_datetime)}</dd>
            </>
          )}
          <dt>Position now</dt>
          <dd>{shares(card.position_shares)} shares</dd>
        </dl>
        <div class="form-actions">
          {card.available_actions.map((a) => (
            <button key={a} type="button" disabled={busy} class={a === card.recommended_action ? 'primary' : ''} onClick={() => onResolve(a)}>
              {ACTION_LABELS[a]}
              {a === card.recommended_action ? ' (recommended)' : ''}
            </button>
          ))}
        </div>
      </div>
    </li>
  );
}

function Cards({ cards, onDone }: { cards: rp.UnifiedReviewCard[]; onDone: (msg: string) => void }) {
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [bulkAction, setBulkAction] = useState<rp.CardAction>('use_broker');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  useEffect(() => setSelected((s) => new Set([...s].filter((k) => cards.some((c) => c.card_key === k)))), [cards]);

  const resolveOne = async (card: rp.UnifiedReviewCard, action: rp.CardAction) => {
    setBusy(true);
    setError(null);
    try {
      const res = await rp.resolveCard(rp.cardResolveBody(card, action));
      onDone(res.message);
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };
  const chosen = cards.filter((c) => selected.has(c.card_key));
  const applicable = chosen.filter((c) => c.available_actions.includes(bulkAction));
  const resolveBulk = async () => {
    setBusy(true);
    setError(null);
    try {
      const res = await rp.resolveCardsBulk(applicable.map((c) => rp.cardResolveBody(c, bulkAction)));
      setSelected(new Set());
      onDone(res.errors.length ? `${res.message} ${res.errors.join(' ')}` : res.message);
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };

  return (
    <section class="section" aria-labelledby="repair-cards">
      <h2 id="repair-cards">Review cards ({cards.length})</h2>
      <p class="muted">
        Each card is one fill that several checks flagged: a broker fill held back because it looks like one you typed, the flag on
        your entry, and the order row whose time could not be placed. One decision settles all of them.
      </p>
      {cards.length === 0 ? (
        <p>No review cards.</p>
      ) : (
        <>
          <div class="toolbar bulk-bar" role="group" aria-label="Bulk resolution">
            <label class="inline">
              <input
                type="checkbox"
                checked={chosen.length === cards.length}
                onChange={(ev) => setSelected((ev.target as HTMLInputElement).checked ? new Set(cards.map((c) => c.card_key)) : new Set())}
              />
              Select all
            </label>
            <Field label="Decision for the selected cards">
              <select value={bulkAction} onChange={(ev) => setBulkAction((ev.target as HTMLSelectElement).value as rp.CardAction)}>
                {(Object.keys(ACTION_LABELS) as rp.CardAction[]).map((a) => (
                  <option key={a} value={a}>
                    {ACTION_LABELS[a]}
                  </option>
                ))}
              </select>
            </Field>
            <button type="button" class="primary" disabled={busy || applicable.length === 0} onClick={resolveBulk}>
              Resolve {applicable.length} selected
            </button>
            {chosen.length > applicable.length && (
              <span class="muted">
                {chosen.length - applicable.length} selected card{chosen.length - applicable.length === 1 ? '' : 's'} cannot take this
                decision and stay open.
              </span>
            )}
          </div>
          <ErrorBanner error={error} />
          {busy && <Progress label="Resolving…" />}
          <ul class="review-cards">
            {cards.map((c) => (
              <Card
                key={c.card_key}
                card={c}
                busy={busy}
                selected={selected.has(c.card_key)}
                onSelect={(on) =>
                  setSelected((s) => {
                    const n = new Set(s);
                    if (on) n.add(c.card_key);
                    else n.delete(c.card_key);
                    return n;
                  })
                }
                onResolve={(a) => resolveOne(c, a)}
              />
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

function ListSection<T>(props: {
  id: string;
  title: string;
  rows: T[];
  headers: string[];
  cells: (row: T) => (string | preact.JSX.Element)[];
  rowKey: (row: T) => string | number;
}) {
  return (
    <section class="section" aria-labelledby={props.id}>
      <h2 id={props.id}>
        {props.title} ({props.rows.length})
      </h2>
      {props.rows.length === 0 ? (
        <p class="muted">None.</p>
      ) : (
        <div class="table-scroll">
          <table class="lw-list" aria-labelledby={props.id}>
            <thead>
              <tr>
                {props.headers.map((h) => (
                  <th key={h} scope="col">
                    {h}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {props.rows.map((r) => (
                <tr key={props.rowKey(r)}>
                  {props.cells(r).map((c, i) => (
                    <td key={i}>{c}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

function Rebuild({ onDone }: { onDone: (msg: string) => void }) {
  const { accounts } = useAccounts();
  const [accountId, setAccountId] = useState<number | null>(null);
  const [armed, setArmed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const id = accountId ?? accounts[0]?.id ?? null;
  const run = async (work: () => Promise<{ message: string }>) => {
    setBusy(true);
    setError(null);
    try {
      onDone((await work()).message);
      setArmed(false);
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };
  if (accounts.length === 0) return null;
  return (
    <section class="section card" aria-labelledby="repair-rebuild">
      <h2 id="repair-rebuild">Rebuild and rescan</h2>
      <p class="muted">
        A rebuild walks every fill of the account again and re-creates its trades; journal data is carried over. The scan matches
        hand-typed fills against broker fills again.
      </p>
      <div class="toolbar">
        <Field label="Account">
          <select value={String(id ?? '')} onChange={(ev) => setAccountId(Number((ev.target as HTMLSelectElement).value))}>
            {accounts.map((a) => (
              <option key={a.id} value={String(a.id)}>
                {a.display_name}
              </option>
            ))}
          </select>
        </Field>
        <button type="button" disabled={busy || id === null} onClick={() => id !== null && run(() => rp.scanManualDuplicates(id))}>
          Scan manual fills
        </button>
        {armed ? (
          <>
            <button type="button" class="danger" disabled={busy} onClick={() => id !== null && run(() => rp.rebuildAccount(id))}>
              Rebuild now
            </button>
            <button type="button" class="link" onClick={() => setArmed(false)}>
              Cancel
            </button>
          </>
        ) : (
          <button type="button" disabled={busy || id === null} onClick={() => setArmed(true)}>
            Rebuild account…
          </button>
        )}
      </div>
      {busy && <Progress label="Working…" />}
      <ErrorBanner error={error} />
    </section>
  );
}

export default function RepairScreen() {
  const { accountId, accounts, journalVersion } = useAccounts();
  const [summary, setSummary] = useState<rp.DataRepairSummary | null>(null);
  const [byAccount, setByAccount] = useState<rp.AttentionByAccount | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [actionError, setActionError] = useState<unknown>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [version, setVersion] = useState(0);
  const [converting, setConverting] = useState<number | null>(null);

  useEffect(() => {
    let live = true;
    Promise.all([rp.repairSummary(accountId), rp.attentionByAccount()]).then(
      ([s, a]) => {
        if (!live) return;
        setSummary(s);
        setByAccount(a);
        setError(null);
      },
      (err) => live && setError(err),
    );
    return () => {
      live = false;
    };
  }, [accountId, version, journalVersion]);

  const done = (msg: string) => {
    setNotice(msg);
    setActionError(null);
    setVersion((v) => v + 1);
  };
  const act = async (work: () => Promise<{ message: string }>) => {
    setActionError(null);
    try {
      done((await work()).message);
    } catch (err) {
      setActionError(err);
    }
  };
  const changed = () => setVersion((v) => v + 1);
  const names = new Map(accounts.map((a) => [a.id, a.display_name]));
  const btn = (label: string, work: () => Promise<{ message: string }>) => (
    <button type="button" class="link" onClick={() => act(work)}>
      {label}
    </button>
  );

  return (
    <Page title="Data repair">
      {notice && <Notice>{notice}</Notice>}
      <ErrorBanner error={error} />
      {!summary || !byAccount ? (
        !error && <Progress label="Loading review lists…" />
      ) : (
        <>
          <Attention byAccount={byAccount} names={names} />
          <Cards cards={summary.unified_review_cards} onDone={done} />
          <PotentialMatches accountId={accountId} version={version} onChanged={changed} />
          <ErrorBanner error={actionError} />
          <ListSection
            id="repair-held"
            title="Held broker fills"
            rows={summary.possible_duplicate_rows}
            headers={['Day', 'Fill', 'Amount', 'Looks like', 'Decision']}
            rowKey={(r) => r.review_id}
            cells={(r) => [
              r.trade_day ?? '—',
              fill(r.side, r.shares, r.ticker, r.price),
              money(r.incoming_amount, { signed: true }),
              `${r.existing_source ?? '?'} fill #${r.existing_raw_execution_id ?? '?'}${r.existing_amount !== null ? `, ${money(r.existing_amount, { signed: true })}` : ''}`,
              <span class="row-actions">
                {btn('Discard', () => rp.resolvePossibleDuplicate(r.review_id, 'discard'))}
                {btn('Import as well', () => rp.resolvePossibleDuplicate(r.review_id, 'import'))}
                {btn('Replace existing', () => rp.resolvePossibleDuplicate(r.review_id, 'supersede'))}
              </span>,
            ]}
          />
          <ListSection
            id="repair-manual"
            title="Manual fills without a broker fill"
            rows={summary.manual_duplicate_rows}
            headers={['Day', 'Fill', 'Account', 'Note', 'Decision']}
            rowKey={(r) => r.review_id}
            cells={(r) => [
              r.trade_day ?? '—',
              fill(r.side, r.shares, r.ticker, r.price),
              r.account_name,
              r.message ?? '',
              <span class="row-actions">
                {btn('Keep', () => rp.resolveManualDuplicate(r.review_id, 'keep'))}
                {btn('Delete manual fill', () => rp.resolveManualDuplicate(r.review_id, 'replace'))}
              </span>,
            ]}
          />
          <ListSection
            id="repair-atp"
            title="Order rows not placed"
            rows={summary.unmatched_fidelity_atp_rows}
            headers={['Order time', 'Fill', 'Order', 'Why', 'Decision']}
            rowKey={(r) => r.review_id}
            cells={(r) => [
              dateTime(r.execution_datetime),
              fill(r.side, r.shares, r.ticker, r.price),
              r.broker_order_id ?? '—',
              r.message ?? r.review_type,
              <span class="row-actions">
                {btn('Mark reviewed', () => rp.resolveImportReview(r.review_id, 'reviewed'))}
                {btn('Ignore', () => rp.resolveImportReview(r.review_id, 'ignored'))}
              </span>,
            ]}
          />
          <ListSection
            id="repair-opening"
            title="Opening-balance trades"
            rows={summary.opening_balance_reviews}
            headers={['Opened', 'Trade', 'Account', 'Shares', 'Decision']}
            rowKey={(r) => r.trade_id}
            cells={(r) => [
              dateTime(r.open_datetime),
              <a href={tradeHref(r)}>{`${r.direction} ${r.ticker}`}</a>,
              r.account_display_name,
              shares(r.open_shares),
              <span class="row-actions">
                {btn('Mark as true position', () => rp.markTruePosition(r.trade_id))}
                {r.direction === 'Short' && (
                  <button type="button" class="link" onClick={() => setConverting(r.trade_id)}>
                    Convert to short sale…
                  </button>
                )}
              </span>,
            ]}
          />
          {converting !== null && <ShortCover tradeId={converting} onClose={() => setConverting(null)} onChanged={changed} />}
          <ListSection
            id="repair-unassigned"
            title="Fills in no trade"
            rows={summary.unassigned_raw_executions}
            headers={['Time', 'Fill', 'Account', 'Source']}
            rowKey={(r) => r.raw_execution_id}
            cells={(r) => [dateTime(r.execution_datetime), fill(r.side, r.shares, r.ticker, r.price), r.account_display_name, r.source]}
          />
          <Rebuild onDone={done} />
          <NormalizeTimes onChanged={changed} />
        </>
      )}
    </Page>
  );
}
