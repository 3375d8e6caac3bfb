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

// Inside single quotes a POSIX shell reads every character literally, while
// fish still reads \\ and \' there as escapes. Outside quotes both read \'
// and \\ as the plain character. So every stretch without a quote or a
// backslash goes in single quotes and each quote or backslash is escaped
// between them: the same text to sh, bash, dash, zsh and fish, which can
// never expand or run anything.
export function shellQuote(value: string): string {
  if (value === '') return "''";
  return value.replace(/[^'\\]+|['\\]/g, (part) => (part === "'" || part === '\\' ? `\\${part}` : `'${part}'`));
}

// The shell kinds whose quoting a start-up line is written for.
const LINE_KINDS = new Set(['posix', 'fish', 'powershell', 'cmd']);

export const UNKNOWN_SHELL_TEXT = 'The start-up command was not run: the terminal\'s shell quotes text in a way Quarn does not know.';

// Whether a terminal of this spec would be handed a start-up line.
export function wantsStartupLine(spec: TerminalSpec): boolean {
  if (spec.kind === 'ssh') return !!spec.sshHost && !sshTargetRefused(spec);
  return !!spec.command || spec.kind === 'ai-term';
}

// True when the shell of this kind would get no line that the spec asks for.
export function startupLineRefused(spec: TerminalSpec, shellKind: string): boolean {
  return wantsStartupLine(spec) && !LINE_KINDS.has(shellKind);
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
  const prefix = vars.filter(([k]) => NAME.test(k)).map(([k, v]) => `${k}=${shellQuote(v)} `).join('');
  return prefix === '' ? `exec ${command}\r` : `exec env ${prefix}${command}\r`;
}

export const SSH_TARGET_REFUSED_TEXT = 'SSH target refused: a user or host may not begin with "-".';

// A target beginning with "-" would reach ssh as an option.
export function sshTargetRefused(spec: TerminalSpec): boolean {
  return (spec.sshHost ?? '').startsWith('-') || (spec.sshUser ?? '').startsWith('-');
}

// No line for a shell whose quoting is not known: a value could run there.
export function startupLine(spec: TerminalSpec, shellKind: string): string | undefined {
  if (!LINE_KINDS.has(shellKind)) return undefined;
  if (spec.kind === 'ssh') {
    if (!spec.sshHost || sshTargetRefused(spec)) return undefined;
    const target = spec.sshUser ? `${spec.sshUser}@${spec.sshHost}` : spec.sshHost;
    const quoted = shellKind === 'posix' || shellKind === 'fish';
    return wrap(`ssh ${quoted ? shellQuote(target) : target}`, {}, shellKind);
  }
  if (spec.command) return wrap(spec.command, spec.env ?? {}, shellKind);
  if (spec.kind === 'ai-term') return wrap(AGENT_COMMAND, {}, shellKind);
  return undefined;
}
