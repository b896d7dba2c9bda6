// Answers the native side sends packed, rebuilt into the values the commands are said to answer.
// A listing of a hundred thousand entries comes as columns (a path list, a letter per kind, ...):
// a third of the text of the same entries as objects, and the web view carries and the script
// engine reads it in about that share of the time. The page gets the very same objects.
import type { BrowseEntry, BrowseListing, EntryKind } from './types';

/** The listing in columns, as the native side writes it. */
export interface PackedListing extends Omit<BrowseListing, 'entries'> {
  /** null: each entry's index is its position. */
  index: number[] | null;
  paths: string[];
  /** One letter per entry: f d s h o. */
  kinds: string;
  sizes: number[];
  mtimes: Array<number | null>;
  /** "1" per encrypted entry, "0" otherwise. */
  locked: string;
}

const KINDS: Record<string, EntryKind> = { f: 'file', d: 'dir', s: 'symlink', h: 'hardlink', o: 'other' };

export function unpackListing(packed: PackedListing): BrowseListing {
  const { index, paths, kinds, sizes, mtimes, locked } = packed;
  const count = paths.length;
  if (kinds.length !== count || sizes.length !== count || mtimes.length !== count || locked.length !== count ||
      (index !== null && index.length !== count)) {
    throw 'malformed reply from the native side';
  }
  const entries: BrowseEntry[] = [];
  for (let i = 0; i < count; i++) {
    entries.push({
      index: index === null ? i : index[i],
      path: paths[i],
      kind: KINDS[kinds[i]] ?? 'other',
      size: sizes[i],
      mtime: mtimes[i],
      encrypted: locked.charCodeAt(i) === 49,
    });
  }
  return {
    path: packed.path,
    name: packed.name,
    format: packed.format,
    size: packed.size,
    encoding: packed.encoding,
    encrypted: packed.encrypted,
    damaged: packed.damaged,
    entries,
  };
}

/** A reply {ok: value} whose value came in the packed `form`, with the value rebuilt. */
export function unpackReply(reply: unknown, form: unknown): unknown {
  if (form !== 'listing' || reply === null || typeof reply !== 'object' || !('ok' in reply)) return reply;
  return { ok: unpackListing((reply as { ok: PackedListing }).ok) };
}
