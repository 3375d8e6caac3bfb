// Names and icons of the feather kinds.
import type { LaunchValues } from '../state/runtime';

const TERMINAL_ICONS: Record<string, string> = { term: 'terminal', ssh: 'server', 'ai-term': 'sparkles' };

export function featherIcon(kind: string): string {
  if (kind === 'files') return 'folder';
  if (kind === 'browser') return 'globe';
  return TERMINAL_ICONS[kind] ?? '';
}

// The name of a new terminal with no saved name and no launcher label.
export function defaultTerminalName(spec: LaunchValues, windowNumber: number): string {
  if (spec.kind === 'ssh' && spec.sshHost) return `ssh ${spec.sshUser ? `${spec.sshUser}@` : ''}${spec.sshHost}`;
  if (spec.kind === 'ai-term') return 'claude';
  return `zsh #${windowNumber + 1}`;
}
