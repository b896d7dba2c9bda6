// Pure rules of the page's task list and toasts.
import type { Notice, Task } from '../bridge/types';
import { errorText, type Translate } from '../lib/i18n';

/** The list with `task` in place of the one with its id, or appended when it is new. */
export function upsertTask(list: Task[], task: Task): Task[] {
  const at = list.findIndex((t) => t.id === task.id);
  if (at < 0) return [...list, task];
  const copy = list.slice();
  copy[at] = task;
  return copy;
}

/** The reply's tasks with the tasks that came by event meanwhile laid over them, in their order. */
export function mergeReadyTasks(reply: Task[], fromEvents: Task[]): Task[] {
  return fromEvents.reduce(upsertTask, reply);
}

export function noticeText(t: Translate, notice: Notice): string {
  switch (notice.code) {
    case 'not_archive':
      return t('notice.not_archive', { name: notice.detail });
    case 'trash_failed':
      return t('notice.trash_failed');
    case 'reveal_failed':
      return t('notice.reveal_failed');
    case 'settings_failed':
      return t('notice.settings_failed');
    case 'update_available':
      return t('notice.update_available', { name: notice.detail });
    default:
      return notice.detail !== '' ? notice.detail : errorText(t, notice.code);
  }
}

export type ShortcutAction = 'extract' | 'compress' | 'settings';

/** The action a key press asks for, or none. */
export function shortcutFor(
  event: Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'shiftKey' | 'altKey'>,
  dialogOpen: boolean,
): ShortcutAction | null {
  if (!(event.metaKey || event.ctrlKey) || event.shiftKey || event.altKey || dialogOpen) return null;
  switch (event.key.toLowerCase()) {
    case 'o':
      return 'extract';
    case 'n':
      return 'compress';
    case ',':
      return 'settings';
    default:
      return null;
  }
}
