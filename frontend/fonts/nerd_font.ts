// The page's "JetBrainsMono Nerd Font": Debian's whole JetBrains Mono with the
// symbols-only Nerd Font's icons merged in, one woff2 per weight, made by
// merge_nerd_font.py. The CMake build makes them once for both of its page
// builds and names their folder in QUARN_NERD_FONT_DIR; a build run by npm
// alone makes them under node_modules/.cache when they are missing or older
// than what they are made from. Style sheets name them "@nerd-font/<file>".
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, statSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import type { Plugin } from 'vite';

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

export const NERD_FONT_FACES = [
  { base: '/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf', file: 'JetBrainsMonoNerdFontMono-Regular.woff2' },
  { base: '/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Bold.ttf', file: 'JetBrainsMonoNerdFontMono-Bold.woff2' },
];
const ICONS = here('../node_modules/@azurity/pure-nerd-font/PureNerdFont.woff2');
const SCRIPT = here('./merge_nerd_font.py');
// Debian's interpreter, which has Debian's fontTools and Brotli.
const PYTHON = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

export function nerdFontDir(): string {
  return process.env.QUARN_NERD_FONT_DIR || here('../node_modules/.cache/quarn-nerd-font');
}

function stale(out: string, inputs: string[]): boolean {
  if (!existsSync(out)) return true;
  const made = statSync(out).mtimeMs;
  return inputs.some((input) => statSync(input).mtimeMs > made);
}

export function nerdFont(): Plugin {
  return {
    name: 'quarn-nerd-font',
    async buildStart() {
      if (process.env.QUARN_NERD_FONT_DIR) return;
      const dir = nerdFontDir();
      mkdirSync(dir, { recursive: true });
      const run = promisify(execFile);
      await Promise.all(
        NERD_FONT_FACES.filter((face) => stale(`${dir}/${face.file}`, [face.base, ICONS, SCRIPT])).map((face) =>
          run(PYTHON, [SCRIPT, face.base, ICONS, `${dir}/${face.file}`]).catch((err: Error) => {
            throw new Error(
              `${face.file} could not be made (Debian's fonts-jetbrains-mono, python3-fonttools and python3-brotli ` +
                `are needed; scripts/setup.sh installs them): ${err.message}`,
            );
          }),
        ),
      );
    },
  };
}
