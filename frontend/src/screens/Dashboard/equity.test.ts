import { describe, expect, it } from 'vitest';
import type { EquityCurvePoint } from '../../api/dashboard';
import { equitySeries } from './equity';

const point = (close_datetime: string, cumulative_pl: number): EquityCurvePoint => ({
  trade_id: 1,
  assignment_id: 1,
  event_type: 'Realized Exit',
  close_datetime,
  close_date: close_datetime.slice(0, 10),
  account_id: 1,
  account_name: 'A',
  account_display_name: 'A',
  ticker: 'ABC',
  direction: 'Long',
  status: 'Closed',
  realized_pl: 0,
  cumulative_pl,
  r_multiple: null,
  setup: null,
});

describe('equity curve series', () => {
  it('exits at the same time become one point holding the total after the last of them', () => {
    const s = equitySeries([
      point('2024-03-11T10:00:00', 100),
      point('2024-03-11T10:00:00', 150),
      point('2024-03-11T11:00:00', 120),
    ]);
    expect(s.map((p) => p.value)).toEqual([150, 120]);
    expect(s[1].time - s[0].time).toBe(3600);
  });

  it('the last point equals the last running total, and unreadable times are left out', () => {
    const s = equitySeries([point('bad', 5), point('2024-03-11T10:00:00', -40), point('2024-03-12T10:00:00', 60)]);
    expect(s).toHaveLength(2);
    expect(s[s.length - 1].value).toBe(60);
  });

  it('an empty curve is empty', () => {
    expect(equitySeries([])).toEqual([]);
  });
});
