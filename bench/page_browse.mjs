// Benchmark of the browse view in chromium: a 100,000-entry listing from its reply to the first
// rows drawn, and one search keystroke to its hits drawn (aims: 200 ms and 50 ms). Run after
// `npm run build` in frontend/: node bench/page_browse.mjs
import { launch, openPage } from '../frontend/tests/browser/harness.mjs';

const settings = {
  language: 'en', theme: 'auto', open_action: 'extract', dest_mode: 'same', dest_dir: '', folder_mode: 'smart',
  conflict: 'rename', skip_junk: true, reveal_after: true, trash_after: false, quit_after: true, auto_update: false,
  compress_target: 'zip', compress_level: 'normal',
};
const browser = await launch();
const listing = [];
const search = [];
for (let run = 0; run < 5; run++) {
  const { page, context } = await openPage(browser, { app_ready: { settings, tasks: [], platform: 'linux', version: '0.1.1', locale: '' } });
  await page.getByText('Drop files to begin').waitFor();
  // The listing is answered from inside the page, so the time covers only the page's own work.
  const ms = await page.evaluate(async () => {
    const entries = [];
    for (let i = 0; i < 100000; i++) entries.push({ index: i, path: `d${i % 100}/file${i}.txt`, kind: 'file', size: i, mtime: 1700000000, encrypted: false });
    const reply = { path: '/b.zip', name: 'b.zip', format: 'ZIP', size: 1, encoding: 'UTF-8', encrypted: false, damaged: null, entries };
    const bridge = window.__ravelboxBridge;
    const invoke = bridge.invoke.bind(bridge);
    let started = 0;
    bridge.invoke = (name, args) => {
      if (name === 'browse_open') {
        started = performance.now();
        return Promise.resolve(reply);
      }
      return invoke(name, args);
    };
    window.__fake.emit('browse_request', { path: '/b.zip' });
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      if (started && document.querySelector('.blist .brow')) return performance.now() - started;
    }
  });
  listing.push(ms);
  const field = page.getByPlaceholder('Search');
  const keystroke = await page.evaluate(async () => {
    const input = document.querySelector('.search input');
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const start = performance.now();
    setter.call(input, 'file9999');
    input.dispatchEvent(new Event('input', { bubbles: true }));
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      const first = document.querySelector('.blist .brow .text');
      if (first && first.textContent.includes('file9999')) return performance.now() - start;
    }
  });
  void field;
  search.push(keystroke);
  await context.close();
}
await browser.close();
const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`100,000-entry listing, reply to first rows: median ${median(listing).toFixed(0)} ms (aim 200 ms)`);
console.log(`search keystroke to hits: median ${median(search).toFixed(0)} ms (aim 50 ms)`);
