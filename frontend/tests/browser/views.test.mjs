// The lazy views in a real browser engine: a 100,000-entry listing, the narrow layout, the compress
// dialog taking more paths, the fixed-folder choice, and chunks loaded once.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launch, openPage } from './harness.mjs';

const settings = {
  language: 'en', theme: 'auto', open_action: 'extract', dest_mode: 'same', dest_dir: '', folder_mode: 'smart',
  conflict: 'rename', skip_junk: true, reveal_after: true, trash_after: false, quit_after: true, auto_update: false,
  compress_target: 'zip', compress_level: 'normal',
};
const ready = { settings, tasks: [], platform: 'linux', version: '0.1.1', locale: 'en-US' };

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

async function browseBig(options = {}) {
  const opened = await openPage(browser, { app_ready: ready, browse_open: 100000 }, options);
  await opened.page.getByText('Drop files to begin').waitFor();
  await opened.page.evaluate(() => window.__fake.emit('browse_request', { path: '/x/big.zip' }));
  await opened.page.getByText('100000 items · 1 B').waitFor();
  await opened.page.getByRole('button', { name: 'big', exact: true }).click();
  return opened;
}

describe('views in chromium', () => {
  it('scrolls a 100,000-entry folder to its end with only the visible rows drawn', async () => {
    const { page, context } = await browseBig();
    const list = page.locator('.blist');
    await list.evaluate((el) => {
      el.scrollTop = el.scrollHeight;
    });
    await page.getByText('file099999.txt').waitFor();
    const drawn = await page.locator('.blist .brow').count();
    const visible = await list.evaluate((el) => Math.ceil(el.clientHeight / 34));
    assert.ok(drawn <= visible + 12, `${drawn} rows drawn for ${visible} visible`);
    const last = await page.locator('.blist .brow .text').last().textContent();
    assert.equal(last, 'file099999.txt');
    await context.close();
  });

  for (const [width, dates] of [[460, false], [480, true]]) {
    it(`shows ${dates ? 'a' : 'no'} date column at ${width} px`, async () => {
      const { page, context } = await browseBig({ width });
      const shown = await page.locator('.brow.head .bdate').isVisible();
      assert.equal(shown, dates);
      await context.close();
    });
  }

  it('adds the paths of a compress request to the open dialog without duplicates', async () => {
    const { page, context, requests } = await openPage(browser, { app_ready: ready, classify: 'echo' });
    await page.getByText('Drop files to begin').waitFor();
    await page.evaluate(() => window.__fake.emit('compress_request', { paths: ['/d/a.txt', '/d/b.txt'] }));
    await page.getByText('Items (2)').waitFor();
    await page.evaluate(() => window.__fake.emit('compress_request', { paths: ['/d/b.txt', '/d/c.txt'] }));
    await page.getByText('Items (3)').waitFor();
    const names = await page.locator('.items .item-name').allTextContents();
    assert.deepEqual(names, ['a.txt', 'b.txt', 'c.txt']);
    assert.equal(requests.filter((p) => /CompressDialog-.*\.js$/.test(p)).length, 1, 'the chunk loads once');
    await context.close();
  });

  it('shows the end of a long suggested folder', async () => {
    const dest = `/home/someone/${'deeply/nested/'.repeat(8)}holiday-photos`;
    const { page, context } = await openPage(browser, {
      app_ready: ready, classify: 'echo', compress_suggest: { name: 'a', dest_dir: dest },
    });
    await page.getByText('Drop files to begin').waitFor();
    await page.evaluate(() => window.__fake.emit('compress_request', { paths: ['/d/a.txt'] }));
    const field = page.locator('#compress-location');
    await page.waitForFunction((value) => document.querySelector('#compress-location')?.value === value, dest);
    const end = await field.evaluate((el) => el.scrollWidth - el.clientWidth - el.scrollLeft);
    assert.ok(end <= 1, `${end} px of the folder's end hidden`);
    await context.close();
  });

  it('keeps the old mode when the fixed-folder choice is cancelled', async () => {
    const { page, context } = await openPage(browser, { app_ready: ready, pick: [], set_settings: settings });
    await page.getByText('Drop files to begin').waitFor();
    await page.keyboard.press('Control+,');
    const dest = page.getByRole('combobox').nth(2);
    await dest.selectOption('fixed');
    await page.waitForTimeout(100);
    assert.equal(await dest.inputValue(), 'same');
    const calls = await page.evaluate(() => window.__fake.calls.map((c) => c.name));
    assert.ok(calls.includes('pick'));
    assert.ok(!calls.includes('set_settings'));
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.keyboard.press('Control+,');
    await page.getByRole('dialog').waitFor();
    await context.close();
  });
});
