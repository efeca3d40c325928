// The month calendar: realized P/L per weekday coloured by sign, the month's totals, and the
// fills behind a picked day with links to their trades.
import { useEffect, useState } from 'preact/hooks';
import { useAccounts } from '../../account';
import { getCalendarMonth, type CalendarDaySummary, type CalendarMonthResponse } from '../../api/calendar';
import { ErrorBanner } from '../../components/ErrorBanner';
import { Field } from '../../components/Field';
import { Page } from '../../components/Page';
import { Progress } from '../../components/Progress';
import { Money } from '../../components/cells';
import { dateOnly, money, number, price, shares, timeOnly, tone } from '../../format';
import { setQuery, type ScreenProps } from '../../router';
import { monthFromQuery, monthName, shiftMonth, type YearMonth } from './month';
import { tradeHref } from '../Trades/links';
import './calendar.css';

const WEEKDAYS = ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday'];

function thisMonth(): YearMonth {
  const now = new Date();
  return { year: now.getFullYear(), month: now.getMonth() + 1 };
}

function DayCell({
  day,
  selected,
  onPick,
}: {
  day: CalendarDaySummary;
  selected: boolean;
  onPick: (date: string) => void;
}) {
  const active = day.assignment_count > 0;
  const t = tone(day.realized_pl);
  const label = `${day.date}: ${active ? `${money(day.realized_pl, { signed: true })}, ${day.trade_count} trade${day.trade_count === 1 ? '' : 's'}` : 'no fills'}`;
  const body = (
    <>
      <span class="day-number">{Number(day.date.slice(8, 10))}</span>
      {active && (
        <>
          <span class="day-pl num">{money(day.realized_pl, { signed: true })}</span>
          <span class="day-counts">
            {number(day.trade_count, 0)} trade{day.trade_count === 1 ? '' : 's'} · {number(day.assignment_count, 0)} fill
            {day.assignment_count === 1 ? '' : 's'}
          </span>
        </>
      )}
    </>
  );
  return (
    <td class={`day ${active ? `day-active day-${t}` : 'day-idle'}${selected ? ' day-selected' : ''}`}>
      {active ? (
        <button type="button" aria-label={label} aria-pressed={selected} onClick={() => onPick(day.date)}>
          {body}
        </button>
      ) : (
        <div aria-label={label}>{body}</div>
      )}
    </td>
  );
}

function DayDetails({ data, date }: { data: CalendarMonthResponse; date: string }) {
  const rows = data.details_by_date[date] ?? [];
  const day = data.days.find((d) => d.date === date);
  return (
    <section class="card section" aria-labelledby="day-title">
      <h2 id="day-title">
        {date} · <Money value={day?.realized_pl ?? 0} signed />
      </h2>
      {rows.length === 0 ? (
        <p class="muted">No fills on this day.</p>
      ) : (
        <div class="table-scroll" tabIndex={0} role="region" aria-label={`Fills table of ${date}`}>
          <table class="plain">
            <caption class="sr-only">Fills of {date}</caption>
            <thead>
              <tr>
                <th scope="col">Time</th>
                <th scope="col">Ticker</th>
                <th scope="col">Side</th>
                <th scope="col" class="align-right">
                  Shares
                </th>
                <th scope="col" class="align-right">
                  Price
                </th>
                <th scope="col" class="align-right">
                  Realized P/L
                </th>
                <th scope="col" class="align-right">
                  Position after
                </th>
                <th scope="col">Account</th>
                <th scope="col">Setup</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={r.assignment_id}>
                  <td class="num">{timeOnly(r.execution_datetime)}</td>
                  <td>
                    <a href={tradeHref(r)} aria-label={`Trade ${r.trade_id} (${r.ticker})`}>
                      {r.ticker}
                    </a>
                  </td>
                  <td>{r.side}</td>
                  <td class="align-right num">{shares(r.assigned_shares)}</td>
                  <td class="align-right num">{price(r.price)}</td>
                  <td class="align-right">
                    <Money value={r.realized_pl} signed />
                  </td>
                  <td class="align-right num">{shares(r.position_after_assignment)}</td>
                  <td>{r.account_display_name ?? r.account_name}</td>
                  <td>{r.setup ?? '—'}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

export default function CalendarScreen({ query }: ScreenProps) {
  const { accounts, accountId, setAccountId, journalVersion } = useAccounts();
  const ym = monthFromQuery(query.get('year'), query.get('month'), thisMonth());
  const picked = query.get('day');
  const [data, setData] = useState<CalendarMonthResponse | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    const ctl = new AbortController();
    setLoading(true);
    setError(null);
    getCalendarMonth(ym.year, ym.month, accountId, ctl.signal).then(
      (d) => {
        setData(d);
        setLoading(false);
      },
      (err) => {
        if (ctl.signal.aborted) return;
        setError(err);
        setLoading(false);
      },
    );
    return () => ctl.abort();
  }, [ym.year, ym.month, accountId, journalVersion]);

  const go = (to: YearMonth) => setQuery({ year: to.year, month: to.month, day: null });
  const shown = data && data.year === ym.year && data.month === ym.month ? data : null;

  return (
    <Page title="Calendar">
      <div class="toolbar calendar-toolbar">
        <div class="month-nav" role="group" aria-label="Month">
          <button type="button" onClick={() => go(shiftMonth(ym, -1))} aria-label="Previous month">
            ◀ Previous
          </button>
          <h2 class="month-title" aria-live="polite">
            {monthName(ym)}
          </h2>
          <button type="button" onClick={() => go(shiftMonth(ym, 1))} aria-label="Next month">
            Next ▶
          </button>
          <button type="button" class="link" onClick={() => go(thisMonth())}>
            This month
          </button>
        </div>
        <Field label="Account">
          <select
            value={accountId === null ? '' : String(accountId)}
            onChange={(ev) => {
              const v = (ev.target as HTMLSelectElement).value;
              setAccountId(v === '' ? null : Number(v));
            }}
          >
            <option value="">All accounts</option>
            {accounts.map((a) => (
              <option key={a.id} value={String(a.id)}>
                {a.display_name}
              </option>
            ))}
          </select>
        </Field>
      </div>
      <ErrorBanner error={error} />
      {loading && <Progress label="Loading the month…" />}
      {shown && (
        <>
          <dl class="stats" aria-label="Month totals">
            <div>
              <dt>Month P/L</dt>
              <dd>
                <Money value={shown.month_realized_pl} signed />
              </dd>
            </div>
            <div>
              <dt>Trading days</dt>
              <dd>{number(shown.trade_days, 0)}</dd>
            </div>
            <div>
              <dt>Green / red days</dt>
              <dd>
                <span class="pos">{number(shown.green_days, 0)}</span> / <span class="neg">{number(shown.red_days, 0)}</span>
              </dd>
            </div>
            <div>
              <dt>Best day</dt>
              <dd>
                {shown.best_day ? (
                  <>
                    <Money value={shown.best_day.realized_pl} signed />{' '}
                    <span class="muted sub">{dateOnly(shown.best_day.date)}</span>
                  </>
                ) : (
                  '—'
                )}
              </dd>
            </div>
            <div>
              <dt>Worst day</dt>
              <dd>
                {shown.worst_day ? (
                  <>
                    <Money value={shown.worst_day.realized_pl} signed />{' '}
                    <span class="muted sub">{dateOnly(shown.worst_day.date)}</span>
                  </>
                ) : (
                  '—'
                )}
              </dd>
            </div>
          </dl>
          <table class="month-grid">
            <caption class="sr-only">Realized P/L per day of {monthName(ym)}</caption>
            <thead>
              <tr>
                {WEEKDAYS.map((d) => (
                  <th key={d} scope="col">
                    {d}
                  </th>
                ))}
                <th scope="col" class="align-right">
                  Week
                </th>
              </tr>
            </thead>
            <tbody>
              {shown.weeks.map((w) => (
                <tr key={w.week_start}>
                  {w.days.map((d, i) =>
                    d ? (
                      <DayCell key={d.date} day={d} selected={picked === d.date} onPick={(date) => setQuery({ day: date })} />
                    ) : (
                      <td key={`out-${i}`} class="day day-outside" aria-label="Outside this month" />
                    ),
                  )}
                  <td class="week-total align-right">
                    <Money value={w.week_realized_pl} signed />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          {shown.trade_days === 0 && <p class="muted">No fills in {monthName(ym)}.</p>}
          {picked && <DayDetails data={shown} date={picked} />}
        </>
      )}
    </Page>
  );
}
