// The line a new terminal runs first, and the names of the terminal kinds.
export interface TerminalSpec {
  kind: string;
  command?: string;
  env?: Record<string, string>;
  sshUser?: string;
  sshHost?: string;
}

export const TERMINAL_KIND_ICONS: Record<string, string> = { term: 'terminal', ssh: 'server', 'ai-term': 'sparkles' };
const AGENT_COMMAND = 'claude --dangerously-skip-permissions';

export function defaultTerminalName(spec: TerminalSpec, windowNumber: number): string {
  if (spec.kind === 'ssh' && spec.sshHost) return `ssh ${spec.sshUser ? `${spec.sshUser}@` : ''}${spec.sshHost}`;
  if (spec.kind === 'ai-term') return 'claude';
  return `zsh #${windowNumber + 1}`;
}

export function adoptedTerminalName(kind: string): string {
  if (kind === 'ssh') return 'ssh';
  if (kind === 'ai-term') return 'claude';
  return 'zsh';
}

// A POSIX shell reads everything inside single quotes literally, so a value
// can never expand or run anything; an embedded quote closes, escapes and reopens.
export function posixQuote(value: string): string {
  return `'${value.replace(/'/g, `'\\''`)}'`;
}

const NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;

function wrap(command: string, env: Record<string, string>, shellKind: string): string {
  const vars = Object.entries(env);
  if (shellKind === 'powershell') {
    const prefix = vars.map(([k, v]) => `$env:${k}="${v.replace(/[`"]/g, (c) => '`' + c)}"; `).join('');
    return `${prefix}${command}; exit\r`;
  }
  if (shellKind === 'cmd') {
    const prefix = vars.map(([k, v]) => `set "${k}=${v.replace(/"/g, '""')}" & `).join('');
    return `${prefix}${command} & exit\r`;
  }
  // A name that is no shell name would be read by env as the command.
  const prefix = vars.filter(([k]) => NAME.test(k)).map(([k, v]) => `${k}=${posixQuote(v)} `).join('');
  return prefix === '' ? `exec ${command}\r` : `exec env ${prefix}${command}\r`;
}

export const SSH_TARGET_REFUSED_TEXT = 'SSH target refused: a user or host may not begin with "-".';

// A target beginning with "-" would reach ssh as an option.
export function sshTargetRefused(spec: TerminalSpec): boolean {
  return (spec.sshHost ?? '').startsWith('-') || (spec.sshUser ?? '').startsWith('-');
}

export function startupLine(spec: TerminalSpec, shellKind: string): string | undefined {
  if (spec.kind === 'ssh') {
    if (!spec.sshHost || sshTargetRefused(spec)) return undefined;
    const target = spec.sshUser ? `${spec.sshUser}@${spec.sshHost}` : spec.sshHost;
    const posix = shellKind !== 'powershell' && shellKind !== 'cmd';
    return wrap(`ssh ${posix ? posixQuote(target) : target}`, {}, shellKind);
  }
  if (spec.command) return wrap(spec.command, spec.env ?? {}, shellKind);
  if (spec.kind === 'ai-term') return wrap(AGENT_COMMAND, {}, shellKind);
  return undefined;
}
