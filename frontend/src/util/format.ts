// Short texts for sizes, ages, counts and durations used across the page.

// Math.round rounds halves towards +infinity, which is "halves up" for the
// non-negative values these helpers see.
const roundHalfUp = (v: number) => Math.round(v);

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  const text = value < 10 ? value.toFixed(1) : String(roundHalfUp(value));
  return `${text} ${units[unit]}`;
}

export function formatAge(time: number, now: number): string {
  const s = Math.max(0, roundHalfUp((now - time) / 1000));
  if (s < 60) return 'just now';
  const m = roundHalfUp(s / 60);
  if (m < 60) return `${m}m ago`;
  const h = roundHalfUp(m / 60);
  if (h < 24) return `${h}h ago`;
  return `${roundHalfUp(h / 24)}d ago`;
}

export function formatCount(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

export function formatDuration(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ${m % 60}m`;
  return `${Math.floor(h / 24)}d ${h % 24}h`;
}
