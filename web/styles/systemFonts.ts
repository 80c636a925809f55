// Whether the system has fonts of its own for Chinese text. The page's font list
// names the common system Chinese fonts first; the shipped Chinese faces (some
// hundred rules, half the style sheet) are needed only where none is installed.

/** Draws the text on a small canvas in the system's sans-serif font and answers its pixels. */
function pixels(context: CanvasRenderingContext2D, text: string): Uint8ClampedArray {
  const { width, height } = context.canvas;
  context.clearRect(0, 0, width, height);
  context.fillText(text, 4, height - 8);
  return context.getImageData(0, 0, width, height).data;
}

function same(a: Uint8ClampedArray, b: Uint8ClampedArray): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

/**
 * True when the system draws Chinese characters: a common ideograph comes out
 * different from a character no font has (both would be the same missing-glyph
 * box otherwise). Where it cannot tell, it answers false, so the shipped faces load.
 */
export function systemDrawsChinese(doc: Document = document): boolean {
  try {
    const canvas = doc.createElement('canvas');
    canvas.width = 48;
    canvas.height = 48;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    if (!context) return false;
    context.font = '32px sans-serif';
    context.fillStyle = '#000';
    return !same(pixels(context, '中'), pixels(context, '\u{10FFFD}'));
  } catch {
    return false;
  }
}

/**
 * The page's font list where the shipped Chinese faces are used. No Chinese font of
 * the system's exists then, so none is named: each named family that is missing is
 * looked up in the system's font matching for every weight, which in the desktop
 * shell's web engine cost some 50 ms before the first paint.
 */
export const shippedChineseFontList = "'Inter', 'Noto Sans SC', sans-serif";

/** Loads the shipped Chinese faces unless the system has its own; resolves once their rules apply. */
export async function loadChineseFacesWhereMissing(doc: Document = document): Promise<void> {
  if (systemDrawsChinese(doc)) return;
  doc.documentElement.style.setProperty('--mr-font', shippedChineseFontList);
  await import('./chineseFaces');
}
