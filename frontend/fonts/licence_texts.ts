// The licence texts of the fonts the page carries, beside them in the built
// page as their packages ship them: under licenses/, one file a package.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';

const modules = (path: string) => fileURLToPath(new URL(`../node_modules/${path}`, import.meta.url));

const TEXTS: { name: string; path: string }[] = [
  { name: 'fonts-jetbrains-mono.copyright.txt', path: '/usr/share/doc/fonts-jetbrains-mono/copyright' },
  // The package ships no licence file; its manifest names its licence (MIT).
  { name: 'azurity-pure-nerd-font.package.json', path: modules('@azurity/pure-nerd-font/package.json') },
  ...['cascadia-code', 'fira-code', 'geist-mono', 'ibm-plex-mono', 'source-code-pro'].map((family) => ({
    name: `fontsource-${family}.LICENSE.txt`,
    path: modules(`@fontsource/${family}/LICENSE`),
  })),
];

export function licenceTexts(): Plugin {
  return {
    name: 'quarn-licence-texts',
    generateBundle() {
      for (const text of TEXTS) {
        this.emitFile({ type: 'asset', fileName: `licenses/${text.name}`, source: readFileSync(text.path) });
      }
    },
  };
}
