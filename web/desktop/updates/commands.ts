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
  const manifest = JSON.parse(await response.text()) as WebManifest;
  const reference =
    status.staged && compareVersions(status.staged, status.webVersion) > 0 ? status.staged : status.webVersion;
  if (compareVersions(manifest.version, reference) <= 0) return { kind: 'none' };
  if (manifest.nativeApi === status.nativeApi) return { kind: 'available', manifest };
  if (manifest.nativeApi > status.nativeApi) return { kind: 'needsApp', version: manifest.version };
  return { kind: 'none' };
}

function announcedTotal(header: string | null): number | null {
  if (header === null || header.trim() === '') return null;
  const n = Number(header);
  return Number.isFinite(n) && n > 0 ? n : null;
}

export async function downloadWithProgress(url: string, onProgress?: ProgressCallback): Promise<Uint8Array> {
  const response = await fetch(url, { cache: 'no-store' });
  if (!response.ok || !response.body) throw new Error(`download failed (${response.status})`);
  const total = announcedTotal(response.headers.get('content-length'));
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let downloaded = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
    downloaded += value.length;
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
