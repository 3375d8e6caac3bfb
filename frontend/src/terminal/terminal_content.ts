// The terminal kind of feather: builds the TerminalFeather from what the
// feather host hands a feather's content, and gives back the keys of its
// saved record.
import type { FeatherState } from '../commands';
import type { ContentBuilder, FeatherKinds } from '../state/feather_kinds';
import type { LaunchValues } from '../state/runtime';
import { showToast } from '../kit/toast';
import { TERMINAL_KIND_ICONS, defaultTerminalName, leftOutText, leftOutVariables, startupLine, startupLineRefusal } from './startup_line';
import { TerminalFeather } from './terminal_feather';

export interface TerminalPage {
  shellKind(): string;
  conptySideloaded(): boolean;
  // The display name of a remote node, or its id.
  nodeName(nodeId: string): string;
  live: Map<string, TerminalFeather>;
}

const SPEC_KEYS = ['command', 'env', 'cwd', 'sshUser', 'sshHost', 'nodeId'] as const;

export function registerTerminalKind(kinds: FeatherKinds, page: TerminalPage): void {
  kinds.registerFeatherKind({
    kind: 'terminal',
    opens: ['term', 'ssh', 'ai-term'],
    icon: (recordKind) => TERMINAL_KIND_ICONS[recordKind] ?? '',
    firstTitle: 'zsh',
    firstName: defaultTerminalName,
    showsNode: true,
    build: terminalContent(page),
  });
}

function terminalContent(page: TerminalPage): ContentBuilder {
  // The terminals of the page by the session they show: a window that closes
  // never ends a session that another window still shows.
  const views = new Map<string, TerminalFeather[]>();
  return (ctx) => {
    const saved = ctx.saved;
    const spec: LaunchValues = { ...ctx.launch };
    if (saved) for (const key of SPEC_KEYS) if (saved[key] !== undefined) (spec as unknown as Record<string, unknown>)[key] = saved[key];
    const nodeId = spec.nodeId;
    const remote = !!nodeId && nodeId !== 'local';
    const lineSpec = { ...spec, kind: saved?.kind ?? spec.kind };
    // A saved record can hold what a launcher would have refused; the
    // terminal then opens without its line.
    const refusal = startupLineRefusal(lineSpec, page.shellKind());
    if (refusal !== null) showToast(refusal);
    const leftOut = leftOutVariables(lineSpec, page.shellKind());
    if (leftOut.length > 0) showToast(leftOutText(leftOut));
    const feather = new TerminalFeather(ctx.handle, {
      label: ctx.name,
      cwd: spec.cwd ?? ctx.runtime.dir,
      fontFamily: saved?.fontFamily,
      fontSize: saved?.fontSize,
      uuid: ctx.id,
      kind: saved?.kind ?? spec.kind,
      sshUser: spec.sshUser,
      sshHost: spec.sshHost,
      projectId: ctx.runtime.id,
      // Read at each spawn: a feather moved to another wing spawns there.
      get wingId() {
        const wingId = ctx.owner().wingId;
        return wingId === '' ? undefined : wingId;
      },
      nodeId,
      nodeName: remote ? page.nodeName(nodeId) : undefined,
      epoch: saved?.epoch,
      lastOffset: saved?.lastOffset,
      coldStartReplay: saved !== undefined,
      initialInput: startupLine(lineSpec, page.shellKind()),
      conptySideloaded: page.conptySideloaded(),
      onState: ({ label, busy }) => ctx.publish({ name: label, busy }),
      shownElsewhere: () => (views.get(ctx.id)?.length ?? 0) > 1,
    });
    views.set(ctx.id, [...(views.get(ctx.id) ?? []), feather]);
    page.live.set(ctx.id, feather);
    ctx.handle.onClose(() => {
      const left = (views.get(ctx.id) ?? []).filter((f) => f !== feather);
      if (left.length > 0) views.set(ctx.id, left);
      else views.delete(ctx.id);
      if (page.live.get(ctx.id) !== feather) return;
      if (left.length > 0) page.live.set(ctx.id, left[left.length - 1]);
      else page.live.delete(ctx.id);
    });
    return {
      record(): Partial<FeatherState> {
        const out: Partial<FeatherState> = {};
        for (const key of SPEC_KEYS) if (spec[key] !== undefined) (out as Record<string, unknown>)[key] = spec[key];
        const s = feather.getState();
        out.fontFamily = s.fontFamily;
        out.fontSize = s.fontSize;
        if (s.lastCommand !== undefined) out.lastCommand = s.lastCommand;
        if (s.pid !== null) out.pid = s.pid;
        if (s.epoch !== undefined) out.epoch = s.epoch;
        if (s.lastOffset !== undefined) out.lastOffset = s.lastOffset;
        return out;
      },
      pid: () => feather.getState().pid,
      stats: () => feather.getStats(),
    };
  };
}
