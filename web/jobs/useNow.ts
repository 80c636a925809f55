import { useEffect, useState } from 'react';

/** Re-render tick of the lists: relative times, running durations and worker heartbeats move on. */
export const NOW_TICK_MS = 30_000;

/** A value that changes every tick, so pages re-render (and take the time again) at least that often. */
export function useNow(tickMs: number = NOW_TICK_MS): number {
  const [tick, setTick] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setTick(Date.now()), tickMs);
    return () => clearInterval(id);
  }, [tickMs]);
  return tick;
}
