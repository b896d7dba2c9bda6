// Serves the built page to Debian's chromium through request interception, with the program's
// security policy, and injects a fake native side before the page's scripts run.
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const DIST = fileURLToPath(new URL('../../dist/', import.meta.url));
export const ORIGIN = 'http://app.test';
export const POLICY = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src ipc:";
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
    ],
  });
}

// Runs in the page before its own scripts: a bridge that records calls and answers from `replies`.
function installFake(replies) {
  const listeners = new Map();
  const fake = {
    calls: [],
    emit(name, payload) {
      for (const handler of [...(listeners.get(name) ?? [])]) handler(payload ?? null);
    },
  };
  window.__fake = fake;
  window.__ravelboxBridge = {
    invoke(name, args) {
      fake.calls.push({ name, args });
      if (name === 'classify' && replies.classify === 'echo') {
        return Promise.resolve(args.paths.map((p) => ({ path: p, name: p.split('/').pop(), is_dir: false, is_archive: false })));
      }
      if (name === 'browse_open' && typeof replies.browse_open === 'number') {
        const entries = [];
        for (let i = 0; i < replies.browse_open; i++) {
          entries.push({ index: i, path: `big/file${String(i).padStart(6, '0')}.txt`, kind: 'file', size: i, mtime: 1700000000, encrypted: false });
        }
        return Promise.resolve({ path: args.path, name: 'big.zip', format: 'ZIP', size: 1, encoding: 'UTF-8', encrypted: false, damaged: null, entries });
      }
      if (name in replies) return Promise.resolve(replies[name]);
      return new Promise(() => {});
    },
    operate(name, args) {
      return this.invoke(`shell:${name}`, args);
    },
    listen(name, handler) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(handler);
      return Promise.resolve(() => listeners.get(name).delete(handler));
    },
  };
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
}

/** A fresh page on the built page, with the fake answering `replies`; gives the page and its requests. */
export async function openPage(browser, replies, { colorScheme = 'light', width = 640, height = 720 } = {}) {
  const context = await browser.newContext({ colorScheme, viewport: { width, height } });
  const page = await context.newPage();
  const requests = [];
  await page.route(`${ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    requests.push(url.pathname);
    let path = normalize(decodeURIComponent(url.pathname)).replace(/^\/+/, '');
    if (path === '' || path.endsWith('/')) path += 'index.html';
    let body;
    try {
      body = await readFile(join(DIST, path));
    } catch {
      path = 'index.html';
      body = await readFile(join(DIST, path));
    }
    const type = TYPES[extname(path)] ?? 'application/octet-stream';
    const headers = { 'content-type': type };
    if (type === 'text/html') headers['content-security-policy'] = POLICY;
    await route.fulfill({ status: 200, headers, body });
  });
  await page.addInitScript(installFake, replies);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await page.goto(`${ORIGIN}/index.html`);
  return { page, context, requests, errors };
}
