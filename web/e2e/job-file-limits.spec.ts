// Files too large for their viewer, from a job's outputs: a small archive that
// holds a huge Markdown file is listed without offering it, and a Markdown
// output over the limit is refused in its frame; the page keeps working.
import { expect, test } from '@playwright/test';
import { createUser } from './support/backend';
import { startSignedIn, storeBeforeLoad } from './support/app';
import { jobRow, serviceInsert } from './support/data';
import { zip, type Zippable } from 'fflate';
import { storeArtifact } from './support/artifacts';

const MiB = 1024 * 1024;
/** The Markdown viewer's limit (4 MiB). */
const MARKDOWN_LIMIT = 4 * MiB;

/** `size` bytes of Markdown: a heading, then the same line again and again. */
function markdown(size: number): Uint8Array {
  const text = new Uint8Array(size).fill(0x61); // 'a'
  const head = new TextEncoder().encode('# Huge\n\n');
  text.set(head);
  for (let i = head.length + 79; i < size; i += 80) text[i] = 0x0a;
  return text;
}

/** A zip of `files`, compressed on worker threads. */
function zipped(files: Zippable): Promise<Uint8Array> {
  return new Promise((resolve, reject) => zip(files, (error, data) => (error ? reject(error) : resolve(data))));
}

test('a small archive of a huge Markdown file, and a Markdown output over the limit, leave the page working', async ({ page }) => {
  test.setTimeout(120_000);
  // About half a megabyte holding 150 MiB of text. Compressed off this thread: blocking it
  // for seconds would let the server close an idle kept-alive connection under the client,
  // whose next request would then fail with "other side closed".
  const bomb = await zipped({
    'huge.md': [markdown(150 * MiB), { level: 9 }],
    'readme.md': [new TextEncoder().encode('# Readme\n\nsmall'), { level: 9 }],
  });
  expect(bomb.byteLength).toBeLessThan(1024 * 1024);
  const user = await createUser();
  const [job] = await serviceInsert<{ id: string }>('jobs', jobRow(user.id, { title: 'Limits', status: 'succeeded', result_summary: 'Done.' }));
  const archive = await storeArtifact(job.id, 'report.zip', bomb);
  const long = await storeArtifact(job.id, 'long.md', markdown(MARKDOWN_LIMIT + 1));
  const fits = await storeArtifact(job.id, 'fits.md', markdown(512 * 1024));
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
  await startSignedIn(page, user, `/jobs/${job.id}`);

  // The huge entry is listed with its size but not offered for viewing; the small one opens.
  await page.locator(`#browse-${archive.id}`).click();
  const browser = page.locator(`#archive-${archive.id}`);
  await expect(browser.locator('.mr-archive__summary')).toHaveText('2 file(s), 1 viewable');
  await expect(browser.locator('li').nth(0).locator('.mr-file__meta')).toHaveText('150 MB');
  await expect(page.locator(`#archive-${archive.id}-view-0`)).toHaveCount(0);
  await page.locator(`#archive-${archive.id}-view-1`).click();
  await expect(page.locator(`#viewer-${archive.id}-1 .mr-md-doc h1`)).toHaveText('Readme');

  // A stored Markdown file a byte over the limit is refused in its frame, before it is read.
  await page.locator(`#view-${long.id}`).click();
  await expect(page.locator(`#viewer-${long.id}`)).toContainText(
    'This file cannot be shown: the file is too large to view here; download it instead',
  );
  await expect(page.locator(`#viewer-${long.id} .mr-md-doc`)).toHaveCount(0);

  // One that fits is shown.
  await page.locator(`#view-${fits.id}`).click();
  await expect(page.locator(`#viewer-${fits.id} .mr-md-doc h1`)).toHaveText('Huge', { timeout: 60_000 });
  await page.locator(`#job-tab-entry-${archive.id}-1`).click();
  await expect(page.locator(`#viewer-${archive.id}-1 .mr-md-doc h1`)).toHaveText('Readme');
});
