import { describe, expect, it } from 'vitest';
import { bytes, dateOnly, dateTime, money, number, percent, price, rMultiple, shares, signed, timeOnly, tone } from './format';

const M = '\u2212';
const D = '\u2014';

describe('money', () => {
  it.each([
    [1234.56, {}, '$1,234.56'],
    [-1234.56, {}, `${M}$1,234.56`],
    [0, {}, '$0.00'],
    [-0.004, {}, '$0.00'], // rounds to zero: no minus
    [1234567.891, {}, '$1,234,567.89'],
    [2.675, {}, '$2.68'],
    [12.5, { signed: true }, '+$12.50'],
    [-12.5, { signed: true }, `${M}$12.50`],
    [0, { signed: true }, '$0.00'],
    [null, {}, D],
    [undefined, {}, D],
    [Number.NaN, {}, D],
    [Number.POSITIVE_INFINITY, {}, D],
  ] as const)('%s %o -> %s', (v, opts, want) => {
    expect(money(v, opts)).toBe(want);
  });
});

describe('signed numbers, R multiples and percentages', () => {
  it.each([
    [signed(1.234), '+1.23'],
    [signed(-0.4), `${M}0.40`],
    [signed(0), '0.00'],
    [signed(-0.001), '0.00'],
    [signed(12345.6, 1), '+12,345.6'],
    [rMultiple(1.25), '+1.25R'],
    [rMultiple(-0.5), `${M}0.50R`],
    [rMultiple(0), '0.00R'],
    [rMultiple(null), D],
    [percent(12.5), '12.5%'],
    [percent(-3.25, { signed: true, digits: 2 }), `${M}3.25%`],
    [percent(3.25, { signed: true }), '+3.3%'],
    [percent(0.125, { fraction: true }), '12.5%'],
    [number(1234.5), '1,234.5'],
    [number(-2, 2, 2), `${M}2.00`],
    [shares(1250), '1,250'],
    [shares(0.5), '0.5'],
    [shares(10.12345), '10.1235'],
    [price(12.5), '$12.50'],
    [price(0.1234), '$0.1234'],
    [price(0.5), '$0.50'],
  ])('%s is %s', (got, want) => {
    expect(got).toBe(want);
  });

  it('tones follow the sign', () => {
    expect([tone(2), tone(-2), tone(0), tone(null)]).toEqual(['pos', 'neg', 'flat', 'flat']);
  });
});

describe('dates and times are shown as written, never shifted', () => {
  it.each([
    ['2024-03-05T10:31:07', '2024-03-05 10:31:07'],
    ['2024-03-05 10:31:07', '2024-03-05 10:31:07'],
    ['2024-03-05T23:59:59', '2024-03-05 23:59:59'], // late evening stays on its day
    ['2024-03-05T00:00:00', '2024-03-05 00:00:00'],
    ['2024-03-05T10:31', '2024-03-05 10:31'],
    ['2024-03-05T10:31:07.250', '2024-03-05 10:31:07'],
    ['2024-03-05T15:31:07Z', '2024-03-05 15:31:07 UTC'],
    ['2024-03-05T10:31:07-05:00', '2024-03-05 10:31:07 -05:00'],
    ['2024-03-05', '2024-03-05'],
    ['not a date', 'not a date'],
    ['', D],
    [null, D],
  ])('%s -> %s', (text, want) => {
    expect(dateTime(text)).toBe(want);
  });

  it('splits date and time parts', () => {
    expect(dateOnly('2024-03-05T10:31:07')).toBe('2024-03-05');
    expect(timeOnly('2024-03-05T10:31:07')).toBe('10:31:07');
    expect(timeOnly('2024-03-05')).toBe(D);
  });
});

describe('bytes', () => {
  it.each([
    [512, '512 B'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
    [null, D],
  ])('%s -> %s', (v, want) => {
    expect(bytes(v)).toBe(want);
  });
});
