import { uuidv7 } from './uuid';

describe('uuidv7', () => {
  it('puts the time first, then the version and variant bits', () => {
    const id = uuidv7(0x0190_1234_5678, new Uint8Array(10).fill(0xff));
    expect(id).toBe('01901234-5678-7fff-bfff-ffffffffffff');
    expect(uuidv7(0, new Uint8Array(10))).toBe('00000000-0000-7000-8000-000000000000');
  });

  it('sorts by creation time', () => {
    const ids = [1, 2, 1000, 2 ** 40].map((t) => uuidv7(t));
    expect([...ids].sort()).toEqual(ids);
    expect(new Set([uuidv7(5), uuidv7(5)]).size).toBe(2);
  });
});
