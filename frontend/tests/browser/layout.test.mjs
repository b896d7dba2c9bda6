// The page's layout in a real browser engine at the narrowest, the default and a wide window, in both
// languages and both colour sets: no text spills out of its box or the window, and the parts a user
// needs stay visible.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launch } from './harness.mjs';
import { FOLDERS, LANGUAGES, openDeepFolder, SCHEMES, searchFiles, SIZES, start as startIn, TASKS, VIEWS } from './scenes.mjs';

let browser;
const start = (...args) => startIn(browser, ...args);
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

/**
 * Every rendered element that holds text of its own: its text must fit its box (unless the box cuts it
 * with an ellipsis, and then not to nothing), a button's label stays on one line, and the box stays
 * inside the window and inside the nearest ancestor that clips it.
 */
function findOverflows() {
  const problems = [];
  const describe = (el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${el.textContent.trim().slice(0, 40)}"`;
  const ownText = (el) => [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
  const clipper = (el, axis) => {
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const overflow = getComputedStyle(a)[axis === 'x' ? 'overflowX' : 'overflowY'];
      if (overflow !== 'visible') return { el: a, scrolls: overflow === 'auto' || overflow === 'scroll' };
    }
    return null;
  };
  for (const el of document.body.querySelectorAll('*')) {
    const texts = ownText(el);
    if (texts.length === 0 || ['SCRIPT', 'STYLE', 'OPTION', 'SELECT', 'TEXTAREA'].includes(el.tagName)) continue;
    const style = getComputedStyle(el);
    if (el.getClientRects().length === 0 || style.visibility !== 'visible') continue;
    const ellipsis = style.textOverflow === 'ellipsis' && style.overflowX !== 'visible';
    if (el.scrollWidth > el.clientWidth + 1 && !ellipsis) problems.push(`${describe(el)} is ${el.scrollWidth} px wide in ${el.clientWidth} px`);
    // A search hit's folders may give way entirely to its name.
    if (ellipsis && el.clientWidth < Math.min(el.scrollWidth, 20) && !el.matches('.tdir')) problems.push(`${describe(el)} is cut to ${el.clientWidth} px`);
    if (el.scrollHeight > el.clientHeight + 1 && style.overflowY === 'visible' && el.clientHeight > 0) {
      problems.push(`${describe(el)} is ${el.scrollHeight} px high in ${el.clientHeight} px`);
    }
    if (el.matches('button, .btn, .badge, .crumb')) {
      const lines = new Set(texts.flatMap((node) => {
        const range = document.createRange();
        range.selectNodeContents(node);
        return [...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top));
      }));
      if (lines.size > 1) problems.push(`${describe(el)} wraps onto ${lines.size} lines`);
    }
    const box = el.getBoundingClientRect();
    if (box.left < -0.5 || box.right > innerWidth + 0.5) problems.push(`${describe(el)} leaves the window across (${box.left}..${box.right})`);
    const clipX = clipper(el, 'x');
    if (clipX) {
      const c = clipX.el.getBoundingClientRect();
      if (box.left < c.left - 0.5 || box.right > c.right + 0.5) problems.push(`${describe(el)} sticks out of ${describe(clipX.el)} across`);
    }
    const clipY = clipper(el, 'y');
    if (!clipY || !clipY.scrolls) {
      const c = clipY ? clipY.el.getBoundingClientRect() : { top: 0, bottom: innerHeight };
      if (box.top < c.top - 0.5 || box.bottom > c.bottom + 0.5) problems.push(`${describe(el)} is cut off vertically`);
    }
  }
  return problems;
}

describe('layout in chromium', () => {
  for (const [view, reach] of Object.entries(VIEWS)) {
    for (const [width, height] of SIZES) {
      for (const language of LANGUAGES) {
        for (const scheme of SCHEMES) {
          it(`${view} at ${width}x${height} in ${language}, ${scheme}: no text overflows`, async () => {
            const { page, context, errors } = await start(language, width, height, view.startsWith('home') ? { tasks: TASKS } : {}, scheme);
            await reach(page);
            await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
            assert.deepEqual(await page.evaluate(findOverflows), []);
            assert.deepEqual(errors, []);
            await context.close();
          });
        }
      }
    }
  }

  for (const [width, height] of SIZES) {
    it(`the deep folder at ${width} px keeps the root and the open folder's crumbs, middle ones giving way first`, async () => {
      const { page, context } = await start('en', width, height);
      await openDeepFolder(page);
      const crumbs = await page.evaluate(() => {
        const nav = document.querySelector('.crumbs').getBoundingClientRect();
        return [...document.querySelectorAll('.crumbs .crumb')].map((el) => {
          const box = el.getBoundingClientRect();
          const text = el.querySelector('span');
          return {
            title: el.getAttribute('title'), here: el.classList.contains('here'), width: box.width,
            inside: box.left >= nav.left - 0.5 && box.right <= nav.right + 0.5,
            cut: text ? text.scrollWidth > text.clientWidth : false,
          };
        });
      });
      const root = crumbs[0];
      assert.equal(root.title, 'reports.zip');
      assert.ok(root.width >= 20 && root.inside, `root crumb ${JSON.stringify(root)}`);
      const here = crumbs.at(-1);
      assert.equal(here.title, FOLDERS.at(-1));
      assert.ok(here.here && here.width >= 40 && here.inside, `open folder's crumb ${JSON.stringify(here)}`);
      // The open folder is cut only when every folder between it and the root has made way.
      if (here.cut) assert.deepEqual(crumbs.map((c) => c.title).filter((t) => FOLDERS.slice(0, -1).includes(t)), []);
      for (const crumb of crumbs) assert.ok(crumb.inside && crumb.width > 0, `crumb ${JSON.stringify(crumb)}`);
      if (width === 1600) assert.ok(!here.cut && crumbs.length > 4, 'a wide window shows the whole name and more folders');
      else assert.ok(crumbs.length < FOLDERS.length + 1, 'a narrow window gives way');
      await context.close();
    });
  }

  it('the ellipsis crumb opens the deepest folder it stands for', async () => {
    const { page, context } = await start('en', 420, 520);
    await openDeepFolder(page);
    const ellipsis = page.locator('.crumbs .crumb.gap');
    const stands = (await ellipsis.getAttribute('title')).split('/');
    await ellipsis.click();
    await page.waitForFunction((d) => document.querySelector('.crumb.here')?.getAttribute('title') === d, stands.at(-1));
    assert.deepEqual(stands, FOLDERS.slice(0, stands.length));
    await context.close();
  });

  for (const [width, height] of SIZES) {
    it(`search results at ${width} px show each file's whole name`, async () => {
      const { page, context } = await start('en', width, height);
      await searchFiles(page);
      const names = await page.evaluate(() =>
        [...document.querySelectorAll('.blist .brow .bname')].map((button) => {
          const name = button.querySelector('.tname');
          const box = name.getBoundingClientRect();
          const outer = button.getBoundingClientRect();
          return { text: name.textContent, fits: name.scrollWidth <= name.clientWidth && box.right <= outer.right + 0.5 && box.width > 0 };
        }),
      );
      assert.equal(names.length, 8);
      names.forEach((name, i) => assert.deepEqual(name, { text: `report-q${i + 1}.pdf`, fits: true }));
      await context.close();
    });
  }

  // The page's own Chinese and a Chinese file name in the English page: the Chinese characters from
  // Noto Sans CJK SC (the simplified forms, not whichever CJK font the system would pick), the rest
  // from the system's Latin font.
  for (const [language, selector, reach] of [
    ['zh', '.home h1', async () => undefined],
    ['zh', '.home p', async () => undefined],
    ['en', '.blist .brow .text', async (page) => {
      await page.evaluate(() => window.__fake.emit('browse_request', { path: '/x/reports.zip' }));
      await page.locator('.blist .brow .bname').first().click();
      await page.getByText(FOLDERS[1], { exact: true }).waitFor();
    }],
  ]) {
    it(`draws the Chinese of ${selector} in the ${language} page with the simplified Chinese font`, async () => {
      const { page, context } = await start(language, 1600, 1000);
      await reach(page);
      const element = page.locator(selector).first();
      await element.waitFor();
      const text = await element.textContent();
      const cdp = await context.newCDPSession(page);
      await cdp.send('DOM.enable');
      await cdp.send('CSS.enable');
      const { root } = await cdp.send('DOM.getDocument');
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      const families = [...new Set(fonts.map((f) => f.familyName))];
      const seen = `${text}: ${JSON.stringify(fonts)}`;
      assert.deepEqual(families.filter((f) => /CJK/.test(f)), ['Noto Sans CJK SC'], seen);
      assert.equal(families.some((f) => !/CJK/.test(f)), /[A-Za-z0-9]/.test(text), seen);
      await context.close();
    });
  }

  for (const [width, height] of SIZES) {
    it(`the about logo is 40 px at ${width} px`, async () => {
      const { page, context } = await start('zh', width, height);
      await VIEWS.settings(page);
      const box = await page.locator('.about svg').boundingBox();
      assert.deepEqual([box.width, box.height], [40, 40]);
      await context.close();
    });

    it(`the custom volume size shows all 7 digits at ${width} px`, async () => {
      const { page, context } = await start('zh', width, height);
      await VIEWS['compress with more options'](page);
      const field = page.locator('[role=dialog] .input.narrow');
      assert.equal(await field.inputValue(), '9999999');
      await field.evaluate((el) => {
        el.scrollLeft = 0;
      });
      const hidden = await field.evaluate((el) => el.scrollWidth - el.clientWidth);
      assert.ok(hidden <= 0, `${hidden} px of the size hidden`);
      await context.close();
    });
  }
});
