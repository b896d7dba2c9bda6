// The update row's states and the download percent.
import type { InstallEvent } from './updater';

export type UpdatePhase = 'idle' | 'checking' | 'latest' | 'available' | 'downloading' | 'error';

export interface Progress {
  total: number;
  received: number;
  percent: number;
}

export const startProgress = (): Progress => ({ total: 0, received: 0, percent: 0 });

/** Received over total, rounded half up; 0 while the length is unknown. */
export function advance(progress: Progress, event: InstallEvent): Progress {
  if (event.event === 'started') return { ...progress, total: event.length ?? 0 };
  const received = progress.received + event.length;
  const percent = progress.total > 0 ? Math.floor((received / progress.total) * 100 + 0.5) : progress.percent;
  return { total: progress.total, received, percent };
}

export const canCheck = (phase: UpdatePhase) => phase !== 'checking' && phase !== 'downloading';
