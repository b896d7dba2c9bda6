// The events the native side sends, each name with the payload it carries: the one table the page's
// listeners are typed from. The native side names them from its own table (src/ui/page_events.h);
// a unit test keeps the two lists equal.
import { bridge, type Unlisten } from './bridge';
import type { DragState, InstallEvent, Notice, Task } from './types';

export interface PageEvents {
  /** A task was added or changed. */
  task_update: Task;
  task_removed: { id: number };
  drag_state: DragState;
  /** Paths to put in the compress dialog (opening it when it is closed). */
  compress_request: { paths: string[] };
  /** An archive to look into. */
  browse_request: { path: string };
  notice: Notice;
  /** The user asked to quit while tasks run. */
  confirm_quit: null;
  /** The update download's start and each chunk received. */
  update_progress: InstallEvent;
}

export type PageEventName = keyof PageEvents;
export type PageEventHandler<K extends PageEventName> = (payload: PageEvents[K]) => void;
/** A handler for each of some events. */
export type PageEventHandlers<K extends PageEventName = PageEventName> = { [N in K]: PageEventHandler<N> };

// Typed as a record of every name, so a name missing here or unknown to the table fails the build.
const EVERY_EVENT: Record<PageEventName, true> = {
  task_update: true,
  task_removed: true,
  drag_state: true,
  compress_request: true,
  browse_request: true,
  notice: true,
  confirm_quit: true,
  update_progress: true,
};
export const PAGE_EVENT_NAMES = Object.keys(EVERY_EVENT) as PageEventName[];

/** Subscribes to one event; resolves once the subscription is in place. */
export function listen<K extends PageEventName>(name: K, handler: PageEventHandler<K>): Promise<Unlisten> {
  return bridge().listen(name, handler);
}

/** Subscribes to each event in `handlers`, in their order, one confirmation per event; an event is
 * handed on only while `live()` holds. */
export function listenAll<K extends PageEventName>(handlers: PageEventHandlers<K>, live: () => boolean): Array<Promise<Unlisten>> {
  return (Object.keys(handlers) as K[]).map((name) =>
    listen(name, (payload) => {
      if (live()) handlers[name](payload);
    }),
  );
}
