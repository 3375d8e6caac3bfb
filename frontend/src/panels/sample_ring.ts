// The last hour of one statistic at one sample a second, and the sparkline
// drawn from it.
export const RING_SIZE = 3_600;
const WIDTH = 200;
const HEIGHT = 44;
const MAX_POINTS = 180;

export class SampleRing {
  private readonly samples = new Float32Array(RING_SIZE);
  private head = 0;
  private count = 0;

  add(value: number): void {
    this.samples[this.head] = value;
    this.head = (this.head + 1) % RING_SIZE;
    this.count = Math.min(this.count + 1, RING_SIZE);
  }

  size(): number {
    return this.count;
  }

  // Oldest first.
  values(): number[] {
    const out: number[] = [];
    const start = (this.head - this.count + RING_SIZE) % RING_SIZE;
    for (let i = 0; i < this.count; i++) out.push(this.samples[(start + i) % RING_SIZE]);
    return out;
  }

  max(): number {
    let max = 0;
    for (const v of this.values()) if (v > max) max = v;
    return max;
  }
}

// Each point is the largest sample of its bucket, so a short peak stays
// visible; the newest point sits at the right edge.
export function sparkPath(samples: readonly number[], scale: number): string {
  const n = samples.length;
  if (n === 0 || !(scale > 0)) return '';
  const r = Math.min(MAX_POINTS, n);
  let path = '';
  for (let k = 0; k < r; k++) {
    let v = 0;
    for (let i = Math.floor((k * n) / r); i < Math.floor(((k + 1) * n) / r); i++) if (samples[i] > v) v = samples[i];
    const x = WIDTH - ((r - 1 - k) * WIDTH) / (MAX_POINTS - 1);
    const y = HEIGHT - (Math.min(v, scale) / scale) * HEIGHT;
    path += `${k === 0 ? 'M' : 'L'}${x.toFixed(1)} ${y.toFixed(1)}`;
  }
  return path;
}
