import { describe, expect, it } from 'vitest';
import { normalizeBody } from './NormalizeTimes';
import { coverTotal } from './ShortCover';
import type { ShortCoverCandidate } from '../../api/repair';

describe('the time-zone repair request', () => {
  const blank = { assumed: '', target: '', account: '', source: '', sourceType: '', rebuild: true };
  it.each([
    ['only the zone, trimmed; a blank target is left to the backend', { ...blank, assumed: ' America/Chicago ' }, { assumed_timezone: 'America/Chicago', rebuild: true }],
    [
      'every filter given',
      { assumed: 'UTC', target: ' Europe/London', account: '7', source: 'TOS', sourceType: ' fidelity_history ', rebuild: false },
      { assumed_timezone: 'UTC', target_timezone: 'Europe/London', account_id: 7, source: 'TOS', source_type: 'fidelity_history', rebuild: false },
    ],
  ])('%s', (_name, form, body) => {
    expect(normalizeBody(form)).toEqual(body);
  });
});

describe('the chosen covers of a short', () => {
  const c = (id: number, shares: number) => ({ raw_execution_id: id, shares }) as ShortCoverCandidate;
  const buys = [c(1, 60), c(2, 40.0000000001), c(3, 50)];
  it.each([
    [[1, 2], 100.0000000001, { over: false, exact: true }],
    [[1], 60, { over: false, exact: false }],
    [[1, 2, 3], 150.0000000001, { over: true, exact: false }],
    [[], 0, { over: false, exact: false }],
  ])('%j', (ids, total, flags) => {
    const sum = coverTotal(buys, new Set(ids), 100);
    expect(sum.total).toBeCloseTo(total, 12);
    expect({ over: sum.over, exact: sum.exact }).toEqual(flags);
  });
});
