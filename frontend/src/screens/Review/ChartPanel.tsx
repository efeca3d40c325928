// The trade's chart with its interval picker and the candle download.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  fetchTradeBars,
  getChartContext,
  INTERVALS,
  type ChartContext,
  type TradeBarFetchResult,
} from '../../api/charts';
import { ErrorBanner } from '../../components/ErrorBanner';
import { Field } from '../../components/Field';
import { Progress } from '../../components/Progress';
import { TradeChart } from '../../components/TradeChart';

const STATUS_TONE: Record<string, 'ok' | 'info' | 'warn'> = {
  fetched: 'ok',
  cached: 'info',
  empty: 'warn',
  unavailable: 'warn',
  error: 'warn',
};

// Downloads started on their own are tried once per trade and interval in a page's life.
const autoTried = new Set<string>();

export function ChartPanel({ tradeId }: { tradeId: number }) {
  const [interval, setChartInterval] = useState('2m');
  const [context, setContext] = useState<ChartContext | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<unknown>(null);
  const [fetching, setFetching] = useState<'manual' | 'auto' | null>(null);
  const [force, setForce] = useState(false);
  const [result, setResult] = useState<TradeBarFetchResult | null>(null);
  const [version, setVersion] = useState(0);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  useEffect(() => {
    const ctl = new AbortController();
    setLoading(true);
    setError(null);
    getChartContext(tradeId, interval, 60, ctl.signal).then(
      (c) => {
        setContext(c);
        setLoading(false);
      },
      (err) => {
        if (ctl.signal.aborted) return;
        setError(err);
        setLoading(false);
      },
    );
    return () => ctl.abort();
  }, [tradeId, interval, version]);

  const runFetch = async (mode: 'manual' | 'auto') => {
    setFetching(mode);
    setResult(null);
    setError(null);
    try {
      const r = await fetchTradeBars({ trade_id: tradeId, interval, padding_minutes: 60, force: mode === 'manual' && force });
      if (!live.current) return;
      setResult(r);
      setVersion((v) => v + 1);
    } catch (err) {
      if (live.current) setError(err);
    } finally {
      if (live.current) setFetching(null);
    }
  };

  // When the cache lacks candles the service probably has, fetch them once without being asked.
  useEffect(() => {
    if (!context || context.interval !== interval || !context.needs_yfinance_fetch || fetching) return;
    const availability = context.available_intervals.find((a) => a.interval === context.interval);
    if (!availability?.available) return;
    const key = `${tradeId}:${context.interval}`;
    if (autoTried.has(key)) return;
    autoTried.add(key);
    void runFetch('auto');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [context]);

  const availability = context?.available_intervals ?? [];
  const reasonOf = (name: string) => availability.find((a) => a.interval === name);
  const picked = reasonOf(interval);

  return (
    <div class="chart-panel">
      <div class="toolbar chart-toolbar">
        <Field label="Interval" hint={picked ? picked.reason : undefined}>
          <select value={interval} onChange={(ev) => {
              setChartInterval((ev.target as HTMLSelectElement).value);
              setResult(null);
            }}>
            {INTERVALS.map((name) => {
              const a = reasonOf(name);
              return (
                <option key={name} value={name}>
                  {name}
                  {a && !a.available ? ' (unlikely available)' : ''}
                </option>
              );
            })}
          </select>
        </Field>
        <label class="check">
          <input type="checkbox" checked={force} onChange={(ev) => setForce((ev.target as HTMLInputElement).checked)} />
          Download again even if cached
        </label>
        <button type="button" onClick={() => void runFetch('manual')} disabled={fetching !== null}>
          Fetch candles
        </button>
      </div>
      {fetching && (
        <Progress
          label={
            fetching === 'auto'
              ? `Fetching missing ${interval} candles from the market-data service…`
              : `Fetching ${interval} candles from the market-data service…`
          }
        />
      )}
      {result && (
        <div class={`banner banner-${STATUS_TONE[result.cache_status] ?? 'info'}`} role="status" aria-label="Fetch result">
          <p>
            <strong class="cache-status">{result.cache_status}</strong>: {result.message}
          </p>
          {result.warnings.length > 0 && (
            <ul class="warnings">
              {result.warnings.map((w, i) => (
                <li key={i}>{w}</li>
              ))}
            </ul>
          )}
        </div>
      )}
      <ErrorBanner error={error} />
      {loading && !context && <Progress label="Loading the chart…" />}
      {context && (
        <div aria-busy={loading}>
          <TradeChart context={context} />
          {context.needs_yfinance_fetch && !fetching && !result && (
            <p class="muted">The cached candles do not cover this trade's window; fetch to fill them.</p>
          )}
        </div>
      )}
    </div>
  );
}
