// Pixel checks on screenshots, decoded by the browser itself.
import type { Locator, Page } from '@playwright/test';

export interface PixelCounts {
  /** Pixels that differ from the most common colour (the background) by more than a little. */
  drawn: number;
  /** Pixels close to each asked colour, by name. */
  near: Record<string, number>;
}

/** Installs, once per page, a helper that decodes base64 PNGs to RGBA pixels. */
async function decoder(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { decodePng?: (data: string) => Promise<Uint8ClampedArray> };
    w.decodePng ??= async (data: string) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext('2d')!;
      context.drawImage(image, 0, 0);
      return context.getImageData(0, 0, canvas.width, canvas.height).data;
    };
  });
}

type Decoding = Window & { decodePng(data: string): Promise<Uint8ClampedArray> };

/** Counts drawn pixels in a screenshot of the element, and those near the given colours (0xRRGGBB). */
export async function countPixels(page: Page, element: Locator, colors: Record<string, number> = {}): Promise<PixelCounts> {
  const png = (await element.screenshot()).toString('base64');
  await decoder(page);
  return page.evaluate(
    async ([data, wanted]) => {
      const px = await (window as unknown as Decoding).decodePng(data);
      const histogram = new Map<number, number>();
      for (let i = 0; i < px.length; i += 4) {
        const key = (px[i] << 16) | (px[i + 1] << 8) | px[i + 2];
        histogram.set(key, (histogram.get(key) ?? 0) + 1);
      }
      const background = [...histogram.entries()].sort((a, b) => b[1] - a[1])[0][0];
      const close = (i: number, rgb: number, tolerance: number) =>
        Math.abs(px[i] - ((rgb >> 16) & 255)) + Math.abs(px[i + 1] - ((rgb >> 8) & 255)) + Math.abs(px[i + 2] - (rgb & 255)) <=
        tolerance;
      let drawn = 0;
      const near: Record<string, number> = Object.fromEntries(Object.keys(wanted).map((k) => [k, 0]));
      for (let i = 0; i < px.length; i += 4) {
        if (!close(i, background, 24)) drawn++;
        for (const [name, rgb] of Object.entries(wanted)) if (close(i, rgb, 90)) near[name]++;
      }
      return { drawn, near };
    },
    [png, colors] as const,
  );
}

/** How many pixels differ (by more than a little) between two screenshots of the same size. */
export async function changedPixels(page: Page, a: Buffer, b: Buffer): Promise<number> {
  await decoder(page);
  return page.evaluate(
    async ([first, second]) => {
      const decode = (window as unknown as Decoding).decodePng;
      const [x, y] = [await decode(first), await decode(second)];
      let changed = 0;
      for (let i = 0; i < x.length; i += 4) {
        if (Math.abs(x[i] - y[i]) + Math.abs(x[i + 1] - y[i + 1]) + Math.abs(x[i + 2] - y[i + 2]) > 24) changed++;
      }
      return changed;
    },
    [a.toString('base64'), b.toString('base64')] as const,
  );
}
