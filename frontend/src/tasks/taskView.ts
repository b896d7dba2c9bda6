// What a task card shows, derived from the task alone.
import type { Task } from '../bridge/types';
import { errorText, platformKey, type Translate } from '../lib/i18n';
import { formatDuration, formatSize, formatSpeed } from '../lib/format';

export type Tone = 'ok' | 'warn' | 'danger' | null;
export type IconName = 'warning' | 'check' | 'lock' | 'archive' | 'shield' | 'package';
export type ButtonName = 'cancel' | 'reveal' | 'trash' | 'retry' | 'other_folder' | 'remove';

export const retryElsewhereCodes = ['permission_denied', 'no_space', 'write_failed'];

export const isFinished = (task: Task) => task.status === 'done' || task.status === 'failed' || task.status === 'cancelled';
export const isLive = (task: Task) => task.status === 'queued' || task.status === 'opening' || task.status === 'running';

export function percent(task: Task): number {
  return task.total > 0 ? Math.min(100, (task.done / task.total) * 100) : 0;
}

export function issueCount(task: Task): number {
  return task.result ? Math.max(task.result.failed, task.result.issues.length) : 0;
}

export function tone(task: Task): Tone {
  if (task.status === 'failed') return 'danger';
  if (task.status === 'done') return issueCount(task) > 0 ? 'warn' : 'ok';
  if (task.status === 'need_password') return 'warn';
  return null;
}

export function icon(task: Task): IconName {
  if (task.status === 'done') return issueCount(task) > 0 ? 'warning' : 'check';
  if (task.status === 'failed') return 'warning';
  if (task.status === 'need_password') return 'lock';
  if (task.kind === 'compress') return 'archive';
  if (task.kind === 'test') return 'shield';
  return 'package';
}

export function subLine(task: Task, t: Translate, platform: string): string {
  switch (task.status) {
    case 'queued':
      return t('status.queued');
    case 'opening':
      return t('status.opening');
    case 'need_password':
      return t('status.need_password');
    case 'cancelled':
      return t('status.cancelled');
    case 'running': {
      const parts = [t(`status.running.${task.kind}`)];
      if (task.total > 0) parts.push(`${Math.floor(percent(task))}%`);
      if (task.speed !== null && task.speed > 0) parts.push(formatSpeed(task.speed));
      if (task.eta !== null) parts.push(t('status.eta', { time: formatDuration(task.eta) }));
      return parts.join(' · ');
    }
    case 'done': {
      const r = task.result;
      let line: string;
      if (task.kind === 'compress') line = t('status.done.compress', { from: formatSize(r?.bytes ?? 0), to: formatSize(r?.bytes_out ?? 0) });
      else if (task.kind === 'test') line = t('status.done.test', { files: r?.files ?? 0 });
      else line = t('status.done.extract', { files: r?.files ?? 0, size: formatSize(r?.bytes ?? 0) });
      if (task.trashed) line += ` · ${t(platformKey('status.trashed', platform))}`;
      return line;
    }
    case 'failed':
      return errorText(t, task.error?.code ?? 'other');
  }
}

export function buttons(task: Task): ButtonName[] {
  const finished = isFinished(task);
  const shown: ButtonName[] = [];
  if (!finished) shown.push('cancel');
  if (task.status === 'done' && task.result !== null && task.result.output !== '') shown.push('reveal');
  if (task.can_trash) shown.push('trash');
  if (task.status === 'failed' || task.status === 'cancelled') shown.push('retry');
  if (task.status === 'failed' && task.error !== null && retryElsewhereCodes.includes(task.error.code)) shown.push('other_folder');
  if (finished) shown.push('remove');
  return shown;
}
