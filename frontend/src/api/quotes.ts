// Live prices of the open trades' tickers, fetched on request.
import { post } from './http';

export interface QuoteUpdateResult {
  requested_tickers: string[];
  updated_tickers: string[];
  /** Tickers that could not be priced; they keep their earlier cached price. */
  failed_tickers: string[];
  source: string;
  /** Local time, "YYYY-MM-DDTHH:MM:SS". */
  updated_at: string;
  message: string;
}

export const updateOpenQuotes = () => post<QuoteUpdateResult>('/api/quotes/update-open');
