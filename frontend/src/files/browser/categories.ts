// File categories and their row icons.
export interface FileKind {
  category: string;
  icon: string;
}

const BY_EXTENSION: Array<[string, string, string]> = [
  ['code', 'fileCode', 'ts tsx js jsx mjs cjs rs py go rb php java kt swift c h cc cpp hpp cs vue svelte astro html htm css scss sass less xml sql lua dart scala clj ex exs zig wasm wat'],
  ['data', 'fileJson', 'json jsonc json5 ndjson geojson'],
  ['config', 'fileCog', 'toml yaml yml ini conf cfg env properties'],
  ['lock', 'fileLock', 'lock'],
  ['doc', 'fileText', 'md markdown mdx txt rst log pdf rtf tex adoc'],
  ['image', 'fileImage', 'png jpg jpeg gif svg webp avif ico bmp icns tiff heic'],
  ['archive', 'fileArchive', 'zip tar gz tgz bz2 xz rar 7z zst'],
  ['shell', 'fileTerminal', 'sh bash zsh fish ps1 bat cmd'],
  ['video', 'fileVideo', 'mp4 mov webm mkv avi m4v'],
  ['audio', 'fileAudio', 'mp3 wav flac ogg m4a aac'],
  ['sheet', 'fileSpreadsheet', 'csv tsv xlsx xls ods'],
  ['binary', 'file', 'exe dll so dylib bin o a class woff woff2 ttf otf'],
];

const WHOLE_NAMES: Array<[string, string, string]> = [
  ['config', 'fileCog', 'dockerfile docker-compose.yml docker-compose.yaml cmakelists.txt cargo.toml go.mod gemfile requirements.txt pyproject.toml .gitignore .dockerignore .editorconfig .npmrc'],
  ['config', 'fileJson', 'package.json tsconfig.json'],
  ['config', 'fileLock', '.env'],
  ['lock', 'fileLock', 'package-lock.json bun.lockb cargo.lock go.sum'],
  ['shell', 'fileTerminal', 'makefile'],
  ['doc', 'fileText', 'readme license'],
];

function table(rows: Array<[string, string, string]>): Map<string, FileKind> {
  const map = new Map<string, FileKind>();
  for (const [category, icon, keys] of rows) for (const key of keys.split(' ')) map.set(key, { category, icon });
  return map;
}

const extensions = table(BY_EXTENSION);
const wholeNames = table(WHOLE_NAMES);

export function fileKindOf(name: string): FileKind {
  const lower = name.toLowerCase();
  const whole = wholeNames.get(lower);
  if (whole) return whole;
  const dot = lower.lastIndexOf('.');
  const byExt = dot > 0 ? extensions.get(lower.slice(dot + 1)) : undefined;
  return byExt ?? { category: 'other', icon: 'file' };
}
