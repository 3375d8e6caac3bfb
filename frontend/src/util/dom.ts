// Small DOM builders. Text is always set through textContent, so text from
// outside can never become markup.

type Attrs = Record<string, string | number | boolean | undefined>;

export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className?: string,
  text?: string,
  attrs: Attrs = {},
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  for (const [key, value] of Object.entries(attrs)) {
    if (value === undefined || value === false) continue;
    node.setAttribute(key, value === true ? '' : String(value));
  }
  return node;
}

// Sets an element's text only when it differs: a poll that finds the same
// figure leaves the document as it was, so nothing is laid out or painted.
export function setText(node: Node, text: string): void {
  if (node.textContent !== text) node.textContent = text;
}

// Removes an element once its CSS transition has ended, or after `maxMs` when
// no transition runs (reduced motion, element never painted).
export function removeAfterTransition(node: Element, maxMs: number): void {
  let done = false;
  const finish = () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    node.remove();
  };
  const timer = setTimeout(finish, maxMs);
  node.addEventListener('transitionend', finish, { once: true });
}
