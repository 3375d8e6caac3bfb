// The web-page kind of feather; the feather id names its native view.
import type { ContentBuilder, FeatherKinds } from '../state/feather_kinds';
import { WebFeatherView } from './web_feather';

export function registerWebKind(kinds: FeatherKinds): void {
  kinds.registerFeatherKind({ kind: 'browser', icon: 'globe', firstTitle: 'Web', showsNode: false, build: webContent });
}

const webContent: ContentBuilder = (ctx) => {
  ctx.handle.body.classList.add('panel-body');
  const view = new WebFeatherView(ctx.handle, {
    label: ctx.id,
    startUrl: ctx.saved?.url ?? ctx.launch.url,
    onLabel: (host) => ctx.publish({ name: host }),
  });
  return { record: () => view.getState() };
};
