// An opening-balance short that was really a short sale the broker wrote as a plain "Sell": the
// preview offers the later buys of the ticker (the oldest that fit are ticked), and converting
// turns the sale into "Sell Short" and the ticked buys into "Buy to Cover", then rebuilds.
import { useEffect, useState } from 'preact/hooks';
import { ErrorBanner, Notice } from '../../components/ErrorBanner';
import { Progress } from '../../components/Progress';
import { Money } from '../../components/cells';
import { dateTime, price, shares } from '../../format';
import * as rp from '../../api/repair';
import { tradeHref } from '../Trades/links';

const TOLERANCE = 1e-9;

/** The chosen buys' shares against the short's: the sum, and whether it overshoots. */
export function coverTotal(candidates: rp.ShortCoverCandidate[], chosen: ReadonlySet<number>, shortShares: number) {
  const total = candidates.filter((c) => chosen.has(c.raw_execution_id)).reduce((sum, c) => sum + c.shares, 0);
  return { total, over: total > shortShares + TOLERANCE, exact: Math.abs(total - shortShares) <= TOLERANCE };
}

export function ShortCover({ tradeId, onClose, onChanged }: { tradeId: number; onClose: () => void; onChanged: () => void }) {
  const [preview, setPreview] = useState<rp.ShortCoverPreview | null>(null);
  const [chosen, setChosen] = useState<Set<number>>(new Set());
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<rp.ShortCoverConversion | null>(null);

  useEffect(() => {
    let live = true;
    setPreview(null);
    setResult(null);
    setError(null);
    rp.shortCoverPreview(tradeId).then(
      (p) => {
        if (!live) return;
        setPreview(p);
        setChosen(new Set(p.suggested_cover_ids));
      },
      (err) => live && setError(err),
    );
    return () => {
      live = false;
    };
  }, [tradeId]);

  const convert = async () => {
    if (!preview) return;
    setBusy(true);
    setError(null);
    try {
      const ids = preview.candidates.filter((c) => chosen.has(c.raw_execution_id)).map((c) => c.raw_execution_id);
      setResult(await rp.convertShortCover(tradeId, ids));
      onChanged();
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };

  const sum = preview ? coverTotal(preview.candidates, chosen, preview.short_shares) : null;
  const link = (id: number) => (preview ? tradeHref({ trade_id: id, account_id: preview.account_id, ticker: preview.ticker }) : `/trades/${id}`);
  return (
    <section class="card short-cover" aria-labelledby="short-cover-title">
      <h3 id="short-cover-title">Convert trade {tradeId} into a short sale</h3>
      <ErrorBanner error={error} />
      {!preview && !error && <Progress label="Looking for the covering buys…" />}
      {result ? (
        <>
          <Notice>{result.message}</Notice>
          <p>
            {result.covered_shares > 0 && <>Covered {shares(result.covered_shares)} shares. </>}
            {result.resulting_trade_id !== null && (
              <>
                <a href={link(result.resulting_trade_id)}>Open the short trade</a> ({result.resulting_status}, realized{' '}
                <Money value={result.resulting_realized_pl} signed />)
              </>
            )}
          </p>
          <button type="button" onClick={onClose}>
            Close
          </button>
        </>
      ) : (
        preview && (
          <>
            <p>
              Sold {shares(preview.short_shares)} {preview.ticker} at {price(preview.short_avg_price)} on {dateTime(preview.short_datetime)} with no
              earlier buy. If that sale was a short sale, tick the buys that covered it.
            </p>
            <p class="muted">{preview.message}</p>
            {preview.candidates.length > 0 && (
              <div class="table-scroll">
                <table class="lw-list" aria-label="Later buys of the ticker">
                  <thead>
                    <tr>
                      <th scope="col">Cover</th>
                      <th scope="col">Time</th>
                      <th scope="col" class="align-right">Shares</th>
                      <th scope="col" class="align-right">Price</th>
                      <th scope="col">Source</th>
                      <th scope="col">In trade now</th>
                    </tr>
                  </thead>
                  <tbody>
                    {preview.candidates.map((c) => (
                      <tr key={c.raw_execution_id}>
                        <td>
                          <input
                            type="checkbox"
                            aria-label={`Cover with the buy of ${shares(c.shares)} at ${dateTime(c.execution_datetime)}`}
                            checked={chosen.has(c.raw_execution_id)}
                            disabled={busy}
                            onChange={(ev) =>
                              setChosen((s) => {
                                const n = new Set(s);
                                if ((ev.target as HTMLInputElement).checked) n.add(c.raw_execution_id);
                                else n.delete(c.raw_execution_id);
                                return n;
                              })
                            }
                          />
                          {c.suggested && <span class="muted"> suggested</span>}
                        </td>
                        <td>{dateTime(c.execution_datetime)}</td>
                        <td class="align-right num">{shares(c.shares)}</td>
                        <td class="align-right num">{price(c.price)}</td>
                        <td>{c.source}</td>
                        <td>
                          {c.current_trade_id !== null ? (
                            <a href={link(c.current_trade_id)}>
                              {c.current_trade_direction} trade {c.current_trade_id}
                              {c.current_trade_status ? ` (${c.current_trade_status})` : ''}
                            </a>
                          ) : (
                            '—'
                          )}
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            )}
            {sum && (
              <p class={sum.over ? 'neg' : ''} role="status">
                Chosen: {shares(sum.total)} of {shares(preview.short_shares)} shares
                {sum.over ? ' — more than the short; a fill cannot be split, untick one.' : sum.exact ? ', the whole short.' : ', the rest stays open.'}
              </p>
            )}
            <p class="muted">
              Converting writes “Sell Short” on the sale and “Buy to Cover” on the ticked buys, then rebuilds {preview.ticker}; the trade’s
              journal stays with it.
            </p>
            <div class="form-actions">
              <button type="button" class="primary" disabled={busy || chosen.size === 0} onClick={convert}>
                Convert with {chosen.size} buy{chosen.size === 1 ? '' : 's'}
              </button>
              <button type="button" class="link" disabled={busy} onClick={onClose}>
                Cancel
              </button>
            </div>
            {busy && <Progress label="Converting and rebuilding…" />}
          </>
        )
      )}
    </section>
  );
}
