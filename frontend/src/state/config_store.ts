// The page's cache of the global configuration and the project list. Every
// operation changes the cache only after its command succeeded.
import { commands, type GlobalConfig, type ProjectSummary } from '../commands';
import { ignoreFailure } from '../util/ignore_failure';

export interface ProjectDetail {
  wings: Map<string, string>;
  feathers: Map<string, string>;
  // The wing whose stored record holds each feather.
  featherWings: Map<string, string>;
}

const initialGlobal = (): GlobalConfig => ({
  version: 1,
  projectIds: [],
  activeProjectId: null,
  sidebarCollapsed: true,
  railCollapsed: true,
});

export class ConfigStore {
  global: GlobalConfig = initialGlobal();
  private projects: ProjectSummary[] = [];
  private details = new Map<string, ProjectDetail>();
  private loading = new Set<string>();

  async load(): Promise<void> {
    const global = await commands.configInit();
    const list = await commands.configListProjects();
    this.global = global;
    this.projects = list;
  }

  list(): ProjectSummary[] {
    return this.projects;
  }

  active(): ProjectSummary | undefined {
    const id = this.global.activeProjectId;
    return id === null ? undefined : this.projects.find((p) => p.id === id);
  }

  private async relist(): Promise<void> {
    this.projects = await commands.configListProjects();
  }

  async addQuarn(path: string, name: string): Promise<ProjectSummary> {
    const entry = await commands.configAddProject(path, name);
    await this.relist();
    this.global.activeProjectId = entry.id;
    return entry;
  }

  async setActive(id: string): Promise<void> {
    await commands.configSetActiveProject(id);
    this.global.activeProjectId = id;
  }

  async updateQuarn(id: string, name: string, icon: string, color: string, dir?: string): Promise<ProjectSummary> {
    const entry = await commands.configUpdateProject(id, name, icon, color, dir);
    await this.relist();
    return entry;
  }

  async removeQuarn(id: string): Promise<void> {
    await commands.configRemoveProject(id);
    await this.relist();
    this.details.delete(id);
    if (this.global.activeProjectId === id) this.global.activeProjectId = this.projects[0]?.id ?? null;
  }

  async reorderQuarnes(ids: string[]): Promise<void> {
    await commands.configReorderProjects(ids);
    await this.relist();
  }

  isCollapsed(): boolean {
    return this.global.sidebarCollapsed;
  }

  async setCollapsed(collapsed: boolean): Promise<void> {
    await commands.configSetSidebarCollapsed(collapsed);
    this.global.sidebarCollapsed = collapsed;
  }

  isRailCollapsed(): boolean {
    return this.global.railCollapsed;
  }

  async setRailCollapsed(collapsed: boolean): Promise<void> {
    await commands.configSetRailCollapsed(collapsed);
    this.global.railCollapsed = collapsed;
  }

  async summary(id: string): Promise<{ wings: number; feathers: number }> {
    const record = await commands.configLoadProject(id);
    return { wings: record.wings.length, feathers: record.wings.reduce((n, w) => n + w.feathers.length, 0) };
  }

  // Answers the cached names, or undefined while they are being fetched; a miss
  // starts one fetch, and a failed fetch leaves nothing so a later call retries.
  detail(id: string): ProjectDetail | undefined {
    const cached = this.details.get(id);
    if (cached || this.loading.has(id)) return cached;
    this.loading.add(id);
    const fetched = ignoreFailure(commands.configLoadProject(id), 'a failed name fetch leaves the names unknown; the next use fetches again', null);
    void fetched
      .then((record) => {
        if (!record) return;
        const wings = new Map(record.wings.map((w) => [w.id, w.name]));
        const feathers = new Map(record.wings.flatMap((w) => w.feathers.map((f) => [f.id, f.name] as const)));
        const featherWings = new Map(record.wings.flatMap((w) => w.feathers.map((f) => [f.id, w.id] as const)));
        this.details.set(id, { wings, feathers, featherWings });
      })
      .finally(() => this.loading.delete(id));
    return undefined;
  }

  wingName(id: string, wingId: string): string | undefined {
    return this.detail(id)?.wings.get(wingId);
  }

  featherName(id: string, featherId: string): string | undefined {
    return this.detail(id)?.feathers.get(featherId);
  }

  featherWing(id: string, featherId: string): string | undefined {
    return this.detail(id)?.featherWings.get(featherId);
  }
}
