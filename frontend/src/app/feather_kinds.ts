// The kinds of feather the page opens, each registered by its own feature;
// a record of a kind none claims opens as a terminal.
import { registerFilesKind } from '../files/files_content';
import { createFeatherKinds } from '../state/feather_kinds';
import { registerTerminalKind, type TerminalPage } from '../terminal/terminal_content';
import { registerWebKind } from '../web/web_content';

export function registerFeatherKinds(page: { live: TerminalPage['live']; nodeName(nodeId: string): string | null }, shellKind: string) {
  const kinds = createFeatherKinds();
  registerTerminalKind(kinds, {
    shellKind: () => shellKind,
    // The side-loaded console host exists only on Windows.
    conptySideloaded: () => false,
    nodeName: (nodeId) => page.nodeName(nodeId) ?? nodeId,
    live: page.live,
  });
  registerFilesKind(kinds);
  registerWebKind(kinds);
  return { kinds, unknownKind: 'terminal' };
}
