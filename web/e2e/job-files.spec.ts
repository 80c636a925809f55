// A job's files on its detail page: Markdown rendered and exported, archives
// browsed from memory, entries viewed and reopened from the cache, failures
// shown in place, and every output downloaded in one zip.
import { readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { expect, test, type Page } from '@playwright/test';
import { unzipSync } from 'fflate';
import { createUser, type TestUser } from './support/backend';
import { expectOwnText, startSignedIn, storeBeforeLoad } from './support/app';
import { jobRow, serviceInsert } from './support/data';
import { SAMPLE_MARKDOWN, archiveOf, encryptedZip, storeArtifact, zipOf, type SampleFile } from './support/artifacts';

async function finishedJob(user: TestUser, title = 'Files job'): Promise<string> {
  const [job] = await serviceInsert<{ id: string }>('jobs', jobRow(user.id, { title, status: 'succeeded', result_summary: 'Done.' }));
  return job.id;
}

async function openJob(page: Page, user: TestUser, id: string) {
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
  // Links the page opens outside are recorded instead of opened.
  await page.addInitScript(() => {
    const opened: unknown[][] = [];
    (window as unknown as { __opened: unknown[][] }).__opened = opened;
    window.open = (...args: unknown[]) => {
      opened.push(args);
      return null;
    };
  });
  await startSignedIn(page, user, `/jobs/${id}`);
}

const BUNDLE: SampleFile[] = [
  { path: 'readme.md', bytes: '# Bundle readme\n\nTop level.' },
  { path: 'docs/', bytes: '' },
  { path: 'docs/a/b.md', bytes: '# B\n\nnest\n' },
  { path: 'model/box.step', bytes: 'ISO-10303-21;\nEND-ISO-10303-21;\n' },
  { path: 'drawings/plan.dxf', bytes: '0\nEOF\n' },
  { path: 'notes.txt', bytes: 'plain notes' },
];

test('a Markdown output is rendered, its links open outside, and it prints alone', async ({ page }) => {
  const user = await createUser();
  const id = await finishedJob(user);
  const report = await storeArtifact(id, 'report.md', SAMPLE_MARKDOWN);
  await openJob(page, user, id);

  await page.locator(`#view-${report.id}`).click();
  await expect(page.locator(`#job-tab-view-${report.id}`)).toHaveAttribute('aria-selected', 'true');
  const doc = page.locator(`#viewer-${report.id} .mr-md-doc`);
  await expect(doc.locator('h1')).toHaveText('Sample report');
  await expect(doc.locator('table td').first()).toHaveText('flange');
  await expect(doc.locator('input[type=checkbox]')).toHaveCount(2);
  await expect(doc.locator('del')).toHaveText('old');
  await expect(doc).toContainText('<b>never</b>');
  await expect(doc).toContainText('<script>window.__ran = true</script>');
  await expect(doc.locator('b, script, kbd')).toHaveCount(0);
  expect(await page.evaluate(() => (window as unknown as { __ran?: boolean }).__ran)).toBeUndefined();

  const url = page.url();
  await doc.getByText('mail us').click();
  await doc.getByText('the notes').click();
  await doc.getByText('the standard').click();
  expect(page.url()).toBe(url);
  expect(await page.evaluate(() => (window as unknown as { __opened: unknown[][] }).__opened)).toEqual([
    ['https://example.com/iso-273', '_blank', 'noopener,noreferrer'],
  ]);

  // Export PDF: the print root is a child of the body only while printing.
  await page.evaluate(() => {
    const w = window as unknown as { __printRoot: string[] };
    w.__printRoot = [];
    window.print = () => {
      const root = document.getElementById('mr-print-root');
      w.__printRoot.push(root ? `${root.parentElement === document.body}:${root.querySelector('h1')?.textContent}` : 'none');
    };
  });
  await page.locator(`#viewer-${report.id}-pdf`).click();
  await expect.poll(() => page.evaluate(() => (window as unknown as { __printRoot: string[] }).__printRoot)).toEqual(['true:Sample report']);
  await expect(page.locator('body > #mr-print-root')).toHaveCount(1);
  await expect(page.locator('#mr-print-root')).toBeHidden();
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  await expect(page.locator('#mr-print-root')).toHaveCount(0);
  await expect(page.locator('ix-toast')).toHaveCount(0);
});

test('an archive is browsed, an entry viewed and reopened from memory, and tabs open and close by the rules', async ({ page }) => {
  const user = await createUser();
  const id = await finishedJob(user);
  const bundle = await storeArtifact(id, 'bundle.zip', zipOf(BUNDLE));
  const report = await storeArtifact(id, 'report.md', SAMPLE_MARKDOWN);
  let downloads = 0;
  page.on('request', (r) => {
    if (r.url().includes('/storage/v1/object/') && r.url().includes(bundle.storage_path.split('/').pop()!)) downloads += 1;
  });
  await openJob(page, user, id);

  await page.locator(`#browse-${bundle.id}`).click();
  const browser = page.locator(`#archive-${bundle.id}`);
  await expect(browser.locator('.mr-archive__summary')).toHaveText('5 file(s), 4 viewable');
  await expect(browser.locator('li')).toHaveCount(5);
  const paths = await browser.locator('li .mr-ellipsis[title]').evaluateAll((els) => els.map((e) => e.getAttribute('title')));
  expect(paths).toEqual(['docs/a/b.md', 'drawings/plan.dxf', 'model/box.step', 'notes.txt', 'readme.md']);
  await expect(browser.locator('li').nth(0).locator('.mr-file__meta')).toHaveText('docs/a · 10 B');
  await expect(browser.locator('li').nth(4).locator('.mr-file__meta')).toHaveText('27 B');
  await expect(browser.locator(`#archive-${bundle.id}-view-3`)).toHaveCount(0);
  await expect(page.locator('.mr-archive__note')).toBeVisible();

  // View readme.md (index 4) twice: one tab; then b.md: a second entry tab beside the browse tab.
  await browser.locator(`#archive-${bundle.id}-view-4`).click();
  await expect(page.locator(`#viewer-${bundle.id}-4 .mr-md-doc h1`)).toHaveText('Bundle readme');
  await page.locator(`#job-tab-browse-${bundle.id}`).click();
  await browser.locator(`#archive-${bundle.id}-view-4`).click();
  await expect(page.locator(`#job-tab-entry-${bundle.id}-4`)).toHaveAttribute('aria-selected', 'true');
  await page.locator(`#job-tab-browse-${bundle.id}`).click();
  await browser.locator(`#archive-${bundle.id}-view-0`).click();
  await expect(page.locator(`#viewer-${bundle.id}-0 .mr-md-doc h1`)).toHaveText('B');
  const tabKeys = await page.locator('ix-tab-item').evaluateAll((els) => els.map((e) => e.id));
  expect(tabKeys).toEqual([
    'job-tab-result',
    'job-tab-timeline',
    `job-tab-browse-${bundle.id}`,
    `job-tab-entry-${bundle.id}-4`,
    `job-tab-entry-${bundle.id}-0`,
  ]);
  await expect(page.locator(`#job-tab-entry-${bundle.id}-4 .mr-view-tab`)).toHaveAttribute('title', 'bundle.zip › readme.md');

  // Closing the current tab shows the result, not a neighbour; closing another keeps the current one.
  await page.locator(`#job-tab-close-entry-${bundle.id}-0`).click();
  await expect(page.locator('#job-tab-result')).toHaveAttribute('aria-selected', 'true');
  await expect(page.locator(`#job-tab-entry-${bundle.id}-0`)).toHaveCount(0);
  await page.locator(`#view-${report.id}`).click();
  await page.locator(`#job-tab-close-browse-${bundle.id}`).click();
  await expect(page.locator(`#job-tab-view-${report.id}`)).toHaveAttribute('aria-selected', 'true');

  // Reopening a closed entry comes from memory: no new download of the archive.
  await page.locator(`#job-tab-close-entry-${bundle.id}-4`).click();
  await page.locator(`#browse-${bundle.id}`).click();
  await page.locator(`#archive-${bundle.id}-view-4`).click();
  await expect(page.locator(`#viewer-${bundle.id}-4 .mr-md-doc h1`)).toHaveText('Bundle readme');
  expect(downloads).toBe(1);
  await page.screenshot({ path: test.info().outputPath('archive-entry.png') });
});

/** A server on a local address that counts every request it gets. */
async function countingServer(): Promise<{ server: Server; url: string; hits: string[] }> {
  const hits: string[] = [];
  const server = createServer((req, res) => {
    hits.push(req.url ?? '');
    res.writeHead(200, { 'Content-Type': 'image/png' });
    res.end();
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, hits, url: `http://127.0.0.1:${(server.address() as AddressInfo).port}` };
}

test('Markdown never loads a remote image: a report, a message and a result show its text or address', async ({ page }) => {
  const { server, url, hits } = await countingServer();
  try {
    const user = await createUser();
    const [job] = await serviceInsert<{ id: string }>(
      'jobs',
      jobRow(user.id, { status: 'succeeded', result_summary: `Done ![result pixel](${url}/result.png)` }),
    );
    await serviceInsert('job_events', {
      job_id: job.id,
      kind: 'agent_message',
      message: `See ![message pixel](${url}/message.png) and ![](${url}/bare.png)`,
    });
    const report = await storeArtifact(job.id, 'report.md', `# Report\n\n![report pixel](${url}/report.png)\n\n[![linked](${url}/linked.png)](https://example.com/)\n`);
    const requested: string[] = [];
    page.on('request', (request) => {
      if (request.url().startsWith(url)) requested.push(request.url());
    });
    await openJob(page, user, job.id);

    await expect(page.locator('#job-reply')).toContainText('Done result pixel');
    await page.locator(`#view-${report.id}`).click();
    const doc = page.locator(`#viewer-${report.id} .mr-md-doc`);
    await expect(doc.locator('h1')).toHaveText('Report');
    await expect(doc).toContainText('report pixel');
    await expect(doc.locator('a')).toHaveText('linked');
    await page.locator('#job-tab-timeline').click();
    await expect(page.locator('#job-timeline .mr-markdown')).toHaveText(`See message pixel and ${url}/bare.png`);

    await expect(page.locator('.mr-markdown img')).toHaveCount(0);
    expect(requested).toEqual([]);
    expect(hits).toEqual([]);
  } finally {
    server.close();
  }
});

test('archives of every format are listed; encrypted and broken ones fail in place, an empty one says so, names stay data', async ({ page }) => {
  test.setTimeout(120_000);
  const user = await createUser();
  const id = await finishedJob(user);
  const small: SampleFile[] = [{ path: 'docs/one.md', bytes: '# One' }];
  const formats = [
    ['zip', 'a.zip'],
    ['tar', 'a.tar'],
    ['tar.gz', 'a.tar.gz'],
    ['tar.gz', 'a.tgz'],
    ['tar.bz2', 'a.tar.bz2'],
    ['tar.bz2', 'a.tbz2'],
    ['tar.xz', 'a.tar.xz'],
    ['tar.xz', 'a.txz'],
    ['7z', 'a.7z'],
  ] as const;
  const stored = [];
  for (const [format, name] of formats) stored.push(await storeArtifact(id, name, archiveOf(format, small)));
  const encrypted = await storeArtifact(id, 'secret.zip', encryptedZip([{ path: 'a.md', bytes: '# A' }, { path: 'b.md', bytes: '# B' }]));
  const garbage = await storeArtifact(id, 'garbage.zip', 'this is not an archive at all');
  const empty = await storeArtifact(id, 'empty.zip', zipOf([]));
  const hostile = await storeArtifact(
    id,
    'names.zip',
    zipOf([
      { path: '__proto__/hasOwnProperty', bytes: 'x' },
      { path: 'constructor/prototype/polluted.md', bytes: '# polluted' },
      { path: '../../escape.md', bytes: '# escaped' },
    ]),
  );
  const warnings: string[] = [];
  page.on('console', (message) => {
    if (message.type() === 'warning') warnings.push(message.text());
  });
  await openJob(page, user, id);

  for (const artifact of stored) {
    await page.locator(`#browse-${artifact.id}`).click();
    await expect(page.locator(`#archive-${artifact.id} .mr-archive__summary`)).toHaveText('1 file(s), 1 viewable');
    await page.locator(`#archive-${artifact.id}-view-0`).click();
    await expect(page.locator(`#viewer-${artifact.id}-0 .mr-md-doc h1`)).toHaveText('One');
  }

  const failed = async (artifactId: string, text: string | RegExp) => {
    await page.locator(`#browse-${artifactId}`).click();
    await expect(page.locator(`#archive-${artifactId} ix-message-bar`)).toContainText(text);
  };
  await failed(encrypted.id, 'This bundle cannot be opened: the bundle is encrypted');
  // Data the archive library cannot read: the browser's own words, the library's cause in the log only.
  await failed(garbage.id, 'This bundle cannot be opened: the bundle is damaged or in a format that cannot be read');
  await expectOwnText(
    page.locator(`#archive-${garbage.id} ix-message-bar`),
    'This bundle cannot be opened: the bundle is damaged or in a format that cannot be read',
  );
  await expect.poll(() => warnings.some((w) => w.includes('garbage.zip') && w.includes('cannot be read:'))).toBe(true);

  await page.locator(`#browse-${empty.id}`).click();
  await expect(page.locator(`#archive-${empty.id}`)).toContainText('0 file(s), 0 viewable');
  await expect(page.locator(`#archive-${empty.id}`)).toContainText('The bundle has no files.');

  // Names are data: listed as they are, viewable without anything leaking into the page's objects.
  // Walked as object keys, `__proto__/hasOwnProperty` would replace that method of
  // every object and `constructor/prototype/polluted.md` would give every object a
  // `polluted.md`: the prototype of all objects must come out as it went in.
  const prototypeNow = () =>
    page.evaluate(() =>
      Object.getOwnPropertyNames(Object.prototype)
        .sort()
        .map((name) => {
          const value = (Object.prototype as unknown as Record<string, unknown>)[name];
          return `${name}:${typeof value === 'function' ? Function.prototype.toString.call(value).includes('[native code]') : typeof value}`;
        }),
    );
  const prototypeBefore = await prototypeNow();
  await page.locator(`#browse-${hostile.id}`).click();
  await expect(page.locator(`#archive-${hostile.id} .mr-archive__summary`)).toHaveText('3 file(s), 2 viewable');
  await expect(page.locator(`#archive-${hostile.id} li .mr-ellipsis[title]`).first()).toHaveText('hasOwnProperty');
  await page.locator(`#archive-${hostile.id}-view-1`).click();
  await expect(page.locator(`#viewer-${hostile.id}-1 .mr-md-doc h1`)).toHaveText('escaped');
  expect(await prototypeNow()).toEqual(prototypeBefore);
  expect(prototypeBefore).toContain('hasOwnProperty:true');
  expect(await page.evaluate(() => ['polluted.md' in {}, typeof ({} as Record<string, unknown>)['polluted.md']])).toEqual([false, 'undefined']);
});

test('an archive of 10000 files is listed; one of 10001 is refused', async ({ page }) => {
  const user = await createUser();
  const id = await finishedJob(user);
  const many = Array.from({ length: 10_001 }, (_, i) => ({ path: `f${String(i).padStart(5, '0')}.txt`, bytes: '' }));
  const tooMany = await storeArtifact(id, 'many-10001.zip', zipOf(many));
  const enough = await storeArtifact(id, 'many-10000.zip', zipOf(many.slice(1)));
  await openJob(page, user, id);

  await page.locator(`#browse-${tooMany.id}`).click();
  await expect(page.locator(`#archive-${tooMany.id} ix-message-bar`)).toContainText(
    'This bundle cannot be opened: the bundle has too many files',
    { timeout: 60_000 },
  );
  await page.locator(`#browse-${enough.id}`).click();
  await expect(page.locator(`#archive-${enough.id} .mr-archive__summary`)).toHaveText('10000 file(s), 0 viewable', { timeout: 60_000 });
  await expect(page.locator(`#archive-${enough.id} li`)).toHaveCount(10_000);
});

test('all outputs download as one zip; a single output offers no such button', async ({ page }) => {
  const user = await createUser();
  const id = await finishedJob(user, 'Bracket / Gear');
  await storeArtifact(id, 'report.md', SAMPLE_MARKDOWN);
  await storeArtifact(id, 'bundle.zip', zipOf(BUNDLE));
  await storeArtifact(id, 'input.dxf', '0\nEOF\n', 'input');
  await openJob(page, user, id);

  const saving = page.waitForEvent('download');
  await page.locator('#download-all-outputs').click();
  const download = await saving;
  expect(download.suggestedFilename()).toBe('Gear outputs.zip');
  const entries = unzipSync(new Uint8Array(readFileSync(await download.path())));
  expect(Object.keys(entries).sort()).toEqual(['bundle.zip', 'report.md']);
  expect(new TextDecoder().decode(entries['report.md'])).toBe(SAMPLE_MARKDOWN);
  await expect(page.locator('ix-toast', { hasText: 'Saved to Gear outputs.zip' })).toBeVisible();

  const single = await finishedJob(user, 'One output');
  await storeArtifact(single, 'report.md', SAMPLE_MARKDOWN);
  await page.goto(`/#/jobs/${single}`);
  await expect(page.locator('#job-outputs li')).toHaveCount(1);
  await expect(page.locator('#download-all-outputs')).toHaveCount(0);
});
