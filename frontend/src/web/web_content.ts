// The web-page content of a feather window; the feather id names its native view.
import type { ContentBuilder } from '../hosting/feather_host';
import { WebFeatherView } from './web_feather';

export const webContent: ContentBuilder = (ctx) => {
  ctx.handle.body.classList.add('panel-body');
  const view = new WebFeatherView(ctx.handle, {
    label: ctx.id,
    startUrl: ctx.saved?.url ?? ctx.launch.url,
    onLabel: (host) => ctx.publish({ name: host }),
  });
  return { record: () => view.getState() };
};
