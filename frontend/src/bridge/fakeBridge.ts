// A stand-in for the native side in tests: records calls, answers them from scripted replies (or
// leaves them pending until the test settles them) and pushes events.
import { type Bridge, EventHub, type Unlisten } from './bridge';
import type { PageEventHandler, PageEventName, PageEvents } from './events';

export interface Call {
  name: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (value: unknown) => void;
}

export type Responder = (args: Record<string, unknown>) => unknown;

export class FakeBridge implements Bridge {
  calls: Call[] = [];
  /** Replies by command name; a command without one stays pending. */
  replies = new Map<string, Responder>();
  /** Commands that are rejected, by name, with the value given. */
  rejections = new Map<string, unknown>();
  /** When set, subscriptions are confirmed only when the test calls confirmListens(). */
  deferListens = false;
  private pendingListens: Array<() => void> = [];
  private hub = new EventHub();

  invoke<T>(name: string, args: Record<string, unknown>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const call: Call = { name, args, resolve: resolve as (v: unknown) => void, reject };
      this.calls.push(call);
      if (this.rejections.has(name)) reject(this.rejections.get(name));
      else if (this.replies.has(name)) resolve(this.replies.get(name)!(args) as T);
    });
  }

  operate<T>(name: string, args: Record<string, unknown>): Promise<T> {
    return this.invoke<T>(`shell:${name}`, args);
  }

  listen<K extends PageEventName>(name: K, handler: PageEventHandler<K>): Promise<Unlisten> {
    return new Promise((resolve) => {
      const confirm = () => resolve(this.hub.add(name, handler));
      if (this.deferListens) this.pendingListens.push(confirm);
      else confirm();
    });
  }

  confirmListens(): void {
    const pending = this.pendingListens;
    this.pendingListens = [];
    for (const confirm of pending) confirm();
  }

  /** Sends an event as the native side would; a missing payload is sent as null. */
  emit<K extends PageEventName>(name: K, payload?: PageEvents[K]): void {
    this.hub.dispatchRaw(name, payload ?? null);
  }

  callsOf(name: string): Call[] {
    return this.calls.filter((c) => c.name === name);
  }
}
