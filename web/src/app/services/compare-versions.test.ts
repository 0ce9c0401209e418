import { compareVersions } from './compare-versions';

describe('compareVersions', () => {
  const cases: [string, string, -1 | 0 | 1][] = [
    ['2.0.4', '2.0.10', -1],
    ['v2.0', '2.0.0', 0],
    ['2.1.0-beta.2', '2.1.0', -1],
    ['2.0.0-alpha', '2.0.0-alpha.1', -1],
    ['2.0.0-2', '2.0.0-beta', -1],
    ['2.0.0+build.7', '2.0.0', 0],
    ['2.0.0-rc.10', '2.0.0-rc.9', 1],
    [' V3 ', '2.9.9', 1],
    ['2.x.1', '2.0.1', 0],
  ];
  for (const [a, b, expected] of cases) {
    it(`orders ${a} against ${b} as ${expected}`, () => {
      expect(compareVersions(a, b)).toBe(expected);
      expect(compareVersions(b, a)).toBe(-expected || 0);
    });
  }
});
