/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_CORVANE_BACKEND_URL?: string;
  readonly VITE_CORVANE_PUBLISHABLE_KEY?: string;
}

/** The version of the design system package the build was made with (set by the build). */
declare const __IX_VERSION__: string;
