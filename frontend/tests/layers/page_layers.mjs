// The page's import layers and the check that its sources keep them.
//
// Each top folder of src/ (or file at its top) stands in one layer; a module
// imports from its own folder and from lower layers only. The features do not
// import one another except through the allowances below, each with its
// reason. Native calls (the bridge's invoke and invokeRaw, the command
// wrappers' call) are made in commands/ alone, and state/ builds no DOM.
// Type-only imports count like the others: they bind a module to another
// just as much.
import { readdirSync, readFileSync } from 'node:fs';
import { join, posix, relative, sep } from 'node:path';
import ts from 'typescript';

export const LAYERS = [
  { name: 'util', folders: ['util', 'version.ts'] },
  { name: 'kit', folders: ['kit'] },
  { name: 'bridge', folders: ['bridge'] },
  { name: 'commands', folders: ['commands'] },
  { name: 'state', folders: ['state'] },
  {
    name: 'features',
    folders: ['canvas', 'files', 'hosting', 'launchers', 'panels', 'picker', 'projects', 'rail', 'terminal', 'web', 'wings'],
  },
  { name: 'app shell', folders: ['app'] },
  { name: 'main', folders: ['main.ts'] },
];

export const ALLOWANCES = [
  { from: 'launchers', to: 'picker', why: "the feather dialog's folder field is the directory picker's" },
  { from: 'picker', to: 'files', why: 'the directory picker lists and makes folders through the node file access' },
  { from: 'launchers', to: 'terminal', why: 'a launcher refuses the ssh targets a terminal would refuse, with its text' },
];

// Who may call the native side directly, and with what.
const NATIVE_CALLS = [
  { module: /^bridge\//, names: ['invoke', 'invokeRaw'], callers: ['bridge', 'commands'] },
  { module: /^commands\/call\.ts$/, names: ['call'], callers: ['commands'] },
];

// The folders that hold plain data and signals: no DOM is built there.
const NO_DOM = [{ folder: 'state', modules: [/^kit\//, /^util\/dom\.ts$/], globals: ['document'] }];

const ALIASES = { '@bridge': 'bridge/index.ts' };
const ASSET = /\.(css|svg|png|woff2?|html)$/;

function sourcesUnder(root) {
  const out = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.name.endsWith('.ts')) out.push(relative(root, path).split(sep).join('/'));
    }
  };
  walk(root);
  return out.sort();
}

// Every module a file names: static imports and re-exports with the names
// they take ('*' for a whole namespace), `import('…')` and `typeof import('…')`.
export function importsOf(text, fileName = 'module.ts') {
  const source = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
  const found = [];
  const globals = new Set();
  const visit = (node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      const names = [];
      if (ts.isImportDeclaration(node)) {
        const clause = node.importClause;
        if (clause?.name) names.push('default');
        const bindings = clause?.namedBindings;
        if (bindings && ts.isNamespaceImport(bindings)) names.push('*');
        if (bindings && ts.isNamedImports(bindings)) for (const e of bindings.elements) names.push((e.propertyName ?? e.name).text);
      } else if (node.exportClause && ts.isNamedExports(node.exportClause)) {
        for (const e of node.exportClause.elements) names.push((e.propertyName ?? e.name).text);
      } else {
        names.push('*');
      }
      found.push({ specifier: node.moduleSpecifier.text, names, line: lineOf(source, node) });
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const [arg] = node.arguments;
      if (arg && ts.isStringLiteral(arg)) found.push({ specifier: arg.text, names: ['*'], line: lineOf(source, node) });
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument) && ts.isStringLiteral(node.argument.literal)) {
      found.push({ specifier: node.argument.literal.text, names: ['*'], line: lineOf(source, node) });
    } else if (ts.isIdentifier(node) && isFreeReference(node)) {
      globals.add(node.text);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return { imports: found, globals };
}

function lineOf(source, node) {
  return source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1;
}

// An identifier that names a variable rather than a property or a key.
function isFreeReference(node) {
  const parent = node.parent;
  if (!parent) return false;
  if (ts.isPropertyAccessExpression(parent) && parent.name === node) return false;
  if ((ts.isPropertyAssignment(parent) || ts.isPropertySignature(parent) || ts.isMethodDeclaration(parent)) && parent.name === node) return false;
  if (ts.isPropertyDeclaration(parent) && parent.name === node) return false;
  if (ts.isQualifiedName(parent) && parent.right === node) return false;
  return true;
}

function resolveModule(specifier, from, known) {
  if (ALIASES[specifier]) return { module: ALIASES[specifier] };
  if (!specifier.startsWith('.')) return { external: true };
  if (ASSET.test(specifier)) return { asset: true };
  const base = posix.normalize(posix.join(posix.dirname(from), specifier));
  for (const candidate of [base, `${base}.ts`, `${base}/index.ts`]) if (known.has(candidate)) return { module: candidate };
  return { missing: base };
}

const folderOf = (module) => module.split('/')[0];

function layerTable(layers) {
  const table = new Map();
  layers.forEach((layer, rank) => {
    for (const folder of layer.folders) table.set(folder, { rank, name: layer.name });
  });
  return table;
}

// The cycles among the folders of one layer, each as the folders in order
// (the first again at the end). A cycle through several layers needs an
// import upwards, which is reported by itself.
function folderCycles(edges) {
  const cycles = [];
  const state = new Map();
  const stack = [];
  const visit = (folder) => {
    state.set(folder, 'open');
    stack.push(folder);
    for (const next of [...(edges.get(folder) ?? [])].sort()) {
      if (state.get(next) === 'open') cycles.push([...stack.slice(stack.indexOf(next)), next]);
      else if (!state.has(next)) visit(next);
    }
    stack.pop();
    state.set(folder, 'done');
  };
  for (const folder of [...edges.keys()].sort()) if (!state.has(folder)) visit(folder);
  return cycles;
}

// Answers the violations of the sources under `root`, one text each, empty
// when every import keeps the layers.
export function checkLayers(root, { layers = LAYERS, allowances = ALLOWANCES } = {}) {
  const files = sourcesUnder(root);
  const known = new Set(files);
  const table = layerTable(layers);
  const problems = [];
  const used = new Set();
  const edges = new Map();
  const allowed = new Map(allowances.map((a) => [`${a.from}>${a.to}`, a]));

  for (const file of files) {
    const folder = folderOf(file);
    const layer = table.get(folder);
    if (!layer) {
      problems.push(`src/${file}: ${folder} is in no layer; add it to LAYERS in tests/layers/page_layers.mjs`);
      continue;
    }
    const { imports, globals } = importsOf(readFileSync(join(root, file), 'utf8'), file);
    for (const rule of NO_DOM) {
      if (rule.folder !== folder) continue;
      for (const name of rule.globals) if (globals.has(name)) problems.push(`src/${file}: uses ${name}, but ${folder}/ builds no DOM`);
    }
    for (const { specifier, names, line } of imports) {
      const where = `src/${file}:${line}`;
      const target = resolveModule(specifier, file, known);
      if (target.external || target.asset) continue;
      if (target.missing) {
        problems.push(`${where}: imports ${specifier}, which names no module under src/`);
        continue;
      }
      const to = target.module;
      const toFolder = folderOf(to);
      for (const rule of NATIVE_CALLS) {
        if (!rule.module.test(to) || rule.callers.includes(folder)) continue;
        const taken = names.filter((n) => n === '*' || rule.names.includes(n));
        if (taken.length > 0) problems.push(`${where}: takes ${taken.join(', ')} from ${to}; native calls go through commands/`);
      }
      for (const rule of NO_DOM) {
        if (rule.folder === folder && rule.modules.some((m) => m.test(to))) problems.push(`${where}: imports ${to}, but ${folder}/ builds no DOM`);
      }
      if (toFolder === folder) continue;
      const toLayer = table.get(toFolder);
      if (!toLayer) continue;
      if (toLayer.rank > layer.rank) {
        problems.push(`${where}: imports ${to}; ${layer.name} (${folder}/) sits below ${toLayer.name} (${toFolder}/)`);
      } else if (toLayer.rank === layer.rank) {
        if (!edges.has(folder)) edges.set(folder, new Set());
        edges.get(folder).add(toFolder);
        const allowance = allowed.get(`${folder}>${toFolder}`);
        if (allowance) used.add(allowance);
        else problems.push(`${where}: imports ${to}; ${folder}/ and ${toFolder}/ are both ${layer.name} and no allowance joins them`);
      }
    }
  }
  for (const a of allowances) if (!used.has(a)) problems.push(`allowance ${a.from} → ${a.to} is used by no import; remove it`);
  for (const cycle of folderCycles(edges)) problems.push(`the folders of one layer import one another in a cycle: ${cycle.join(' → ')}`);
  return problems;
}
