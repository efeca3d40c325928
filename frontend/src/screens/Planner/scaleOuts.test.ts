import { describe, expect, it } from 'vitest';
import { checkLegs, parseScaleOuts, priceInR, serializeScaleOuts } from './scaleOuts';

describe('scale-out legs', () => {
  it('round-trips through the stored text, and reads a foreign or broken text as no legs', () => {
    const legs = [
      { price: 12.5, shares: 100 },
      { price: 14, shares: null },
    ];
    const text = serializeScaleOuts(legs);
    expect(parseScaleOuts(text)).toEqual({ legs, unreadable: false });
    expect(serializeScaleOuts([])).toBeNull();
    for (const [stored, unreadable] of [
      [null, false],
      ['  ', false],
      ['{not json', true],
      ['[1,2]', true],
      ['{"legs":[{"price":-1,"shares":5}]}', true],
      ['{"legs":[{"price":10,"shares":"all"}]}', true],
    ] as const) {
      expect(parseScaleOuts(stored)).toEqual({ legs: [], unreadable });
    }
  });

  it('checks prices on the profit side, at most one leg for the rest, and orders legs as they are reached', () => {
    const long = checkLegs(
      [
        { price: '14', shares: '' },
        { price: '12', shares: '50' },
        { price: '', shares: '' },
      ],
      { direction: 'Long', entry: 10, plannedShares: 200 },
    );
    expect(long.ok).toBe(true);
    expect(long.legs).toEqual([
      { price: 12, shares: 50 },
      { price: 14, shares: null },
    ]);
    expect(long.cautions).toEqual([]);

    const short = checkLegs([{ price: '8', shares: '10' }, { price: '9', shares: '10' }], { direction: 'Short', entry: 10, plannedShares: 20 });
    expect(short.legs.map((l) => l.price)).toEqual([9, 8]);

    const bad = checkLegs(
      [
        { price: '9', shares: '10' },
        { price: 'x', shares: '0' },
        { price: '12', shares: '' },
        { price: '13', shares: '' },
      ],
      { direction: 'Long', entry: 10, plannedShares: null },
    );
    expect(bad.ok).toBe(false);
    expect(bad.legs).toEqual([]);
    expect(bad.errors).toEqual([
      { price: 'Above the entry for a long' },
      { price: 'A price above 0', shares: 'Shares above 0, or blank for the rest' },
      {},
      { shares: 'Only one leg can sell the rest' },
    ]);
  });

  it('compares the legs with the planned size', () => {
    const over = checkLegs([{ price: '12', shares: '150' }, { price: '13', shares: '100' }], { direction: 'Long', entry: 10, plannedShares: 200 });
    expect(over.cautions).toEqual(['The legs sell 250 shares, more than the 200 the plan sizes.']);
    const under = checkLegs([{ price: '12', shares: '50' }], { direction: 'Long', entry: 10, plannedShares: 200 });
    expect(under.cautions).toEqual(['The legs sell 50 of 200 shares; the rest has no exit planned.']);
  });

  it('gives a price in R on the plan side', () => {
    expect(priceInR(13, 'Long', 10, 9)).toBe(3);
    expect(priceInR(8, 'Short', 10, 11)).toBe(2);
    expect(priceInR(13, 'Long', 10, null)).toBeNull();
    expect(priceInR(13, 'Long', 10, 10)).toBeNull();
  });
});
