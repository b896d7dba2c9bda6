// The views whose layout is checked, each reached from a fresh page with the fake native side, at the
// narrowest, the default and a wide window, in both languages. Shared by the layout tests and the
// screenshots made for review (layout-screens.mjs).
import { openPage } from './harness.mjs';

export const SIZES = [[420, 520], [480, 640], [1600, 1000]];
export const LANGUAGES = ['en', 'zh'];
export const SCHEMES = ['light', 'dark'];

const settings = (language) => ({
  language, theme: 'auto', open_action: 'extract', dest_mode: 'same', dest_dir: '', folder_mode: 'smart',
  conflict: 'rename', skip_junk: true, reveal_after: true, trash_after: false, quit_after: true, auto_update: false,
  compress_target: 'zip', compress_level: 'store',
});
const ready = (language, tasks = []) => ({ settings: settings(language), tasks, platform: 'linux', version: '0.1.1', locale: 'en-US' });

const base = {
  kind: 'extract', done: 0, total: 0, files_done: 0, files_total: 0, speed: 0, eta: null, current: '',
  wrong_password: false, error: null, result: null, dest: '', partial: false, trashed: false, can_trash: false,
};
const result = (o) => ({ files: 0, dirs: 0, bytes: 0, bytes_out: 0, skipped: 0, failed: 0, output: '/home/u/out', issues: [], ...o });
export const TASKS = [
  { ...base, id: 1, name: 'holiday-photos-from-the-summer-trip-to-the-mountains-2026.zip', status: 'done', result: result({ files: 12, bytes: 3565158 }), can_trash: true },
  { ...base, id: 2, name: 'backup.tar.zst', status: 'failed', error: { code: 'no_space', detail: 'No space left on device (os error 28) while writing /home/u/backups/2026/very/long/path/archive.part' } },
  { ...base, id: 3, kind: 'compress', name: 'Project', status: 'done', result: result({ bytes: 50 << 20, bytes_out: 12 << 20 }) },
  { ...base, id: 4, name: 'damaged.rar', status: 'done', partial: true, result: result({ files: 40, bytes: 1 << 20, failed: 2, issues: [{ path: 'a/very/long/folder/name/inside/the/archive/b.txt', code: 'corrupt', detail: 'checksum mismatch' }, { path: '', code: 'unsafe_path', detail: '../x' }] }) },
  { ...base, id: 5, name: 'dataset.7z', status: 'running', done: 734003200, total: 1073741824, speed: 180 << 20, eta: 2, current: 'dataset/some/deep/folder/part-0042-of-a-very-long-series.csv' },
  { ...base, id: 6, name: 'linux.iso', status: 'opening' },
];

// Eight folders deep, each with a long name, a file at every level, and a Chinese name among them.
export const FOLDERS = [
  'Annual reports and statements', '2026 第一季度财务报表汇总', 'Regional offices across the northern provinces',
  'Accounting department working papers', 'Drafts awaiting the review of the board', 'Supporting documents and receipts',
  'Scanned originals from the archive room', 'The folder with the longest name of them all at the very bottom',
];
function deepListing() {
  const entries = [];
  let path = '';
  for (const [depth, name] of FOLDERS.entries()) {
    path = path === '' ? name : `${path}/${name}`;
    entries.push({ index: entries.length, path, kind: 'dir', size: 0, mtime: 1700000000, encrypted: false });
    entries.push({ index: entries.length, path: `${path}/report-q${depth + 1}.pdf`, kind: 'file', size: 120000, mtime: 1700000000, encrypted: entries.length % 3 === 0 });
  }
  return { path: '/x/reports.zip', name: 'reports.zip', format: 'ZIP', size: 52428800, encoding: 'UTF-8', encrypted: false, damaged: null, entries };
}

export async function start(browser, language, width, height, replies = {}, colorScheme = 'light') {
  const opened = await openPage(browser, {
    app_ready: ready(language, replies.tasks), browse_open: deepListing(), classify: 'echo',
    compress_suggest: { name: 'Holiday photos from the summer trip', dest_dir: '/home/someone/Pictures/2026/Summer' },
    set_settings: settings(language), ...replies,
  }, { width, height, colorScheme });
  await opened.page.locator('.topbar').waitFor();
  return opened;
}

async function openBrowse(page) {
  await page.evaluate(() => window.__fake.emit('browse_request', { path: '/x/reports.zip' }));
  await page.locator('.blist .brow').first().waitFor();
}

export async function openDeepFolder(page) {
  await openBrowse(page);
  for (let depth = 1; depth <= FOLDERS.length; depth++) {
    await page.locator('.blist .brow .bname').first().click();
    await page.waitForFunction((d) => document.querySelector('.crumb.here')?.getAttribute('title') === d, FOLDERS[depth - 1]);
  }
}

export async function searchFiles(page) {
  await openBrowse(page);
  await page.locator('.search input').fill('report-q');
  await page.waitForFunction(() => document.querySelectorAll('.blist .brow').length === 8);
}

// The first folder open, and both of its rows (a folder and a file) selected: the footer then holds
// all of its buttons, the clear button and the count on the primary one among them.
export async function selectTwo(page) {
  await openBrowse(page);
  await page.locator('.blist .brow .bname').first().click();
  await page.waitForFunction((d) => document.querySelector('.crumb.here')?.getAttribute('title') === d, FOLDERS[0]);
  for (const box of await page.locator('.blist .brow input[type=checkbox]').all()) await box.check();
  await page.locator('.browse-foot .btn').nth(2).waitFor();
}

// The views, each reached from a fresh page.
export const VIEWS = {
  'home with task cards': async (page) => {
    await page.locator('.task-card').first().waitFor();
    await page.locator('.task-card .link.small').first().click();
    await page.locator('.issues').waitFor();
  },
  'browse, a folder 8 deep': openDeepFolder,
  'browse, search results': searchFiles,
  'browse, two entries selected': selectTwo,
  'compress with more options': async (page) => {
    await page.evaluate(() => window.__fake.emit('compress_request', { paths: ['/home/someone/Pictures/Holiday photos from the summer trip', '/home/someone/notes.txt'] }));
    await page.locator('[role=dialog] .items li').nth(1).waitFor();
    await page.locator('[role=dialog] details.more > summary').click();
    await page.locator('[role=dialog] .more-body select:has(option[value=custom])').selectOption('custom');
    await page.locator('[role=dialog] .input.narrow').fill('9999999');
  },
  settings: async (page) => {
    await page.keyboard.press('Control+,');
    await page.locator('[role=dialog] .about').waitFor();
  },
};
