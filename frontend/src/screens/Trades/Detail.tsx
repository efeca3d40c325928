import { useEffect, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { Page } from '../../components/Page';
import { ErrorBanner, Notice } from '../../components/ErrorBanner';
import { Progress } from '../../components/Progress';
import { Money, R } from '../../components/cells';
import { navigate, type ScreenProps } from '../../router';
import { findTrade, findTradeOfExecution, getAssignments, type Assignment, type TradeSummary } from '../../api/trades';
import { dateTime, money, percent, price, shares, signed, tone } from '../../format';
import { Executions, type FillAction } from './Executions';
import { DeleteFillDialog, EditFillDialog, RetimeDialog } from './FillDialogs';
import { MoveFillsDialog } from './MoveFills';
import { AddFill } from './AddFill';
import { StopsEditor } from './StopsEditor';
import { NotesLog } from './NotesLog';
import { Classification } from './Classification';
import { Checklist } from '../Playbook/Checklist';
import { setFlash, tradeHref, tradesListHref } from './links';
import './trades.css';

function Stat({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <div>
      <dt>{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}

function Section({ id, title, children }: { id: string; title: string; children: ComponentChildren }) {
  return (
    <section class="section card" aria-labelledby={id}>
      <h2 id={id}>{title}</h2>
      {children}
    </section>
  );
}

function Figures({ t }: { t: TradeSummary }) {
  const open = t.open_shares > 0;
  return (
    <dl class="stats" aria-label="Trade figures">
      <Stat label="Shares bought / sold">
        {shares(t.total_added_shares)} / {shares(t.total_reduced_shares)}
      </Stat>
      <Stat label="Open shares">{shares(t.open_shares)}</Stat>
      <Stat label="Average entry">{price(t.average_entry_price)}</Stat>
      <Stat label="Average exit">{price(t.average_exit_price)}</Stat>
      <Stat label="Realized P/L">
        <Money value={t.realized_pl} signed />
      </Stat>
      <Stat label="R multiple">
        <R value={t.r_multiple} />
      </Stat>
      <Stat label="Initial risk">{money(t.initial_risk_dollars)}</Stat>
      <Stat label="Initial stop">{price(t.initial_stop_price)}</Stat>
      <Stat label="Stop">
        <span class={t.past_stop ? 'neg' : ''}>
          {t.active_stop_display ?? t.stop_status}
          {t.past_stop && ' · past the stop'}
        </span>
      </Stat>
      {open && (
        <>
          <Stat label="Last price">{price(t.current_price)}</Stat>
          <Stat label="Open P/L now">
            <span class={`num ${tone(t.now_pl_dollars)}`}>
              {money(t.now_pl_dollars, { signed: true })}
              {t.now_pl_percent !== null && <small class="sub">{percent(t.now_pl_percent, { fraction: true, signed: true })}</small>}
            </span>
          </Stat>
          <Stat label="R now">
            <R value={t.now_r_multiple} />
          </Stat>
          <Stat label="Open risk to stop">{money(t.current_risk_to_stop_dollars)}</Stat>
          <Stat label="P/L if stopped">
            <span class={`num ${tone(t.stop_pl_dollars)}`}>
              {money(t.stop_pl_dollars, { signed: true })}
              {t.stop_r_multiple !== null && <small class="sub">{signed(t.stop_r_multiple)}R</small>}
            </span>
          </Stat>
          <Stat label="Breakeven">{price(t.breakeven_price)}</Stat>
        </>
      )}
    </dl>
  );
}

/** One trade: its figures, fills, stops, setup and mistakes, notes log and checklist. */
export default function TradeDetail({ params, query }: ScreenProps) {
  const tradeId = Number(params.id);
  const hint = { account_id: query.get('account_id') ? Number(query.get('account_id')) : null, ticker: query.get('ticker') };
  const [trade, setTrade] = useState<TradeSummary | null>(null);
  const [missing, setMissing] = useState(false);
  const [fills, setFills] = useState<Assignment[] | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [version, setVersion] = useState(0);
  const [chosen, setChosen] = useState<Set<number>>(new Set());
  const [dialog, setDialog] = useState<{ action: FillAction; fill: Assignment } | null>(null);
  const [moving, setMoving] = useState(false);
  const [notice, setNotice] = useState<{ text: string; link?: { href: string; label: string } } | null>(null);

  useEffect(() => {
    if (!Number.isInteger(tradeId) || tradeId <= 0) {
      setMissing(true);
      return;
    }
    const ctrl = new AbortController();
    setChosen(new Set());
    Promise.all([findTrade(tradeId, hint, ctrl.signal), getAssignments(tradeId, ctrl.signal)]).then(
      ([t, a]) => {
        setTrade(t);
        setMissing(t === null);
        setFills(a);
      },
      (err) => {
        if (!(err instanceof DOMException && err.name === 'AbortError')) setError(err);
      },
    );
    return () => ctrl.abort();
  }, [tradeId, version]);

  const reload = () => setVersion((v) => v + 1);

  // After an edit or a new time the ticker was rebuilt and its trades have new ids: the page
  // follows the fill to the trade that holds it now.
  const followFill = async (rawExecutionId: number, where: { account_id: number; ticker: string }, message: string) => {
    setNotice({ text: message });
    let now: TradeSummary | null = null;
    try {
      now = await findTradeOfExecution(rawExecutionId, where);
    } catch (err) {
      setError(err);
      return;
    }
    if (now === null) {
      setFlash(`${message} The fill no longer belongs to a trade.`);
      navigate(tradesListHref());
    } else if (now.trade_id !== tradeId) {
      navigate(tradeHref(now), { replace: true });
    } else {
      reload();
    }
  };

  const toggle = (assignmentId: number) =>
    setChosen((cur) => {
      const next = new Set(cur);
      if (next.has(assignmentId)) next.delete(assignmentId);
      else next.add(assignmentId);
      return next;
    });
  const back = (
    <a class="button" href={tradesListHref()}>
      Back to trades
    </a>
  );

  if (missing)
    return (
      <Page title="Trade not found" actions={back}>
        <p>No trade has the id {params.id}. It may have been merged or rebuilt into another trade.</p>
      </Page>
    );
  if (!trade)
    return (
      <Page title={`Trade ${params.id}`} actions={back}>
        {error ? <ErrorBanner error={error} /> : <Progress label="Loading the trade…" />}
      </Page>
    );

  const t = trade;
  return (
    <Page title={`${t.ticker} · ${t.direction} · ${t.status}`} actions={back}>
      <p class="lead">
        Trade #{t.trade_id} in {t.account_display_name || t.account_name} · opened {dateTime(t.open_datetime)}
        {t.close_datetime && ` · closed ${dateTime(t.close_datetime)}`}
        {t.setup && ` · setup ${t.setup}`}
        {t.mistake_names.length > 0 && ` · mistakes: ${t.mistake_names.join(', ')}`}
      </p>
      <ErrorBanner error={error} />
      {notice && (
        <Notice>
          <span data-testid="action-message">{notice.text}</span>
          {notice.link && (
            <>
              {' '}
              <a href={notice.link.href}>{notice.link.label}</a>
            </>
          )}
        </Notice>
      )}
      <Figures t={t} />

      <Section id="sec-fills" title="Executions">
        {fills ? (
          <>
            <Executions
              rows={fills}
              selected={chosen}
              onToggle={toggle}
              onAction={(action, fill) => {
                setNotice(null);
                setDialog({ action, fill });
              }}
            />
            {fills.length > 0 && (
              <div class="selection-bar" aria-label="Chosen fills">
                <span>{chosen.size === 0 ? 'Tick fills to move them to another trade.' : `${chosen.size} fill(s) chosen.`}</span>
                <button type="button" disabled={chosen.size === 0} onClick={() => setMoving(true)}>
                  Move chosen fills…
                </button>
                {chosen.size > 0 && (
                  <button type="button" class="link" onClick={() => setChosen(new Set())}>
                    Clear
                  </button>
                )}
              </div>
            )}
          </>
        ) : (
          <Progress label="Loading fills…" />
        )}
        <details class="subsection">
          <summary>Add a hand-typed fill to this trade</summary>
          <AddFill trade={t} onSaved={reload} />
        </details>
      </Section>

      <EditFillDialog
        fill={dialog?.action === 'edit' ? dialog.fill : null}
        trade={t}
        onClose={() => setDialog(null)}
        onDone={(res, where) => void followFill(dialog!.fill.raw_execution_id, where, res.message)}
      />
      <RetimeDialog
        fill={dialog?.action === 'retime' ? dialog.fill : null}
        onClose={() => setDialog(null)}
        onDone={(res) => void followFill(dialog!.fill.raw_execution_id, { account_id: t.account_id, ticker: dialog!.fill.ticker }, res.message)}
      />
      <DeleteFillDialog
        fill={dialog?.action === 'delete' ? dialog.fill : null}
        onClose={() => setDialog(null)}
        onDone={(res) => {
          const gone = dialog!.fill.raw_execution_id;
          if (fills && fills.every((a) => a.raw_execution_id === gone)) {
            // The trade held only this fill and went with it.
            setFlash(`${res.message} Trade #${t.trade_id} had no other fill and was deleted.`);
            navigate(tradesListHref());
          } else {
            setNotice({ text: res.message });
            reload();
          }
        }}
      />
      {fills && (
        <MoveFillsDialog
          open={moving}
          trade={t}
          fills={fills.filter((a) => chosen.has(a.assignment_id))}
          onClose={() => setMoving(false)}
          onDone={(out) => {
            const target = { trade_id: out.targetTradeId, account_id: t.account_id, ticker: t.ticker };
            if (fills.every((a) => chosen.has(a.assignment_id))) {
              // Every fill left: this trade is gone, its fills live in the target.
              setNotice({ text: `${out.message} Trade #${t.trade_id} had no fill left and was deleted.` });
              navigate(tradeHref(target), { replace: true });
            } else {
              setNotice({ text: out.message, link: { href: tradeHref(target), label: `Open trade #${out.targetTradeId}` } });
              reload();
            }
          }}
        />
      )}

      <Section id="sec-stops" title="Stops">
        <StopsEditor trade={t} onSaved={reload} />
      </Section>

      <Section id="sec-class" title="Setup and mistakes">
        <Classification
          trade={t}
          onSaved={(fresh) => {
            setTrade(fresh);
          }}
        />
      </Section>

      <Section id="sec-notes" title="Notes log">
        <NotesLog tradeId={t.trade_id} />
      </Section>

      <Section id="sec-checklist" title="Playbook checklist">
        <Checklist tradeId={t.trade_id} version={`${t.setup_id ?? 0}:${version}`} />
        <p class="muted">
          <a href={`/playbook/trades/${t.trade_id}`}>Open the checklist on its own</a>
        </p>
      </Section>
    </Page>
  );
}
