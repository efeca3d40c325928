import { describe, expect, it } from 'vitest';
import { matchPath } from './router';

describe('matchPath', () => {
  it.each([
    ['/', '/', {}],
    ['/trades', '/trades', {}],
    ['/trades', '/trades/', {}],
    ['/trades/:id', '/trades/42', { id: '42' }],
    ['/backups/:name', '/backups/manual%20x.db', { name: 'manual x.db' }],
    ['/trades/:id', '/trades', null],
    ['/trades', '/review', null],
    ['/', '/dashboard', null],
    ['/trades/:id', '/trades/%E0%A4%A', null],
  ])('%s on %s', (pattern, path, want) => {
    expect(matchPath(pattern, path)).toEqual(want);
  });
});
