// Path rules on path texts alone. A remote node may run another operating
// system, so drive paths (C:\Users), UNC paths (\\srv\share) and POSIX paths
// are all understood whatever this machine is. Both slashes separate only in
// a path of Windows form; in a POSIX path a backslash is part of a name.

const DRIVE_START = /^[A-Za-z]:([\\/]|$)/;
const DRIVE_ALONE = /^[A-Za-z]:$/;

export function isWindowsPath(path: string): boolean {
  return DRIVE_START.test(path) || path.startsWith('\\\\');
}

export function pathSeparator(path: string): '\\' | '/' {
  return isWindowsPath(path) ? '\\' : '/';
}

const separators = (path: string): RegExp => (isWindowsPath(path) ? /[\\/]+/ : /\/+/);

export function pathSegments(path: string): string[] {
  return path.split(separators(path)).filter((s) => s !== '');
}

export function baseName(path: string): string {
  const segments = pathSegments(path);
  return segments.length === 0 ? path : segments[segments.length - 1];
}

const dropTrailing = (path: string) => path.replace(isWindowsPath(path) ? /[\\/]+$/ : /\/+$/, '');

export function joinPath(folder: string, name: string): string {
  const sep = pathSeparator(folder);
  const trimmed = dropTrailing(folder);
  return trimmed === '' ? `${sep}${name}` : `${trimmed}${sep}${name}`;
}

export function parentPath(path: string): string | null {
  const t = dropTrailing(path);
  if (isWindowsPath(path)) {
    if (DRIVE_ALONE.test(t)) return null;
    if (path.startsWith('\\\\')) {
      const segments = pathSegments(t);
      return segments.length <= 2 ? null : `\\\\${segments.slice(0, -1).join('\\')}`;
    }
    // Only backslashes cut a drive path.
    const cut = t.lastIndexOf('\\');
    if (cut < 0) return null;
    const before = t.slice(0, cut);
    return DRIVE_ALONE.test(before) ? `${before}\\` : before;
  }
  if (t === '' || path === '/') return null;
  const cut = t.lastIndexOf('/');
  if (cut < 0) return null;
  return cut === 0 ? '/' : t.slice(0, cut);
}

export function normalizeNodeId(nodeId: string | null | undefined): string {
  return nodeId && nodeId !== 'local' ? nodeId : 'local';
}

export function isRemoteNode(nodeId: string | null | undefined): boolean {
  return normalizeNodeId(nodeId) !== 'local';
}

function comparable(path: string): string {
  const t = dropTrailing(path);
  return isWindowsPath(path) ? t.toLowerCase() : t;
}

export function isInsideRoot(root: string, path: string): boolean {
  const r = comparable(root);
  const p = comparable(path);
  return p === r || p.startsWith(r + pathSeparator(root));
}

export function isSelfParentOrInside(item: string, folder: string): boolean {
  const i = comparable(item);
  const f = comparable(folder);
  const parent = parentPath(item);
  if (parent !== null && comparable(parent) === f) return true;
  return f === i || f.startsWith(i + pathSeparator(item));
}
