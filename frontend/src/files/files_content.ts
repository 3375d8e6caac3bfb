// The file-browser kind of feather: a local browser starts in and is held to
// the project folder; a remote one has neither.
import type { ContentBuilder, FeatherKinds } from '../state/feather_kinds';
import { FileBrowser } from './browser/file_browser';
import { isRemoteNode } from './paths';

export function registerFilesKind(kinds: FeatherKinds): void {
  kinds.registerFeatherKind({ kind: 'files', icon: 'folder', firstTitle: 'Files', showsNode: true, build: filesContent });
}

const filesContent: ContentBuilder = (ctx) => {
  const saved = ctx.saved;
  const nodeId = saved?.nodeId ?? ctx.launch.nodeId;
  const remote = isRemoteNode(nodeId);
  ctx.handle.body.classList.add('panel-body');
  const browser = new FileBrowser(ctx.handle, {
    startPath: saved?.path ?? ctx.launch.cwd ?? (remote ? undefined : ctx.runtime.dir),
    rootPath: remote ? undefined : ctx.runtime.dir,
    fullAccess: saved?.fullAccess === true,
    nodeId,
    onLabel: (label) => ctx.publish({ name: label }),
    onStateChange: () => ctx.save(),
  });
  return { record: () => browser.getState() };
};
