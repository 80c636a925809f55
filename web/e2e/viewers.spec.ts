// The STEP and DXF viewers in headless Chromium (software WebGL), on the demo
// worker's outputs and on small drawings written for the purpose, through a
// harness page that loads each viewer module on first use as the job page does.
import { expect, test, type Page } from '@playwright/test';
import { corruptDxf, corruptStep, demoOutputs, falseCountDrawing, gbkDrawing, hatchFloodDrawing, nestedBlocksDrawing } from './viewers/fixtures';
import { openHarness, openViewer, serveHarness, softwareGl } from './viewers/harness';
import { changedPixels, countPixels } from './viewers/pixels';

const demo = demoOutputs();
const FILES = {
  'demo.step': demo.step,
  'demo.dxf': demo.dxf,
  'gbk.dxf': gbkDrawing(),
  'corrupt.step': corruptStep(),
  'corrupt.dxf': corruptDxf(),
  'false-count.dxf': Buffer.from(falseCountDrawing()),
  'nested-blocks.dxf': Buffer.from(nestedBlocksDrawing()),
  'hatch-flood.dxf': Buffer.from(hatchFloodDrawing()),
};

test.use({ launchOptions: softwareGl(['--js-flags=--expose-gc']) });

/** Canvas elements still alive in the page's heap after a garbage collection, in or out of the document. */
async function liveCanvases(page: Page): Promise<number> {
  await page.evaluate(() => (window as unknown as { gc(): void }).gc());
  const cdp = await page.context().newCDPSession(page);
  try {
    const group = 'canvases';
    const { result } = await cdp.send('Runtime.evaluate', { expression: 'HTMLCanvasElement.prototype', objectGroup: group });
    const { objects } = await cdp.send('Runtime.queryObjects', { prototypeObjectId: result.objectId!, objectGroup: group });
    const count = await cdp.send('Runtime.callFunctionOn', {
      objectId: objects.objectId!,
      functionDeclaration: 'function () { return this.length; }',
      returnByValue: true,
    });
    await cdp.send('Runtime.releaseObjectGroup', { objectGroup: group });
    return count.result.value as number;
  } finally {
    await cdp.detach();
  }
}

let stopHarness: () => void = () => {};
test.beforeAll(async () => {
  test.setTimeout(180_000);
  stopHarness = await serveHarness();
});
test.afterAll(() => stopHarness());

/** Console errors and warnings of the page, and requests it made (workers' included). */
function watch(page: Page) {
  const problems: string[] = [];
  const requests: string[] = [];
  page.on('console', (m) => {
    // The software GL's performance notes on reading pixels back come from the screenshots.
    if ((m.type() === 'error' || m.type() === 'warning') && !/GL Driver Message .*Performance/.test(m.text())) problems.push(m.text());
  });
  page.on('pageerror', (e) => problems.push(e.message));
  page.context().on('request', (r) => requests.push(r.url()));
  return { problems, requests };
}

test.describe('STEP viewer', () => {
  test('shows the demo model with its parts and triangles, changes views and toggles edges', async ({ page }) => {
    const seen = watch(page);
    await openHarness(page, FILES);
    await openViewer(page, 'step', 'demo.step');
    const viewer = page.locator('#viewer-1');
    await expect(viewer.locator('.mr-viewer__info')).toHaveText(/^Size [\d.,]+ × [\d.,]+ × [\d.,]+ mm · 2 part\(s\) · [\d,]+ triangles$/, {
      timeout: 45_000,
    });
    const info = await viewer.locator('.mr-viewer__info').textContent();
    expect(Number(/· ([\d,]+) triangles/.exec(info!)![1].replace(/,/g, ''))).toBeGreaterThan(100);
    const canvas = viewer.locator('.mr-viewer__canvas');
    await expect(canvas.locator('canvas')).toHaveCount(1);
    await expect(viewer.locator('.mr-viewer__overlay')).toHaveCount(0);

    const iso = await countPixels(page, canvas);
    expect(iso.drawn).toBeGreaterThan(5000);

    // A view change animates, then settles.
    await viewer.locator('#viewer-1-top').click();
    await expect(canvas).toHaveAttribute('data-animating', 'true');
    await expect(canvas).not.toHaveAttribute('data-animating');
    const top = await countPixels(page, canvas);
    expect(top.drawn).toBeGreaterThan(5000);
    expect(top.drawn).not.toBe(iso.drawn);

    // Edges off: the dark edge lines go, and stay gone through another view.
    // The design system hands the host's aria attributes on to its inner button.
    const edges = viewer.locator('#viewer-1-edges button');
    await expect(edges).toHaveAttribute('aria-pressed', 'true');
    const withEdges = await canvas.screenshot();
    await edges.click();
    await expect(edges).toHaveAttribute('aria-pressed', 'false');
    expect(await changedPixels(page, withEdges, await canvas.screenshot())).toBeGreaterThan(500);
    await viewer.locator('#viewer-1-front').click();
    await expect(canvas).not.toHaveAttribute('data-animating');
    await expect(edges).toHaveAttribute('aria-pressed', 'false');

    await page.screenshot({ path: test.info().outputPath('step-demo.png') });
    expect(seen.requests.some((u) => u.endsWith('/wasm/occt-import-js.wasm'))).toBe(true);
    expect(seen.problems).toEqual([]);
  });

  test('opens and closes ten times without keeping a WebGL context or a canvas', async ({ page }) => {
    const seen = watch(page);
    await openHarness(page, FILES);
    for (let i = 1; i <= 10; i++) {
      await openViewer(page, 'step', 'demo.step');
      await expect(page.locator(`#viewer-${i} .mr-viewer__info`)).toBeVisible({ timeout: 45_000 });
      await page.evaluate(() => window.closeViewer());
      await expect(page.locator('#harness-idle')).toBeVisible();
      await expect(page.locator('canvas')).toHaveCount(0);
    }
    // Nor when closed while its 3D view is still being set up, a few tasks after it opened.
    for (const tasks of [0, 1, 2, 3, 4, 6]) {
      await page.evaluate(async (n) => {
        await window.openViewer('step', '/fixtures/demo.step');
        for (let i = 0; i < n; i++) await new Promise((resolve) => setTimeout(resolve));
        window.closeViewer();
      }, tasks);
      await expect(page.locator('#harness-idle')).toBeVisible();
      await expect(page.locator('canvas')).toHaveCount(0);
    }
    // Nor in memory: a closed viewer's canvas is not held by anything.
    await expect.poll(() => liveCanvases(page), { timeout: 20_000 }).toBe(0);
    // Chromium warns when too many contexts are alive and drops the oldest.
    expect(seen.problems.filter((p) => /WebGL/i.test(p))).toEqual([]);
  });

  test('with reduced motion the views jump; closing during an import leaves nothing behind', async ({ page }) => {
    const seen = watch(page);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await openHarness(page, FILES);
    await openViewer(page, 'step', 'demo.step');
    const canvas = page.locator('#viewer-1 .mr-viewer__canvas');
    await expect(page.locator('#viewer-1 .mr-viewer__info')).toBeVisible({ timeout: 45_000 });
    // Record every time the animation mark appears.
    await canvas.evaluate((el) => {
      const marks: string[] = [];
      (window as unknown as { marks: string[] }).marks = marks;
      new MutationObserver(() => {
        if ((el as HTMLElement).dataset.animating) marks.push('animating');
      }).observe(el, { attributes: true });
    });
    const before = await canvas.screenshot();
    for (const view of ['top', 'right', 'front', 'fit']) await page.locator(`#viewer-1-${view}`).click();
    await page.locator('#viewer-1-top').click();
    await expect.poll(async () => changedPixels(page, before, await canvas.screenshot())).toBeGreaterThan(500);
    expect(await page.evaluate(() => (window as unknown as { marks: string[] }).marks)).toEqual([]);

    // Closed while the worker still reads the file: no canvas stays, and its late answer is dropped quietly.
    await openViewer(page, 'step', 'demo.step');
    await expect(page.locator('#viewer-2 .mr-viewer__overlay')).toBeVisible();
    await page.evaluate(() => window.closeViewer());
    await expect(page.locator('canvas')).toHaveCount(0);
    await openViewer(page, 'step', 'demo.step');
    await expect(page.locator('#viewer-3 .mr-viewer__info')).toBeVisible({ timeout: 45_000 });
    await expect(page.locator('canvas')).toHaveCount(1);
    expect(seen.problems).toEqual([]);
  });

  test('a corrupt file shows the failure in the frame and the page keeps working', async ({ page }) => {
    await openHarness(page, FILES);
    await openViewer(page, 'step', 'corrupt.step');
    const viewer = page.locator('#viewer-1');
    await expect(viewer.locator('.mr-viewer__overlay ix-message-bar')).toContainText(
      'This file cannot be shown: The STEP file could not be read.',
      { timeout: 45_000 },
    );
    await expect(viewer.locator('#viewer-1-fit')).toBeVisible();
    await expect(viewer.locator('.mr-viewer__info')).toHaveCount(0);
    await openViewer(page, 'dxf', 'demo.dxf');
    await expect(page.locator('#viewer-2 #viewer-2-layers')).toBeVisible({ timeout: 45_000 });
  });
});

test.describe('DXF viewer', () => {
  test('shows the demo drawing with its layers; a layer turned off disappears', async ({ page }) => {
    await openHarness(page, FILES);
    await openViewer(page, 'dxf', 'gbk.dxf');
    const viewer = page.locator('#viewer-1');
    const layers = viewer.locator('#viewer-1-layers');
    await expect(layers).toContainText('Layers (3)', { timeout: 45_000 });
    await expect(layers.locator('button')).toHaveAttribute('aria-pressed', 'false');
    await layers.click();
    await expect(layers.locator('button')).toHaveAttribute('aria-pressed', 'true');
    const list = viewer.locator('ul.mr-viewer__layers');
    await expect(list).toHaveAttribute('aria-label', 'Layers');
    await expect(list.locator('li')).toHaveText(['Walls', 'Doors', 'Notes']);

    const canvas = viewer.locator('.mr-viewer__canvas');
    const colors = { red: 0xff0000, green: 0x00ff00 };
    const before = await countPixels(page, canvas, colors);
    expect(before.near.red).toBeGreaterThan(200);
    expect(before.near.green).toBeGreaterThan(200);

    await list.locator('li', { hasText: 'Walls' }).locator('ix-checkbox').click();
    await expect
      .poll(async () => (await countPixels(page, canvas, colors)).near.red, { timeout: 10_000 })
      .toBeLessThan(before.near.red / 20);
    const after = await countPixels(page, canvas, colors);
    expect(after.near.green).toBeGreaterThan(before.near.green * 0.8);
    await expect(list.locator('li', { hasText: 'Walls' }).locator('ix-checkbox')).not.toHaveAttribute('checked');
    await page.screenshot({ path: test.info().outputPath('dxf-layers.png') });
  });

  test('a GBK drawing shows its Chinese text with just the font subsets it needs', async ({ page }) => {
    const seen = watch(page);
    await openHarness(page, FILES);
    await openViewer(page, 'dxf', 'gbk.dxf');
    await expect(page.locator('#viewer-1-layers')).toBeVisible({ timeout: 45_000 });
    const fonts = seen.requests.filter((u) => /\.woff$/.test(u)).map((u) => u.split('/').pop()!.replace(/-[\w-]{8}\.woff$/, ''));
    expect(fonts.filter((f) => f.startsWith('noto-sans-sc-')).sort()).toEqual([
      'noto-sans-sc-118-400-normal',
      'noto-sans-sc-119-400-normal',
    ]);
    // The Notes layer holds only the text: turned off, the drawing loses its glyphs.
    const canvas = page.locator('#viewer-1 .mr-viewer__canvas');
    const withText = await countPixels(page, canvas);
    await page.locator('#viewer-1-layers').click();
    await page.locator('#viewer-1 ul.mr-viewer__layers li', { hasText: 'Notes' }).locator('ix-checkbox').click();
    await expect.poll(async () => (await countPixels(page, canvas)).drawn, { timeout: 10_000 }).toBeLessThan(withText.drawn - 300);
    expect(seen.problems).toEqual([]);
  });

  test('the demo drawing opens, fits, and a corrupt drawing shows its failure', async ({ page }) => {
    await openHarness(page, FILES);
    await openViewer(page, 'dxf', 'demo.dxf');
    const viewer = page.locator('#viewer-1');
    await expect(viewer.locator('#viewer-1-layers')).toContainText(/^Layers \(\d+\)/, { timeout: 45_000 });
    await expect(viewer.locator('.mr-viewer__info')).toHaveText('Drag to pan, scroll to zoom');
    const canvas = viewer.locator('.mr-viewer__canvas');
    const loaded = await countPixels(page, canvas);
    expect(loaded.drawn).toBeGreaterThan(2000);
    await page.screenshot({ path: test.info().outputPath('dxf-demo.png') });
    // Zoom in, then Fit brings back the framing of the load.
    await canvas.hover();
    await page.mouse.wheel(0, -600);
    await expect.poll(async () => (await countPixels(page, canvas)).drawn).not.toBe(loaded.drawn);
    await viewer.locator('#viewer-1-fit').click();
    await expect.poll(async () => Math.abs((await countPixels(page, canvas)).drawn - loaded.drawn)).toBeLessThan(loaded.drawn * 0.02);

    await openViewer(page, 'dxf', 'corrupt.dxf');
    const broken = page.locator('#viewer-2');
    await expect(broken.locator('.mr-viewer__overlay ix-message-bar')).toContainText('This file cannot be shown:', { timeout: 45_000 });
    await expect(broken.locator('#viewer-2-fit')).toBeVisible();
    await expect(broken.locator('#viewer-2-layers')).toHaveCount(0);
  });

  test('drawings that ask for endless geometry fail in their frame, and the page keeps working', async ({ page }) => {
    test.setTimeout(300_000);
    const seen = watch(page);
    await openHarness(page, FILES);
    const cases = [
      // 150 bytes: a polyline that declares a billion vertices and holds two.
      ['false-count.dxf', 'This file cannot be shown: The drawing declares more vertices than it holds.'],
      // 4 KB: eight levels of blocks, each inserting the one below ten times.
      ['nested-blocks.dxf', 'This file cannot be shown: The drawing is too large to show.'],
      // 300 bytes that pass every count: the worker stops it while it builds the geometry.
      ['hatch-flood.dxf', 'This file cannot be shown: The drawing is too large to show.'],
    ] as const;
    for (const [i, [name, text]] of cases.entries()) {
      await openViewer(page, 'dxf', name);
      const viewer = page.locator(`#viewer-${i + 1}`);
      await expect(viewer.locator('.mr-viewer__overlay ix-message-bar')).toContainText(text, { timeout: 120_000 });
      await expect(viewer.locator(`#viewer-${i + 1}-fit`)).toBeVisible();
      await expect(viewer.locator(`#viewer-${i + 1}-layers`)).toHaveCount(0);
    }
    await openViewer(page, 'dxf', 'demo.dxf');
    await expect(page.locator('#viewer-4 #viewer-4-layers')).toBeVisible({ timeout: 45_000 });
    // The library warns of each pattern line it leaves out, and logs what its worker refused.
    expect(seen.problems.filter((p) => !/DrawingRefused|Too many segments/.test(p))).toEqual([]);
  });
});
