import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import { licenceTexts } from './fonts/licence_texts.ts';
import { nerdFont, nerdFontDir } from './fonts/nerd_font.ts';
import { markMarkup } from './src/kit/mark_shape.ts';

const TAGLINE = 'terminals that outlive the window';

// Draws the product mark and the tagline into the page's static splash, so the
// first frame needs no script.
function splashMarkup(): Plugin {
  return {
    name: 'quarn-splash',
    transformIndexHtml(html) {
      const mark = markMarkup(148, 1.5, { class: 'splash-owl', role: 'img', 'aria-label': 'Quarn' });
      const tagline = [...TAGLINE]
        .map((c, i) => `<span style="animation-delay: ${(1.65 + i * 0.06).toFixed(2)}s">${c}</span>`)
        .join('');
      return html.replace('%PRODUCT_MARK%', mark).replace('%TAGLINE%', tagline);
    },
  };
}

const bridgeCore = fileURLToPath(new URL('./src/bridge/core.ts', import.meta.url));
const fakeCore = fileURLToPath(new URL('./tests/fake_bridge/core.ts', import.meta.url));

// The test build puts the fake native side under tests/ behind the bridge's
// transport, so the page and the bridge's own plugin wrappers run unchanged.
function fakeNativeSide(): Plugin {
  return {
    name: 'quarn-fake-native-side',
    enforce: 'pre',
    async resolveId(source, importer, options) {
      if (!importer || importer === fakeCore || importer.startsWith(fileURLToPath(new URL('./tests/', import.meta.url)))) return null;
      const resolved = await this.resolve(source, importer, { ...options, skipSelf: true });
      return resolved?.id === bridgeCore ? fakeCore : null;
    },
  };
}

// The page's files by role: the shared libraries (and the style sheet of the
// five further monospace families), the terminal emulator with its add-ons
// and style sheet, the code editor component, loaded with the editor chunk
// the first time an editor is shown, and the page's own script and style. A
// group takes what the groups before it left, dependencies included.
const CHUNKS = [
  { name: 'xterm', test: /\/node_modules\/@xterm\//, priority: 4 },
  { name: 'codemirror', test: /\/node_modules\/(@codemirror|@lezer|@replit|@marijn|codemirror|crelt|style-mod|w3c-keyname)\//, priority: 3 },
  { name: 'vendor', test: /\/node_modules\//, priority: 2 },
  { name: 'code-editor', test: /\/src\/files\/editor\/editor_module\.ts$/, priority: 1 },
];

export default defineConfig(({ mode }) => ({
  plugins: [splashMarkup(), nerdFont(), licenceTexts(), ...(mode === 'test' ? [fakeNativeSide()] : [])],
  resolve: {
    alias: {
      '@bridge': fileURLToPath(new URL('./src/bridge/index.ts', import.meta.url)),
      '@nerd-font': nerdFontDir(),
    },
  },
  build: {
    rollupOptions: {
      ...(mode === 'test'
        ? { input: { index: 'index.html', kit: 'tests/pages/kit.html', files: 'tests/pages/files.html', terminal: 'tests/pages/terminal.html' } }
        : {}),
      output: { codeSplitting: { groups: CHUNKS } },
    },
    outDir: process.env.QUARN_FRONTEND_OUT ?? 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    target: 'es2022',
  },
}));
