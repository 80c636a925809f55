/// <reference types="vitest/config" />
import { defineConfig, loadEnv, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { createReadStream, existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createRequire } from 'node:module';
import { rangesFrom } from './styles/unicodeRanges';

const BACKEND_URL_SETTING = 'VITE_CORVANE_BACKEND_URL';
const PUBLISHABLE_KEY_SETTING = 'VITE_CORVANE_PUBLISHABLE_KEY';

// The local backend's address and public key, for unit tests only.
const LOCAL_BACKEND = {
  [BACKEND_URL_SETTING]: 'http://127.0.0.1:54421',
  [PUBLISHABLE_KEY_SETTING]: 'sb_publishable_corvaneLocalDevelopmentKey00000',
};

/** Refuses to build or serve without an absolute http(s) backend URL: such a page could never reach its backend. */
function requireBackendUrl(env: Record<string, string>): void {
  const raw = (env[BACKEND_URL_SETTING] ?? '').trim();
  let protocol = '';
  try {
    protocol = new URL(raw).protocol;
  } catch {
    protocol = '';
  }
  if (protocol !== 'http:' && protocol !== 'https:') {
    throw new Error(
      `${BACKEND_URL_SETTING} must be an absolute http or https URL (got "${raw}"). ` +
        'Set it in the build environment or in web/.env.production.local; see web/.env.example.',
    );
  }
  if (!(env[PUBLISHABLE_KEY_SETTING] ?? '').trim()) {
    console.warn(`[corvane] ${PUBLISHABLE_KEY_SETTING} is empty: the page will start with a configuration warning.`);
  }
}

// Font families the design system's own style rules name but does not ship,
// and which of our shipped fonts stands in for each (for the Chinese font only
// its CJK subsets, so Latin text keeps Inter's shapes).
// The Chinese faces are loaded after the rest (and only where the system has no
// Chinese font), so a face declared later would win: their alias keeps only the
// CJK blocks (from U+2E80 on), and Latin text keeps Inter's shapes.
const DESIGN_SYSTEM_FONT_ALIASES: Record<string, { family: string; only?: RegExp; from?: number }> = {
  inter: { family: 'Siemens Sans' },
  'noto-sans-sc': { family: 'Siemens Sans', only: /noto-sans-sc-\[\d+\]/, from: 0x2e80 },
  'jetbrains-mono': { family: 'JetBrainsMono' },
};


/**
 * Adjusts the shipped fonts' style sheets as they are bundled: only the WOFF2
 * files (both engines the client runs in read them; the WOFF fallbacks would
 * double the size), and the same faces once more under the family names that
 * the design system's components hard-code, so its controls show our fonts
 * too and look the same in Chromium and in the desktop shell.
 */
function shippedFonts(): Plugin {
  return {
    name: 'corvane-shipped-fonts',
    enforce: 'pre',
    transform(code, id) {
      const match = /@fontsource\/([a-z-]+)\/\d+\.css$/.exec(id);
      if (!match) return null;
      const css = code.replace(/,\s*url\([^)]*\.woff\)\s*format\(['"]woff['"]\)/g, '');
      const alias = DESIGN_SYSTEM_FONT_ALIASES[match[1]];
      if (!alias) return css;
      const faces = css.match(/\/\*[^*]*\*\/\s*@font-face\s*\{[^}]*\}/g) ?? [];
      const aliases = faces
        .filter((face) => !alias.only || alias.only.test(face))
        .map((face) => face.replace(/font-family:\s*'[^']*'/, `font-family: '${alias.family}'`))
        .map((face) =>
          alias.from === undefined
            ? face
            : face.replace(/unicode-range:\s*([^;]+);/, (_, ranges: string) => `unicode-range: ${rangesFrom(ranges, alias.from!)};`),
        )
        .filter((face) => !/unicode-range:\s*;/.test(face));
      return `${css}\n${aliases.join('\n')}\n`;
    },
  };
}

// The backend address a build talks to, named in its page: the desktop shell's build
// checks it against the page's content security policy, and stops when the policy would
// keep the page from its backend. Text only; the page itself never reads it.
const BACKEND_META_NAME = 'corvane-backend';

function backendAddressInPage(url: string): Plugin {
  return {
    name: 'corvane-backend-address',
    apply: 'build',
    transformIndexHtml: () => [
      { tag: 'meta', attrs: { name: BACKEND_META_NAME, content: url }, injectTo: 'head' },
    ],
  };
}

// The STEP importer's WebAssembly, served at a fixed address under the page's base
// (its worker asks for it there): copied into the build, and answered by the dev server.
const OCCT_WASM_PATH = 'wasm/occt-import-js.wasm';

function stepImporterWasm(): Plugin {
  const file = createRequire(import.meta.url).resolve('occt-import-js/dist/occt-import-js.wasm');
  return {
    name: 'corvane-step-importer-wasm',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        if (req.url?.split('?')[0] !== `${server.config.base}${OCCT_WASM_PATH}`) return next();
        res.setHeader('Content-Type', 'application/wasm');
        createReadStream(file).pipe(res);
      });
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: OCCT_WASM_PATH, source: readFileSync(file) });
    },
  };
}

/** The version of an installed package, read from its own package.json (found upwards of its entry). */
function installedVersion(name: string): string {
  let dir = dirname(createRequire(import.meta.url).resolve(name));
  for (;;) {
    const file = join(dir, 'package.json');
    if (existsSync(file)) {
      const manifest = JSON.parse(readFileSync(file, 'utf8')) as { name?: string; version?: string };
      if (manifest.name === name && manifest.version) return manifest.version;
    }
    const parent = dirname(dir);
    if (parent === dir) throw new Error(`no package.json of ${name} above its entry`);
    dir = parent;
  }
}

export default defineConfig(({ command, mode, isPreview }) => {
  // Serving a finished build (preview) and the unit tests need no backend settings.
  const env = loadEnv(mode, import.meta.dirname, 'VITE_');
  if (command === 'build' || (!isPreview && mode !== 'test')) requireBackendUrl(env);
  return {
    plugins: [
      react(),
      shippedFonts(),
      stepImporterWasm(),
      ...(command === 'build' ? [backendAddressInPage(env[BACKEND_URL_SETTING].trim())] : []),
    ],
    base: '/',
    // The design system's version as installed, for the About card.
    define: { __IX_VERSION__: JSON.stringify(installedVersion('@siemens/ix')) },
    server: {
      // The page reads the names it shares with the desktop shell from config/.
      fs: { allow: ['.', '../config'] },
    },
    build: {
      outDir: 'dist',
      emptyOutDir: true,
      target: 'es2022',
      chunkSizeWarningLimit: 4096,
      // Font files stay files: inlined into the style sheet they would all load up front.
      assetsInlineLimit: (file: string) => (file.endsWith('.woff2') ? false : undefined),
    },
    worker: { format: 'es' },
    test: {
      include: ['**/*.test.{ts,tsx}'],
      exclude: ['node_modules/**', 'dist/**', 'e2e/**'],
      environment: 'node',
      env: LOCAL_BACKEND,
      // The drawing viewer carries the Noto style sheets as text (imported with ?raw).
      css: { include: [/@fontsource\/noto-sans(-sc)?\/400\.css/] },
    },
  };
});
