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

// Inside PowerShell's single quotes nothing is expanded and only a quote
// ends the text; the typographic single quotes count as quotes there too,
// and each is doubled to stand for itself.
export function powershellQuote(value: string): string {
  return `'${value.replace(/['\u2018\u2019\u201a\u201b]/g, (q) => q + q)}'`;
}

// The shell kinds whose quoting a start-up line is written for.
const LINE_KINDS = new Set(['posix', 'fish', 'powershell', 'cmd']);

export const UNKNOWN_SHELL_TEXT = 'The start-up command was not run: the terminal\'s shell quotes text in a way Quarn does not know.';
export const CONTROL_CHARACTER_TEXT =
  'The start-up command was not run: a value or ssh target holds a control character, which would act as a key where the line is typed.';

// C0, DEL and C1: typed into a terminal, each acts as a key (Ctrl+U erases
// the line, a line break runs it half-written, a tab completes).
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

export function holdsControlCharacter(spec: TerminalSpec): boolean {
  const texts = [spec.command ?? '', spec.sshUser ?? '', spec.sshHost ?? ''];
  for (const [name, value] of Object.entries(spec.env ?? {})) texts.push(name, value);
  return texts.some((t) => CONTROL.test(t));
}

// Whether a terminal of this spec would be handed a start-up line.
export function wantsStartupLine(spec: TerminalSpec): boolean {
  if (spec.kind === 'ssh') return !!spec.sshHost;
  return !!spec.command || spec.kind === 'ai-term';
}

// Why a spec that asks for a start-up line gets none on a shell of this
// kind, as the notice says it; null when it gets its line (or asks none).
export function startupLineRefusal(spec: TerminalSpec, shellKind: string): string | null {
  if (!wantsStartupLine(spec)) return null;
  if (spec.kind === 'ssh' && sshTargetRefused(spec)) return SSH_TARGET_REFUSED_TEXT;
  if (holdsControlCharacter(spec)) return CONTROL_CHARACTER_TEXT;
  if (!LINE_KINDS.has(shellKind)) return UNKNOWN_SHELL_TEXT;
  return null;
}

const NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;

// The variables of a spec that its start-up line leaves out: a name that is
// no variable name would be read as code, or by env as the command.
export function leftOutVariables(spec: TerminalSpec, shellKind: string): string[] {
  if (spec.kind === 'ssh' || !spec.command || startupLineRefusal(spec, shellKind) !== null) return [];
  return Object.keys(spec.env ?? {}).filter((k) => !NAME.test(k));
}

export const leftOutText = (names: string[]) =>
  `The start-up command runs without ${names.map((n) => `"${n}"`).join(', ')}: a variable name holds only letters, digits and "_", and does not begin with a digit.`;

function wrap(command: string, env: Record<string, string>, shellKind: string): string {
  const named = Object.entries(env).filter(([k]) => NAME.test(k));
  if (shellKind === 'powershell') {
    // Double quotes would still run $(…) and expand $names.
    const prefix = named.map(([k, v]) => `$env:${k}=${powershellQuote(v)}; `).join('');
    return `${prefix}${command}; exit\r`;
  }
  if (shellKind === 'cmd') {
    const prefix = named.map(([k, v]) => `set "${k}=${v.replace(/"/g, '""')}" & `).join('');
    return `${prefix}${command} & exit\r`;
  }
  const prefix = named.map(([k, v]) => `${k}=${shellQuote(v)} `).join('');
  return prefix === '' ? `exec ${command}\r` : `exec env ${prefix}${command}\r`;
}

export const SSH_TARGET_REFUSED_TEXT = 'SSH target refused: a user or host may not begin with "-".';

// A target beginning with "-" would reach ssh as an option.
export function sshTargetRefused(spec: TerminalSpec): boolean {
  return (spec.sshHost ?? '').startsWith('-') || (spec.sshUser ?? '').startsWith('-');
}

// No line for a shell whose quoting is not known (a value could run
// there), nor for a spec refused above.
export function startupLine(spec: TerminalSpec, shellKind: string): string | undefined {
  if (!wantsStartupLine(spec) || startupLineRefusal(spec, shellKind) !== null) return undefined;
  if (spec.kind === 'ssh') {
    const target = spec.sshUser ? `${spec.sshUser}@${spec.sshHost}` : (spec.sshHost as string);
    const quoted =
      shellKind === 'posix' || shellKind === 'fish' ? shellQuote(target) : shellKind === 'powershell' ? powershellQuote(target) : target;
    return wrap(`ssh ${quoted}`, {}, shellKind);
  }
  if (spec.command) return wrap(spec.command, spec.env ?? {}, shellKind);
  if (spec.kind === 'ai-term') return wrap(AGENT_COMMAND, {}, shellKind);
  return undefined;
}
