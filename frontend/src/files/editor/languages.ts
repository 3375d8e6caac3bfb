// The editor's label for a file name, apart from the syntax packages so the
// page can name a language without loading the editor.
const LABELS: Array<[string, string]> = [
  ['json jsonc', 'json'],
  ['ts tsx jsx js mjs cjs', 'javascript'],
  ['html htm', 'html'],
  ['vue', 'vue'],
  ['svelte', 'svelte'],
  ['astro', 'astro'],
  ['css scss sass less', 'css'],
  ['xml svg xsd xsl', 'xml'],
  ['sql', 'sql'],
  ['sh bash zsh fish', 'shell'],
  ['csv', 'csv'],
  ['tsv', 'tsv'],
  ['py', 'python'],
  ['rs', 'rust'],
  ['md markdown mdx', 'markdown'],
  ['yaml yml', 'yaml'],
  ['toml', 'toml'],
];

const byExtension = new Map<string, string>();
for (const [exts, label] of LABELS) for (const ext of exts.split(' ')) byExtension.set(ext, label);

export function extensionOf(filename: string): string | null {
  const dot = filename.lastIndexOf('.');
  return dot < 0 ? null : filename.slice(dot + 1).toLowerCase();
}

export function languageLabel(filename: string): string {
  const ext = extensionOf(filename);
  return (ext !== null && byExtension.get(ext)) || 'plain';
}
