// The file-browser content of a feather window: a local browser starts in and
// is held to the project folder; a remote one has neither.
import type { ContentBuilder } from '../hosting/feather_host';
import { FileBrowser } from './browser/file_browser';
import { isRemoteNode } from './paths';

export const filesContent: ContentBuilder = (ctx) => {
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
