import { describe, expect, it } from 'vitest';
import { compareVersions, progressPercent, resolveBundleUrl, updateAddresses } from './versions';

describe('compareVersions', () => {
  it.each([
    ['v1.2.3', '1.2.3', 0],
    ['1.2', '1.2.0', 0],
    ['1.2.3-beta', '1.2.3', -1],
    ['1.2.3', '1.2.3-beta', 1],
    ['1.2.3-alpha', '1.2.3-beta', -1],
    ['1.2.3-rc-2', '1.2.3-rc', 0],
    ['1.10.0', '1.9.9', 1],
    ['1.2.3.9', '1.2.3', 0],
    ['1.2.3+5', '1.2.3', 0],
    ['1.2.3-beta.10', '1.2.3-beta.9', -1],
    ['0.3.0', '0.2.1', 1],
    ['x.y', '0.0.0', 0],
  ])('%s against %s is %i', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });
});

describe('progressPercent', () => {
  it.each([
    [null, 0],
    [undefined, 0],
    [{ downloaded: 50, total: null }, 0],
    [{ downloaded: 50, total: 0 }, 0],
    [{ downloaded: 50, total: 200 }, 25],
    [{ downloaded: 300, total: 200 }, 100],
  ])('%o gives %d', (progress, expected) => {
    expect(progressPercent(progress)).toBe(expected);
  });
});

describe('bundle addresses', () => {
  const { base, web, app } = updateAddresses('http://127.0.0.1:54421');
  it('names the public update bucket and its two manifests', () => {
    expect(base).toBe('http://127.0.0.1:54421/storage/v1/object/public/app-updates');
    expect(web).toBe(`${base}/web/latest.json`);
    expect(app).toBe(`${base}/desktop/latest.json`);
  });
  it.each([
    ['/bundles/web.zip', `${base}/bundles/web.zip`],
    ['bundles/web.zip', `${base}/bundles/web.zip`],
    ['//web.zip', `${base}//web.zip`],
    ['https://cdn.test/web.zip', 'https://cdn.test/web.zip'],
    ['http://cdn.test/web.zip', 'http://cdn.test/web.zip'],
    ['HTTPS://cdn.test/web.zip', `${base}/HTTPS://cdn.test/web.zip`],
  ])('%s resolves to %s', (url, expected) => {
    expect(resolveBundleUrl(url, base)).toBe(expected);
  });
});
