import { describe, expect, it } from 'vitest';
import {
  displayOrder,
  displayProject,
  minutesAndSeconds,
  rowTotal,
  timerDisplay,
  todaySum,
} from '../../src/lib/derive';
import type { User } from '../../src/lib/types';

const user = (current: string | null, ids: string[]): User => ({
  uuid: 'u1',
  name: 'Demo',
  email: 'demo@example.com',
  token: 't',
  refresh_token: null,
  projects: ids.map((id) => ({ id, name: `Project ${id}` })),
  current_project_id: current,
});

describe('derived values', () => {
  it.each([
    [{}, '0:00'],
    [{ a: '01:30:00', b: '00:45:30' }, '2:15'],
    [{ a: '100:00:00' }, '100:00'],
    [{ a: '01:02:05' }, '1:02'],
    [{ a: '00:59:59', b: 'garbage', c: '1:2' }, '0:59'],
  ])('today sum of %j is %s', (totals, expected) => {
    expect(todaySum(totals)).toBe(expected);
  });

  it('row totals show hours and minutes, 0:00 without a total', () => {
    expect(rowTotal({ a: '01:05:09' }, 'a')).toBe('01:05');
    expect(rowTotal({ a: '100:00:00' }, 'a')).toBe('100:00');
    expect(rowTotal({}, 'a')).toBe('0:00');
  });

  it('the timer shows zeros for the signed-out text, else the text', () => {
    expect(timerDisplay('--:--:--')).toBe('00:00:00');
    expect(timerDisplay('01:02:03')).toBe('01:02:03');
  });

  it('puts the current project first and keeps the server order of the rest', () => {
    const order = (u: User) => displayOrder(u).map((p) => p.id);
    expect(order(user('c', ['a', 'b', 'c', 'd']))).toEqual(['c', 'a', 'b', 'd']);
    expect(order(user('gone', ['a', 'b']))).toEqual(['a', 'b']);
    expect(order(user(null, []))).toEqual([]);
  });

  it('shows the current project, else the first, else none', () => {
    expect(displayProject(user('b', ['a', 'b']))?.id).toBe('b');
    expect(displayProject(user('gone', ['a', 'b']))?.id).toBe('a');
    expect(displayProject(user(null, []))).toBeUndefined();
  });

  it.each([
    [330, 5, 30],
    [59, 0, 59],
    [3600, 60, 0],
  ])('%i idle seconds are %i minutes and %i seconds', (idle, m, s) => {
    expect(minutesAndSeconds(idle)).toEqual([m, s]);
  });
});
