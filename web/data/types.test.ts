import { describe, expect, it } from 'vitest';
import { effectiveWorkerStatus, type WorkerStatus } from './types';

const NOW = Date.parse('2025-03-01T12:00:00.000Z');
const ago = (ms: number) => new Date(NOW - ms).toISOString();

describe('effectiveWorkerStatus', () => {
  const cases: [string, WorkerStatus, string | null, WorkerStatus][] = [
    ['fresh heartbeat keeps the row status', 'busy', ago(5_000), 'busy'],
    ['exactly 90 s still counts', 'idle', ago(90_000), 'idle'],
    ['90.001 s is offline', 'idle', ago(90_001), 'offline'],
    ['no heartbeat is offline whatever the row says', 'idle', null, 'offline'],
    ['empty heartbeat is offline', 'draining', '', 'offline'],
    ['unreadable heartbeat is offline', 'busy', 'not a time', 'offline'],
    ['a worker that reports offline stays offline', 'offline', ago(1_000), 'offline'],
    ['heartbeat slightly in the future (clock skew) keeps the status', 'draining', ago(-2_000), 'draining'],
    ['microsecond timestamps with an offset parse', 'idle', '2025-03-01T13:59:00.123456+02:00', 'idle'],
  ];
  it.each(cases)('%s', (_name, status, heartbeat, expected) => {
    expect(effectiveWorkerStatus({ status, last_heartbeat_at: heartbeat }, NOW)).toBe(expected);
  });

  it('defaults to the current time', () => {
    expect(effectiveWorkerStatus({ status: 'busy', last_heartbeat_at: new Date().toISOString() })).toBe('busy');
    expect(effectiveWorkerStatus({ status: 'busy', last_heartbeat_at: new Date(Date.now() - 120_000).toISOString() })).toBe(
      'offline',
    );
  });
});
