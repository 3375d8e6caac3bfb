// The code editor, loaded the first time a panel shows a file.
import { basicSetup } from 'codemirror';
import { css } from '@codemirror/lang-css';
import { html } from '@codemirror/lang-html';
import { javascript } from '@codemirror/lang-javascript';
import { json, jsonParseLinter } from '@codemirror/lang-json';
import { markdown } from '@codemirror/lang-markdown';
import { python } from '@codemirror/lang-python';
import { rust } from '@codemirror/lang-rust';
import { vue } from '@codemirror/lang-vue';
import { yaml } from '@codemirror/lang-yaml';
import { StreamLanguage, type LanguageSupport } from '@codemirror/language';
import { shell } from '@codemirror/legacy-modes/mode/shell';
import { standardSQL } from '@codemirror/legacy-modes/mode/sql';
import { toml } from '@codemirror/legacy-modes/mode/toml';
import { xml } from '@codemirror/legacy-modes/mode/xml';
import { linter } from '@codemirror/lint';
import { Compartment, EditorState, type Extension } from '@codemirror/state';
import { oneDark } from '@codemirror/theme-one-dark';
import { EditorView, keymap } from '@codemirror/view';
import { svelte } from '@replit/codemirror-lang-svelte';
import { extensionOf, languageLabel } from './languages';

export { languageLabel };

export interface EditorOptions {
  parent: HTMLElement;
  doc: string;
  filename: string;
  readOnly?: boolean;
  onDirtyChange?: (dirty: boolean) => void;
  onSave?: () => void;
  onCursor?: (line: number, column: number) => void;
}

export interface Editor {
  view: EditorView;
  getContent(): string;
  setReadOnly(on: boolean): void;
  markClean(): void;
  destroy(): void;
}

export const EDITOR_THEME = EditorView.theme(
  {
    '&': { height: '100%', backgroundColor: 'transparent', fontSize: '12px' },
    '.cm-scroller': { fontFamily: 'var(--font-mono)', lineHeight: '1.55' },
    '.cm-content': { caretColor: 'var(--accent)' },
    '.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--accent)' },
    '.cm-gutters': { backgroundColor: 'transparent', border: 'none', color: 'var(--text-dim)' },
    '.cm-activeLine': { backgroundColor: 'rgba(88, 166, 255, 0.06)' },
    '.cm-activeLineGutter': { backgroundColor: 'transparent', color: 'var(--text)' },
    '&.cm-focused': { outline: 'none' },
  },
  { dark: true },
);

const line = (mode: Parameters<typeof StreamLanguage.define>[0]) => StreamLanguage.define(mode);

export function languageSupportFor(filename: string): Extension | LanguageSupport | null {
  switch (extensionOf(filename)) {
    case 'json':
    case 'jsonc':
      return [json(), linter(jsonParseLinter())];
    case 'ts':
      return javascript({ typescript: true });
    case 'tsx':
      return javascript({ typescript: true, jsx: true });
    case 'jsx':
      return javascript({ jsx: true });
    case 'js':
    case 'mjs':
    case 'cjs':
      return javascript();
    case 'html':
    case 'htm':
    case 'astro':
      return html();
    case 'vue':
      return vue();
    case 'svelte':
      return svelte();
    case 'css':
    case 'scss':
    case 'sass':
    case 'less':
      return css();
    case 'xml':
    case 'svg':
    case 'xsd':
    case 'xsl':
      return line(xml);
    case 'sql':
      return line(standardSQL);
    case 'sh':
    case 'bash':
    case 'zsh':
    case 'fish':
      return line(shell);
    case 'py':
      return python();
    case 'rs':
      return rust();
    case 'md':
    case 'markdown':
    case 'mdx':
      return markdown();
    case 'yaml':
    case 'yml':
      return yaml();
    case 'toml':
      return line(toml);
    default:
      return null;
  }
}

export function createEditor(o: EditorOptions): Editor {
  let baseline = o.doc;
  let dirty = false;
  const readOnly = new Compartment();
  const report = (text: string) => {
    const now = text !== baseline;
    if (now === dirty) return;
    dirty = now;
    o.onDirtyChange?.(now);
  };
  const cursor = (state: EditorState) => {
    const head = state.selection.main.head;
    const l = state.doc.lineAt(head);
    o.onCursor?.(l.number, head - l.from + 1);
  };
  const extensions: Extension[] = [
    basicSetup,
    oneDark,
    EDITOR_THEME,
    keymap.of([{ key: 'Mod-s', preventDefault: true, run: () => (o.onSave?.(), true) }]),
    // The file's own line breaks stay as they are on save.
    EditorState.lineSeparator.of(o.doc.includes('\r\n') ? '\r\n' : '\n'),
    readOnly.of(EditorState.readOnly.of(o.readOnly ?? false)),
    EditorView.updateListener.of((u) => {
      if (u.docChanged) report(u.state.sliceDoc());
      if (u.docChanged || u.selectionSet) cursor(u.state);
    }),
  ];
  const support = languageSupportFor(o.filename);
  if (support) extensions.push(support);
  const view = new EditorView({ parent: o.parent, state: EditorState.create({ doc: o.doc, extensions }) });
  cursor(view.state);
  return {
    view,
    getContent: () => view.state.sliceDoc(),
    setReadOnly: (on) => view.dispatch({ effects: readOnly.reconfigure(EditorState.readOnly.of(on)) }),
    markClean() {
      baseline = view.state.sliceDoc();
      report(baseline);
    },
    destroy: () => view.destroy(),
  };
}
