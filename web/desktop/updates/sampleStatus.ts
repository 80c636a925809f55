// A `web_update_status` answer of this build with nothing installed, for tests.
import type { WebUpdateStatus } from './commands';

export function status(over: Partial<WebUpdateStatus> = {}): WebUpdateStatus {
  return {
    appVersion: '0.2.2',
    nativeApi: 1,
    embeddedWebVersion: '0.2.1',
    webVersion: '0.2.1',
    fromUpdate: false,
    staged: null,
    dev: false,
    portable: false,
    declined: null,
    cannotUpdate: null,
    ...over,
  };
}
