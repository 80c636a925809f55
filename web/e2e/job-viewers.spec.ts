// The STEP and DXF outputs of a finished job, as the demo worker writes them, opened
// from the job page against the local backend: downloaded through storage, each viewer
// module loaded on first use.
import { expect, test } from '@playwright/test';
import { createUser } from './support/backend';
import { startSignedIn, storeBeforeLoad } from './support/app';
import { jobRow, serviceInsert } from './support/data';
import { storeArtifact } from './support/artifacts';
import { demoOutputs } from './viewers/fixtures';
import { softwareGl } from './viewers/harness';

test.use({ launchOptions: softwareGl() });

test('a finished job opens its STEP model and DXF drawing; a corrupt model fails in its frame only', async ({ page }) => {
  const user = await createUser();
  const [job] = await serviceInsert<{ id: string }>('jobs', jobRow(user.id, { title: 'Bracket', status: 'succeeded', result_summary: 'Done.' }));
  const outputs = demoOutputs();
  const step = await storeArtifact(job.id, 'models/bracket.step', outputs.step);
  const dxf = await storeArtifact(job.id, 'drawings/bracket-check.dxf', outputs.dxf);
  const broken = await storeArtifact(job.id, 'models/broken.step', 'ISO-10303-21;\nnot a model\n');
  await storeBeforeLoad(page, { 'corvane-locale': 'en' });
  await startSignedIn(page, user, `/jobs/${job.id}`);

  await page.locator(`#view-${step.id}`).click();
  const model = page.locator(`#viewer-${step.id}`);
  await expect(model.locator('.mr-viewer__info')).toHaveText(/^Size 140 × 90 × 34 mm · 2 part\(s\) · [\d,]+ triangles$/, {
    timeout: 60_000,
  });
  await model.locator(`#viewer-${step.id}-top`).click();
  await expect(model.locator('.mr-viewer__canvas')).not.toHaveAttribute('data-animating');
  await model.locator(`#viewer-${step.id}-edges`).click();
  await expect(model.locator(`#viewer-${step.id}-edges button`)).toHaveAttribute('aria-pressed', 'false');

  await page.locator(`#view-${dxf.id}`).click();
  const drawing = page.locator(`#viewer-${dxf.id}`);
  await expect(drawing.locator(`#viewer-${dxf.id}-layers`)).toContainText(/^Layers \(6\)/, { timeout: 60_000 });
  await drawing.locator(`#viewer-${dxf.id}-layers`).click();
  await expect(drawing.locator('ul.mr-viewer__layers li')).toHaveCount(6);
  await page.screenshot({ path: test.info().outputPath('job-dxf.png') });

  await page.locator(`#view-${broken.id}`).click();
  await expect(page.locator(`#viewer-${broken.id} .mr-viewer__overlay ix-message-bar`)).toContainText(
    'This file cannot be shown: The STEP file could not be read.',
    { timeout: 60_000 },
  );
  // The other tabs still work.
  await page.locator(`#job-tab-view-${step.id}`).click();
  await expect(model.locator('.mr-viewer__info')).toBeVisible();
});
