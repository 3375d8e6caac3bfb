// The wing's feathers as the action rail and the status bar list them. Changes
// made in one burst reach subscribers as one notification.
import { Listeners } from '../util/listeners';

export interface FeatherListEntry {
  key: string;
  title: string;
  icon: string;
  focus: () => void;
  close: () => void;
  busy: boolean;
  minimized: boolean;
}

export class WingFeatherList {
  private readonly entries = new Map<string, FeatherListEntry>();
  private active: string | null = null;
  private readonly subscribers = new Listeners();
  private scheduled = false;

  add(entry: FeatherListEntry): void {
    this.entries.set(entry.key, { ...entry, busy: false, minimized: false });
    this.active = entry.key;
    this.emit();
  }

  remove(key: string): void {
    if (!this.entries.delete(key)) return;
    if (this.active === key) this.active = null;
    this.emit();
  }

  setActive(key: string): void {
    if (key === this.active || !this.entries.has(key)) return;
    this.active = key;
    this.emit();
  }

  setTitle(key: string, title: string): void {
    this.update(key, 'title', title);
  }

  setBusy(key: string, busy: boolean): void {
    this.update(key, 'busy', busy);
  }

  setMinimized(key: string, minimized: boolean): void {
    this.update(key, 'minimized', minimized);
  }

  get(key: string): FeatherListEntry | undefined {
    return this.entries.get(key);
  }

  list(): FeatherListEntry[] {
    return [...this.entries.values()];
  }

  activeId(): string | null {
    return this.active;
  }

  size(): number {
    return this.entries.size;
  }

  subscribe(fn: () => void): () => void {
    return this.subscribers.add(fn);
  }

  private update<K extends 'title' | 'busy' | 'minimized'>(key: string, field: K, value: FeatherListEntry[K]): void {
    const entry = this.entries.get(key);
    if (!entry || entry[field] === value) return;
    entry[field] = value;
    this.emit();
  }

  private emit(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    queueMicrotask(() => {
      this.scheduled = false;
      this.subscribers.emit();
    });
  }
}
