import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AppContext } from '../../src/app/AppContext';
import { setBridge } from '../../src/bridge/bridge';
import { FakeBridge } from '../../src/bridge/fakeBridge';
import type { ClassifiedPath, Settings } from '../../src/bridge/types';
import { buildRequest, type CompressForm, digitsOnly, effectiveLevel, effectiveTarget, mergeItems, splitLabel } from '../../src/compress/compressForm';
import CompressDialog from '../../src/lazy/CompressDialog';
import { translator } from '../../src/lib/i18n';
import { defaultSettings } from './fixtures';

const file = (path: string): ClassifiedPath => ({ path, name: path.split('/').pop()!, is_dir: false, is_archive: false });
const dir = (path: string): ClassifiedPath => ({ ...file(path), is_dir: true });
const form = (over: Partial<CompressForm> = {}): CompressForm => ({
  items: [file('/a/x.txt'), file('/a/y.txt')], target: 'zip', level: 'normal', zipMethod: 'deflate', name: 'n', location: '/out',
  password: '', encryptNames: false, split: 'none', customSize: '', skipJunk: true, busy: false, ...over,
});

describe('the request for each target', () => {
  it.each([
    { case: 'zip with method and password', over: { target: 'zip', zipMethod: 'bzip2', password: 'pw', encryptNames: true },
      want: { target: 'zip', zip_method: 'bzip2', password: 'pw', encrypt_names: false } },
    { case: '7z with password and names', over: { target: '7z', zipMethod: 'bzip2', password: 'pw', encryptNames: true },
      want: { target: '7z', zip_method: null, password: 'pw', encrypt_names: true } },
    { case: '7z names without password', over: { target: '7z', encryptNames: true }, want: { target: '7z', password: null, encrypt_names: false } },
    { case: 'tar keeps no password or method', over: { target: 'tar_xz', password: 'pw', level: 'store' },
      want: { target: 'tar_xz', zip_method: null, password: null, level: 'normal' } },
    { case: 'single-file format with two files is zip', over: { target: 'gz' }, want: { target: 'zip', zip_method: 'deflate' } },
    { case: 'single-file format with one file', over: { target: 'gz', items: [file('/a/x.txt')] }, want: { target: 'gz', zip_method: null } },
    { case: 'one folder is not a single file', over: { target: 'xz', items: [dir('/a/d')] }, want: { target: 'zip' } },
    { case: 'store comes back with zip', over: { target: 'zip', level: 'store' }, want: { level: 'store' } },
    { case: 'preset 4000', over: { split: 4000 }, want: { split_mb: 4000 } },
    { case: 'empty custom', over: { split: 'custom', customSize: '' }, want: { split_mb: null } },
    { case: 'custom 123', over: { split: 'custom', customSize: '123' }, want: { split_mb: 123 } },
    { case: 'name and folder as typed', over: { name: ' n ', location: ' /o ' }, want: { name: ' n ', dest_dir: ' /o ' } },
  ])('$case', ({ over, want }) => {
    const request = buildRequest(form(over as Partial<CompressForm>));
    expect(Object.keys(request)).toEqual(['inputs', 'dest_dir', 'name', 'target', 'level', 'zip_method', 'password', 'encrypt_names', 'skip_junk', 'split_mb']);
    expect(request).toMatchObject(want);
  });

  it('labels the volume sizes', () => {
    expect([100, 650, 700, 1024, 2048, 4000].map(splitLabel)).toEqual(['100 MB', '650 MB', '700 MB', '1 GB', '2 GB', '3.90625 GB']);
  });

  it('keeps digits only, at most seven', () => {
    expect(digitsOnly('1a2 3.4')).toBe('1234');
    expect(digitsOnly('123456789')).toBe('1234567');
  });

  it('merges items without duplicates, in order', () => {
    expect(mergeItems([file('/a'), file('/b')], [file('/b'), file('/c'), file('/c')]).map((i) => i.path)).toEqual(['/a', '/b', '/c']);
  });

  it('derives target and level', () => {
    expect(effectiveTarget(form({ target: 'gz', items: [file('/x')] }))).toBe('gz');
    expect(effectiveLevel(form({ target: 'tar_gz', level: 'store' }))).toBe('normal');
  });
});

describe('the dialog', () => {
  let fake: FakeBridge;
  const settings: Settings = { ...defaultSettings, compress_target: 'gz', compress_level: 'store' };
  const mount = (paths: string[]) =>
    render(
      <AppContext.Provider value={{ t: translator('en'), lang: 'en', platform: 'linux', settings }}>
        <CompressDialog paths={paths} onClose={() => undefined} />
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

  it('shows zip for two items with a single-file choice, then the choice again for one', async () => {
    mount(['/a/x.txt', '/a/y.txt']);
    await act(async () => fake.callsOf('classify')[0].resolve([file('/a/x.txt'), file('/a/y.txt')]));
    const format = screen.getByLabelText('Format') as HTMLSelectElement;
    expect(format.value).toBe('zip');
    expect((screen.getByRole('option', { name: 'GZ' }) as HTMLOptionElement).disabled).toBe(true);
    expect(screen.getByRole('button', { name: 'Store' }).className).toBe('on');
    fireEvent.click(screen.getAllByLabelText('Remove')[1]);
    expect((screen.getByLabelText('Format') as HTMLSelectElement).value).toBe('gz');
    expect(screen.queryByRole('button', { name: 'Store' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Normal' }).className).toBe('on');
  });

  it('fills name and folder from the latest suggestion only, and never over an edit', async () => {
    mount(['/a/x.txt']);
    await act(async () => fake.callsOf('classify')[0].resolve([file('/a/x.txt')]));
    await flush();
    const [first] = fake.callsOf('compress_suggest');
    expect(first.args).toEqual({ inputs: ['/a/x.txt'], target: 'gz' });
    fireEvent.change(screen.getByLabelText('Format'), { target: { value: 'zip' } });
    await flush();
    const second = fake.callsOf('compress_suggest')[1];
    await act(async () => second.resolve({ name: 'x', dest_dir: '/a' }));
    await act(async () => first.resolve({ name: 'x.txt', dest_dir: '/late' }));
    const inputs = screen.getAllByRole('textbox') as HTMLInputElement[];
    expect(inputs.map((i) => i.value).slice(0, 2)).toEqual(['x', '/a']);
    fireEvent.change(inputs[0], { target: { value: 'mine' } });
    await flush();
    await act(async () => fake.callsOf('compress_suggest').at(-1)!.resolve({ name: 'other', dest_dir: '/b' }));
    expect((screen.getAllByRole('textbox')[0] as HTMLInputElement).value).toBe('mine');
    expect((screen.getAllByRole('textbox')[1] as HTMLInputElement).value).toBe('/b');
  });

  it('refuses a non-ASCII ZIP password until 7z is chosen', async () => {
    mount(['/a/x.txt', '/a/y.txt']);
    await act(async () => fake.callsOf('classify')[0].resolve([file('/a/x.txt'), file('/a/y.txt')]));
    await act(async () => fake.callsOf('compress_suggest')[0].resolve({ name: 'Archive', dest_dir: '/a' }));
    fireEvent.change(screen.getByLabelText('Password (optional)'), { target: { value: 'pässword' } });
    expect(screen.getByText(/ZIP passwords may only use/)).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Compress' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Format'), { target: { value: '7z' } });
    expect(screen.queryByText(/ZIP passwords may only use/)).toBeNull();
    expect((screen.getByRole('button', { name: 'Compress' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('shows the error text of a refused start and stays open', async () => {
    mount(['/a/x.txt']);
    await act(async () => fake.callsOf('classify')[0].resolve([file('/a/x.txt')]));
    await act(async () => fake.callsOf('compress_suggest')[0].resolve({ name: 'x.txt', dest_dir: '/a' }));
    fireEvent.click(screen.getByRole('button', { name: 'Compress' }));
    await act(async () => fake.callsOf('compress_start')[0].reject({ code: 'no_space', detail: 'secret detail' }));
    expect(screen.getByText('Not enough disk space')).toBeTruthy();
    expect(screen.queryByText('secret detail')).toBeNull();
  });
});
