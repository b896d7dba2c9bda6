import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AppContext } from '../../src/app/AppContext';
import { setBridge } from '../../src/bridge/bridge';
import { tableOfEntries } from '../../src/bridge/listingTable';
import { FakeBridge } from '../../src/bridge/fakeBridge';
import { type BrowseEntry, buildTree, collectIndexes, listRows, MAX_HITS, normalizeSearch, windowRange } from '../../src/browse/browseTree';
import Browse from '../../src/lazy/Browse';
import { translator } from '../../src/lib/i18n';
import { defaultSettings } from './fixtures';

let next = 0;
const entry = (path: string, kind: BrowseEntry['kind'] = 'file', extra: Partial<BrowseEntry> = {}): BrowseEntry => ({
  index: next++, path, kind, size: 1, mtime: null, encrypted: false, ...extra,
});
const names = (entries: BrowseEntry[], folder = '', search = '') =>
  listRows(buildTree(tableOfEntries(entries)), folder, normalizeSearch(search)).map((n) => `${n.kind}:${n.name}${n.mtime === null ? '' : `@${n.mtime}`}`);

describe('buildTree and rows', () => {
  it.each([
    { case: 'implied folders have no date', entries: [entry('a/b/c.txt')], folder: '', rows: ['dir:a'] },
    { case: 'implied folder inside', entries: [entry('a/b/c.txt')], folder: 'a', rows: ['dir:b'] },
    { case: 'the file at the bottom', entries: [entry('a/b/c.txt')], folder: 'a/b', rows: ['file:c.txt'] },
    { case: "a folder's own entry gives its date", entries: [entry('a/b/c.txt'), entry('a', 'dir', { mtime: 5 })], folder: '', rows: ['dir:a@5'] },
    { case: 'folders first, numbers by value', entries: [entry('file10'), entry('file2'), entry('zz', 'dir')], folder: '', rows: ['dir:zz', 'file:file2', 'file:file10'] },
    { case: 'links among files', entries: [entry('b', 'symlink'), entry('a'), entry('c', 'hardlink')], folder: '', rows: ['file:a', 'link:b', 'link:c'] },
    { case: 'a file over a folder of its name', entries: [entry('x/y'), entry('x')], folder: '', rows: ['file:x'] },
    { case: 'a path ending in / is not placed', entries: [entry('odd/')], folder: '', rows: [] },
    { case: 'a missing folder lists nothing', entries: [entry('a')], folder: 'nope', rows: [] },
  ])('$case', ({ entries, folder, rows }) => {
    expect(names(entries, folder)).toEqual(rows);
  });

  it('searches paths trimmed and in any case, in listing order, up to 3000 hits', () => {
    const entries = [entry('Docs/a.txt'), entry('x/readme'), entry('docs', 'dir'), entry('deep/DOCS/b'), entry('odd/docs/')];
    expect(names(entries, '', '  DOCS ')).toEqual(['file:a.txt', 'dir:docs', 'file:b', 'file:']);
    const many = Array.from({ length: MAX_HITS + 10 }, (_, i) => entry(`f${i}`));
    expect(listRows(buildTree(tableOfEntries(many)), '', 'f')).toHaveLength(MAX_HITS);
  });

  it('collects a selected folder and a file in it once each, in listing order', () => {
    next = 0;
    const entries = [entry('a', 'dir'), entry('a/x'), entry('b'), entry('a/sub/y'), entry('ab')];
    const table = tableOfEntries(entries);
    expect(collectIndexes(table, new Set(['a', 'a/x']))).toEqual([0, 1, 3]);
    expect(collectIndexes(table, new Set())).toEqual([]);
  });

  it.each([
    [0, 0, 400, [0, 0]],
    [1000, 0, 400, [0, 18]],
    [100000, 340000, 400, [9994, 10018]],
    [100000, 100000 * 34 - 400, 400, [99982, 100000]],
  ])('window of %d rows at %d px (%d high) is %o', (count, scroll, height, range) => {
    expect(windowRange(count, scroll, height)).toEqual(range);
  });
});

describe('the view', () => {
  let fake: FakeBridge;
  const t = translator('en');
  const listing = (entries: BrowseEntry[], over = {}) => ({
    path: '/x/a.zip', name: 'a.zip', format: 'ZIP', size: 10, encoding: 'UTF-8', encrypted: false, damaged: null, entries, ...over,
  });
  const mount = () =>
    render(
      <AppContext.Provider value={{ t, lang: 'en', platform: 'linux', settings: defaultSettings }}>
        <Browse path="/x/a.zip" onClose={() => fake.calls.push({ name: 'closed', args: {}, resolve: () => {}, reject: () => {} })} />
      </AppContext.Provider>,
    );
  const flush = () => act(async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); });

  beforeEach(() => {
    fake = new FakeBridge();
    setBridge(fake);
  });
  afterEach(() => {
    cleanup();
    setBridge(null);
  });

  it('prompts for a password, says when it was wrong, and sends an equal password only once', async () => {
    mount();
    await act(async () => fake.callsOf('browse_open')[0].reject({ code: 'password_required', detail: '' }));
    expect(screen.queryByText('Wrong password. Please try again.')).toBeNull();
    const field = screen.getByPlaceholderText('Password');
    fireEvent.change(field, { target: { value: 'pw' } });
    fireEvent.submit(field.closest('form')!);
    await flush();
    expect(fake.callsOf('browse_open')[1].args).toEqual({ path: '/x/a.zip', password: 'pw', encoding: 'auto' });
    await act(async () => fake.callsOf('browse_open')[1].reject({ code: 'wrong_password', detail: '' }));
    expect(screen.getByText('Wrong password. Please try again.')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('Password'), { target: { value: 'pw' } });
    fireEvent.submit(screen.getByPlaceholderText('Password').closest('form')!);
    await flush();
    expect(fake.callsOf('browse_open')).toHaveLength(2);
  });

  it('drops a late reply for an older encoding', async () => {
    mount();
    await act(async () => fake.callsOf('browse_open')[0].resolve(listing([entry('名前.txt')])));
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'GBK' } });
    await flush();
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'Big5' } });
    await flush();
    const [, gbk, big5] = fake.callsOf('browse_open');
    await act(async () => big5.resolve(listing([entry('big5-name-é')])));
    await act(async () => gbk.resolve(listing([entry('gbk-name-é')])));
    expect(screen.getByText('big5-name-é')).toBeTruthy();
    expect(screen.queryByText('gbk-name-é')).toBeNull();
  });

  it('takes the first listing from the request its opener made, and asks anew once the encoding changed', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const opening = new Promise<ReturnType<typeof listing>>((resolve) => {
      answer = resolve as (value: unknown) => void;
    });
    render(
      <AppContext.Provider value={{ t, lang: 'en', platform: 'linux', settings: defaultSettings }}>
        <Browse path="/x/a.zip" opening={opening} onClose={() => undefined} />
      </AppContext.Provider>,
    );
    await flush();
    expect(fake.callsOf('browse_open')).toHaveLength(0);
    await act(async () => answer(listing([entry('名前.txt')])));
    expect(screen.getByText('名前.txt')).toBeTruthy();
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'GBK' } });
    await flush();
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'auto' } });
    await flush();
    expect(fake.callsOf('browse_open').map((call) => call.args.encoding)).toEqual(['GBK', 'auto']);
  });

  it('shows no encoding control for ASCII names, an error with Back for other failures', async () => {
    mount();
    await act(async () => fake.callsOf('browse_open')[0].resolve(listing([entry('plain.txt')])));
    expect(screen.queryByRole('combobox')).toBeNull();
    expect(screen.getByText('1 item · 10 B')).toBeTruthy();
    cleanup();
    mount();
    await act(async () => fake.callsOf('browse_open')[1].reject('broken pipe'));
    expect(screen.getByText('Something went wrong')).toBeTruthy();
    expect(screen.getByText('broken pipe')).toBeTruthy();
  });

  it('extracts the selection by indexes, or everything with null', async () => {
    next = 0;
    mount();
    await act(async () => fake.callsOf('browse_open')[0].resolve(listing([entry('a', 'dir'), entry('a/x'), entry('b')])));
    fireEvent.click(screen.getByText('Extract all'));
    expect(fake.callsOf('browse_extract')[0].args).toEqual({ path: '/x/a.zip', password: null, encoding: 'auto', indexes: null, dest: null });
    fireEvent.click(screen.getByLabelText('a'));
    fireEvent.click(screen.getByText('a', { selector: '.text' }));
    fireEvent.click(screen.getByLabelText('x'));
    fireEvent.click(screen.getByText('Extract selected (2)'));
    expect(fake.callsOf('browse_extract')[1].args.indexes).toEqual([0, 1]);
    await act(async () => fake.callsOf('browse_extract')[1].resolve(3));
    expect(fake.callsOf('closed')).toHaveLength(1);
  });

  it('an empty listing shows the empty text and an unticked header box that does nothing', async () => {
    mount();
    await act(async () => fake.callsOf('browse_open')[0].resolve(listing([])));
    expect(screen.getByText('This folder is empty')).toBeTruthy();
    const all = screen.getByLabelText('Select all') as HTMLInputElement;
    expect(all.checked).toBe(false);
    fireEvent.click(all);
    expect(screen.getByText('Extract all')).toBeTruthy();
  });
});
