// Links between the trade list and a trade: the trade's address carries its account and ticker,
// so the detail finds its summary in a short list; the list's filters are kept for the way back.

let lastListSearch = '';

export function rememberListSearch(search: string) {
  lastListSearch = search;
}

/** The list as it was last left, filters included. */
export function tradesListHref(): string {
  return `/trades${lastListSearch}`;
}

export function tradeHref(t: { trade_id: number; account_id: number; ticker: string }): string {
  const q = new URLSearchParams({ account_id: String(t.account_id), ticker: t.ticker });
  return `/trades/${t.trade_id}?${q.toString()}`;
}

// A message that outlives a move from a trade to the list (the trade it was about is gone).
let flash: string | null = null;

export function setFlash(message: string) {
  flash = message;
}

/** The message left for the next screen, once. */
export function takeFlash(): string | null {
  const m = flash;
  flash = null;
  return m;
}
