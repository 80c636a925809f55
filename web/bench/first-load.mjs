// First-load benchmark of the web client's production build:
//   - the JavaScript and CSS the sign-in screen loads, each file compressed with
//     brotli (quality 11) as a server or the desktop shell would ship it;
//   - the time from navigation to a usable sign-in form (the e-mail field and the
//     submit button upgraded and on screen) in headless Chromium, median of runs
//     with an empty cache each.
//
//   node bench/first-load.mjs [runs]      (from web/; builds first unless CORVANE_BENCH_SKIP_BUILD=1)
//
// The page is served by vite preview on CORVANE_WEB_PORT (default 54423). No
// backend is needed: without a stored session the page never calls it.
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { chromium } from '@playwright/test';

const web = resolve(import.meta.dirname, '..');
const runs = Number(process.argv[2] || 15);
const port = Number(process.env.CORVANE_WEB_PORT || 54423);
const dist = resolve(web, process.env.CORVANE_BENCH_DIST || '../.state/bench/dist');
const url = `http://127.0.0.1:${port}/`;

if (process.env.CORVANE_BENCH_SKIP_BUILD !== '1') {
  const built = spawnSync('npx', ['vite', 'build', '--outDir', dist, '--emptyOutDir', '--logLevel', 'warn', '--bypass-lock'], {
    cwd: web,
    stdio: 'inherit',
    env: {
      ...process.env,
      VITE_CORVANE_BACKEND_URL: process.env.VITE_CORVANE_BACKEND_URL || 'http://127.0.0.1:54421',
      VITE_CORVANE_PUBLISHABLE_KEY:
        process.env.VITE_CORVANE_PUBLISHABLE_KEY || 'sb_publishable_corvaneLocalDevelopmentKey00000',
    },
  });
  if (built.status !== 0) process.exit(built.status ?? 1);
}

const preview = spawn(
  'npx',
  ['vite', 'preview', '--outDir', dist, '--host', '127.0.0.1', '--port', String(port), '--strictPort', '--bypass-lock'],
  { cwd: web, stdio: 'ignore', detached: true },
);
const stopPreview = () => {
  try {
    process.kill(-preview.pid, 'SIGTERM');
  } catch {
    // already gone
  }
};

async function waitForPreview() {
  for (let i = 0; i < 300; i++) {
    try {
      if ((await fetch(url)).ok) return;
    } catch {
      // not yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`vite preview did not answer on ${url}`);
}

const brotli = (bytes) =>
  brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

try {
  await waitForPreview();
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking'],
  });

  // This machine as it is, and a system that draws Chinese with a font of its own
  // (emulated: the page's check for one answers yes; Chinese text then shows as
  // boxes here, which costs no more to draw).
  const scenarios = [
    ['fonts of this machine', null],
    ['a system with a Chinese font', () => {
      const real = CanvasRenderingContext2D.prototype.getImageData;
      let calls = 0;
      CanvasRenderingContext2D.prototype.getImageData = function (...args) {
        const data = real.apply(this, args);
        data.data[0] = (calls += 1) % 256;
        return data;
      };
    }],
  ];
  for (const [label, init] of scenarios) {
    const times = [];
    let loaded = null;
    for (let i = 0; i < runs + 1; i++) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 840 } });
      const page = await context.newPage();
      if (init) await page.addInitScript(init);
      const files = new Set();
      page.on('response', (response) => {
        const path = new URL(response.url()).pathname;
        if (/\.(js|css|woff2)$/.test(path)) files.add(path);
      });
      const start = Date.now();
      await page.goto(url, { waitUntil: 'commit' });
      await page.locator('#auth-email input').waitFor({ state: 'visible' });
      await page.locator('#auth-submit-btn.hydrated').waitFor({ state: 'visible' });
      const elapsed = Date.now() - start;
      if (i > 0) times.push(elapsed); // the first run warms Chromium itself up
      loaded = files;
      await context.close();
    }

    const rows = [...loaded].map((path) => {
      const bytes = readFileSync(join(dist, path));
      return { path, raw: bytes.length, br: brotli(bytes) };
    });
    const sum = (kind, key) => rows.filter((r) => r.path.endsWith(kind)).reduce((n, r) => n + r[key], 0);
    const css = rows.filter((r) => r.path.endsWith('.css')).map((r) => readFileSync(join(dist, r.path), 'utf8'));
    const faces = css.reduce((n, text) => n + (text.match(/@font-face/g) ?? []).length, 0);
    console.log(`\n${label}: files the sign-in screen loads:`);
    for (const r of rows.sort((a, b) => b.br - a.br)) {
      if (!r.path.endsWith('.woff2')) console.log(`  ${r.path.padEnd(40)} ${kb(r.raw).padStart(10)} raw  ${kb(r.br).padStart(9)} brotli`);
    }
    console.log(`JavaScript: ${kb(sum('.js', 'raw'))} raw, ${kb(sum('.js', 'br'))} brotli`);
    console.log(`CSS:        ${kb(sum('.css', 'raw'))} raw, ${kb(sum('.css', 'br'))} brotli, ${faces} @font-face rules`);
    console.log(`Fonts:      ${rows.filter((r) => r.path.endsWith('.woff2')).length} WOFF2 files, ${kb(sum('.woff2', 'raw'))}`);
    console.log(
      `Navigation to usable sign-in form: median ${median(times)} ms over ${times.length} cold loads ` +
        `(min ${Math.min(...times)}, max ${Math.max(...times)})`,
    );
  }
  await browser.close();
} finally {
  stopPreview();
}
