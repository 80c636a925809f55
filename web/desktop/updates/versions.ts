// Pure rules of the update client: version order, progress share, bundle addresses.

/** A download's progress: bytes so far and the announced size (null when none was announced). */
export interface Progress {
  downloaded: number;
  total: number | null;
}

function versionParts(text: string): { nums: number[]; tag: string } {
  const bare = text.startsWith('v') ? text.slice(1) : text;
  const [core, tag = ''] = bare.split('-', 2);
  const nums = core.split('.').map((part) => {
    const digits = /^\d+/.exec(part);
    return digits ? Number.parseInt(digits[0], 10) : 0;
  });
  return { nums, tag };
}

/** -1, 0 or 1 as `a` is lower than, equal to or higher than `b` (a loose reading: "v1.2" works). */
export function compareVersions(a: string, b: string): number {
  const x = versionParts(a);
  const y = versionParts(b);
  for (let i = 0; i < 3; i += 1) {
    const d = (x.nums[i] ?? 0) - (y.nums[i] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  if (x.tag === y.tag) return 0;
  if (x.tag === '') return 1;
  if (y.tag === '') return -1;
  return x.tag < y.tag ? -1 : 1;
}

/** Share of a download in percent, at most 100; 0 without a record or an announced size. */
export function progressPercent(progress: Progress | null | undefined): number {
  if (!progress || !progress.total) return 0;
  return Math.min(100, (progress.downloaded / progress.total) * 100);
}

/** A manifest's bundle address: absolute http(s) as given, else a path inside the update bucket. */
export function resolveBundleUrl(url: string, base: string): string {
  if (url.startsWith('http://') || url.startsWith('https://')) return url;
  return `${base}/${url.startsWith('/') ? url.slice(1) : url}`;
}

/** The update bucket of a backend, and the two manifests in it. */
export function updateAddresses(backendUrl: string) {
  const base = `${backendUrl}/storage/v1/object/public/app-updates`;
  return { base, web: `${base}/web/latest.json`, app: `${base}/desktop/latest.json` };
}
