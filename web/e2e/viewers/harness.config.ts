// Builds the test-only viewer harness page with the web client's own build settings.
import { defineConfig, mergeConfig, type UserConfig } from 'vite';
import clientConfig from '../../vite.config';

export default defineConfig((env) =>
  mergeConfig(clientConfig(env) as UserConfig, {
    build: { rollupOptions: { input: 'e2e/viewers/harness.html' } },
  }),
);
