// The shipped Chinese faces load only where the system draws no Chinese itself,
// and no face is registered twice under one family.
import { expect, test, type Page } from '@playwright/test';

interface Face {
  family: string;
  weight: string;
  style: string;
  unicodeRange: string;
}

async function faces(page: Page): Promise<Face[]> {
  return page.evaluate(() =>
    [...document.fonts].map((f) => ({
      family: f.family.replace(/^["']|["']$/g, ''),
      weight: f.weight,
      style: f.style,
      unicodeRange: f.unicodeRange,
    })),
  );
}

/** The families of the page text's font list, unquoted. */
const bodyFonts = (page: Page) =>
  page.evaluate(() =>
    getComputedStyle(document.body)
      .fontFamily.split(',')
      .map((f) => f.trim().replace(/^["']|["']$/g, '')),
  );

const duplicates = (list: Face[]) => {
  const seen = new Set<string>();
  return list.filter((f) => {
    const key = JSON.stringify(f);
    if (seen.has(key)) return true;
    seen.add(key);
    return false;
  });
};

async function usableSignIn(page: Page) {
  await page.goto('/');
  await expect(page.locator('#auth-submit-btn.hydrated')).toBeVisible();
  await expect(page.locator('.mr-auth__heading')).toHaveText('欢迎回来');
}

test('without a system Chinese font the shipped faces load, each once per family', async ({ page }) => {
  // This machine has no Chinese font of its own.
  await usableSignIn(page);
  await expect.poll(async () => (await faces(page)).filter((f) => f.family === 'Noto Sans SC').length).toBeGreaterThan(100);
  const all = await faces(page);
  expect(duplicates(all)).toEqual([]);
  // The design system's family gets only the CJK blocks, so Latin text keeps Inter's shapes.
  const aliased = all.filter((f) => f.family === 'Siemens Sans' && /U\+4E/i.test(f.unicodeRange));
  expect(aliased.length).toBeGreaterThan(0);
  const starts = aliased.flatMap((f) => f.unicodeRange.split(',').map((part) => parseInt(part.trim().slice(2).replace(/\?/g, '0'), 16)));
  expect(Math.min(...starts)).toBeGreaterThanOrEqual(0x2e80);
  expect(await page.evaluate(() => document.fonts.check('16px "Noto Sans SC"', '中'))).toBe(true);
  // No system Chinese family is named: each missing one would be looked up in vain.
  expect(await bodyFonts(page)).toEqual(['Inter', 'Noto Sans SC', 'sans-serif']);
});

test('where the system draws Chinese, no shipped Chinese face is registered', async ({ page }) => {
  // A system with a Chinese font, as the page's check sees it: the ideograph and a
  // character no font has come out different.
  await page.addInitScript(() => {
    const real = CanvasRenderingContext2D.prototype.getImageData;
    let calls = 0;
    CanvasRenderingContext2D.prototype.getImageData = function (...args: Parameters<typeof real>) {
      const data = real.apply(this, args);
      calls += 1;
      data.data[0] = calls % 256;
      return data;
    };
  });
  const sheets: string[] = [];
  page.on('response', (r) => {
    if (r.url().endsWith('.css')) sheets.push(new URL(r.url()).pathname);
  });
  await usableSignIn(page);
  await page.waitForLoadState('networkidle');
  const all = await faces(page);
  expect(all.filter((f) => f.family === 'Noto Sans SC')).toEqual([]);
  expect(all.filter((f) => f.family === 'Siemens Sans' && /U\+4E/i.test(f.unicodeRange))).toEqual([]);
  expect(duplicates(all)).toEqual([]);
  expect(sheets).toHaveLength(1);
  expect(await bodyFonts(page)).toContain('PingFang SC');
});
