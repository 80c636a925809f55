// Renders the sign-in screen's light (auth.css, .mr-auth__orb) once, blur and opacity
// included, into auth-orb.png: the screen turns this picture instead of blurring a
// gradient in every frame, which without a GPU kept a core busy. Run again after changing
// the light's colours, size, blur or opacity:  node styles/render-auth-orb.mjs  (in web/)
import { chromium } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const here = (name) => fileURLToPath(new URL(name, import.meta.url));
const tokens = readFileSync(here('./tokens.css'), 'utf8');
const brand = (n) => tokens.match(new RegExp(`--mr-brand-${n}:\\s*(#[0-9a-fA-F]+)`))[1];

const size = 420;      // the light's diameter
const blur = 70;       // its blur (the standard deviation of the Gaussian)
const opacity = 0.35;
const margin = 3 * blur;  // where the blur fades out
const scale = 4;       // stored at a quarter: a picture this soft loses nothing

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium' });
const page = await browser.newPage({ viewport: { width: size + 2 * margin, height: size + 2 * margin } });
await page.setContent(`<!doctype html><style>
  html, body { margin: 0; background: transparent; }
  div { position: absolute; left: ${margin}px; top: ${margin}px; width: ${size}px; height: ${size}px;
    border-radius: 50%; filter: blur(${blur}px); opacity: ${opacity};
    background: conic-gradient(from 0deg, ${brand(1)}, ${brand(3)}, ${brand(2)}, ${brand(1)}); }
</style><div></div>`);
const full = here('./auth-orb.full.png');
await page.screenshot({ path: full, omitBackground: true });
await browser.close();
const side = (size + 2 * margin) / scale;
execFileSync('convert', [full, '-filter', 'Triangle', '-resize', `${side}x${side}`, '-strip', '-define',
  'png:compression-level=9', here('./auth-orb.png')]);
execFileSync('rm', [full]);
