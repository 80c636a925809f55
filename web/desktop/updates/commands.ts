// The update client's side of the shell's update commands, and the update bucket's
// manifests. Every command goes through `invokeCommand`, which loads the bridge on first use.
import { backendUrl } from '../../data/client';
import type { Progress } from './versions';
import { compareVersions, resolveBundleUrl, updateAddresses } from './versions';

const addresses = updateAddresses(backendUrl);
export const UPDATES_BASE_URL = addresses.base;
export const WEB_MANIFEST_URL = addresses.web;
export const APP_MANIFEST_URL = addresses.app;

/** What `web_update_status` answers. */
export interface WebUpdateStatus {
  appVersion: string;
  nativeApi: number;
  embeddedWebVersion: string;
  webVersion: string;
  fromUpdate: boolean;
  staged: string | null;
  dev: boolean;
  portable: boolean;
  /** The newest version the user left for the built-in UI; nothing up to it is offered again. */
  declined?: string | null;
  /** Why this build cannot install updates (it has no usable update key); null when it can. */
  cannotUpdate?: string | null;
}

/** What `app_update_check` answers for a newer release. */
export interface AppUpdateInfo {
  version: string;
  currentVersion: string;
  notes: string | null;
  date: string | null;
}

/** `web/latest.json` in the update bucket. */
export interface WebManifest {
  version: string;
  nativeApi: number;
  url: string;
  signature: string;
}

/** The shell's own limits: it reads no larger release manifest, and takes no larger bundle body. */
export const MAX_MANIFEST_BYTES = 1024 * 1024;
export const MAX_BUNDLE_BODY_BYTES = 314572800 + 32 * 1024 * 1024;
export const MANIFEST_TOO_LARGE = 'the update manifest is larger than 1 MiB';
export const BUNDLE_TOO_LARGE = 'the bundle is too large';

export type WebCheck = { kind: 'none' } | { kind: 'available'; manifest: WebManifest } | { kind: 'needsApp'; version: string };

type ProgressCallback = (progress: Progress) => void;

let bridgeModule: Promise<typeof import('./shellBridge')> | null = null;
function loadBridge() {
  bridgeModule ??= import('./shellBridge');
  return bridgeModule;
}

export async function invokeCommand<T>(
  command: string,
  args?: unknown,
  options?: { headers?: Record<string, string> },
): Promise<T> {
  const { shellBridge } = await loadBridge();
  return (await shellBridge().invoke(command, args, options)) as T;
}

export const getWebUpdateStatus = () => invokeCommand<WebUpdateStatus>('web_update_status');
export const confirmWebUpdate = () => invokeCommand<null>('web_update_confirm');

export async function applyWebUpdate(): Promise<void> {
  await invokeCommand('web_update_apply');
  window.location.reload();
}

export async function resetWebUpdate(): Promise<void> {
  await invokeCommand('web_update_reset');
  window.location.reload();
}

/** The shell restarts the program; the call never answers. */
export const restartApp = () => invokeCommand<never>('app_restart');

export async function checkWebUpdate(status: WebUpdateStatus): Promise<WebCheck> {
  const response = await fetch(WEB_MANIFEST_URL, { cache: 'no-store' });
  if (response.status === 400 || response.status === 404) return { kind: 'none' };
  if (!response.ok) throw new Error(`update check failed (${response.status})`);
  const text = new TextDecoder().decode(await readBody(response, MAX_MANIFEST_BYTES, MANIFEST_TOO_LARGE));
  const manifest = JSON.parse(text) as WebManifest;
  if (compareVersions(manifest.version, webReference(status)) <= 0) return { kind: 'none' };
  if (manifest.nativeApi === status.nativeApi) return { kind: 'available', manifest };
  if (manifest.nativeApi > status.nativeApi) return { kind: 'needsApp', version: manifest.version };
  return { kind: 'none' };
}

/** The version a published bundle must exceed: the served one, or a newer staged or declined one. */
function webReference(status: WebUpdateStatus): string {
  let reference = status.webVersion;
  for (const version of [status.staged, status.declined]) {
    if (version && compareVersions(version, reference) > 0) reference = version;
  }
  return reference;
}

function announcedTotal(header: string | null): number | null {
  if (header === null || header.trim() === '') return null;
  const n = Number(header);
  return Number.isFinite(n) && n > 0 ? n : null;
}

/**
 * A response body read chunk by chunk into one array; past `maxBytes` (announced or
 * received) the read stops and fails with `tooLarge`.
 */
async function readBody(
  response: Response,
  maxBytes: number,
  tooLarge: string,
  onProgress?: ProgressCallback,
): Promise<Uint8Array> {
  const total = announcedTotal(response.headers.get('content-length'));
  if (!response.body) return new Uint8Array(0);
  const reader = response.body.getReader();
  const stop = () => {
    reader.cancel().catch(() => {});
    return new Error(tooLarge);
  };
  if (total !== null && total > maxBytes) throw stop();
  const chunks: Uint8Array[] = [];
  let downloaded = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    downloaded += value.length;
    if (downloaded > maxBytes) throw stop();
    chunks.push(value);
    onProgress?.({ downloaded, total });
  }
  const bytes = new Uint8Array(downloaded);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return bytes;
}

export async function downloadWithProgress(
  url: string,
  onProgress?: ProgressCallback,
  maxBytes = MAX_BUNDLE_BODY_BYTES,
): Promise<Uint8Array> {
  const response = await fetch(url, { cache: 'no-store' });
  if (!response.ok || !response.body) throw new Error(`download failed (${response.status})`);
  return readBody(response, maxBytes, BUNDLE_TOO_LARGE, onProgress);
}

export async function installWebUpdate(manifest: WebManifest, onProgress?: ProgressCallback): Promise<string> {
  const bytes = await downloadWithProgress(resolveBundleUrl(manifest.url, UPDATES_BASE_URL), onProgress);
  return invokeCommand<string>('web_update_install', bytes, {
    headers: {
      'x-version': manifest.version,
      'x-native-api': String(manifest.nativeApi),
      'x-signature': manifest.signature,
    },
  });
}

export async function checkAppUpdate(): Promise<AppUpdateInfo | null> {
  const response = await fetch(APP_MANIFEST_URL, { method: 'HEAD', cache: 'no-store' });
  if (response.status === 400 || response.status === 404) return null;
  return invokeCommand<AppUpdateInfo | null>('app_update_check', { endpoint: APP_MANIFEST_URL });
}

interface InstallMessage {
  event?: string;
  data?: { total?: number | null; downloaded?: number };
}

export async function installAppUpdate(onProgress?: ProgressCallback): Promise<void> {
  const { shellBridge } = await loadBridge();
  let total: number | null = null;
  const channel = new (shellBridge().Channel)((raw) => {
    const message = raw as InstallMessage;
    if (message.event === 'started') total = message.data?.total ?? null;
    else if (message.event === 'progress') onProgress?.({ downloaded: message.data?.downloaded ?? 0, total });
  });
  try {
    await invokeCommand('app_update_install', { endpoint: APP_MANIFEST_URL, onProgress: channel });
  } finally {
    channel.close();
  }
}
