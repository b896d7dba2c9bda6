// The page's link to the native side. Commands go through the web view's script message handler
// "ravelbox", whose reply is {"ok": value} or {"err": value}; events arrive through
// window.__ravelboxEvents, which the native side calls with a batch of [name, payload] pairs.
// Each message carries a number ("reply"): a large reply (a listing of megabytes) comes instead as
// a call of window.__ravelboxReply with [that number, the reply], which the page's script engine
// reads as fast as JSON and without the copies a script value costs on its way, and the message
// itself is then answered by {"sent": "script"}. Such a call may name a third thing, the form the
// reply's value was packed in (a large listing comes in columns), and the value is rebuilt here.
import { unpackReply } from './packed';
import type { PageEventHandler, PageEventName, PageEvents } from './events';

export type Unlisten = () => void;

export interface Bridge {
  invoke<T = unknown>(name: string, args: Record<string, unknown>): Promise<T>;
  /** One of the shell's own operations (update check, download and install, restart). */
  operate<T = unknown>(name: string, args: Record<string, unknown>): Promise<T>;
  listen<K extends PageEventName>(name: K, handler: PageEventHandler<K>): Promise<Unlisten>;
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __ravelboxEvents?: (batch: Array<[string, unknown]>) => void;
    __ravelboxReply?: (reply: [number, unknown, string?]) => void;
    __ravelboxBridge?: Bridge;
  }
}

type Reply = { ok: unknown } | { err: unknown };

function readReply(raw: unknown): unknown {
  return typeof raw === 'string' ? JSON.parse(raw) : raw;
}

function parseReply(value: unknown): Reply {
  if (value !== null && typeof value === 'object' && ('ok' in value || 'err' in value)) return value as Reply;
  return { err: 'malformed reply from the native side' };
}

// A handler as the hub keeps it: the payload's type is the one its name has in the events table.
type StoredHandler = (payload: never) => void;

/** One table of listeners per event name, fed by the native side's event entry point. */
export class EventHub {
  private listeners = new Map<string, Set<StoredHandler>>();

  add<K extends PageEventName>(name: K, handler: PageEventHandler<K>): Unlisten {
    let set = this.listeners.get(name);
    if (!set) {
      set = new Set();
      this.listeners.set(name, set);
    }
    set.add(handler);
    return () => {
      set?.delete(handler);
    };
  }

  /** Hands a payload to the listeners of `name`; the native side sends each name's payload as the
   * events table gives it, so this is where the page takes the payload as that type. */
  dispatch<K extends PageEventName>(name: K, payload: PageEvents[K]): void {
    for (const handler of [...(this.listeners.get(name) ?? [])]) (handler as PageEventHandler<K>)(payload);
  }

  /** A batch entry from the native side, whose name the page may not know (then nobody listens). */
  dispatchRaw(name: string, payload: unknown): void {
    this.dispatch(name as PageEventName, payload as PageEvents[PageEventName]);
  }
}

/** The calls whose reply may come as a script, by their number. */
const byScript = new Map<number, (reply: unknown) => void>();
let lastCall = 0;

function isSentByScript(value: unknown): boolean {
  return value !== null && typeof value === 'object' && (value as { sent?: unknown }).sent === 'script';
}

async function post<T>(message: Record<string, unknown>): Promise<T> {
  const handler = window.webkit?.messageHandlers?.ravelbox;
  if (!handler) throw 'the native side is not reachable';
  lastCall += 1;
  const id = lastCall;
  const sent = new Promise<unknown>((resolve) => byScript.set(id, resolve));
  try {
    let value = readReply(await handler.postMessage({ ...message, reply: id }));
    if (isSentByScript(value)) value = await sent;
    const reply = parseReply(value);
    if ('err' in reply) throw reply.err;
    return reply.ok as T;
  } finally {
    byScript.delete(id);
  }
}

export function nativeBridge(): Bridge {
  const hub = new EventHub();
  window.__ravelboxEvents = (batch) => {
    for (const [name, payload] of batch) hub.dispatchRaw(name, payload);
  };
  // A reply for a call this page no longer waits for (or never made) is dropped.
  window.__ravelboxReply = ([id, reply, form]) => {
    const waiting = byScript.get(id);
    byScript.delete(id);
    if (!waiting) return;
    try {
      waiting(unpackReply(reply, form));
    } catch (failure) {
      waiting({ err: failure });
    }
  };
  return {
    invoke: <T>(name: string, args: Record<string, unknown>) => post<T>({ command: name, args }),
    operate: <T>(name: string, args: Record<string, unknown>) => post<T>({ operation: name, args }),
    async listen(name, handler) {
      return hub.add(name, handler);
    },
  };
}

let current: Bridge | null = null;

/** The bridge in use: one injected before load (tests), else the native one. */
export function bridge(): Bridge {
  if (current === null) current = window.__ravelboxBridge ?? nativeBridge();
  return current;
}

export function setBridge(next: Bridge | null): void {
  current = next;
}
