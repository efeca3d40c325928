// A stand-in for the market-data service on a loopback port, so that no test reaches the
// internet. It either refuses every request (the backend then reports its "error" status) or
// answers chart requests with made-up regular-session candles for the asked window.
import { createServer, type Server } from 'node:http';

export interface FakeMarket {
  /** "http://127.0.0.1:PORT" */
  url: string;
  /** Requests received so far. */
  requests: string[];
  mode: 'refuse' | 'candles';
  /** The close every candle of a symbol carries when `mode` is "candles". */
  closeOf(symbol: string): number;
  close(): Promise<void>;
}

const STEP: Record<string, number> = {
  '1m': 60,
  '2m': 120,
  '5m': 300,
  '15m': 900,
  '30m': 1800,
  '60m': 3600,
  '1h': 3600,
  '1d': 86400,
};
const RANGE: Record<string, number> = { '1d': 86400, '5d': 5 * 86400 };

/** A fixed price per symbol, so a test can tell what the backend stored. */
function closeOf(symbol: string): number {
  let h = 0;
  for (const ch of symbol) h = (h * 31 + ch.charCodeAt(0)) % 9973;
  return 20 + (h % 180) + 0.25;
}

/** Candle start times (epoch seconds) of weekday regular sessions, 14:30 to 21:00 UTC, in [from, to). */
function times(from: number, to: number, step: number): number[] {
  const out: number[] = [];
  const day0 = Math.floor(from / 86400) * 86400;
  for (let day = day0; day < to && out.length < 20000; day += 86400) {
    const weekday = new Date(day * 1000).getUTCDay();
    if (weekday === 0 || weekday === 6) continue;
    if (step >= 86400) {
      const t = day + 14 * 3600 + 1800;
      if (t + 6.5 * 3600 > from && t < to) out.push(t);
      continue;
    }
    for (let t = day + 14 * 3600 + 1800; t < day + 21 * 3600; t += step) {
      if (t >= from && t < to) out.push(t);
    }
  }
  return out;
}

function chartAnswer(symbol: string, query: URLSearchParams): unknown {
  const interval = query.get('interval') ?? '1d';
  const step = STEP[interval] ?? 86400;
  const now = Math.floor(Date.now() / 1000);
  const to = Number(query.get('period2') ?? now);
  const from = query.has('period1') ? Number(query.get('period1')) : to - (RANGE[query.get('range') ?? '1d'] ?? 86400);
  const ts = times(from, Math.min(to, now + 86400), step);
  const close = closeOf(symbol);
  const wave = ts.map((_, i) => Math.round(Math.sin(i / 9) * 150) / 100);
  return {
    chart: {
      result: [
        {
          meta: { symbol, exchangeTimezoneName: 'America/New_York', dataGranularity: interval },
          timestamp: ts,
          indicators: {
            quote: [
              {
                open: wave.map((w) => close + w - 0.2),
                high: wave.map((w) => close + Math.max(w, 0) + 0.6),
                low: wave.map((w) => close + Math.min(w, 0) - 0.6),
                // The last candle closes at the symbol's price, so a quote reads it exactly.
                close: wave.map((w, i) => (i === wave.length - 1 ? close : close + w)),
                volume: ts.map((_, i) => 10000 + (i % 7) * 1000),
              },
            ],
          },
        },
      ],
      error: null,
    },
  };
}

export async function startFakeMarket(mode: FakeMarket['mode'] = 'refuse'): Promise<FakeMarket> {
  const market = { requests: [] as string[], mode, closeOf } as FakeMarket;
  const server: Server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://localhost');
    market.requests.push(url.pathname + url.search);
    const chart = /^\/v8\/finance\/chart\/([^/]+)$/.exec(url.pathname);
    if (market.mode === 'refuse' || !chart) {
      res.writeHead(503, { 'Content-Type': 'text/plain' });
      res.end('market data closed for the test');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(chartAnswer(decodeURIComponent(chart[1]), url.searchParams)));
  });
  const port = await new Promise<number>((resolve) =>
    server.listen(0, '127.0.0.1', () => {
      const a = server.address();
      resolve(typeof a === 'object' && a ? a.port : 0);
    }),
  );
  server.unref();
  market.url = `http://127.0.0.1:${port}`;
  market.close = () => new Promise((r) => server.close(() => r()));
  return market;
}

/**
 * Points the backend that useApp() starts at the fake service. Call at the top of a test file,
 * before useApp(): the backend takes its environment from this process.
 */
export function useFakeMarket(market: FakeMarket) {
  process.env.LW_MARKET_DATA_URL = market.url;
  process.env.LW_MARKET_COOKIE_URL = market.url;
}
