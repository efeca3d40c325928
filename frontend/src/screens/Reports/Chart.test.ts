import { describe, expect, it } from 'vitest';
import { axisTicks } from './Chart';

describe('axisTicks', () => {
  it.each([
    // values, expected ticks
    [[10271.5, -19103, 36335.93], [-20000, 0, 20000, 40000]],
    [[0.82, 1.0], [0, 0.25, 0.5, 0.75, 1]],
    [[-3, -1], [-3, -2, -1, 0]],
    [[0, 0], [0, 0.25]],
    [[5, 5], [0, 2, 4, 6]],
    [[113], [0, 50, 100, 150]],
  ])('%j gives round ticks with zero among them', (values, expected) => {
    const { lo, hi, ticks } = axisTicks(values);
    expect(ticks).toEqual(expected);
    expect(ticks).toContain(0);
    for (const v of values) {
      expect(v).toBeGreaterThanOrEqual(lo);
      expect(v).toBeLessThanOrEqual(hi);
    }
  });
});
