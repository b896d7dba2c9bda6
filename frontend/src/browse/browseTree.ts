// The folder tree of a listing, the rows a folder or a search shows, and the selection's indexes.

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

export interface TreeNode {
  name: string;
  path: string;
  kind: 'dir' | 'file' | 'link';
  size: number;
  mtime: number | null;
  encrypted: boolean;
}

export type Tree = Map<string, Map<string, TreeNode>>;

export const ROW_HEIGHT = 34;
export const OVERSCAN = 6;
export const MAX_HITS = 3000;

const nodeKind = (kind: EntryKind): TreeNode['kind'] => (kind === 'dir' ? 'dir' : kind === 'file' ? 'file' : 'link');

function split(path: string): [string, string] {
  const cut = path.lastIndexOf('/');
  return cut < 0 ? ['', path] : [path.slice(0, cut), path.slice(cut + 1)];
}

function ensureFolder(tree: Tree, path: string): void {
  if (tree.has(path)) return;
  tree.set(path, new Map());
  const [parent, name] = split(path);
  ensureFolder(tree, parent);
  const siblings = tree.get(parent)!;
  if (!siblings.has(name)) siblings.set(name, { name, path, kind: 'dir', size: 0, mtime: null, encrypted: false });
}

export function buildTree(entries: BrowseEntry[]): Tree {
  const tree: Tree = new Map([['', new Map()]]);
  for (const entry of entries) {
    const [parent, name] = split(entry.path);
    if (name === '') continue;
    if (entry.kind === 'dir') {
      ensureFolder(tree, entry.path);
      const node = tree.get(parent)!.get(name)!;
      node.mtime = entry.mtime;
    } else {
      ensureFolder(tree, parent);
      tree.get(parent)!.set(name, {
        name,
        path: entry.path,
        kind: nodeKind(entry.kind),
        size: entry.size,
        mtime: entry.mtime,
        encrypted: entry.encrypted,
      });
    }
  }
  return tree;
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
export function listRows(tree: Tree, entries: BrowseEntry[], folder: string, search: string): TreeNode[] {
  if (search === '') return [...(tree.get(folder)?.values() ?? [])].sort(compareNodes);
  const hits: TreeNode[] = [];
  for (const entry of entries) {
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
export function collectIndexes(entries: BrowseEntry[], selection: Set<string>): number[] {
  const indexes: number[] = [];
  for (const entry of entries) {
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

export function hasNonAscii(entries: BrowseEntry[]): boolean {
  // eslint-disable-next-line no-control-regex
  return entries.some((e) => /[^\u0000-\u007f]/.test(e.path));
}

export const ENCODINGS = [
  'UTF-8', 'GBK', 'GB18030', 'Big5', 'Shift_JIS', 'EUC-JP', 'EUC-KR', 'windows-1252', 'windows-1251', 'KOI8-R', 'IBM437',
];
