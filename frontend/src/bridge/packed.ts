// Answers the native side sends packed, rebuilt into the values the commands are said to answer.
// A listing of a hundred thousand entries comes as columns (each folder once and a number per
// entry, the names, a letter per kind, steps between times, ...): about half the text of the same
// entries as objects, which the web view carries and the script engine reads in about that share
// of the time. The page gets the same listing, its entries made from the columns when first read;
// the browse view works from the columns themselves (listingTable.ts).
import { ColumnsTable, listingOfTable } from './listingTable';
import type { BrowseListing } from './types';

/** The listing in columns, as the native side writes it. */
export interface PackedListing extends Omit<BrowseListing, 'entries'> {
  /** null: each entry's index is its position. */
  index: number[] | null;
  /** The texts up to and including a path's last "/" ("" for a path without one), each once. */
  folders: string[];
  /** Each entry's folder number less the one before it (the first's from 0). */
  folderSteps: number[];
  /** Each path's text after its last "/", less what it shares with the name before it in its folder. */
  names: string[];
  /** How many leading characters each name shares so (0 for a folder's own entry). */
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

const malformed = 'malformed reply from the native side';

export function unpackListing(packed: PackedListing): BrowseListing {
  const { index, folders, folderSteps, names, shared, kinds, sizes, mtimeSteps, mtimes, locked } = packed;
  const times = mtimeSteps ?? mtimes ?? [];
  const count = Array.isArray(names) ? names.length : -1;
  const column = (value: unknown) => (Array.isArray(value) || typeof value === 'string') && value.length === count;
  if (!column(kinds) || !column(sizes) || !column(times) || !column(locked) || !column(folderSteps) || !column(shared) ||
      !Array.isArray(folders) || (index !== null && !column(index))) {
    throw malformed;
  }
  const folderOf = new Int32Array(count);
  let folder = 0;
  for (let i = 0; i < count; i++) {
    folder += folderSteps[i];
    if (!(folder >= 0 && folder < folders.length)) throw malformed;
    folderOf[i] = folder;
  }
  const table = new ColumnsTable({ index, folders, folderOf, names, shared, kinds, sizes, mtimes: times, steps: mtimeSteps !== undefined, locked });
  const head = {
    path: packed.path,
    name: packed.name,
    format: packed.format,
    size: packed.size,
    encoding: packed.encoding,
    encrypted: packed.encrypted,
    damaged: packed.damaged,
  };
  return listingOfTable(head, table);
}

/** A reply {ok: value} whose value came in the packed `form`, with the value rebuilt. */
export function unpackReply(reply: unknown, form: unknown): unknown {
  if (form !== 'listing' || reply === null || typeof reply !== 'object' || !('ok' in reply)) return reply;
  return { ok: unpackListing((reply as { ok: PackedListing }).ok) };
}
