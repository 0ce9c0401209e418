import { ApiError } from '../../services/api/api-error';
import { BridgeError } from '../../services/bridge/bridge-error';
import { StartBlockedError } from '../../services/tracking/tracker.service';
import { initialsOf } from '../../shared/avatar/avatar.component';
import { timeOfDay } from '../../shared/time-of-day';
import { barWidth, windowLine } from './captures/capture-texts';
import { filterTasks, isPicked, limitEdit, startFailureText } from './dialogs/task-choice';
import { countdownText, queueLine, refusedText } from './main-texts';

describe('main screen texts', () => {
  it.each([
    [61_001, '1:02'],
    [60_000, '1:00'],
    [1, '0:01'],
    [0, '0:00'],
    [-5_000, '0:00'],
    [125 * 60_000, '125:00'],
  ])('counts %i ms down as %s', (left, text) => {
    expect(countdownText(1_000_000 + left, 1_000_000)).toBe(text);
  });

  it.each([
    [{ pending: 0, uploading: 0, failed: 3 }, 'All captures uploaded'],
    [{ pending: 2, uploading: 1, failed: 0 }, '2 waiting · 1 uploading'],
    [{ pending: 0, uploading: 1, failed: 0 }, '0 waiting · 1 uploading'],
  ])('reads the queue %o as "%s"', (counts, text) => {
    expect(queueLine({ ...counts, oldestPendingAt: null })).toBe(text);
  });

  it('words one refused capture in the singular and more in the plural', () => {
    expect(refusedText(1)).toBe("1 capture was refused by Velmora and won't be uploaded.");
    expect(refusedText(3)).toBe("3 captures were refused by Velmora and won't be uploaded.");
  });

  it.each([
    ['ada', 'A'],
    ['  grace  brewster   hopper ', 'GH'],
    ['élodie dupont', 'ÉD'],
    ['', '?'],
    [' \t ', '?'],
  ])('gives %j the initials %s', (name, initials) => {
    expect(initialsOf(name)).toBe(initials);
  });

  it.each([
    [0, 0, '12:00 AM'],
    [9, 5, '9:05 AM'],
    [12, 0, '12:00 PM'],
    [23, 59, '11:59 PM'],
  ])('shows %i:%i as %s', (hours, minutes, text) => {
    expect(timeOfDay(new Date(2026, 2, 29, hours, minutes).getTime())).toBe(text);
  });
});

describe('capture list texts', () => {
  it.each([
    [250, 100],
    [100, 100],
    [42.6, 43],
    [0, 0],
    [-3, 0],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])('fills an activity bar for %d to %d%%', (count, width) => {
    expect(barWidth(count)).toBe(width);
  });

  it('names the window by its title, else its application, else as unknown', () => {
    expect(windowLine({ windowTitle: 'Inbox', appName: 'Mail' })).toBe('Inbox');
    expect(windowLine({ windowTitle: '', appName: 'Mail' })).toBe('Mail');
    expect(windowLine({ windowTitle: '', appName: '' })).toBe('Unknown window');
  });
});

describe('task choice', () => {
  const tasks = [
    { id: 't1', description: 'Write landing page copy' },
    { id: 't2', description: '  QA pass ' },
    { id: 't3', description: 'Landing page QA' },
  ];
  const ids = (text: string) => filterTasks(tasks, text).map((t) => t.id);

  it('narrows the open tasks to those containing the text, unless the text names one', () => {
    expect(ids('')).toEqual(['t1', 't2', 't3']);
    expect(ids('  LANDING ')).toEqual(['t1', 't3']);
    expect(ids('qa pass')).toEqual(['t1', 't2', 't3']);
    expect(ids('nothing like it')).toEqual([]);
  });

  it('counts a task as picked when the text names it, whatever the case and blanks', () => {
    expect(tasks.map((t) => isPicked(t, ' qa PASS'))).toEqual([false, true, false]);
    expect(isPicked(tasks[0], 'Write landing')).toBe(false);
  });

  it.each([
    ['fits: no change', 'ab', 'abc', 3, null],
    ['characters beyond the 16-bit range count as one', '🙂🙂', '🙂🙂🙂', 3, null],
    ['one typed at the limit is refused where it was typed', 'abc', 'aXbc', 3, { text: 'abc', caret: 1 }],
    ['one typed at the limit at the end', 'abc', 'abcX', 3, { text: 'abc', caret: 3 }],
    ['pasted text is cut to the room left', 'ab', 'aXYZb', 3, { text: 'aXb', caret: 2 }],
    ['text put over a selection', 'abc', 'aXYZ', 3, { text: 'aXY', caret: 3 }],
    ['an emoji is not split', 'ab', 'a😀😀b', 3, { text: 'a😀b', caret: 3 }],
    ['the same characters typed again', 'aaa', 'aaaa', 3, { text: 'aaa', caret: 3 }],
    ['a whole text set at once', '', '😀'.repeat(1001), 1000, { text: '😀'.repeat(1000), caret: 2000 }],
  ])('holds the task text to its limit: %s', (_, before, after, max, expected) => {
    expect(limitEdit(before as string, after as string, max as number)).toEqual(expected);
  });

  it.each([
    [new StartBlockedError('CONSENT_REQUIRED'), 'Agree to what Velmora records before you start.'],
    [new ApiError({ status: 404, code: 'PROJECT_NOT_FOUND', message: 'x' }), "This project isn't available to you any more. Reload your projects."],
    [new ApiError({ status: 409, code: 'PROJECT_INACTIVE', message: 'x' }), 'This project is inactive. Choose another project.'],
    [new ApiError({ status: 500, code: 'INTERNAL', message: 'x' }), 'Something went wrong. Try again.'],
    [new BridgeError('ALREADY_TRACKING', 'x'), 'Something went wrong. Try again.'],
    ['a plain text', 'Something went wrong. Try again.'],
  ])('words the failure %o', (error, text) => {
    expect(startFailureText(error)).toBe(text);
  });
});
