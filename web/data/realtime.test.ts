import { describe, expect, it, vi } from 'vitest';
import type { RealtimeChannel } from '@supabase/supabase-js';
import { QueryClient, QueryObserver } from '@tanstack/react-query';
import { joinChannel, rereadLists, rereadUnreachableReads, type ChangePayload, type RealtimeHost } from './realtime';
import { noteFailureStatus } from './failures';

vi.mock('./client', () => ({ supabaseClient: {} }));

// A stand-in for the realtime client that behaves like the library where it
// matters: `channel(name)` hands back a channel of that topic while one is in
// its list, and a removed channel leaves the list only when the server's leave
// reply arrives (`finishLeaves`).
class FakeChannel {
  handlers: ((p: ChangePayload) => void)[] = [];
  statusCb: ((s: string) => void) | null = null;
  state: 'new' | 'joined' | 'leaving' | 'closed' = 'new';
  constructor(readonly topic: string) {}
  on(_type: string, _filter: unknown, cb: (p: ChangePayload) => void) {
    this.handlers.push(cb);
    return this;
  }
  subscribe(cb: (s: string) => void) {
    // Subscribing a channel that is leaving or closed does nothing.
    if (this.state !== 'new') return this;
    this.statusCb = cb;
    this.state = 'joined';
    queueMicrotask(() => cb('SUBSCRIBED'));
    return this;
  }
  emit(p: ChangePayload) {
    if (this.state === 'joined') this.handlers.forEach((h) => h(p));
  }
}

class FakeHost implements RealtimeHost {
  list: FakeChannel[] = [];
  created: FakeChannel[] = [];
  private leaves: (() => void)[] = [];
  channel(name: string) {
    const topic = `realtime:${name}`;
    let ch = this.list.find((c) => c.topic === topic);
    if (!ch) {
      ch = new FakeChannel(topic);
      this.list.push(ch);
      this.created.push(ch);
    }
    return ch as unknown as RealtimeChannel;
  }
  getChannels() {
    return this.list as unknown as RealtimeChannel[];
  }
  removeChannel(channel: RealtimeChannel) {
    const ch = channel as unknown as FakeChannel;
    ch.state = 'leaving';
    return new Promise<string>((resolve) => {
      this.leaves.push(() => {
        ch.state = 'closed';
        this.list = this.list.filter((c) => c !== ch);
        resolve('ok');
      });
    });
  }
  finishLeaves() {
    const l = this.leaves;
    this.leaves = [];
    l.forEach((f) => f());
  }
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const insert = (id: number) => ({ eventType: 'INSERT', new: { id }, old: {} }) as unknown as ChangePayload;
const bindings = [{ event: 'INSERT' as const, table: 'job_events', filter: 'job_id=eq.j1' }];

function listener() {
  const got: number[] = [];
  const subscribed = vi.fn();
  return { got, subscribed, l: { onChange: (_t: string, p: ChangePayload) => got.push((p.new as { id: number }).id), onSubscribed: subscribed } };
}

describe('joinChannel', () => {
  it('mount, unmount, mount within one round trip: the new mount still gets events', async () => {
    const host = new FakeHost();
    const a = listener();
    const leaveA = joinChannel(host, 'corvane:job:j1', bindings, a.l);
    await flush();
    leaveA(); // the leave reply has not arrived yet
    const b = listener();
    joinChannel(host, 'corvane:job:j1', bindings, b.l);
    await flush();
    expect(host.created).toHaveLength(1); // waits: no reuse of the leaving channel
    host.finishLeaves();
    await flush();
    expect(host.created).toHaveLength(2);
    expect(b.subscribed).toHaveBeenCalledTimes(1);
    host.created[1].emit(insert(7));
    expect(b.got).toEqual([7]);
    expect(a.got).toEqual([]);
  });

  it('unmount before the old channel is gone and before the new one opened: nothing is opened', async () => {
    const host = new FakeHost();
    const leave1 = joinChannel(host, 'n', bindings, listener().l);
    await flush();
    leave1();
    const leave2 = joinChannel(host, 'n', bindings, listener().l);
    leave2();
    host.finishLeaves();
    await flush();
    expect(host.created).toHaveLength(1);
    expect(host.list).toHaveLength(0);
  });

  it('users of one name share one channel; it is removed when the last one leaves', async () => {
    const host = new FakeHost();
    const a = listener();
    const b = listener();
    const leaveA = joinChannel(host, 'n', bindings, a.l);
    await flush();
    const leaveB = joinChannel(host, 'n', bindings, b.l);
    expect(b.subscribed).toHaveBeenCalledTimes(1); // joined a live channel: re-read now
    host.created[0].emit(insert(1));
    leaveA();
    leaveA(); // leaving twice counts once
    host.created[0].emit(insert(2));
    expect(a.got).toEqual([1]);
    expect(b.got).toEqual([1, 2]);
    expect(host.created[0].state).toBe('joined');
    leaveB();
    expect(host.created[0].state).toBe('leaving');
  });

  it('every SUBSCRIBED (first join and each rejoin) is reported', async () => {
    const host = new FakeHost();
    const a = listener();
    joinChannel(host, 'n', bindings, a.l);
    await flush();
    host.created[0].statusCb!('CHANNEL_ERROR');
    host.created[0].statusCb!('SUBSCRIBED'); // rejoined after the connection came back
    expect(a.subscribed).toHaveBeenCalledTimes(2);
  });

  it('a channel left over in the library list is removed before the name is used again', async () => {
    const host = new FakeHost();
    host.channel('n'); // e.g. its leave was never answered
    const a = listener();
    joinChannel(host, 'n', bindings, a.l);
    await flush();
    expect(host.created).toHaveLength(1);
    host.finishLeaves();
    await flush();
    expect(host.created).toHaveLength(2);
    expect(a.subscribed).toHaveBeenCalledTimes(1);
  });
});

describe('rereadLists', () => {
  function setup(withData: boolean) {
    const qc = new QueryClient();
    const key = ['jobs', 'u1'];
    let calls = 0;
    const answers: ((v: string[]) => void)[] = [];
    const observer = new QueryObserver(qc, {
      queryKey: key,
      queryFn: () => {
        calls += 1;
        return new Promise<string[]>((resolve) => answers.push(resolve));
      },
      ...(withData ? { initialData: ['old'], staleTime: Infinity } : {}),
    });
    const unsubscribe = observer.subscribe(() => {});
    return { qc, key, calls: () => calls, answers, unsubscribe };
  }

  it('a first read still on its way is followed by one more read', async () => {
    const t = setup(false);
    expect(t.calls()).toBe(1);
    rereadLists(t.qc, [t.key]);
    expect(t.calls()).toBe(1); // the running first read is not thrown away
    t.answers[0](['first']);
    await vi.waitFor(() => expect(t.calls()).toBe(2));
    t.answers[1](['second']);
    await vi.waitFor(() => expect(t.qc.getQueryData(t.key)).toEqual(['second']));
    t.unsubscribe();
  });

  it('loaded lists are read once again', async () => {
    const t = setup(true);
    expect(t.calls()).toBe(0);
    rereadLists(t.qc, [t.key]);
    await vi.waitFor(() => expect(t.calls()).toBe(1));
    t.answers[0](['fresh']);
    await vi.waitFor(() => expect(t.qc.getQueryData(t.key)).toEqual(['fresh']));
    expect(t.calls()).toBe(1);
    t.unsubscribe();
  });
});

describe('reads that failed', () => {
  const failedWith = (status: number | null) => {
    const error = new Error(`failed with ${status}`);
    if (status !== null) noteFailureStatus(error, status);
    return error;
  };

  // A read on screen whose first attempt fails with the given error and whose later ones succeed.
  async function failedRead(qc: QueryClient, key: string[], error: Error) {
    let calls = 0;
    const observer = new QueryObserver(qc, {
      queryKey: key,
      queryFn: async () => {
        calls += 1;
        if (calls === 1) throw error;
        return 'answer';
      },
      retry: false,
    });
    const unsubscribe = observer.subscribe(() => {});
    await vi.waitFor(() => expect(qc.getQueryState(key)?.status).toBe('error'));
    return { calls: () => calls, unsubscribe };
  }

  it.each<[string, number | null, boolean]>([
    ['no answer at all', 0, true],
    ['a gateway: unavailable', 503, true],
    ['refused as malformed', 400, false],
    ['not allowed', 403, false],
    ['an error of our own (a broken archive)', null, false],
  ])('%s: read again once the backend answers: %s', async (_label, status, reread) => {
    const qc = new QueryClient();
    const read = await failedRead(qc, ['builtin-agents'], failedWith(status));
    rereadUnreachableReads(qc);
    if (reread) {
      await vi.waitFor(() => expect(qc.getQueryData(['builtin-agents'])).toBe('answer'));
      expect(read.calls()).toBe(2);
    } else {
      await flush();
      expect(read.calls()).toBe(1);
      expect(qc.getQueryState(['builtin-agents'])?.status).toBe('error');
    }
    read.unsubscribe();
  });

  it('a list refused as malformed is not read again when its channel joins', async () => {
    const qc = new QueryClient();
    const refused = await failedRead(qc, ['job', 'not-a-uuid'], failedWith(400));
    const unreachable = await failedRead(qc, ['job-events', 'not-a-uuid'], failedWith(0));
    rereadLists(qc, [['job', 'not-a-uuid'], ['job-events', 'not-a-uuid']]);
    await vi.waitFor(() => expect(unreachable.calls()).toBe(2));
    expect(refused.calls()).toBe(1);
    refused.unsubscribe();
    unreachable.unsubscribe();
  });
});
