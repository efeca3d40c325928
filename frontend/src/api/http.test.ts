import { describe, expect, it } from 'vitest';
import { ApiError, attachmentName, errorFromBody, errorMessage, fieldErrorsOf, withQuery } from './http';

describe('errors from answers', () => {
  it('a plain detail is the message', () => {
    const err = errorFromBody(400, { detail: 'Confirmation must exactly match: LOAD SAMPLE' });
    expect(err).toBeInstanceOf(ApiError);
    expect(err.status).toBe(400);
    expect(err.detail).toBe('Confirmation must exactly match: LOAD SAMPLE');
    expect(err.fieldErrors).toEqual({});
    expect(errorMessage(err)).toBe(err.detail);
  });

  it('a 422 list maps each message to its field by name', () => {
    const err = errorFromBody(422, {
      detail: [
        { loc: ['body', 'shares'], msg: 'Input should be greater than 0', type: 'greater_than' },
        { loc: ['body', 'ticker'], msg: 'Field required', type: 'missing' },
        { loc: ['query', 'account_id'], msg: 'Input should be a valid integer', type: 'int_parsing' },
        { loc: ['body', 'tickers', 2], msg: 'Input should be a valid string', type: 'string_type' },
        { loc: ['body', 'shares'], msg: 'second message for the same field', type: 'x' },
      ],
    });
    expect(err.status).toBe(422);
    expect(err.fieldErrors).toEqual({
      shares: 'Input should be greater than 0',
      ticker: 'Field required',
      account_id: 'Input should be a valid integer',
      tickers: 'Input should be a valid string',
    });
    expect(err.detail).toContain('shares: Input should be greater than 0');
    expect(err.detail).toContain('ticker: Field required');
    expect(fieldErrorsOf(err)).toBe(err.fieldErrors);
  });

  it('a malformed body (a bare body location) still gives a message', () => {
    const err = errorFromBody(422, { detail: [{ loc: ['body'], msg: 'JSON decode error', type: 'json_invalid' }] });
    expect(err.detail).toContain('JSON decode error');
    expect(err.fieldErrors).toEqual({ body: 'JSON decode error' });
  });

  it.each([
    [500, null, 'Internal Server Error', '500 Internal Server Error'],
    [502, 'not json', '', 'Request failed with status 502'],
    [404, { detail: '' }, 'Not Found', '404 Not Found'],
    [400, { other: 1 }, '', 'Request failed with status 400'],
  ])('status %s with body %o reads %s', (status, body, statusText, want) => {
    expect(errorFromBody(status, body, statusText).detail).toBe(want);
  });

  it('anything else thrown still has a message', () => {
    expect(errorMessage(new Error('boom'))).toBe('boom');
    expect(errorMessage('text')).toBe('text');
    expect(fieldErrorsOf(new Error('boom'))).toEqual({});
  });
});

describe('queries and downloads', () => {
  it('leaves out empty values and encodes the rest', () => {
    expect(withQuery('/api/trades', { account_id: 3, ticker: 'A&B', limit: null, offset: undefined, q: '' })).toBe(
      '/api/trades?account_id=3&ticker=A%26B',
    );
    expect(withQuery('/api/x?a=1', { b: true })).toBe('/api/x?a=1&b=true');
    expect(withQuery('/api/x', {})).toBe('/api/x');
  });

  it.each([
    ['attachment; filename="trades.csv"', 'trades.csv'],
    ['attachment; filename=manual_20240305_103107.db', 'manual_20240305_103107.db'],
    ["attachment; filename*=UTF-8''caf%C3%A9.db", 'café.db'],
    ['inline', null],
    [null, null],
  ])('%s names %s', (header, want) => {
    expect(attachmentName(header)).toBe(want);
  });
});
