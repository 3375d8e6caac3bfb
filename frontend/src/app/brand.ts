// The brand block of the top bar.
import { appWindow } from '@bridge';
import { productMark } from '../kit/mark';
import { ignoreFailure } from '../util/ignore_failure';
import { PRODUCT_NAME } from '../version';

export async function fillBrand(version: string): Promise<void> {
  document.getElementById('brand-logo')?.replaceChildren(productMark(18));
  const version_ = document.getElementById('brand-version');
  if (version_) version_.textContent = `v${version}`;
  const title = await ignoreFailure(appWindow.title(), 'a title that cannot be read shows the product name', '');
  const name = document.getElementById('brand-name');
  if (name) name.textContent = typeof title === 'string' && title !== '' ? title : PRODUCT_NAME;
}
