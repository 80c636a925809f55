// Which update notice is due: at most one, the application's first.
import type { AppPhase, WebPhase } from './state';

export type Notice =
  | { key: string; kind: 'appAvailable'; version: string }
  | { key: string; kind: 'appInstalled'; version: string }
  | { key: string; kind: 'webReady'; version: string };

export function dueNotice(app: AppPhase, web: WebPhase): Notice | null {
  if (app.phase === 'available') return { key: `app-${app.info.version}`, kind: 'appAvailable', version: app.info.version };
  if (app.phase === 'installed')
    return { key: `app-installed-${app.info.version}`, kind: 'appInstalled', version: app.info.version };
  if (web.phase === 'ready') return { key: `web-${web.version}`, kind: 'webReady', version: web.version };
  return null;
}
