// The month calendar: realized P/L per weekday, the Monday-to-Friday grid and each day's fills.
import { get } from './http';

export interface CalendarDaySummary {
  /** "YYYY-MM-DD" */
  date: string;
  /** 0 Monday to 4 Friday. */
  weekday: number;
  realized_pl: number;
  trade_count: number;
  assignment_count: number;
  win_count: number;
  loss_count: number;
}

export interface CalendarWeek {
  /** The Monday, possibly in the previous month. */
  week_start: string;
  /** Monday to Friday; null for a day outside the month. */
  days: (CalendarDaySummary | null)[];
  week_realized_pl: number;
}

export interface CalendarDayDetail {
  assignment_id: number;
  raw_execution_id: number;
  trade_id: number;
  execution_datetime: string;
  trade_day: string;
  ticker: string;
  side: string;
  assigned_shares: number;
  price: number;
  realized_pl: number;
  position_after_assignment: number;
  direction: string;
  account_id: number;
  account_name: string;
  account_display_name: string | null;
  setup: string | null;
}

export interface CalendarMonthResponse {
  year: number;
  month: number;
  account_id: number | null;
  month_realized_pl: number;
  trade_days: number;
  green_days: number;
  red_days: number;
  best_day: CalendarDaySummary | null;
  worst_day: CalendarDaySummary | null;
  days: CalendarDaySummary[];
  weeks: CalendarWeek[];
  details_by_date: Record<string, CalendarDayDetail[]>;
}

export const getCalendarMonth = (year: number, month: number, accountId: number | null, signal?: AbortSignal) =>
  get<CalendarMonthResponse>('/api/calendar/month', { year, month, account_id: accountId }, signal);
