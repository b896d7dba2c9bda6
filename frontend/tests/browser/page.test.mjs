// The page in a real browser engine: security policy, dialog stacking and focus, theme, drop
// overlay and lazy loading.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launch, openPage } from './harness.mjs';

const settings = {
  language: 'en', theme: 'auto', open_action: 'extract', dest_mode: 'same', dest_dir: '', folder_mode: 'smart',
  conflict: 'rename', skip_junk: true, reveal_after: true, trash_after: false, quit_after: true, auto_update: false,
  compress_target: 'zip', compress_level: 'normal',
};
const waitingTask = {
  id: 1, kind: 'extract', name: 'secret.7z', status: 'need_password', done: 0, total: 0, files_done: 0, files_total: 0,
  speed: 0, eta: null, current: '', wrong_password: false, error: null, result: null, dest: '', partial: false,
  trashed: false, can_trash: false,
};
const ready = (over = {}) => ({ app_ready: { settings, tasks: [], platform: 'linux', version: '0.1.1', locale: 'en-US', ...over } });

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

describe('page in chromium', () => {
  it('starts under the security policy without a violation or error, loading no lazy chunk', async () => {
    const { page, context, requests, errors } = await openPage(browser, ready());
    await page.getByText('Drop files to begin').waitFor();
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(errors, []);
    const scripts = requests.filter((p) => p.endsWith('.js'));
    assert.equal(scripts.length, 1, `scripts loaded at start: ${scripts}`);
    assert.match(scripts[0], /\/assets\/index-[^/]+\.js$/);
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('dialog').waitFor();
    assert.ok(requests.some((p) => /SettingsDialog-/.test(p)), 'the settings chunk loads on first use');
    await context.close();
  });

  it('stacks the password and quit dialogs: Escape closes the top one, Tab wraps, focus returns', async () => {
    const { page, context } = await openPage(browser, ready({ tasks: [waitingTask] }));
    const password = page.getByPlaceholder('Password');
    await password.waitFor();
    assert.equal(await password.evaluate((el) => el === document.activeElement), true);

    await page.evaluate(() => window.__fake.emit('confirm_quit'));
    const quit = page.getByRole('dialog', { name: 'Still working' });
    await quit.waitFor();
    // Tab cycles inside the quit dialog only: close button, Cancel, Quit, then back to the close button.
    const focused = async () => page.evaluate(() => document.activeElement?.textContent || document.activeElement?.getAttribute('aria-label'));
    await page.keyboard.press('Tab');
    const first = await focused();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'Quit');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), first);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'Quit');

    await page.keyboard.press('Escape');
    await quit.waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('dialog', { name: 'Enter password' }).count(), 1);
    assert.equal(await password.evaluate((el) => el === document.activeElement), true, 'focus returns to the password field');
    const calls = await page.evaluate(() => window.__fake.calls.filter((c) => c.name === 'task_password'));
    assert.deepEqual(calls, [], 'Escape on the quit dialog leaves the password dialog alone');
    await page.keyboard.press('Escape');
    const after = await page.evaluate(() => window.__fake.calls.filter((c) => c.name === 'task_password'));
    assert.deepEqual(after, [{ name: 'task_password', args: { id: 1, password: null } }]);
    await context.close();
  });

  it('follows a dark system in auto, and a chosen light theme over it', async () => {
    for (const [theme, expected] of [['auto', '#16171b'], ['light', '#f4f5f8'], ['dark', '#16171b']]) {
      const { page, context } = await openPage(browser, ready({ settings: { ...settings, theme } }), { colorScheme: 'dark' });
      await page.getByText('Drop files to begin').waitFor();
      const bg = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim());
      assert.equal(bg, expected, `theme ${theme}`);
      await context.close();
    }
  });

  it('shows the drop overlay while a drag is active and lets presses through', async () => {
    const { page, context } = await openPage(browser, ready());
    await page.getByText('Drop files to begin').waitFor();
    await page.evaluate(() => window.__fake.emit('drag_state', { active: true, mode: 'compress', count: 2 }));
    await page.getByText('Release to compress').waitFor();
    assert.equal(await page.getByText('2 items').count(), 1);
    // A press on a button under the overlay still reaches it.
    await page.mouse.click(...(await center(page, page.getByRole('button', { name: 'Browse an archive…' }).first())));
    const picks = await page.evaluate(() => window.__fake.calls.filter((c) => c.name === 'pick'));
    assert.equal(picks.length, 1);
    await page.evaluate(() => window.__fake.emit('drag_state', { active: false, mode: 'compress', count: 0 }));
    await page.getByText('Release to compress').waitFor({ state: 'detached' });
    await context.close();
  });
});

async function center(page, locator) {
  const box = await locator.boundingBox();
  return [box.x + box.width / 2, box.y + box.height / 2];
}
