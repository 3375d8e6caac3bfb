// The About screen: the splash played again over the page until dismissed.
import { listen } from '@bridge';
import { el } from '../util/dom';
import { fadeOut } from './splash';

export function installAbout(splashCopy: HTMLElement | null): void {
  let open = false;
  void listen('menu:about', () => {
    if (open || !splashCopy) return;
    open = true;
    const screen = splashCopy.cloneNode(true) as HTMLElement;
    screen.removeAttribute('id');
    screen.classList.remove('is-hiding');
    screen.classList.add('is-about');
    screen.append(el('div', 'splash-hint', 'click anywhere to close'));
    const close = () => {
      document.removeEventListener('keydown', onKey, true);
      screen.removeEventListener('click', close);
      open = false;
      fadeOut(screen);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' || e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        close();
      }
    };
    screen.addEventListener('click', close);
    document.addEventListener('keydown', onKey, true);
    document.body.append(screen);
  });
}
