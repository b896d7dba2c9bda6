// Screenshots of the views the layout tests check, at every window size, in both languages and both
// colour sets, for a person to look at: node tests/browser/layout-screens.mjs OUT_DIR [VIEW...]
import { mkdir } from 'node:fs/promises';
import { launch } from './harness.mjs';
import { LANGUAGES, SCHEMES, SIZES, start, TASKS, VIEWS } from './scenes.mjs';

const [out = 'screens', ...only] = process.argv.slice(2);
await mkdir(out, { recursive: true });
const browser = await launch();
for (const [view, reach] of Object.entries(VIEWS)) {
  if (only.length > 0 && !only.some((word) => view.includes(word))) continue;
  const slug = view.replace(/[^a-z0-9]+/g, '-');
  for (const [width, height] of SIZES) {
    for (const language of LANGUAGES) {
      for (const scheme of SCHEMES) {
        const { page, context } = await start(browser, language, width, height, view.startsWith('home') ? { tasks: TASKS } : {}, scheme);
        await reach(page);
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        const file = `${out}/${slug}-${width}-${language}-${scheme}.png`;
        await page.screenshot({ path: file });
        console.log(file);
        // A dialog taller than the window: its end too.
        const scrolled = await page.evaluate(() => {
          const body = document.querySelector('.dialog-body');
          if (!body || body.scrollHeight <= body.clientHeight) return false;
          body.scrollTop = body.scrollHeight;
          return true;
        });
        if (scrolled) await page.screenshot({ path: file.replace(/\.png$/, '-end.png') });
        await context.close();
      }
    }
  }
}
await browser.close();
