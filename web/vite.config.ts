/// <reference types="vitest/config" />
import { defineConfig, loadEnv, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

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

// The shipped fonts come with a WOFF fallback next to every WOFF2 file; both
// engines the client runs in read WOFF2, so only those are bundled.
function woff2Only(): Plugin {
  return {
    name: 'corvane-woff2-only',
    enforce: 'pre',
    transform(code, id) {
      if (!/@fontsource\/.*\.css$/.test(id)) return null;
      return code.replace(/,\s*url\([^)]*\.woff\)\s*format\(['"]woff['"]\)/g, '');
    },
  };
}

export default defineConfig(({ mode }) => {
  if (mode !== 'test') requireBackendUrl(loadEnv(mode, __dirname, 'VITE_'));
  return {
    plugins: [react(), woff2Only()],
    base: '/',
    server: {
      // The page reads the names it shares with the desktop shell from config/.
      fs: { allow: ['.', '../config'] },
    },
    build: {
      outDir: 'dist',
      emptyOutDir: true,
      target: 'es2022',
      chunkSizeWarningLimit: 4096,
    },
    worker: { format: 'es' },
    test: {
      include: ['**/*.test.{ts,tsx}'],
      exclude: ['node_modules/**', 'dist/**', 'e2e/**'],
      environment: 'node',
      env: LOCAL_BACKEND,
    },
  };
});
