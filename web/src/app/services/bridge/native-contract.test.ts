import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';

import { BRIDGE_COMMANDS } from './bridge-commands';
import { BRIDGE_ERROR_CODES } from './bridge-error';

// The page and the native program agree only by name: read the names from the native sources.
function nativeSource(file: string): string {
  for (let dir = process.cwd(); ; dir = path.dirname(dir)) {
    const candidate = path.join(dir, file);
    if (existsSync(candidate)) {
      return readFileSync(candidate, 'utf8');
    }
    if (path.dirname(dir) === dir) {
      throw new Error(`${file} not found above ${process.cwd()}`);
    }
  }
}

const sorted = (names: Iterable<string>) => [...names].sort();

describe('the bridge and the native command table', () => {
  it('name the same commands', () => {
    const table = nativeSource('src/commands/table.cpp');
    const native = [...table.matchAll(/make_command\("([a-z_]+)"/g)].map((m) => m[1]);
    expect(native.length).toBeGreaterThan(0);
    expect(sorted(Object.values(BRIDGE_COMMANDS))).toEqual(sorted(native));
  });

  it('know the same error codes', () => {
    const source = nativeSource('src/error/error.cpp');
    const list = /wire_name\(ErrorCode code\)\s*\{[^{]*\{([^}]*)\}/.exec(source);
    expect(list).not.toBeNull();
    const native = [...list![1].matchAll(/"([A-Z_]+)"/g)].map((m) => m[1]);
    const enumerators = /enum class ErrorCode[^{]*\{([^}]*)\}/.exec(nativeSource('src/error/error.h'))![1].match(/\b[A-Z]\w*/g) ?? [];
    expect(native.length).toBe(enumerators.length);
    expect(sorted(BRIDGE_ERROR_CODES)).toEqual(sorted(native));
  });
});
