// The month calendar: realized P/L per weekday, the Monday-to-Friday grid and each day's fills.
import { get } from './http';
import type { Schemas } from './schema';

/** `date` "YYYY-MM-DD"; `weekday` 0 Monday to 4 Friday. */
export type CalendarDaySummary = Schemas['CalendarDaySummary'];

/** `week_start` is the Monday, possibly in the previous month; `days` Monday to Friday, null outside the month. */
export type CalendarWeek = Schemas['CalendarWeek'];

export type CalendarDayDetail = Schemas['CalendarDayDetail'];

export type CalendarMonthResponse = Schemas['CalendarMonthResponse'];

export const getCalendarMonth = (year: number, month: number, accountId: number | null, signal?: AbortSignal) =>
  get<CalendarMonthResponse>('/api/calendar/month', { year, month, account_id: accountId }, signal);
