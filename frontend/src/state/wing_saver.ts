// Writes one wing's feather list at a time, 400 ms after the last change.
import { commands, type FeatherState, type ProjectConfig } from '../commands';
import { ignoreFailure } from '../util/ignore_failure';

export const SAVE_DELAY_MS = 400;

export class WingSaver {
  private target = '';
  private pending: FeatherState[] | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(readonly projectId: string) {}

  get targetWingId(): string {
    return this.target;
  }

  load(): Promise<ProjectConfig> {
    return commands.configLoadProject(this.projectId);
  }

  setActiveWing(wingId: string): void {
    if (wingId === this.target) return;
    // What is pending belongs to the previous wing and is written under its id.
    void this.flush();
    this.target = wingId;
  }

  save(feathers: FeatherState[], delay = SAVE_DELAY_MS): void {
    this.pending = feathers;
    this.cancelTimer();
    this.timer = setTimeout(() => void this.flush(), delay);
  }

  async flush(): Promise<void> {
    this.cancelTimer();
    const list = this.pending;
    this.pending = null;
    if (list === null || this.target === '') return;
    const saving = commands.configSaveWing(this.projectId, this.target, list);
    await ignoreFailure(saving, 'a failed wing save is ignored; the next save of the wing writes its whole list');
  }

  discard(wingId: string): void {
    if (wingId !== this.target) return;
    this.cancelTimer();
    this.pending = null;
    this.target = '';
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
