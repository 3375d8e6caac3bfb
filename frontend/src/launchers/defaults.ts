// The launcher vocabulary: the feather kinds with the defaults a new launcher
// of each takes, the AI coding agents, and the seven launchers a project gets
// when it has none.
import type { Launcher } from '../commands';

export type FeatherKind = 'term' | 'ai-term' | 'ssh' | 'files' | 'browser';

export interface KindDefaults {
  kind: FeatherKind;
  label: string;
  icon: string;
  color: string;
}

export const FEATHER_KINDS: readonly KindDefaults[] = [
  { kind: 'term', label: 'Term', icon: 'terminal', color: '#20C997' },
  { kind: 'ai-term', label: 'AI', icon: 'sparkles', color: '#7C5CFF' },
  { kind: 'ssh', label: 'SSH', icon: 'server', color: '#F5A623' },
  { kind: 'files', label: 'Files', icon: 'folderTree', color: '#51CF66' },
  { kind: 'browser', label: 'Web', icon: 'globe', color: '#4DABF7' },
];

export const KIND_DEFAULTS: Readonly<Record<FeatherKind, KindDefaults>> = Object.fromEntries(
  FEATHER_KINDS.map((k) => [k.kind, k]),
) as Record<FeatherKind, KindDefaults>;

export function isFeatherKind(value: unknown): value is FeatherKind {
  return typeof value === 'string' && value in KIND_DEFAULTS;
}

export interface Agent {
  id: string;
  label: string;
  command: string;
  icon: string;
  color: string;
  envHints: readonly string[];
}

// The first one is the default agent.
export const AGENTS: readonly Agent[] = [
  { id: 'claude', label: 'Claude Code', command: 'claude', icon: 'sparkles', color: '#7C5CFF', envHints: ['CLAUDE_HOME_DIRECTORY', 'ANTHROPIC_API_KEY'] },
  { id: 'codex', label: 'Codex', command: 'codex', icon: 'sparkles', color: '#10A37F', envHints: ['OPENAI_API_KEY'] },
  { id: 'opencode', label: 'opencode', command: 'opencode', icon: 'sparkles', color: '#FB923C', envHints: [] },
  { id: 'gemini', label: 'Gemini CLI', command: 'gemini', icon: 'sparkles', color: '#4F86F7', envHints: ['GEMINI_API_KEY'] },
  { id: 'aider', label: 'Aider', command: 'aider', icon: 'sparkles', color: '#5BE08A', envHints: ['OPENAI_API_KEY', 'ANTHROPIC_API_KEY'] },
];

export const DEFAULT_AGENT = AGENTS[0];

export function agentById(id: unknown): Agent | undefined {
  return AGENTS.find((a) => a.id === id);
}

export const DEFAULT_LAUNCHERS: readonly Launcher[] = [
  { id: 'default-term', kind: 'term', label: 'Term', icon: 'terminal', color: '#5BE0C8', order: 0 },
  { id: 'default-ssh', kind: 'ssh', label: 'SSH', icon: 'server', color: '#FFB454', order: 1 },
  { id: 'default-claude', kind: 'ai-term', label: 'Claude', icon: 'sparkles', color: '#7C5CFF', order: 2, agent: 'claude', command: 'claude --permission-mode auto' },
  { id: 'default-codex', kind: 'ai-term', label: 'Codex', icon: 'bot', color: '#10A37F', order: 3, agent: 'codex', command: 'codex' },
  { id: 'default-opencode', kind: 'ai-term', label: 'OpenCode', icon: 'code', color: '#FB923C', order: 4, agent: 'opencode', command: 'opencode' },
  { id: 'default-files', kind: 'files', label: 'Files', icon: 'folderTree', color: '#5BE08A', order: 5 },
  { id: 'default-web', kind: 'browser', label: 'Web', icon: 'globe', color: '#5BA8FF', order: 6 },
];

export function defaultLaunchers(): Launcher[] {
  return structuredClone(DEFAULT_LAUNCHERS) as Launcher[];
}
