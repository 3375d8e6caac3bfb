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

// The document a memory watches holds it under this key, so every dialog
// of that document finds it and a document without one has none.
const HELD = Symbol('typing focus');
type Holder = Document & { [HELD]?: TypingFocus };

// Remembers the last element of one document that took typing. The page
// that owns the document makes it once and disposes of it with the page.
export class TypingFocus {
  private last: HTMLElement | null = null;
  private readonly onFocusIn = (e: FocusEvent) => {
    const target = e.target as Element | null;
    if (takesTyping(target)) this.last = target;
  };

  private constructor(private readonly doc: Holder) {
    doc.addEventListener('focusin', this.onFocusIn, true);
  }

  static install(doc: Document): TypingFocus {
    const holder = doc as Holder;
    holder[HELD]?.dispose();
    const memory = new TypingFocus(holder);
    holder[HELD] = memory;
    return memory;
  }

  static of(doc: Document): TypingFocus | null {
    return (doc as Holder)[HELD] ?? null;
  }

  lastTyping(): HTMLElement | null {
    return this.last?.isConnected ? this.last : null;
  }

  dispose(): void {
    this.doc.removeEventListener('focusin', this.onFocusIn, true);
    this.last = null;
    if (this.doc[HELD] === this) delete this.doc[HELD];
  }
}

// Taken when the dialog opens; `restore` runs when it closes.
export function focusReturn(within: Element): { restore(): void } {
  const doc = within.ownerDocument;
  const active = doc.activeElement;
  const target = takesTyping(active) && !within.contains(active) ? active : (TypingFocus.of(doc)?.lastTyping() ?? null);
  return {
    restore() {
      const now = doc.activeElement;
      // Focus that moved on to another place to type stays there.
      const lost = !now || now === doc.body || within.contains(now) || !takesTyping(now);
      if (lost && target && target.isConnected && !within.contains(target)) target.focus({ preventScroll: true });
    },
  };
}
