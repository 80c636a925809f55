/**
 * `make` called once per key, its result kept for the life of the page and
 * answered again for the same key.
 */
export function perKey<A>(make: (key: string) => A): (key: string) => A {
  const made = new Map<string, A>();
  return (key) => {
    let a = made.get(key);
    if (a === undefined) {
      a = make(key);
      made.set(key, a);
    }
    return a;
  };
}
