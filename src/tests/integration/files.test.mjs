// Files and links in the real shell: the web client's own save code (bundled as probe.js
// into a web bundle beside the fixture page) writes into the downloads folder that the
// test's user-directory settings name, asks through the real Save and folder dialogs
// (answered here with the keyboard), reveals files through a stand-in file manager on
// the session bus, and opens links through a stand-in browser that records the address.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  existsSync, mkdirSync, readFileSync, statSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import {
  root, build, geometry, startCollector, startWindowManager, freshHome, launchFixture, stop, cleanup, mainWindow, waitFor, x,
  screenshot, painted, installActiveBundle, installFakeBrowser,
} from './harness.mjs';

let wm;
let collector;
let home;
let shell;
let downloads;
let win;
const opened = () => (existsSync(join(home, 'opened.txt')) ? readFileSync(join(home, 'opened.txt'), 'utf8') : '');

// The fixture page plus the web client's desktop file code, served as the active bundle.
function installProbeBundle(h) {
  installActiveBundle(h, '9.0.0', join(root, 'src/tests/shell/fixture'), (dir) => execFileSync(
    join(root, 'web/node_modules/.bin/rolldown'),
    [join(root, 'src/tests/shell/probe/probe.ts'), '--format', 'esm', '--inline-dynamic-imports', '--file', join(dir, 'probe.js')],
    { cwd: join(root, 'web'), stdio: 'ignore' },
  ));
}

const probe = (fn, ...args) => collector.run('probe', { fn, args }, 30000);
const invoke = (command, args) => collector.run('invoke', { command, args });
const write = (path, text, extra = {}) =>
  collector.run('invokeRaw', { command: 'fs.write_file', text, headers: { 'x-path': encodeURIComponent(path), ...extra } });

async function dialog(title) {
  const id = await waitFor(`the ${title} dialog`, () => {
    try {
      return x('xdotool', 'search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0];
    } catch {
      return undefined;
    }
  });
  await painted(`${title}-dialog`, id);  // drawn, so it takes keys
  x('xdotool', 'windowactivate', '--sync', id);
  return id;
}

before(async () => {
  wm = startWindowManager();
  await wm.ready;
  collector = await startCollector();
  home = freshHome('files');
  downloads = join(home, 'Downloads');
  installProbeBundle(home);
  installFakeBrowser(home);
  // Started in its home, where the print dialog's file printer writes by default.
  shell = launchFixture(collector, home, { cwd: home });
  await collector.hello();
  win = await mainWindow();
  await collector.run('painted');
});

after(async () => {
  if (shell) await stop(shell);
  await collector?.close();
  await wm?.stop();
  cleanup(home);
});

test('a download lands in the downloads folder, then under "(2)"', async () => {
  assert.deepEqual(await invoke('path.download_dir'), { ok: true, value: downloads });
  const first = await probe('save', 'first report', 'reports/report.pdf', null, false);
  assert.deepEqual(first, { ok: true, value: join(downloads, 'report.pdf') });
  const second = await probe('save', 'second report', 'report.pdf', null, false);
  assert.deepEqual(second, { ok: true, value: join(downloads, 'report (2).pdf') });
  assert.equal(readFileSync(join(downloads, 'report.pdf'), 'utf8'), 'first report');
  assert.equal(readFileSync(join(downloads, 'report (2).pdf'), 'utf8'), 'second report');
  const stat = await invoke('fs.stat', { path: join(downloads, 'report (2).pdf') });
  assert.equal(stat.value.size, 13);
  assert.ok(Math.abs(stat.value.mtime - statSync(join(downloads, 'report (2).pdf')).mtimeMs) < 2);
  // Nothing is left behind but the two files.
  assert.deepEqual(execFileSync('ls', ['-A', downloads], { encoding: 'utf8' }).trim().split('\n').sort(),
    ['report (2).pdf', 'report.pdf']);
});

test('paths outside the scope are refused, by any road', async () => {
  writeFileSync(join(home, 'secret.txt'), 'keep');
  symlinkSync(home, join(downloads, 'to-home'));
  symlinkSync(join(home, 'secret.txt'), join(downloads, 'secret-link'));
  const refused = [
    ['a folder outside', () => write(join(home, 'outside.txt'), 'x')],
    ['.. out of the folder', () => write(`${downloads}/../outside.txt`, 'x')],
    ['a linked folder leading out', () => write(join(downloads, 'to-home/outside.txt'), 'x')],
    ['exists outside', () => invoke('fs.exists', { path: join(home, 'secret.txt') })],
    ['exists through ..', () => invoke('fs.exists', { path: `${downloads}/../secret.txt` })],
    ['stat outside', () => invoke('fs.stat', { path: '/etc/passwd' })],
    ['a relative path', () => invoke('fs.exists', { path: 'Downloads/report.pdf' })],
  ];
  for (const [name, call] of refused) {
    const answer = await call();
    assert.equal(answer.ok, false, name);
    assert.equal(answer.type, 'string', name);
  }
  assert.equal(existsSync(join(home, 'outside.txt')), false);
  // A link as the last component is replaced, never followed.
  assert.deepEqual(await write(join(downloads, 'secret-link'), 'replaced'), { ok: true, value: null });
  assert.equal(readFileSync(join(home, 'secret.txt'), 'utf8'), 'keep');
  assert.equal(readFileSync(join(downloads, 'secret-link'), 'utf8'), 'replaced');
  // A file that must be new is never overwritten.
  const again = await write(join(downloads, 'report.pdf'), 'x', { 'x-create-new': '1' });
  assert.deepEqual(again, { ok: false, error: 'the file already exists', type: 'string' });
  assert.equal(readFileSync(join(downloads, 'report.pdf'), 'utf8'), 'first report');
});

test('"ask where to save" opens the Save dialog; the chosen file is written', async () => {
  const elsewhere = join(home, 'elsewhere');
  mkdirSync(elsewhere);
  const saving = probe('save', 'asked', 'notes.txt', null, true);
  await dialog('Save File');
  screenshot('save-dialog');
  x('xdotool', 'key', 'ctrl+a');
  x('xdotool', 'type', '--delay', '5', '--', join(elsewhere, 'chosen.txt'));
  x('xdotool', 'key', 'Return');
  assert.deepEqual(await saving, { ok: true, value: join(elsewhere, 'chosen.txt') });
  assert.equal(readFileSync(join(elsewhere, 'chosen.txt'), 'utf8'), 'asked');
  // Only the chosen file joined the scope, not its folder.
  assert.equal((await write(join(elsewhere, 'sibling.txt'), 'x')).ok, false);

  const cancelled = probe('save', 'never', 'cancel.txt', null, true);
  await dialog('Save File');
  x('xdotool', 'key', 'Escape');
  assert.deepEqual(await cancelled, { ok: true, value: null });
});

test('a folder chosen in the dialog joins the scope and is remembered', async () => {
  const picked = join(home, 'picked');
  mkdirSync(join(picked, 'deeper'), { recursive: true });
  assert.equal((await write(join(picked, 'before.txt'), 'x')).ok, false);
  const picking = probe('pickFolder', picked);
  await dialog('Select Folder');
  screenshot('folder-dialog');
  x('xdotool', 'key', 'alt+s');
  assert.deepEqual(await picking, { ok: true, value: picked });
  assert.deepEqual(await probe('save', 'deep', 'deeper/x.txt', join(picked, 'deeper'), false),
    { ok: true, value: join(picked, 'deeper/x.txt') });
  const scopeFile = join(home, '.local/share/com.tavex.corvane/fs-scope.json');
  assert.equal(statSync(scopeFile).mode & 0o777, 0o600);
  assert.ok(JSON.parse(readFileSync(scopeFile, 'utf8')).folders.includes(picked));
});

test('reveal reaches the file manager on the session bus; without one the folder opens', async () => {
  const fm = spawn(join(build, 'src/tests/corvane-fake-file-manager'), [], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  fm.stdout.on('data', (d) => { out += d; });
  writeFileSync(join(downloads, 'shown (2).txt'), 'x');
  try {
    await waitFor('the file manager', () => out.includes('ready'));
    assert.deepEqual(await probe('revealInFolder', join(downloads, 'shown (2).txt')), { ok: true });
    await waitFor('ShowItems', () => out.includes('ShowItems'));
    assert.match(out, new RegExp(`ShowItems file://${downloads}/shown%20\\(2\\)\\.txt`));
    assert.equal((await probe('revealInFolder', '/etc/passwd')).ok, false);
  } finally {
    fm.kill();
  }
  await new Promise((r) => (fm.exitCode !== null ? r() : fm.on('exit', r)));
  assert.deepEqual(await probe('revealInFolder', join(downloads, 'shown (2).txt')), { ok: true });
  // The handler gets the folder as a local path or as its file address.
  await waitFor('the folder opened instead', () => opened().split('\n').some((l) => l === downloads || l === `file://${downloads}`),
    { timeout: 10000 });
});

test('web, mail and telephone addresses open through the system handler; other schemes are refused', async () => {
  const allowed = ['HTTPS://example.com/a?b=c#d', 'mailto:someone@example.com?subject=Hello', 'tel:+4930123456'];
  for (const url of allowed) assert.deepEqual(await probe('openExternal', url), { ok: true }, url);
  await waitFor('the handler', () => allowed.every((url) => opened().split('\n').includes(url)), { timeout: 10000 });
  const refused = ['file:///etc/passwd', 'javascript:alert(1)', 'https://', 'mailto:', 'http://example.com/a b',
    'ftp://example.com/', 'sms:+4930123456'];
  for (const url of refused) assert.equal((await probe('openExternal', url)).ok, false, url);
  for (const url of refused) assert.ok(!opened().split('\n').includes(url), url);

  // Links the user opens in a new window go to the handler as well.
  const g = geometry(win);
  for (const id of ['mail-link', 'web-link']) {
    const link = await collector.run('element', { selector: `#${id}` });
    x('xdotool', 'mousemove', String(Math.round(g.x + link.x + 5)), String(Math.round(g.y + link.y + link.height / 2)));
    x('xdotool', 'click', '1');
  }
  await waitFor('both links in the handler', () => ['https://example.com/from-link', 'mailto:someone@example.com']
    .every((url) => opened().split('\n').includes(url)), { timeout: 10000 });
});

test('the PDF export prints the document through the print dialog: A4, 2 cm margins, its text', async () => {
  // The fixture's print root holds the document; the print style hides the rest.
  const exporting = probe('printInShell');
  await dialog('Print');
  x('xdotool', 'key', 'Down');  // the only printer here: Print to File
  screenshot('print-to-file');
  x('xdotool', 'key', 'Return');
  assert.deepEqual(await exporting, { ok: true });
  const pdf = join(home, 'output.pdf');
  await waitFor('the PDF', () => existsSync(pdf) && statSync(pdf).size > 0, { timeout: 30000 });
  const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
  assert.match(info, /Page size:\s+595(\.\d+)? x 842(\.\d+)? pts \(A4\)/);
  const bbox = execFileSync('pdftotext', ['-bbox', pdf, '-'], { encoding: 'utf8' });
  const words = [...bbox.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)"[^>]*>([^<]*)<\/word>/g)];
  assert.deepEqual(words.map((w) => w[3]), ['Printed', 'sample', 'text']);
  assert.ok(Number(words[0][1]) >= 56 && Number(words[0][1]) <= 60, `left edge at ${words[0][1]} pt`);
});
