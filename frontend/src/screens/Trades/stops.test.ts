import { describe, expect, it } from 'vitest';
import { legsFromDrafts, stopFieldOf } from './stops';

describe('legsFromDrafts', () => {
  it('numbers the legs in order and sends blanks as null', () => {
    const res = legsFromDrafts(
      [
        { price: ' 49.5 ', shares: '', date: '', reason: '' },
        { price: '48', shares: '50', date: '2024-03-05', reason: ' under the low ' },
      ],
      'current',
    );
    expect(res.errors).toBeNull();
    expect(res.legs).toEqual([
      { stop_role: 'current', stop_price: 49.5, shares_covered: null, leg_number: 1, stop_date: null, reason: null },
      { stop_role: 'current', stop_price: 48, shares_covered: 50, leg_number: 2, stop_date: '2024-03-05', reason: 'under the low' },
    ]);
  });

  it('names each field that cannot be sent, by leg', () => {
    const res = legsFromDrafts(
      [
        { price: '', shares: 'ten', date: '', reason: '' },
        { price: '-1', shares: '0', date: '', reason: '' },
        { price: 'abc', shares: '', date: '', reason: '' },
      ],
      'initial',
    );
    expect(res.legs).toBeNull();
    expect(Object.keys(res.errors ?? {}).sort()).toEqual([
      '0:shares_covered',
      '0:stop_price',
      '1:shares_covered',
      '1:stop_price',
      '2:stop_price',
    ]);
  });
});

describe('stopFieldOf', () => {
  it.each([
    ['For a long trade, the initial stop should be below average entry price.', 'stop_price'],
    ['For a short trade, the initial stop should be above average entry price.', 'stop_price'],
    ['For split current stops, shares covered must equal open shares (300).', 'shares_covered'],
    ['For split initial stops, shares covered must equal total added shares (150).', 'shares_covered'],
    ['Stop leg numbers must be unique.', 'leg_number'],
    ['At least one stop leg is required.', null],
    ['Trade not found.', null],
  ])('%s', (message, field) => {
    expect(stopFieldOf(message)).toBe(field);
  });
});
