// One wrapper per command, each sending exactly the keys the native side reads.
import { bridge } from './bridge';
import type { AppError, AppReadyReply, BrowseListing, ClassifiedPath, CompressRequest, CompressTarget, Settings } from './types';

const call = <T>(name: string, args: Record<string, unknown> = {}) => bridge().invoke<T>(name, args);

export const api = {
  appReady: () => call<AppReadyReply>('app_ready'),
  setSettings: (value: Settings) => call<Settings>('set_settings', { value }),
  pick: (kind: string, start: string | null = null) => call<string[]>('pick', { kind, start }),
  classify: (paths: string[]) => call<ClassifiedPath[]>('classify', { paths }),
  openPaths: (paths: string[]) => call<null>('open_paths', { paths }),
  extractStart: (paths: string[], test: boolean) => call<null>('extract_start', { paths, test }),
  compressSuggest: (inputs: string[], target: CompressTarget) =>
    call<{ name: string; dest_dir: string }>('compress_suggest', { inputs, target }),
  compressStart: (request: CompressRequest) => call<number>('compress_start', { request }),
  taskCancel: (id: number) => call<null>('task_cancel', { id }),
  taskRetry: (id: number, askDest: boolean) => call<null>('task_retry', { id, ask_dest: askDest }),
  taskRemove: (id: number) => call<null>('task_remove', { id }),
  taskClearFinished: () => call<null>('task_clear_finished'),
  taskPassword: (id: number, password: string | null) => call<null>('task_password', { id, password }),
  taskReveal: (id: number) => call<null>('task_reveal', { id }),
  taskTrash: (id: number) => call<null>('task_trash', { id }),
  appInteracted: () => call<null>('app_interacted'),
  quitNow: () => call<null>('quit_now'),
  browseOpen: (path: string, password: string | null, encoding: string) =>
    call<BrowseListing>('browse_open', { path, password, encoding }),
  browseExtract: (path: string, password: string | null, encoding: string, indexes: number[] | null, dest: string | null) =>
    call<number>('browse_extract', { path, password, encoding, indexes, dest }),
};

/** A rejection as an AppError: an object with a code is taken as it is, anything else is "other". */
export function toAppError(value: unknown): AppError {
  if (value !== null && typeof value === 'object' && 'code' in value) return value as AppError;
  return { code: 'other', detail: typeof value === 'string' ? value : String(value) };
}
