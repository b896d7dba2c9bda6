import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AppContext } from '../../src/app/AppContext';
import { setBridge } from '../../src/bridge/bridge';
import { FakeBridge } from '../../src/bridge/fakeBridge';
import type { Settings } from '../../src/bridge/types';
import SettingsDialog from '../../src/lazy/SettingsDialog';
import { advance, startProgress } from '../../src/lazy/updateState';
import { translator } from '../../src/lib/i18n';
import { defaultSettings } from './fixtures';

describe('download percent', () => {
  it.each([
    { case: 'with a length', events: [{ event: 'started', length: 200 }, { event: 'chunk', length: 1 }, { event: 'chunk', length: 100 }], percent: 51 },
    { case: 'half rounds up', events: [{ event: 'started', length: 200 }, { event: 'chunk', length: 1 }], percent: 1 },
    { case: 'no length stays 0', events: [{ event: 'started', length: null }, { event: 'chunk', length: 500 }], percent: 0 },
  ] as const)('$case', ({ events, percent }) => {
    expect(events.reduce(advance, startProgress()).percent).toBe(percent);
  });
});

describe('the dialog', () => {
  let fake: FakeBridge;
  let changes: Settings[];
  const mount = (settings: Settings, platform = 'linux') =>
    render(
      <AppContext.Provider value={{ t: translator('en'), lang: 'en', platform, settings }}>
        <SettingsDialog version="0.1.1" onChange={(next) => changes.push(next)} onClose={() => undefined} />
      </AppContext.Provider>,
    );
  const flush = () => act(async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); });

  beforeEach(() => {
    fake = new FakeBridge();
    setBridge(fake);
    changes = [];
  });
  afterEach(() => {
    cleanup();
    setBridge(null);
  });

  it('asks for a folder when fixed has none; cancelling changes nothing, a choice sends both', async () => {
    mount(defaultSettings);
    const dest = screen.getByDisplayValue('Next to the archive');
    fireEvent.change(dest, { target: { value: 'fixed' } });
    await act(async () => fake.callsOf('pick')[0].resolve([]));
    expect(changes).toEqual([]);
    expect((dest as HTMLSelectElement).value).toBe('same');
    fireEvent.change(dest, { target: { value: 'fixed' } });
    await act(async () => fake.callsOf('pick')[1].resolve(['/data']));
    expect(changes).toEqual([{ ...defaultSettings, dest_mode: 'fixed', dest_dir: '/data' }]);
    expect(fake.callsOf('pick')[1].args).toEqual({ kind: 'folder', start: null });
  });

  it('keeps the folder when leaving fixed and uses it without asking when coming back', () => {
    mount({ ...defaultSettings, dest_mode: 'same', dest_dir: '/kept' });
    fireEvent.change(screen.getByDisplayValue('Next to the archive'), { target: { value: 'fixed' } });
    expect(fake.callsOf('pick')).toHaveLength(0);
    expect(changes).toEqual([{ ...defaultSettings, dest_mode: 'fixed', dest_dir: '/kept' }]);
  });

  it('sends the whole record with each switch, and labels reveal and trash for Linux', () => {
    mount(defaultSettings);
    fireEvent.click(screen.getByRole('switch', { name: 'Move the archive to the Trash after extracting' }));
    expect(changes).toEqual([{ ...defaultSettings, trash_after: true }]);
    expect(screen.getByRole('switch', { name: 'Show the result in the file manager when done' })).toBeTruthy();
    expect(screen.getByText('Only when there is more than one item inside')).toBeTruthy();
  });

  it('moves through the update states', async () => {
    mount(defaultSettings);
    fireEvent.click(screen.getByText('Check for updates'));
    expect(screen.getByText('Checking…')).toBeTruthy();
    expect((screen.getByText('Check for updates') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fake.callsOf('shell:updater_check')[0].resolve(null));
    expect(screen.getByText('You are on the latest version')).toBeTruthy();
    fireEvent.click(screen.getByText('Check for updates'));
    await act(async () => fake.callsOf('shell:updater_check')[1].resolve({ version: '0.2.0' }));
    expect(screen.getByText('Version 0.2.0 is available')).toBeTruthy();
    fireEvent.click(screen.getByText('Update and relaunch'));
    await flush();
    act(() => fake.emit('update_progress', { event: 'started', length: 4 }));
    act(() => fake.emit('update_progress', { event: 'chunk', length: 1 }));
    expect(screen.getByText('Downloading… 25%')).toBeTruthy();
    await act(async () => fake.callsOf('shell:updater_install')[0].resolve(null));
    await flush();
    expect(fake.callsOf('shell:process_restart')).toHaveLength(1);
    await act(async () => fake.callsOf('shell:process_restart')[0].reject('no'));
    expect(screen.getByText('Update check failed; try again later')).toBeTruthy();
  });
});
