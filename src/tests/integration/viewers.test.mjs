// The STEP and DXF viewers in the real shell: the web client's viewer modules (built
// into a small page that opens them, served as the active web bundle under the shell's
// policy) read the demo worker's model and drawing. The importer's worker and its
// WebAssembly, the drawing's worker and its fonts (served files and data: addresses)
// all have to pass the page's content security policy and reach the app scheme.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  root, startCollector, startWindowManager, freshHome, launchFixture, stop, cleanup, mainWindow, waitFor, x,
  screenshot, busyFraction, installActiveBundle, artifacts,
} from './harness.mjs';

let wm;
let collector;
let home;
let shell;
let win;
let built;

// The page's side: opens a viewer and waits for it to be ready or to fail.
const PROBE = `
const wait = () => new Promise((resolve) => setTimeout(resolve, 100));
async function closed() {
  const deadline = Date.now() + 30000;
  while (document.querySelector('.mr-viewer')) {
    if (Date.now() > deadline) throw 'the viewer did not close';
    await wait();
  }
}
export async function open(kind, url) {
  window.closeViewer();
  await closed();
  await window.openViewer(kind, url);
  const deadline = Date.now() + 120000;
  for (;;) {
    const viewer = document.querySelector('.mr-viewer');
    const loading = document.querySelector('.mr-viewer__overlay ix-spinner');
    const ready = viewer && !loading && (kind === 'dxf' || viewer.querySelector('.mr-viewer__info'));
    const failed = document.querySelector('.mr-viewer__overlay ix-message-bar');
    if (failed) throw 'viewer failed: ' + failed.textContent;
    if (ready) {
      const canvas = document.querySelector('.mr-viewer__canvas');
      const r = canvas.getBoundingClientRect();
      const label = viewer.querySelector(kind === 'step' ? '.mr-viewer__info' : '[id$="-layers"]');
      return { text: label?.textContent ?? '', canvases: canvas.querySelectorAll('canvas').length,
               rect: { x: r.x, y: r.y, width: r.width, height: r.height } };
    }
    if (Date.now() > deadline) throw 'the viewer did not finish loading';
    await wait();
  }
}
export async function close() {
  window.closeViewer();
  await closed();
  return document.querySelectorAll('canvas').length;
}
// All but the inline script the fixture injects on purpose (to see the policy refuse it).
export function violations() { return window.policyViolations.filter((v) => v !== 'script-src-elem inline'); }
`;
const RECORDER = `window.policyViolations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  window.policyViolations.push(e.violatedDirective + ' ' + e.blockedURI);
});`;

// A drawing whose text needs a font the client carries inline as a data: address: the
// sign U+1F21A of the Chinese font's smallest subset, written as UTF-8 (no header: the
// file is read as UTF-8).
const DATA_FONT_DRAWING = Buffer.from([
  '0', 'SECTION', '2', 'ENTITIES',
  '0', 'LINE', '8', 'Frame', '10', '0', '20', '0', '30', '0', '11', '40', '21', '0', '31', '0',
  '0', 'TEXT', '8', 'Notes', '10', '0', '20', '2', '30', '0', '40', '8', '1', '\u{1F21A}\u{1F21A}',
  '0', 'ENDSEC', '0', 'EOF', '',
].join('\n'), 'utf8');

function buildHarness() {
  const out = mkdtempSync(join(tmpdir(), 'corvane-viewer-harness-'));
  execFileSync('npx', ['vite', 'build', '--config', 'e2e/viewers/harness.config.ts', '--outDir', out, '--emptyOutDir',
    '--logLevel', 'error', '--bypass-lock'], {
    cwd: join(root, 'web'),
    stdio: ['ignore', 'ignore', 'inherit'],
    env: { ...process.env, VITE_CORVANE_BACKEND_URL: 'http://127.0.0.1:54421',
      VITE_CORVANE_PUBLISHABLE_KEY: 'harness', VITE_CONFIG_NATIVE_IGNORE_WARNING: 'true' },
  });
  return out;
}

function demoOutputs() {
  const out = execFileSync('node', ['--import', 'tsx', join(root, 'web/e2e/viewers/demo-outputs.mjs')],
    { cwd: join(root, 'backend'), encoding: 'utf8' });
  const files = JSON.parse(out);
  return { step: Buffer.from(files.step, 'base64'), dxf: Buffer.from(files.dxf, 'base64') };
}

function installHarness(h) {
  const outputs = demoOutputs();
  installActiveBundle(h, '9.2.0', built, (dir) => {
    cpSync(join(root, 'src/tests/shell/fixture/fixture.js'), join(dir, 'fixture.js'));
    writeFileSync(join(dir, 'probe.js'), PROBE);
    writeFileSync(join(dir, 'violations.js'), RECORDER);
    mkdirSync(join(dir, 'fixtures'));
    writeFileSync(join(dir, 'fixtures/demo.step'), outputs.step);
    writeFileSync(join(dir, 'fixtures/demo.dxf'), outputs.dxf);
    writeFileSync(join(dir, 'fixtures/data-font.dxf'), DATA_FONT_DRAWING);
    const page = readFileSync(join(dir, 'e2e/viewers/harness.html'), 'utf8');
    writeFileSync(join(dir, 'index.html'), page.replace('<head>',
      '<head><script src="/violations.js"></script><script type="module" src="/fixture.js"></script>'));
  });
}

const probe = async (fn, ...args) => {
  const answer = await collector.run('probe', { fn, args }, 150000);
  assert.ok(answer.ok, `${fn}: ${JSON.stringify(answer.error)}`);
  return answer.value;
};

// The share of the viewer's drawing area that is not its background, from a window screenshot.
function drawnShare(name, rect) {
  const file = screenshot(name, win);
  const crop = join(artifacts, `${name}-canvas.png`);
  x('convert', file, '-crop', `${Math.floor(rect.width) - 4}x${Math.floor(rect.height) - 4}+${Math.ceil(rect.x) + 2}+${Math.ceil(rect.y) + 2}`,
    '+repage', crop);
  return busyFraction(crop);
}

before(async () => {
  built = buildHarness();
  wm = startWindowManager();
  await wm.ready;
  collector = await startCollector();
  home = freshHome('viewers');
  installHarness(home);
  shell = launchFixture(collector, home);
  await collector.hello();
  win = await mainWindow();
});

after(async () => {
  if (shell) await stop(shell);
  await collector?.close();
  await wm?.stop();
  cleanup(home, built);
});

test('the STEP viewer reads the demo model in its worker and draws it', async () => {
  const step = await probe('open', 'step', '/fixtures/demo.step');
  assert.match(step.text, /^Size 140 × 90 × 34 mm · 2 part\(s\) · [\d,]+ triangles$/);
  assert.equal(step.canvases, 1);
  await waitFor('the model drawn in the window', () => drawnShare('viewer-step', step.rect) > 0.05, { timeout: 20000 });
  assert.deepEqual(await probe('violations'), []);
});

test('the DXF viewer draws the demo drawing with its Chinese notes, fonts fetched in its worker', async () => {
  const dxf = await probe('open', 'dxf', '/fixtures/demo.dxf');
  assert.match(dxf.text, /^Layers \(\d+\)/);
  await waitFor('the drawing in the window', () => drawnShare('viewer-dxf', dxf.rect) > 0.02, { timeout: 20000 });
  assert.deepEqual(await probe('violations'), []);
});

test('a drawing whose font comes as a data: address loads in the worker', async () => {
  const dxf = await probe('open', 'dxf', '/fixtures/data-font.dxf');
  // No layer table, so no layer button; the font's fetch failing would have failed the load.
  assert.equal(dxf.text, '');
  await waitFor('the text drawn', () => drawnShare('viewer-dxf-data-font', dxf.rect) > 0.01, { timeout: 20000 });
  assert.deepEqual(await probe('violations'), []);
  assert.equal(await probe('close'), 0);
});
