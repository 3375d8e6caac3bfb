// The connecting, unreachable and node-down states of a remote terminal, and
// the ended state of any terminal whose daemon stopped.
import { el } from '../util/dom';

const SPINNER = ['⠋', '⠙', '⠹', '⠸', '⠼', '⠴', '⠦', '⠧', '⠇', '⠏'];
const SAFETY_MS = 1_500;

export class ConnectOverlay {
  nodeDown = false;
  private element: HTMLDivElement | null = null;
  private spinnerTimer: ReturnType<typeof setInterval> | null = null;
  private safetyTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly body: HTMLElement,
    private readonly root: HTMLElement,
    private readonly nodeName: string,
    private readonly active: () => boolean,
    private readonly retry: () => void,
  ) {}

  private stopTimers(): void {
    if (this.spinnerTimer !== null) clearInterval(this.spinnerTimer);
    if (this.safetyTimer !== null) clearTimeout(this.safetyTimer);
    this.spinnerTimer = this.safetyTimer = null;
  }

  private ensure(): HTMLDivElement {
    if (!this.element) {
      this.element = el('div');
      this.body.append(this.element);
    }
    return this.element;
  }

  showConnecting(reattaching: boolean): void {
    if (!this.active() || this.nodeDown) return;
    this.stopTimers();
    const node = this.ensure();
    node.className = 'term-connecting';
    node.setAttribute('role', 'status');
    node.removeAttribute('title');
    let frame = 0;
    const spin = el('span', 'term-connecting-spin', SPINNER[0]);
    node.replaceChildren(spin, el('span', 'term-connecting-label', `${reattaching ? 'reattaching' : 'connecting'} · ${this.nodeName}`));
    this.spinnerTimer = setInterval(() => (spin.textContent = SPINNER[(frame = (frame + 1) % SPINNER.length)]), 80);
  }

  hideConnecting(): void {
    this.stopTimers();
    this.body.classList.remove('is-ended');
    const node = this.element;
    if (!node) return;
    this.element = null;
    node.classList.add('is-done');
    setTimeout(() => node.remove(), 200);
  }

  scheduleSafetyNet(): void {
    if (this.safetyTimer !== null) clearTimeout(this.safetyTimer);
    this.safetyTimer = setTimeout(() => this.hideConnecting(), SAFETY_MS);
  }

  showConnectError(error: string): void {
    if (!this.active() || this.nodeDown) return;
    this.stopTimers();
    const node = this.ensure();
    node.className = 'term-connecting is-error';
    node.setAttribute('role', 'alert');
    node.title = error;
    const retry = el('button', 'term-connecting-retry', 'Retry', { type: 'button' });
    retry.addEventListener('click', () => this.retry());
    node.replaceChildren(el('span', 'term-connecting-label', `✕  ${this.nodeName} unreachable`), retry);
  }

  // The session ended with its daemon: a bar at the window's foot, which
  // takes rows of its own (the emulator is refitted after), with the Retry
  // that starts a new session. For a window that is not disposed.
  showSessionLost(): void {
    this.stopTimers();
    this.body.classList.add('is-ended');
    const node = this.ensure();
    node.className = 'term-connecting is-error is-ended';
    node.setAttribute('role', 'alert');
    node.removeAttribute('title');
    const retry = el('button', 'term-connecting-retry', 'Retry', { type: 'button' });
    retry.addEventListener('click', () => {
      this.hideConnecting();
      this.retry();
    });
    node.replaceChildren(el('span', 'term-connecting-label', '✕  session ended'), retry);
  }

  setNodeDown(down: boolean, lastSeen: number | null): void {
    this.nodeDown = down;
    if (down) this.hideConnecting();
    this.body.classList.toggle('is-node-down', down);
    this.root.classList.toggle('is-node-down', down);
    if (down) {
      const time = lastSeen === null ? 'unknown' : new Date(lastSeen).toLocaleTimeString();
      this.body.dataset.nodeDown = `Node offline — last seen ${time}`;
    } else {
      delete this.body.dataset.nodeDown;
    }
  }
}
