// The page's sources keep their import layers, and the check finds each kind
// of break in a small tree of real files.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { ALLOWANCES, checkLayers, importsOf } from './page_layers.mjs';

const src = fileURLToPath(new URL('../../src/', import.meta.url));

test('the page keeps its layers', () => {
  const problems = checkLayers(src);
  assert.deepEqual(problems, [], `the page breaks its import layers:\n${problems.join('\n')}`);
});

test('every allowance between features gives its reason', () => {
  for (const a of ALLOWANCES) assert.ok(a.why.length > 10, `${a.from} → ${a.to} has no reason`);
});

// A tree that keeps the layers; each case below adds or replaces files in it.
const BASE = {
  'util/dom.ts': 'export const el = () => document.createElement("div");',
  'kit/toast.ts': "import { el } from '../util/dom';\nexport const toast = () => el();",
  'bridge/index.ts': 'export const invoke = () => 1;\nexport const dialog = {};',
  'commands/call.ts': "import { invoke } from '@bridge';\nexport const call = () => invoke();",
  'commands/index.ts': "import { call } from './call';\nexport const commands = { x: () => call() };\nexport type Rec = { a: number };",
  'state/store.ts': "import { commands, type Rec } from '../commands';\nexport const load = (): Rec | null => (commands.x(), null);",
  'files/browser.ts': "import { dialog } from '@bridge';\nimport { load } from '../state/store';\nimport { toast } from '../kit/toast';\nexport const b = () => [dialog, load(), toast()];",
  'picker/picker.ts': "import { b } from '../files/browser';\nexport const p = b;",
  'launchers/dialog.ts': "import { p } from '../picker/picker';\nimport { t } from '../terminal/line';\nexport const d = [p, t];",
  'terminal/line.ts': "import './style.css';\nexport const t = 1;",
  'app/shell.ts': "import { d } from '../launchers/dialog';\nexport const s = d;",
  'main.ts': "import { s } from './app/shell';\nimport { b } from './files/browser';\nvoid s; void b;",
  'version.ts': "export const V = '1';",
};

const CASES = [
  { name: 'the base tree', files: {}, expect: [] },
  {
    name: 'a lower layer imports a higher one',
    files: { 'kit/bad.ts': "import { load } from '../state/store';\nexport const k = load;" },
    expect: [/src\/kit\/bad\.ts:1: imports state\/store\.ts; kit \(kit\/\) sits below state \(state\/\)/],
  },
  {
    name: 'state imports a feature',
    files: { 'state/bad.ts': "import type { b } from '../files/browser';\nexport type X = typeof b;" },
    expect: [/src\/state\/bad\.ts:1: imports files\/browser\.ts; state \(state\/\) sits below features/],
  },
  {
    name: 'a feature imports another without an allowance',
    files: { 'files/bad.ts': "import { t } from '../terminal/line';\nexport const f = t;" },
    expect: [/src\/files\/bad\.ts:1: imports terminal\/line\.ts; files\/ and terminal\/ are both features and no allowance joins them/],
  },
  {
    name: 'a feature calls the bridge directly',
    files: { 'files/bad.ts': "import { invoke } from '@bridge';\nexport const f = () => invoke();" },
    expect: [/src\/files\/bad\.ts:1: takes invoke from bridge\/index\.ts; native calls go through commands\//],
  },
  {
    name: 'a feature takes the whole bridge as a namespace',
    files: { 'files/bad.ts': "import * as bridge from '../bridge/index';\nexport const f = bridge;" },
    expect: [/takes \* from bridge\/index\.ts; native calls go through commands\//],
  },
  {
    name: 'a feature takes the wrappers’ call',
    files: { 'files/bad.ts': "import { call } from '../commands/call';\nexport const f = () => call();" },
    expect: [/src\/files\/bad\.ts:1: takes call from commands\/call\.ts/],
  },
  {
    name: 'state builds DOM through util/dom',
    files: { 'state/bad.ts': "import { el } from '../util/dom';\nexport const v = el;" },
    expect: [/src\/state\/bad\.ts:1: imports util\/dom\.ts, but state\/ builds no DOM/],
  },
  {
    name: 'state touches the document',
    files: { 'state/bad.ts': 'export const v = () => document.body;' },
    expect: [/src\/state\/bad\.ts: uses document, but state\/ builds no DOM/],
  },
  {
    name: 'a property that is only named document is no DOM',
    files: { 'state/fine.ts': 'export const v = { document: 1 };\nexport const w = v.document;' },
    expect: [],
  },
  {
    name: 'a dynamic import counts',
    files: { 'kit/bad.ts': "export const k = () => import('../files/browser');" },
    expect: [/src\/kit\/bad\.ts:1: imports files\/browser\.ts; kit \(kit\/\) sits below features/],
  },
  {
    name: 'a re-export counts',
    files: { 'commands/bad.ts': "export { load } from '../state/store';" },
    expect: [/src\/commands\/bad\.ts:1: imports state\/store\.ts; commands \(commands\/\) sits below state/],
  },
  {
    name: 'a folder in no layer',
    files: { 'extras/x.ts': 'export const x = 1;' },
    expect: [/src\/extras\/x\.ts: extras is in no layer/],
  },
  {
    name: 'an import of a module that is not there',
    files: { 'files/bad.ts': "import { x } from './missing';\nexport const f = x;" },
    expect: [/src\/files\/bad\.ts:1: imports \.\/missing, which names no module under src\//],
  },
  {
    name: 'an allowance no import uses',
    files: { 'launchers/dialog.ts': "import { p } from '../picker/picker';\nexport const d = [p];" },
    expect: [/allowance launchers → terminal is used by no import/],
  },
  {
    name: 'allowances that let features import one another in a cycle',
    files: { 'files/back.ts': "import { p } from '../picker/picker';\nexport const f = p;" },
    allowances: [...ALLOWANCES, { from: 'files', to: 'picker', why: 'a loop back, to be refused' }],
    expect: [/^the folders of one layer import one another in a cycle: files → picker → files$/],
  },
];

for (const c of CASES) {
  test(`the check: ${c.name}`, () => {
    const root = mkdtempSync(join(tmpdir(), 'page-layers-'));
    try {
      for (const [path, text] of Object.entries({ ...BASE, ...c.files })) {
        mkdirSync(dirname(join(root, path)), { recursive: true });
        writeFileSync(join(root, path), text);
      }
      const problems = checkLayers(root, c.allowances ? { allowances: c.allowances } : {});
      assert.equal(problems.length, c.expect.length, `got:\n${problems.join('\n')}`);
      c.expect.forEach((pattern, i) => assert.match(problems[i], pattern));
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
}

test('the imports of a module, with the names each takes', () => {
  const text = [
    "import a, { b as c, type D } from './one';",
    "import * as ns from './two';",
    "import type { E } from './three';",
    "import './side.css';",
    "export { f } from './four';",
    "export * from './five';",
    "type M = typeof import('./six');",
    "const later = () => import('./seven');",
    "// import { no } from './comment';",
    "const s = \"import { no } from './string'\";",
  ].join('\n');
  assert.deepEqual(
    importsOf(text).imports.map((i) => [i.specifier, i.names, i.line]),
    [
      ['./one', ['default', 'b', 'D'], 1],
      ['./two', ['*'], 2],
      ['./three', ['E'], 3],
      ['./side.css', [], 4],
      ['./four', ['f'], 5],
      ['./five', ['*'], 6],
      ['./six', ['*'], 7],
      ['./seven', ['*'], 8],
    ],
  );
});
