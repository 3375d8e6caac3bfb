// The callbacks a source calls back, in the order they were added. Adding
// answers the removal, which a Lifetime (kit/lifetime.ts) can own.
export class Listeners<Args extends unknown[] = []> {
  private readonly fns = new Set<(...args: Args) => void>();

  // A function added twice is called twice; each removal takes away its own.
  add(fn: (...args: Args) => void): () => void {
    const own = (...args: Args) => fn(...args);
    this.fns.add(own);
    return () => void this.fns.delete(own);
  }

  // Listeners added or removed by a listener take effect from the next emit.
  emit(...args: Args): void {
    for (const fn of [...this.fns]) fn(...args);
  }

  clear(): void {
    this.fns.clear();
  }

  get size(): number {
    return this.fns.size;
  }
}
