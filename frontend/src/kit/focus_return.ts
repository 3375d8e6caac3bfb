// Where the keyboard goes back to when a dialog or a find bar closes: the
// element that had the focus when it opened, when that one takes typing;
// otherwise the last element that did. A button clicked to open a dialog
// takes the focus on the way, and Enter on it would only open the dialog
// again.

const TEXT_INPUTS = new Set(['text', 'search', 'url', 'email', 'password', 'tel', 'number']);

export function takesTyping(node: Element | null): node is HTMLElement {
  if (!(node instanceof HTMLElement)) return false;
  if (node.isContentEditable || node instanceof HTMLTextAreaElement) return true;
  return node instanceof HTMLInputElement && TEXT_INPUTS.has(node.type);
}

let lastTyping: HTMLElement | null = null;
document.addEventListener(
  'focusin',
  (e) => {
    if (takesTyping(e.target as Element | null)) lastTyping = e.target as HTMLElement;
  },
  true,
);

// Taken when the dialog opens; `restore` runs when it closes.
export function focusReturn(within: Element): { restore(): void } {
  const active = document.activeElement;
  const target = takesTyping(active) && !within.contains(active) ? active : lastTyping;
  return {
    restore() {
      const now = document.activeElement;
      // Focus that moved on to another place to type stays there.
      const lost = !now || now === document.body || within.contains(now) || !takesTyping(now);
      if (lost && target && target.isConnected && !within.contains(target)) target.focus({ preventScroll: true });
    },
  };
}
