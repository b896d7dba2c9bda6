import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App, TOAST_MS } from '../../src/app/App';
import { noticeText, shortcutFor } from '../../src/app/tasksState';
import { setBridge } from '../../src/bridge/bridge';
import { FakeBridge } from '../../src/bridge/fakeBridge';
import type { AppReadyReply } from '../../src/bridge/types';
import { translator } from '../../src/lib/i18n';
import { defaultSettings, result, task } from './fixtures';

let fake: FakeBridge;

function ready(overrides: Partial<AppReadyReply> = {}): AppReadyReply {
  return { settings: defaultSettings, tasks: [], platform: 'linux', version: '0.1.1', locale: 'en-US', ...overrides };
}

async function flush() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

beforeEach(() => {
  fake = new FakeBridge();
  setBridge(fake);
});
afterEach(() => {
  cleanup();
  setBridge(null);
  vi.useRealTimers();
});

describe('start-up', () => {
  it('asks app_ready only after all seven subscriptions are confirmed', async () => {
    fake.deferListens = true;
    render(<App />);
    await flush();
    expect(fake.callsOf('app_ready')).toHaveLength(0);
    fake.confirmListens();
    await flush();
    expect(fake.callsOf('app_ready')).toHaveLength(1);
  });

  it('lays the tasks that came by event over the reply, event copies winning, new ones after', async () => {
    render(<App />);
    await flush();
    act(() => {
      fake.emit('task_update', task({ id: 2, name: 'two-new', status: 'running' }));
      fake.emit('task_update', task({ id: 3, name: 'three' }));
    });
    await act(async () => fake.callsOf('app_ready')[0].resolve(ready({ tasks: [task({ id: 1, name: 'one' }), task({ id: 2, name: 'two-old' })] })));
    await flush();
    const names = [...document.querySelectorAll('.task-name')].map((el) => el.textContent);
    expect(names).toEqual(['three', 'two-new', 'one']);
  });

  it('shows nothing before the reply and the home view after it', async () => {
    fake.replies.set('app_ready', () => ready());
    const { container } = render(<App />);
    expect(container.innerHTML).toBe('');
    await flush();
    expect(screen.getByText('Drop files to begin')).toBeTruthy();
    expect(document.documentElement.getAttribute('lang')).toBe('en');
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
  });

  it('applies the language and theme of the settings', async () => {
    fake.replies.set('app_ready', () => ready({ settings: { ...defaultSettings, language: 'auto', theme: 'dark' }, locale: 'zh-CN' }));
    render(<App />);
    await flush();
    expect(screen.getByText('拖入文件开始')).toBeTruthy();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(document.documentElement.getAttribute('lang')).toBe('zh');
  });

  it('closes the browse view only for a task id it has not seen', async () => {
    fake.replies.set('app_ready', () => ready({ tasks: [task({ id: 7 })] }));
    fake.replies.set('pick', () => ['/x/a.zip']);
    render(<App />);
    await flush();
    fireEvent.click(screen.getByLabelText('Browse an archive…'));
    await flush();
    expect(screen.getByText('a.zip', { selector: '.title' })).toBeTruthy();
    act(() => fake.emit('task_update', task({ id: 7, status: 'running' })));
    expect(screen.queryByText('a.zip', { selector: '.title' })).toBeTruthy();
    act(() => fake.emit('task_update', task({ id: 8 })));
    expect(screen.queryByText('a.zip', { selector: '.title' })).toBeNull();
  });

  it('asks for the listing as the browse request arrives, before the view has loaded, and only once', async () => {
    fake.replies.set('app_ready', () => ready());
    render(<App />);
    await flush();
    act(() => fake.emit('browse_request', { path: '/x/a.zip' }));
    expect(fake.callsOf('browse_open').map((call) => call.args)).toEqual([{ path: '/x/a.zip', password: null, encoding: 'auto' }]);
    // The same path again keeps the view and asks nothing more.
    act(() => fake.emit('browse_request', { path: '/x/a.zip' }));
    await act(async () => fake.callsOf('browse_open')[0].resolve({
      path: '/x/a.zip', name: 'a.zip', format: 'ZIP', size: 10, encoding: 'UTF-8', encrypted: false, damaged: null,
      entries: [{ index: 0, path: 'inside.txt', kind: 'file', size: 1, mtime: null, encrypted: false }],
    }));
    await act(async () => {
      await import('../../src/lazy/Browse');
      for (let i = 0; i < 5; i++) await Promise.resolve();
    });
    expect(screen.getByText('inside.txt')).toBeTruthy();
    expect(fake.callsOf('browse_open')).toHaveLength(1);
    // Back, and the same path again: a fresh view with a fresh listing.
    fireEvent.click(screen.getByLabelText('Back'));
    act(() => fake.emit('browse_request', { path: '/x/a.zip' }));
    expect(fake.callsOf('browse_open')).toHaveLength(2);
    await flush();
  });

  it('reports the first interaction once', async () => {
    fake.replies.set('app_ready', () => ready());
    fake.replies.set('app_interacted', () => null);
    render(<App />);
    await flush();
    fireEvent.pointerDown(document.body);
    fireEvent.keyDown(window, { key: 'a' });
    expect(fake.callsOf('app_interacted')).toHaveLength(1);
  });
});

describe('shortcuts', () => {
  it.each([
    [{ key: 'o', ctrlKey: true }, false, 'extract'],
    [{ key: 'o', metaKey: true }, false, 'extract'],
    [{ key: 'N', metaKey: true }, false, 'compress'],
    [{ key: ',', ctrlKey: true }, false, 'settings'],
    [{ key: 'o', metaKey: true, shiftKey: true }, false, null],
    [{ key: 'o', metaKey: true, altKey: true }, false, null],
    [{ key: 'o' }, false, null],
    [{ key: 'o', ctrlKey: true }, true, null],
    [{ key: 'x', ctrlKey: true }, false, null],
  ])('%o with a dialog open: %s → %s', (keys, dialogOpen, expected) => {
    const event = { key: '', metaKey: false, ctrlKey: false, shiftKey: false, altKey: false, ...keys };
    expect(shortcutFor(event, dialogOpen)).toBe(expected);
  });
});

describe('toasts', () => {
  const en = translator('en');
  it.each([
    ['not_archive', 'x.txt', '“x.txt” is not a supported archive'],
    ['trash_failed', 'ignored detail', 'Could not move it to the trash'],
    ['reveal_failed', '', 'Could not show it in the file manager'],
    ['update_available', '2.0', 'Version 2.0 is available — open Settings to update'],
    ['made_up', '', 'Something went wrong'],
    ['made_up', 'said the native side', 'said the native side'],
    ['no_space', '', 'Not enough disk space'],
  ])('%s / %s → %s', (code, detail, text) => {
    expect(noticeText(en, { code, detail })).toBe(text);
  });

  it('each toast goes 4500 ms after it came', async () => {
    vi.useFakeTimers();
    fake.replies.set('app_ready', () => ready());
    render(<App />);
    await flush();
    act(() => fake.emit('notice', { code: 'x', detail: 'first' }));
    act(() => vi.advanceTimersByTime(2000));
    act(() => fake.emit('notice', { code: 'x', detail: 'second' }));
    expect(screen.getByRole('status').textContent).toBe('firstsecond');
    act(() => vi.advanceTimersByTime(TOAST_MS - 2000));
    expect(screen.getByRole('status').textContent).toBe('second');
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.getByRole('status').textContent).toBe('');
  });

  it('the Settings action opens its dialog, loaded on first use', async () => {
    fake.replies.set('app_ready', () => ready());
    render(<App />);
    await flush();
    fireEvent.click(screen.getByLabelText('Settings'));
    expect(await screen.findByRole('dialog', {}, { timeout: 5000 })).toBeTruthy();
  });
});

describe('task list in the page', () => {
  it('draws newest first, offers Clear finished only when something is finished', async () => {
    fake.replies.set('app_ready', () => ready({ tasks: [task({ id: 1, name: 'one' }), task({ id: 2, name: 'two' }), task({ id: 3, name: 'three' })] }));
    render(<App />);
    await flush();
    expect([...document.querySelectorAll('.task-name')].map((el) => el.textContent)).toEqual(['three', 'two', 'one']);
    expect(screen.queryByText('Clear finished')).toBeNull();
    act(() => fake.emit('task_update', task({ id: 2, name: 'two', status: 'done', result: result() })));
    expect(screen.getByText('Clear finished')).toBeTruthy();
    act(() => fake.emit('task_removed', { id: 2 }));
    expect(screen.queryByText('Clear finished')).toBeNull();
  });

  it('opens the password dialog for the first waiting task and sends null on Escape', async () => {
    fake.replies.set('app_ready', () => ready({ tasks: [task({ id: 4, name: 'secret.7z', status: 'need_password' })] }));
    fake.replies.set('task_password', () => null);
    render(<App />);
    await flush();
    expect(screen.getByText('“secret.7z” is encrypted.')).toBeTruthy();
    const field = screen.getByPlaceholderText('Password');
    expect(document.activeElement).toBe(field);
    const submit = screen.getByText('Continue') as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    fireEvent.submit(field.closest('form')!);
    expect(fake.callsOf('task_password')).toHaveLength(0);
    fireEvent.change(field, { target: { value: 'pw' } });
    fireEvent.click(submit);
    expect(fake.callsOf('task_password')[0].args).toEqual({ id: 4, password: 'pw' });
    expect((field as HTMLInputElement).value).toBe('');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(fake.callsOf('task_password')[1].args).toEqual({ id: 4, password: null });
  });

  it('unfolds the issue list, naming an issue without path by the task', async () => {
    const issues = [{ path: '', code: 'unsafe_path', detail: 'd' }, { path: 'b/c', code: 'made_up', detail: 'e' }];
    fake.replies.set('app_ready', () => ready({ tasks: [task({ name: 'x.zip', status: 'done', result: result({ failed: 3, issues }) })] }));
    render(<App />);
    await flush();
    const link = screen.getByText('3 issues · Show');
    fireEvent.click(link);
    const rows = [...document.querySelectorAll('.issues li')].map((li) => li.textContent);
    expect(rows).toEqual(['x.zipUnsafe path, skipped', 'b/cSomething went wrong']);
    expect(screen.getByText('3 issues · Hide')).toBeTruthy();
  });
});
