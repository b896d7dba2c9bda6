import type { Settings, Task } from '../../src/bridge/types';

export const defaultSettings: Settings = {
  language: 'en',
  theme: 'auto',
  open_action: 'extract',
  dest_mode: 'same',
  dest_dir: '',
  folder_mode: 'smart',
  conflict: 'rename',
  skip_junk: true,
  reveal_after: true,
  trash_after: false,
  quit_after: true,
  auto_update: false,
  compress_target: 'zip',
  compress_level: 'normal',
};

export function task(overrides: Partial<Task> = {}): Task {
  return {
    id: 1,
    kind: 'extract',
    name: 'a.zip',
    status: 'queued',
    done: 0,
    total: 0,
    files_done: 0,
    files_total: 0,
    speed: 0,
    eta: null,
    current: '',
    wrong_password: false,
    error: null,
    result: null,
    dest: '',
    partial: false,
    trashed: false,
    can_trash: false,
    ...overrides,
  };
}

export function result(overrides: Partial<NonNullable<Task['result']>> = {}): NonNullable<Task['result']> {
  return { files: 0, dirs: 0, bytes: 0, bytes_out: 0, skipped: 0, failed: 0, output: '', issues: [], ...overrides };
}
