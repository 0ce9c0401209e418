import { BRIDGE_COMMANDS } from '../app/services/bridge/bridge-commands';
import { BridgeEventName, BridgeEvents } from '../app/services/bridge/core-types';
import { TrackerBridge } from '../app/services/bridge/tracker-bridge';

export type FakeBridge = TrackerBridge & {
  emit<K extends BridgeEventName>(name: K, payload: BridgeEvents[K]): void;
};

/**
 * A bridge whose operations are the given ones; any other operation fails the test that
 * calls it. `emit` delivers an event to the current subscribers.
 */
export function fakeBridge(operations: Partial<TrackerBridge> = {}): FakeBridge {
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const base = {
    kind: 'fake',
    on(name: string, handler: (payload: unknown) => void) {
      const set = handlers.get(name) ?? new Set();
      handlers.set(name, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    emit(name: string, payload: unknown) {
      for (const handler of handlers.get(name) ?? []) {
        handler(payload);
      }
    },
    ...operations,
  };
  return new Proxy(base, {
    get(target, key, receiver) {
      if (typeof key === 'string' && !(key in target) && Object.hasOwn(BRIDGE_COMMANDS, key)) {
        return () => Promise.reject(new Error(`unexpected bridge call ${key}`));
      }
      return Reflect.get(target, key, receiver);
    },
  }) as unknown as FakeBridge;
}
