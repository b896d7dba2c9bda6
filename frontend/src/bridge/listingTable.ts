// A listing's entries as the browse view reads them: one at a time, by position. A large listing
// arrives in columns (each folder once and a number per entry, the names, a letter per kind, ...),
// and the view builds its tree and rows from those without making a hundred thousand entry
// objects and paths first: those are made only when something needs every entry (a search, a
// selection's indexes), once. A listing that arrives as entries is read from them as they are.
import type { BrowseEntry, BrowseListing, EntryKind } from './types';

export interface ListingTable {
  readonly count: number;
  index(i: number): number;
  /** The text after the path's last "/" (the whole path without one). */
  name(i: number): string;
  /** Whether the path ends in "/" or is empty: such an entry has no place in the tree. */
  nameIsEmpty(i: number): boolean;
  path(i: number): string;
  /** The path of the entry's folder: the text before its last "/" ("" for none). */
  parentPath(i: number): string;
  /** Whether the entry's folder is `parent`, a text that parentPath gave for another entry. */
  parentIs(i: number, parent: string): boolean;
  kind(i: number): EntryKind;
  size(i: number): number;
  mtime(i: number): number | null;
  encrypted(i: number): boolean;
  /** Every entry as the listing's answer gives it, in order. */
  entries(): BrowseEntry[];
  /** Whether any path holds a character beyond ASCII. */
  nonAscii(): boolean;
}

// eslint-disable-next-line no-control-regex
const BEYOND_ASCII = /[^\u0000-\u007f]/;

/** Entries given whole (a small listing, or one from the page's own fakes). */
class EntriesTable implements ListingTable {
  readonly count: number;

  constructor(private readonly all: BrowseEntry[]) {
    this.count = all.length;
  }

  index(i: number): number {
    return this.all[i].index;
  }
  name(i: number): string {
    const path = this.all[i].path;
    return path.slice(path.lastIndexOf('/') + 1);
  }
  nameIsEmpty(i: number): boolean {
    const path = this.all[i].path;
    return path.lastIndexOf('/') === path.length - 1;
  }
  path(i: number): string {
    return this.all[i].path;
  }
  parentPath(i: number): string {
    const path = this.all[i].path;
    return path.slice(0, Math.max(path.lastIndexOf('/'), 0));
  }
  parentIs(i: number, parent: string): boolean {
    const path = this.all[i].path;
    return Math.max(path.lastIndexOf('/'), 0) === parent.length && path.startsWith(parent);
  }
  kind(i: number): EntryKind {
    return this.all[i].kind;
  }
  size(i: number): number {
    return this.all[i].size;
  }
  mtime(i: number): number | null {
    return this.all[i].mtime;
  }
  encrypted(i: number): boolean {
    return this.all[i].encrypted;
  }
  entries(): BrowseEntry[] {
    return this.all;
  }
  nonAscii(): boolean {
    return this.all.some((e) => BEYOND_ASCII.test(e.path));
  }
}

export interface TableColumns {
  /** null: each entry's index is its position. */
  index: number[] | null;
  /** Texts up to and including a path's last "/"; "" for a path without one. */
  folders: string[];
  /** Each entry's folder, as its position in `folders`. */
  folderOf: Int32Array;
  /** Each path's text after its last "/", less its first `shared[i]` characters. */
  names: string[];
  /** How many leading characters each name shares with the name before it in its folder. */
  shared: number[];
  /** One letter per entry: f d s h o. */
  kinds: string;
  sizes: number[];
  /** The times, or (with `steps`) each time less the last time before it; null for none. */
  mtimes: Array<number | null>;
  steps: boolean;
  /** "1" per encrypted entry, "0" otherwise. */
  locked: string;
}

const KINDS: Record<string, EntryKind> = { f: 'file', d: 'dir', s: 'symlink', h: 'hardlink', o: 'other' };

/** A listing that arrived in columns. */
export class ColumnsTable implements ListingTable {
  readonly count: number;
  private all: BrowseEntry[] | null = null;
  private ascii: boolean | null = null;
  private times: Array<number | null> | null = null;
  /** The folders' paths as the tree names them, by number; made on first use. */
  private parents: Array<string | undefined> = [];
  /** Names put back together, by entry; made on first use, each from the one before it. */
  private whole: Array<string | undefined> | null = null;
  /** The entry before each in its folder (-1 for a folder's first). */
  private before: Int32Array | null = null;

  constructor(private readonly columns: TableColumns) {
    this.count = columns.names.length;
  }

  index(i: number): number {
    return this.columns.index === null ? i : this.columns.index[i];
  }
  name(i: number): string {
    const { names, shared } = this.columns;
    if (shared[i] === 0) return names[i];
    const whole = (this.whole ??= new Array<string | undefined>(this.count));
    if (whole[i] !== undefined) return whole[i];
    const before = this.entriesBefore();
    // Back to a name known whole, then forward: every name is put together once.
    const chain: number[] = [];
    let at = i;
    while (at >= 0 && shared[at] !== 0 && whole[at] === undefined) {
      chain.push(at);
      at = before[at];
    }
    let name = at < 0 ? '' : shared[at] === 0 ? names[at] : whole[at]!;
    for (let k = chain.length - 1; k >= 0; k--) {
      const entry = chain[k];
      name = name.slice(0, shared[entry]) + names[entry];
      whole[entry] = name;
    }
    return name;
  }
  nameIsEmpty(i: number): boolean {
    return this.columns.names[i] === '' && this.columns.shared[i] === 0;
  }
  path(i: number): string {
    return this.columns.folders[this.columns.folderOf[i]] + this.name(i);
  }
  parentPath(i: number): string {
    const number = this.columns.folderOf[i];
    let parent = this.parents[number];
    if (parent === undefined) {
      const text = this.columns.folders[number];
      parent = text === '' ? '' : text.slice(0, -1);
      this.parents[number] = parent;
    }
    return parent;
  }
  parentIs(i: number, parent: string): boolean {
    return this.parentPath(i) === parent;
  }
  kind(i: number): EntryKind {
    return KINDS[this.columns.kinds[i]] ?? 'other';
  }
  size(i: number): number {
    return this.columns.sizes[i];
  }
  mtime(i: number): number | null {
    if (this.times === null) {
      const { mtimes, steps } = this.columns;
      if (steps) {
        const times: Array<number | null> = [];
        let time = 0;
        for (const step of mtimes) times.push(step === null ? null : (time += step));
        this.times = times;
      } else {
        this.times = mtimes;
      }
    }
    return this.times[i];
  }
  encrypted(i: number): boolean {
    return this.columns.locked.charCodeAt(i) === 49;
  }
  entries(): BrowseEntry[] {
    if (this.all === null) {
      const all: BrowseEntry[] = [];
      for (let i = 0; i < this.count; i++) {
        all.push({ index: this.index(i), path: this.path(i), kind: this.kind(i), size: this.size(i), mtime: this.mtime(i), encrypted: this.encrypted(i) });
      }
      this.all = all;
    }
    return this.all;
  }
  nonAscii(): boolean {
    // A shared beginning is plain ASCII: the folders and the rest of each name tell.
    this.ascii ??= !BEYOND_ASCII.test(this.columns.folders.join('')) && !BEYOND_ASCII.test(this.columns.names.join(''));
    return !this.ascii;
  }

  private entriesBefore(): Int32Array {
    if (this.before === null) {
      const { folderOf, folders } = this.columns;
      const last = new Int32Array(folders.length).fill(-1);
      const before = new Int32Array(this.count);
      for (let i = 0; i < this.count; i++) {
        before[i] = last[folderOf[i]];
        last[folderOf[i]] = i;
      }
      this.before = before;
    }
    return this.before;
  }
}

/** A table over entries given whole. */
export function tableOfEntries(entries: BrowseEntry[]): ListingTable {
  return new EntriesTable(entries);
}

const tables = new WeakMap<BrowseListing, ListingTable>();

/** The listing's table: the one it arrived with, else one over its entries (kept). */
export function listingTable(listing: BrowseListing): ListingTable {
  let table = tables.get(listing);
  if (!table) {
    table = tableOfEntries(listing.entries);
    tables.set(listing, table);
  }
  return table;
}

/** A listing whose entries are made from `table` when first read, and which keeps the table. */
export function listingOfTable(head: Omit<BrowseListing, 'entries'>, table: ListingTable): BrowseListing {
  const listing = { ...head } as BrowseListing;
  Object.defineProperty(listing, 'entries', { enumerable: true, configurable: true, get: () => table.entries() });
  tables.set(listing, table);
  return listing;
}
