// The folder tree against a plain model of it: every entry placed in its folder up front, one
// after the other. The tree builds folders' rows only when they are listed; the rows of every
// folder must come out the same, for listings full of awkward paths.
import { describe, expect, it } from 'vitest';
import { listingTable, tableOfEntries } from '../../src/bridge/listingTable';
import { type PackedListing, unpackListing } from '../../src/bridge/packed';
import { type BrowseEntry, type BrowseListing, buildTree, collectIndexes, compareNodes, type EntryKind, listRows, type TreeNode } from '../../src/browse/browseTree';

type Model = Map<string, Map<string, TreeNode>>;

function split(path: string): [string, string] {
  const cut = path.lastIndexOf('/');
  return cut < 0 ? ['', path] : [path.slice(0, cut), path.slice(cut + 1)];
}

function modelFolder(model: Model, path: string): void {
  if (model.has(path)) return;
  model.set(path, new Map());
  const [parent, name] = split(path);
  modelFolder(model, parent);
  const siblings = model.get(parent)!;
  if (!siblings.has(name)) siblings.set(name, { name, path, kind: 'dir', size: 0, mtime: null, encrypted: false });
}

function model(entries: BrowseEntry[]): Model {
  const tree: Model = new Map([['', new Map()]]);
  for (const entry of entries) {
    const [parent, name] = split(entry.path);
    if (name === '') continue;
    if (entry.kind === 'dir') {
      modelFolder(tree, entry.path);
      tree.get(parent)!.get(name)!.mtime = entry.mtime;
    } else {
      modelFolder(tree, parent);
      const kind = entry.kind === 'file' ? 'file' : 'link';
      tree.get(parent)!.set(name, { name, path: entry.path, kind, size: entry.size, mtime: entry.mtime, encrypted: entry.encrypted });
    }
  }
  return tree;
}

// A small seeded generator, so a failure can be replayed.
function random(seed: number) {
  let state = seed >>> 0;
  return (n: number) => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = Math.imul(state ^ (state >>> 15), state | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) % n;
  };
}

const SEGMENTS = ['a', 'b', 'A', 'file2', 'file10', 'file02', 'é', '', 'x y'];
const KINDS: EntryKind[] = ['file', 'dir', 'symlink', 'hardlink', 'other', 'file', 'dir'];

function listing(pick: (n: number) => number, count: number, grouped: boolean): BrowseEntry[] {
  const entries: BrowseEntry[] = [];
  let folder = 'a';
  for (let i = 0; i < count; i++) {
    const depth = 1 + pick(4);
    let path = grouped && pick(4) ? `${folder}/${SEGMENTS[pick(SEGMENTS.length)]}` : '';
    if (path === '') {
      const parts = Array.from({ length: depth }, () => SEGMENTS[pick(SEGMENTS.length)]);
      path = (pick(10) === 0 ? '/' : '') + parts.join('/');
      folder = parts.slice(0, -1).join('/') || 'a';
    }
    const mtime = pick(3) === 0 ? null : pick(1000) - 500;
    entries.push({ index: i, path, kind: KINDS[pick(KINDS.length)], size: pick(100), mtime, encrypted: pick(5) === 0 });
  }
  return entries;
}

const LETTERS: Record<EntryKind, string> = { file: 'f', dir: 'd', symlink: 's', hardlink: 'h', other: 'o' };

/** The entries in columns, as the native side packs a large listing, read back by the page's bridge. */
function packed(entries: BrowseEntry[]): BrowseListing {
  const folders: string[] = [];
  const folderSteps: number[] = [];
  const names: string[] = [];
  const shared: number[] = [];
  const lastName = new Map<string, string>();
  let last = 0;
  let time = 0;
  for (const entry of entries) {
    const folder = entry.path.slice(0, entry.path.lastIndexOf('/') + 1);
    if (!folders.includes(folder)) folders.push(folder);
    folderSteps.push(folders.indexOf(folder) - last);
    last = folders.indexOf(folder);
    // A name less the ASCII beginning it shares with the one before it in its folder; a folder's
    // own entry whole.
    const name = entry.path.slice(folder.length);
    const before = lastName.get(folder) ?? '';
    let keep = 0;
    while (entry.kind !== 'dir' && keep < Math.min(name.length, before.length) && name[keep] === before[keep] && name.charCodeAt(keep) < 128) keep++;
    names.push(name.slice(keep));
    shared.push(keep);
    lastName.set(folder, name);
  }
  const columns: PackedListing = {
    path: '/a.zip', name: 'a.zip', format: 'ZIP', size: 1, encoding: 'UTF-8', encrypted: false, damaged: null,
    index: entries.map((e) => e.index),
    folders,
    folderSteps,
    names,
    shared,
    kinds: entries.map((e) => LETTERS[e.kind]).join(''),
    sizes: entries.map((e) => e.size),
    mtimeSteps: entries.map((e) => (e.mtime === null ? null : e.mtime - time + 0 * (time = e.mtime))),
    locked: entries.map((e) => (e.encrypted ? '1' : '0')).join(''),
  };
  return unpackListing(columns);
}

describe('buildTree', () => {
  it('lists every folder as placing all entries up front does, from entries and from columns', () => {
    for (let seed = 1; seed <= 400; seed++) {
      const pick = random(seed);
      const entries = listing(pick, 1 + pick(60), seed % 2 === 0);
      const expected = model(entries);
      const columns = packed(entries);
      for (const [form, table] of [['entries', tableOfEntries(entries)], ['columns', listingTable(columns)]] as const) {
        const tree = buildTree(table);
        for (const [folder, children] of expected) {
          const sorted = [...children.values()].sort(compareNodes);
          expect(listRows(tree, folder, ''), `seed ${seed}, ${form}, folder ${JSON.stringify(folder)}`).toEqual(sorted);
          // Listed again from what was kept, the rows are the same.
          expect(listRows(tree, folder, '')).toEqual(sorted);
        }
        expect(listRows(tree, 'no/such/folder', '')).toEqual([]);
        const some = new Set(entries.filter((_, i) => i % 3 === 0).map((e) => e.path.slice(0, Math.max(0, e.path.lastIndexOf('/')))));
        expect(collectIndexes(table, some)).toEqual(collectIndexes(tableOfEntries(entries), some));
        expect(table.count).toBe(entries.length);
      }
      // Names put together folder by folder, as the rows needed them, then every entry in order.
      expect(columns.entries).toEqual(entries);
    }
  });
});
