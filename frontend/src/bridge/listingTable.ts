// A listing's entries as columns: each entry's folder (the text up to and including its path's last
// "/") by number, its name (the text after it), and its kind, size, time and lock. A large listing
// arrives in this shape, and the browse view builds its tree, rows and searches from it without
// making a hundred thousand entry objects and paths first: those are made only when something
// needs every entry (a search, a selection's indexes), once.
import type { BrowseEntry, BrowseListing, EntryKind } from './types';

export interface TableColumns {
  /** null: each entry's index is its position. */
  index: number[] | null;
  /** Texts up to and including a path's last "/"; "" for a path without one. */
  folders: string[];
  /** Each entry's folder, as its position in `folders`. */
  folderOf: Int32Array;
  /** Each path's text after its last "/", less its first `shared[i]` characters. */
  names: string[];
  /** How many leading characters each name shares with the name before it in its folder; null
   * when every name is whole. */
  shared: number[] | null;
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
const LETTERS: Record<EntryKind, string> = { file: 'f', dir: 'd', symlink: 's', hardlink: 'h', other: 'o' };

export class ListingTable {
  readonly count: number;
  private all: BrowseEntry[] | null;
  private ascii: boolean | null = null;
  private times: Array<number | null> | null = null;
  /** Names put back together, by entry; made on first use, each from the one before it. */
  private whole: Array<string | undefined> | null = null;
  /** The entry before each in its folder (-1 for a folder's first). */
  private before: Int32Array | null = null;

  constructor(private readonly columns: TableColumns, entries: BrowseEntry[] | null = null) {
    this.count = columns.names.length;
    this.all = entries;
  }

  /** The columns of entries given whole (a small listing, or one from the page's own fakes). */
  static fromEntries(entries: BrowseEntry[]): ListingTable {
    const folders: string[] = [];
    const numbers = new Map<string, number>();
    const folderOf = new Int32Array(entries.length);
    const names: string[] = [];
    entries.forEach((entry, i) => {
      const cut = entry.path.lastIndexOf('/') + 1;
      const folder = entry.path.slice(0, cut);
      let number = numbers.get(folder);
      if (number === undefined) {
        number = folders.length;
        numbers.set(folder, number);
        folders.push(folder);
      }
      folderOf[i] = number;
      names.push(entry.path.slice(cut));
    });
    const columns: TableColumns = {
      index: entries.map((e) => e.index),
      folders,
      folderOf,
      names,
      shared: null,
      kinds: entries.map((e) => LETTERS[e.kind] ?? 'o').join(''),
      sizes: entries.map((e) => e.size),
      mtimes: entries.map((e) => e.mtime),
      steps: false,
      locked: entries.map((e) => (e.encrypted ? '1' : '0')).join(''),
    };
    return new ListingTable(columns, entries);
  }

  index(i: number): number {
    return this.columns.index === null ? i : this.columns.index[i];
  }
  name(i: number): string {
    const { names, shared } = this.columns;
    if (shared === null || shared[i] === 0) return names[i];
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
  /** Whether the entry's name is empty: its path ends in "/" (or is empty). */
  nameIsEmpty(i: number): boolean {
    return this.columns.names[i] === '' && (this.columns.shared === null || this.columns.shared[i] === 0);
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
  path(i: number): string {
    return this.columns.folders[this.columns.folderOf[i]] + this.name(i);
  }
  /** The number of the entry's folder; the same for every entry of one folder. */
  folderNumber(i: number): number {
    return this.columns.folderOf[i];
  }
  /** The folder's path as the tree names it: the text before its last "/" ("" for none). */
  folderPath(number: number): string {
    const text = this.columns.folders[number];
    return text === '' ? '' : text.slice(0, -1);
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
  entry(i: number): BrowseEntry {
    return { index: this.index(i), path: this.path(i), kind: this.kind(i), size: this.size(i), mtime: this.mtime(i), encrypted: this.encrypted(i) };
  }

  /** Every entry as the listing's answer gives it, in order; made on first use. */
  entries(): BrowseEntry[] {
    if (this.all === null) {
      const all: BrowseEntry[] = [];
      for (let i = 0; i < this.count; i++) all.push(this.entry(i));
      this.all = all;
    }
    return this.all;
  }

  /** Whether any path holds a character beyond ASCII. */
  nonAscii(): boolean {
    if (this.ascii === null) {
      // eslint-disable-next-line no-control-regex
      const beyond = /[^\u0000-\u007f]/;
      // A shared beginning is plain ASCII: the rest of each name tells.
      this.ascii = !beyond.test(this.columns.folders.join('')) && !beyond.test(this.columns.names.join(''));
    }
    return !this.ascii;
  }
}

const tables = new WeakMap<BrowseListing, ListingTable>();

/** The listing's table: the one it arrived with, else one made from its entries (kept). */
export function listingTable(listing: BrowseListing): ListingTable {
  let table = tables.get(listing);
  if (!table) {
    table = ListingTable.fromEntries(listing.entries);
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
