import { describe, expect, it } from 'vitest';
import { fillFieldErrors, fillNumber } from './fillCheck';

describe('fillFieldErrors', () => {
  const ok = { shares: '100', price: '12.5', fees: '' };
  // [what, the typed fields, the fields refused]
  const cases: [string, Partial<typeof ok>, string[]][] = [
    ['a usual fill', {}, []],
    ['a price with spaces around it', { price: ' 0.01 ' }, []],
    ['a price of 0 (refused by the backend too)', { price: '0' }, ['price']],
    ['a price of 0 written with decimals', { price: '0.00' }, ['price']],
    ['a negative price', { price: '-0.01' }, ['price']],
    ['a price that is no number', { price: 'abc' }, ['price']],
    ['an empty price', { price: '  ' }, ['price']],
    ['an infinite price (it would be sent as null)', { price: '1e400' }, ['price']],
    ['infinite shares', { shares: 'Infinity' }, ['shares']],
    ['a price with a comma', { price: '12,5' }, ['price']],
    ['0 shares', { shares: '0' }, ['shares']],
    ['negative shares', { shares: '-5' }, ['shares']],
    ['fees of 0', { fees: '0' }, []],
    ['negative fees', { fees: '-1' }, ['fees']],
    ['infinite fees', { fees: '1e999' }, ['fees']],
    ['fees that are no number', { fees: 'one' }, ['fees']],
    ['everything wrong at once', { shares: '', price: '-3', fees: 'x' }, ['fees', 'price', 'shares']],
  ];
  it.each(cases)('%s', (_what, typed, refused) => {
    expect(Object.keys(fillFieldErrors({ ...ok, ...typed })).sort()).toEqual(refused);
  });

  it('words each message as what to enter', () => {
    expect(fillFieldErrors({ ...ok, price: '-1' })).toEqual({ price: 'Enter a price above 0' });
    expect(fillFieldErrors({ shares: 'x', price: '1', fees: '' })).toEqual({ shares: 'Enter shares above 0' });
  });

  it('reads the number sent with the fill', () => {
    expect(fillNumber(' 0 ')).toBe(0);
    expect(fillNumber('12.50')).toBe(12.5);
    expect(fillNumber('')).toBeNaN();
  });
});
