// Screenshots of the main states of the page, for a person to look at: node tests/browser/screens.mjs OUT_DIR
import { mkdir } from 'node:fs/promises';
import { launch, openPage } from './harness.mjs';

const out = process.argv[2] ?? 'screens';
await mkdir(out, { recursive: true });
const settings = {
  language: 'en', theme: 'auto', open_action: 'extract', dest_mode: 'same', dest_dir: '', folder_mode: 'smart',
  conflict: 'rename', skip_junk: true, reveal_after: true, trash_after: false, quit_after: true, auto_update: false,
  compress_target: 'zip', compress_level: 'normal',
};
const base = {
  kind: 'extract', done: 0, total: 0, files_done: 0, files_total: 0, speed: 0, eta: null, current: '',
  wrong_password: false, error: null, result: null, dest: '', partial: false, trashed: false, can_trash: false,
};
const res = (o) => ({ files: 0, dirs: 0, bytes: 0, bytes_out: 0, skipped: 0, failed: 0, output: '/home/u/out', issues: [], ...o });
const tasks = [
  { ...base, id: 1, name: 'holiday-photos.zip', status: 'done', result: res({ files: 12, bytes: 3565158 }), can_trash: true },
  { ...base, id: 2, name: 'backup.tar.zst', status: 'failed', error: { code: 'no_space', detail: 'No space left on device (os error 28)' } },
  { ...base, id: 3, kind: 'compress', name: 'Project', status: 'done', result: res({ bytes: 50 << 20, bytes_out: 12 << 20 }) },
  { ...base, id: 4, name: 'damaged.rar', status: 'done', partial: true, result: res({ files: 40, bytes: 1 << 20, failed: 2, issues: [{ path: 'a/b.txt', code: 'corrupt', detail: 'checksum mismatch' }, { path: '', code: 'unsafe_path', detail: '../x' }] }) },
  { ...base, id: 5, name: 'dataset.7z', status: 'running', done: 734003200, total: 1073741824, speed: 180 << 20, eta: 2, current: 'dataset/part-0042.csv' },
  { ...base, id: 6, name: 'linux.iso', status: 'opening' },
];
const browser = await launch();
for (const scheme of ['light', 'dark']) {
  for (const [name, over] of [['home', {}], ['tasks', { tasks }], ['password', { tasks: [{ ...base, id: 9, name: 'secret.7z', status: 'need_password', wrong_password: true }] }]]) {
    const { page, context } = await openPage(browser, { app_ready: { settings, platform: 'linux', version: '0.1.1', locale: 'en-US', tasks: [], ...over } }, { colorScheme: scheme });
    await page.waitForTimeout(400);
    if (name === 'tasks') await page.getByText('2 issues · Show').click();
    await page.screenshot({ path: `${out}/${name}-${scheme}.png` });
    await context.close();
  }
}
await browser.close();

// The lazy views.
const browser2 = await launch();
const listing = {
  path: '/x/photos.zip', name: 'photos.zip', format: 'ZIP', size: 52428800, encoding: 'GBK', encrypted: false, damaged: 'cut short',
  entries: [
    { index: 0, path: '照片', kind: 'dir', size: 0, mtime: 1700000000, encrypted: false },
    { index: 1, path: '照片/beach-2.jpg', kind: 'file', size: 2400000, mtime: 1700000000, encrypted: true },
    { index: 2, path: '照片/beach-10.jpg', kind: 'file', size: 3100000, mtime: 1700000300, encrypted: false },
    { index: 3, path: 'notes.txt', kind: 'file', size: 1200, mtime: 1690000000, encrypted: false },
    { index: 4, path: 'link', kind: 'symlink', size: 0, mtime: null, encrypted: false },
  ],
};
for (const scheme of ['light', 'dark']) {
  const replies = { app_ready: { settings, platform: 'linux', version: '0.1.1', locale: 'en-US', tasks: [] }, browse_open: listing, classify: 'echo', compress_suggest: { name: 'Holiday', dest_dir: '/home/u/Pictures' } };
  const { page, context } = await openPage(browser2, replies, { colorScheme: scheme });
  await page.waitForTimeout(300);
  await page.evaluate(() => window.__fake.emit('browse_request', { path: '/x/photos.zip' }));
  await page.waitForTimeout(400);
  await page.getByLabel('notes.txt').check();
  await page.screenshot({ path: `${out}/browse-${scheme}.png` });
  await page.evaluate(() => window.__fake.emit('compress_request', { paths: ['/home/u/Pictures/Holiday', '/home/u/notes.txt'] }));
  await page.waitForTimeout(400);
  await page.getByText('More options').click();
  await page.screenshot({ path: `${out}/compress-${scheme}.png` });
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+,');
  await page.waitForTimeout(400);
  await page.screenshot({ path: `${out}/settings-${scheme}.png` });
  await context.close();
}
await browser2.close();
