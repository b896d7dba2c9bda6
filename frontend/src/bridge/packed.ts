// Answers the native side sends packed, rebuilt into the values the commands are said to answer.
// A listing of a hundred thousand entries comes as columns (paths less what each shares with the
// one before, a letter per kind, steps between times, ...): under half the text of the same
// entries as objects, and the web view carries and the script engine reads it in about that share
// of the time. The page gets the very same objects.
import type { BrowseEntry, BrowseListing, EntryKind } from './types';

/** The listing in columns, as the native side writes it. */
export interface PackedListing extends Omit<BrowseListing, 'entries'> {
  /** null: each entry's index is its position. */
  index: number[] | null;
  /** Each path without the characters it shares with the path before it. */
  paths: string[];
  /** How many leading characters each path shares with the one before it. */
  shared: number[];
  /** One letter per entry: f d s h o. */
  kinds: string;
  sizes: number[];
  /** Each time less the last time before it (null for none); or, instead, the times themselves. */
  mtimeSteps?: Array<number | null>;
  mtimes?: Array<number | null>;
  /** "1" per encrypted entry, "0" otherwise. */
  locked: string;
}

const KINDS: Record<string, EntryKind> = { f: 'file', d: 'dir', s: 'symlink', h: 'hardlink', o: 'other' };

const malformed = 'malformed reply from the native side';

export function unpackListing(packed: PackedListing): BrowseListing {
  const { index, paths, shared, kinds, sizes, mtimeSteps, mtimes, locked } = packed;
  const times = mtimeSteps ?? mtimes;
  const count = paths.length;
  if (kinds.length !== count || sizes.length !== count || times?.length !== count || locked.length !== count ||
      shared?.length !== count || (index !== null && index.length !== count)) {
    throw malformed;
  }
  const entries: BrowseEntry[] = [];
  let path = '';
  let time = 0;
  for (let i = 0; i < count; i++) {
    const keep = shared[i];
    if (keep > path.length) throw malformed;
    path = keep === 0 ? paths[i] : path.slice(0, keep) + paths[i];
    let mtime = times[i];
    if (mtimeSteps && mtime !== null) {
      time += mtime;
      mtime = time;
    }
    entries.push({
      index: index === null ? i : index[i],
      path,
      kind: KINDS[kinds[i]] ?? 'other',
      size: sizes[i],
      mtime,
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
