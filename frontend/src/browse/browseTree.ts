// The folder tree of a listing, the rows a folder or a search shows, and the selection's indexes.

import { type ListingTable, listingTable } from '../bridge/listingTable';
import type { BrowseEntry, BrowseListing, EntryKind } from '../bridge/types';

export type { BrowseEntry, BrowseListing, EntryKind, ListingTable };
export { listingTable };

export interface TreeNode {
  name: string;
  path: string;
  kind: 'dir' | 'file' | 'link';
  size: number;
  mtime: number | null;
  encrypted: boolean;
}

/**
 * The folder tree of a listing. Building it only sorts the entries into their folders; a folder's
 * rows are made the first time it is listed, by replaying what reached its children in listing
 * order, and kept. A listing of a hundred thousand entries is then ready at once, and every folder
 * comes out as if all the entries had been placed up front.
 */
export interface Tree {
  table: ListingTable;
  folders: Map<string, Folder>;
}

interface Folder {
  /** In listing order: an entry's position in the listing, or the path of a folder made inside. */
  events: Array<number | string>;
  children: Map<string, TreeNode> | null;
}

export const ROW_HEIGHT = 34;
export const OVERSCAN = 6;
export const MAX_HITS = 3000;

const nodeKind = (kind: EntryKind): TreeNode['kind'] => (kind === 'dir' ? 'dir' : kind === 'file' ? 'file' : 'link');

function split(path: string): [string, string] {
  const cut = path.lastIndexOf('/');
  return cut < 0 ? ['', path] : [path.slice(0, cut), path.slice(cut + 1)];
}

/**
 * Folders that appear only as parents of entries exist with no date; a folder's node is made once,
 * by the first entry beneath it or by its own entry, which gives it its date; an entry whose name
 * is empty (a path ending in "/") is left out; any other entry takes its name's place in its folder.
 */
export function buildTree(table: ListingTable): Tree {
  const folders = new Map<string, Folder>([['', { events: [], children: null }]]);
  const ensureFolder = (path: string): Folder => {
    let folder = folders.get(path);
    if (folder) return folder;
    folder = { events: [], children: null };
    folders.set(path, folder);
    ensureFolder(split(path)[0]).events.push(path);
    return folder;
  };
  // Archives keep a folder's entries together, so the last parent is nearly always the next one's.
  let lastParent = '';
  let lastFolder = folders.get('')!;
  for (let i = 0; i < table.count; i++) {
    if (table.nameIsEmpty(i)) continue;
    if (table.kind(i) === 'dir') ensureFolder(table.path(i));
    if (!table.parentIs(i, lastParent)) {
      lastParent = table.parentPath(i);
      lastFolder = ensureFolder(lastParent);
    }
    lastFolder.events.push(i);
  }
  return { table, folders };
}

/** A folder's children by name, made on first use; none for a folder the tree does not hold. */
export function folderChildren(tree: Tree, path: string): Map<string, TreeNode> | undefined {
  const folder = tree.folders.get(path);
  if (!folder) return undefined;
  if (folder.children) return folder.children;
  const { table } = tree;
  const children = new Map<string, TreeNode>();
  for (const event of folder.events) {
    if (typeof event === 'string') {
      const name = split(event)[1];
      if (!children.has(name)) children.set(name, { name, path: event, kind: 'dir', size: 0, mtime: null, encrypted: false });
      continue;
    }
    const name = table.name(event);
    const kind = table.kind(event);
    if (kind === 'dir') {
      children.get(name)!.mtime = table.mtime(event);
    } else {
      children.set(name, {
        name,
        path: table.path(event),
        kind: nodeKind(kind),
        size: table.size(event),
        mtime: table.mtime(event),
        encrypted: table.encrypted(event),
      });
    }
  }
  folder.children = children;
  return children;
}

const collator = new Intl.Collator(undefined, { numeric: true });

/** Folders first; otherwise by name, runs of digits by value. */
export function compareNodes(a: TreeNode, b: TreeNode): number {
  if (a.kind === b.kind || (a.kind !== 'dir' && b.kind !== 'dir')) return collator.compare(a.name, b.name);
  return a.kind === 'dir' ? -1 : 1;
}

export function normalizeSearch(text: string): string {
  return text.trim().toLowerCase();
}

/** The open folder's children, sorted; or, with a search, up to 3000 hits in listing order. */
export function listRows(tree: Tree, folder: string, search: string): TreeNode[] {
  if (search === '') return [...(folderChildren(tree, folder)?.values() ?? [])].sort(compareNodes);
  const hits: TreeNode[] = [];
  for (const entry of tree.table.entries()) {
    if (!entry.path.toLowerCase().includes(search)) continue;
    hits.push({
      name: split(entry.path)[1],
      path: entry.path,
      kind: nodeKind(entry.kind),
      size: entry.size,
      mtime: entry.mtime,
      encrypted: entry.encrypted,
    });
    if (hits.length >= MAX_HITS) break;
  }
  return hits;
}

/** The indexes of every entry that is selected or lies in a selected folder, once each, in order. */
export function collectIndexes(table: ListingTable, selection: Set<string>): number[] {
  const indexes: number[] = [];
  for (const entry of table.entries()) {
    let path = entry.path;
    for (;;) {
      if (selection.has(path)) {
        indexes.push(entry.index);
        break;
      }
      const cut = path.lastIndexOf('/');
      if (cut < 0) break;
      path = path.slice(0, cut);
    }
  }
  return indexes;
}

/** The rows to draw for a scroll offset and visible height: [first, end). */
export function windowRange(count: number, scroll: number, height: number): [number, number] {
  const first = Math.max(0, Math.floor(scroll / ROW_HEIGHT) - OVERSCAN);
  const end = Math.min(count, Math.ceil((scroll + height) / ROW_HEIGHT) + OVERSCAN);
  return [first, Math.max(first, end)];
}

export function hasNonAscii(table: ListingTable): boolean {
  return table.nonAscii();
}

export const ENCODINGS = [
  'UTF-8', 'GBK', 'GB18030', 'Big5', 'Shift_JIS', 'EUC-JP', 'EUC-KR', 'windows-1252', 'windows-1251', 'KOI8-R', 'IBM437',
];
