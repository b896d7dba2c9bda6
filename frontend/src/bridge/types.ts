// The records the native side sends, as the page reads them.

export type Language = 'auto' | 'zh' | 'en';
export type Theme = 'auto' | 'light' | 'dark';
export type OpenAction = 'extract' | 'browse';
export type DestMode = 'same' | 'fixed' | 'ask';
export type FolderMode = 'smart' | 'always' | 'never';
export type ConflictPolicy = 'rename' | 'overwrite' | 'skip';
export type CompressTarget =
  | 'zip' | '7z' | 'tar_gz' | 'tar_xz' | 'tar_zst' | 'tar_bz2' | 'tar_lz4' | 'tar_br'
  | 'gz' | 'xz' | 'zst' | 'bz2' | 'lz4' | 'br';
export type CompressLevel = 'store' | 'fast' | 'normal' | 'best';

export interface Settings {
  language: Language;
  theme: Theme;
  open_action: OpenAction;
  dest_mode: DestMode;
  dest_dir: string;
  folder_mode: FolderMode;
  conflict: ConflictPolicy;
  skip_junk: boolean;
  reveal_after: boolean;
  trash_after: boolean;
  quit_after: boolean;
  auto_update: boolean;
  compress_target: CompressTarget;
  compress_level: CompressLevel;
}

export interface AppError {
  code: string;
  detail: string;
}

export interface JobIssue {
  path: string;
  code: string;
  detail: string;
}

export interface TaskResult {
  files: number;
  dirs: number;
  bytes: number;
  bytes_out: number;
  skipped: number;
  failed: number;
  output: string;
  issues: JobIssue[];
}

export type TaskKind = 'extract' | 'test' | 'compress';
export type TaskStatus = 'queued' | 'opening' | 'need_password' | 'running' | 'done' | 'failed' | 'cancelled';

export interface Task {
  id: number;
  kind: TaskKind;
  name: string;
  status: TaskStatus;
  done: number;
  total: number;
  files_done: number;
  files_total: number;
  speed: number | null;
  eta: number | null;
  current: string;
  wrong_password: boolean;
  error: AppError | null;
  result: TaskResult | null;
  dest: string;
  partial: boolean;
  trashed: boolean;
  can_trash: boolean;
}

export interface AppReadyReply {
  settings: Settings;
  tasks: Task[];
  platform: string;
  version: string;
  locale: string;
}

export interface ClassifiedPath {
  path: string;
  name: string;
  is_dir: boolean;
  is_archive: boolean;
}

export interface CompressRequest {
  inputs: string[];
  dest_dir: string;
  name: string;
  target: CompressTarget;
  level: CompressLevel;
  zip_method: string | null;
  password: string | null;
  encrypt_names: boolean;
  skip_junk: boolean;
  split_mb: number | null;
}

export interface DragState {
  active: boolean;
  mode: 'extract' | 'compress';
  count: number;
}

export interface Notice {
  code: string;
  detail: string;
}

/** The update download's progress: its start, with the length when known, and each chunk's size. */
export type InstallEvent = { event: 'started'; length: number | null } | { event: 'chunk'; length: number };

// The listing browse_open answers with.
export type EntryKind = 'dir' | 'file' | 'symlink' | 'hardlink' | 'other';

export interface BrowseEntry {
  index: number;
  path: string;
  kind: EntryKind;
  size: number;
  mtime: number | null;
  encrypted: boolean;
}

export interface BrowseListing {
  path: string;
  name: string;
  format: string;
  size: number;
  encoding: string;
  encrypted: boolean;
  damaged: string | null;
  entries: BrowseEntry[];
}
