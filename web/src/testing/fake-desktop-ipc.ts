import { DesktopEventMessage, DesktopIpc } from '../app/services/bridge/desktop-bridge';

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

/**
 * Stands in for the desktop framework's page script. Every invoke is recorded and stays
 * pending until the test answers it, so tests decide the order in which answers arrive.
 */
export class FakeDesktopIpc implements DesktopIpc {
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  /** Every registration and removal of a callback, in order, interleaved with invokes. */
  readonly log: string[] = [];
  private readonly pending: Pending[] = [];
  private readonly callbacks = new Map<number, (message: DesktopEventMessage) => void>();
  private nextCallbackId = 1;

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    this.log.push(`invoke ${cmd}`);
    return new Promise((resolve, reject) => this.pending.push({ resolve, reject }));
  }

  transformCallback(fn: (message: DesktopEventMessage) => void): number {
    const id = this.nextCallbackId++;
    this.callbacks.set(id, fn);
    this.log.push(`register ${id}`);
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
    this.log.push(`unregister ${id}`);
  }

  get registered(): number[] {
    return [...this.callbacks.keys()];
  }

  /** Answers the `index`-th invoke (in call order). */
  resolve(index: number, value: unknown): Promise<void> {
    this.pending[index].resolve(value);
    return settle();
  }

  reject(index: number, reason: unknown): Promise<void> {
    this.pending[index].reject(reason);
    return settle();
  }

  /** Delivers an event the way the core does: to the callback, with the whole event record. */
  deliver(callbackId: number, event: string, payload: unknown): void {
    this.callbacks.get(callbackId)?.({ event, id: 7, payload });
  }
}

/** Lets every promise continuation that is already due run. */
export function settle(): Promise<void> {
  return new Promise((done) => setTimeout(done, 0));
}
