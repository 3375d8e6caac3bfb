import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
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

// The code editor component and its language packages.
const CODE_EDITOR = /[\\/]node_modules[\\/](@codemirror|codemirror|@lezer|@marijn|@replit|style-mod|w3c-keyname|crelt)[\\/]/;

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

export default defineConfig(({ mode }) => ({
  plugins: mode === 'test' ? [splashMarkup(), fakeNativeSide()] : [splashMarkup()],
  resolve: {
    alias: { '@bridge': fileURLToPath(new URL('./src/bridge/index.ts', import.meta.url)) },
  },
  build: {
    rollupOptions: {
      ...(mode === 'test'
        ? { input: { index: 'index.html', kit: 'tests/pages/kit.html', files: 'tests/pages/files.html', terminal: 'tests/pages/terminal.html' } }
        : {}),
      // The code editor component is a bundle of its own beside the editor
      // module that imports it, so the page announces both as module
      // preloads and fetches them side by side on the first editor.
      output: { codeSplitting: { groups: [{ name: 'code-editor', test: CODE_EDITOR }] } },
    },
    outDir: process.env.QUARN_FRONTEND_OUT ?? 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    target: 'es2022',
  },
}));
