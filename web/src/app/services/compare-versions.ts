/**
 * Orders version texts, lenient about what it reads: "v2.0" equals "2.0.0", build metadata
 * is ignored, and a pre-release sorts below its release. Yields -1, 0 or 1.
 */
export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  const left = readVersion(a);
  const right = readVersion(b);

  const length = Math.max(left.release.length, right.release.length);
  for (let i = 0; i < length; i++) {
    const diff = (left.release[i] ?? 0) - (right.release[i] ?? 0);
    if (diff !== 0) {
      return diff < 0 ? -1 : 1;
    }
  }

  if (left.pre === null || right.pre === null) {
    if (left.pre === right.pre) {
      return 0;
    }
    return left.pre === null ? 1 : -1;
  }

  const shared = Math.min(left.pre.length, right.pre.length);
  for (let i = 0; i < shared; i++) {
    const order = compareIdentifiers(left.pre[i], right.pre[i]);
    if (order !== 0) {
      return order;
    }
  }
  return Math.sign(left.pre.length - right.pre.length) as -1 | 0 | 1;
}

function readVersion(text: string): { release: number[]; pre: string[] | null } {
  let rest = text.trim().replace(/^[vV]/, '');
  const plus = rest.indexOf('+');
  if (plus >= 0) {
    rest = rest.slice(0, plus);
  }
  const dash = rest.indexOf('-');
  const releasePart = dash >= 0 ? rest.slice(0, dash) : rest;
  const pre = dash >= 0 ? rest.slice(dash + 1).split('.') : null;
  const release = releasePart.split('.').map((part) => {
    const digits = /^\d+/.exec(part);
    return digits ? Number(digits[0]) : 0;
  });
  return { release, pre };
}

function compareIdentifiers(a: string, b: string): -1 | 0 | 1 {
  if (a === b) {
    return 0;
  }
  const aNumeric = /^\d+$/.test(a);
  const bNumeric = /^\d+$/.test(b);
  if (aNumeric && bNumeric) {
    const diff = Number(a) - Number(b);
    return diff === 0 ? 0 : diff < 0 ? -1 : 1;
  }
  if (aNumeric !== bNumeric) {
    return aNumeric ? -1 : 1;
  }
  return a < b ? -1 : 1;
}
