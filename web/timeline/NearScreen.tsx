// Renders costly content only once its place comes near the screen; until then
// a light stand-in keeps the place. One observer serves every such place.
import { useEffect, useRef, useState, type ReactNode } from 'react';

const waiting = new Map<Element, () => void>();
let observer: IntersectionObserver | null = null;

function watch(el: Element, show: () => void): () => void {
  if (typeof IntersectionObserver === 'undefined') {
    show();
    return () => {};
  }
  observer ??= new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        waiting.get(entry.target)?.();
        waiting.delete(entry.target);
        observer?.unobserve(entry.target);
      }
    },
    { rootMargin: '1200px 0px' },
  );
  waiting.set(el, show);
  observer.observe(el);
  return () => {
    waiting.delete(el);
    observer?.unobserve(el);
  };
}

export function NearScreen({ children, standIn }: { children: ReactNode; standIn: ReactNode }) {
  const place = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(false);
  useEffect(() => {
    if (near || !place.current) return undefined;
    return watch(place.current, () => setNear(true));
  }, [near]);
  return near ? <>{children}</> : <div ref={place}>{standIn}</div>;
}
