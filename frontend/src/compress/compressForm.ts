// The compress dialog's derived values and the request it sends.
import type { ClassifiedPath, CompressLevel, CompressRequest, CompressTarget } from '../bridge/types';

export const ARCHIVE_FORMATS: Array<[CompressTarget, string, string]> = [
  ['zip', 'ZIP', 'zip'],
  ['7z', '7z', '7z'],
  ['tar_gz', 'TAR.GZ', 'tar.gz'],
  ['tar_xz', 'TAR.XZ', 'tar.xz'],
  ['tar_zst', 'TAR.ZST', 'tar.zst'],
  ['tar_bz2', 'TAR.BZ2', 'tar.bz2'],
  ['tar_lz4', 'TAR.LZ4', 'tar.lz4'],
  ['tar_br', 'TAR.BR', 'tar.br'],
];
export const SINGLE_FORMATS: Array<[CompressTarget, string, string]> = [
  ['gz', 'GZ', 'gz'],
  ['xz', 'XZ', 'xz'],
  ['zst', 'ZST', 'zst'],
  ['bz2', 'BZ2', 'bz2'],
  ['br', 'BR', 'br'],
  ['lz4', 'LZ4', 'lz4'],
];
export const ZIP_METHODS: Array<[string, string]> = [
  ['deflate', 'Deflate'],
  ['bzip2', 'BZip2'],
  ['ppmd', 'PPMd'],
  ['zstd', 'Zstd'],
  ['xz', 'XZ'],
  ['stored', 'Stored'],
];
export const SPLIT_PRESETS = [100, 650, 700, 1024, 2048, 4000];
/** At most 7 digits: 9,999,999 MB still fits a byte count comfortably. */
export const MAX_CUSTOM_DIGITS = 7;

const SINGLE = new Set(SINGLE_FORMATS.map(([value]) => value));

export function extensionOf(target: CompressTarget): string {
  return [...ARCHIVE_FORMATS, ...SINGLE_FORMATS].find(([value]) => value === target)![2];
}

export function splitLabel(mb: number): string {
  return mb < 1024 ? `${mb} MB` : `${mb / 1024} GB`;
}

export function digitsOnly(text: string): string {
  return text.replace(/\D/g, '').slice(0, MAX_CUSTOM_DIGITS);
}

export type SplitChoice = 'none' | 'custom' | number;

export interface CompressForm {
  items: ClassifiedPath[];
  target: CompressTarget;
  level: CompressLevel;
  zipMethod: string;
  name: string;
  location: string;
  password: string;
  encryptNames: boolean;
  split: SplitChoice;
  customSize: string;
  skipJunk: boolean;
  busy: boolean;
}

export function isSingleFile(items: ClassifiedPath[]): boolean {
  return items.length === 1 && !items[0].is_dir;
}

export function effectiveTarget(form: Pick<CompressForm, 'items' | 'target'>): CompressTarget {
  return SINGLE.has(form.target) && !isSingleFile(form.items) ? 'zip' : form.target;
}

export const passwordOffered = (target: CompressTarget) => target === 'zip' || target === '7z';

export function levelsOffered(target: CompressTarget): CompressLevel[] {
  return passwordOffered(target) ? ['store', 'fast', 'normal', 'best'] : ['fast', 'normal', 'best'];
}

export function effectiveLevel(form: Pick<CompressForm, 'items' | 'target' | 'level'>): CompressLevel {
  return levelsOffered(effectiveTarget(form)).includes(form.level) ? form.level : 'normal';
}

export function splitMb(form: Pick<CompressForm, 'split' | 'customSize'>): number {
  if (form.split === 'none') return 0;
  if (form.split === 'custom') return form.customSize === '' ? 0 : Number.parseInt(form.customSize, 10);
  return form.split;
}

// eslint-disable-next-line no-control-regex
export const isAscii = (text: string) => /^[\u0000-\u007f]*$/.test(text);

export function zipPasswordRefused(form: CompressForm): boolean {
  return effectiveTarget(form) === 'zip' && form.password !== '' && !isAscii(form.password);
}

export function canStart(form: CompressForm): boolean {
  return form.items.length > 0 && form.name.trim() !== '' && form.location.trim() !== '' && !zipPasswordRefused(form) && !form.busy;
}

export function buildRequest(form: CompressForm): CompressRequest {
  const target = effectiveTarget(form);
  const mb = splitMb(form);
  return {
    inputs: form.items.map((item) => item.path),
    dest_dir: form.location,
    name: form.name,
    target,
    level: effectiveLevel(form),
    zip_method: target === 'zip' ? form.zipMethod : null,
    password: passwordOffered(target) && form.password !== '' ? form.password : null,
    encrypt_names: target === '7z' && form.password !== '' && form.encryptNames,
    skip_junk: form.skipJunk,
    split_mb: mb > 0 ? mb : null,
  };
}

/** The items with the new records appended, each only when its path is not there yet. */
export function mergeItems(items: ClassifiedPath[], added: ClassifiedPath[]): ClassifiedPath[] {
  const seen = new Set(items.map((item) => item.path));
  const merged = items.slice();
  for (const item of added) {
    if (seen.has(item.path)) continue;
    seen.add(item.path);
    merged.push(item);
  }
  return merged;
}

/** The folder of a path: up to, not including, its last "/" or "\". */
export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? '' : path.slice(0, cut);
}
