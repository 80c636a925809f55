/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_CORVANE_BACKEND_URL?: string;
  readonly VITE_CORVANE_PUBLISHABLE_KEY?: string;
}
