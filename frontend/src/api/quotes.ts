// Live prices of the open trades' tickers, fetched on request.
import { post } from './http';
import type { Schemas } from './schema';

/** `failed_tickers` keep their earlier cached price; `updated_at` in local time, "YYYY-MM-DDTHH:MM:SS". */
export type QuoteUpdateResult = Schemas['QuoteUpdateResult'];

export const updateOpenQuotes = () => post<QuoteUpdateResult>('/api/quotes/update-open');
