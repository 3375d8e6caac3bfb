// A page that hands the file browser, the transfer engine, the editor panel,
// the directory picker and the web feather to the browser tests, each in a
// stand-in feather window, styled by the page's own sheet.
import '../../src/style/index.css';
import { TypingFocus } from '../../src/kit/focus_return';
import * as paths from '../../src/files/paths';
import * as names from '../../src/files/names';
import { headerPath } from '../../src/bridge/shell';
import * as nodeFs from '../../src/files/node_fs';
import { FileBrowser } from '../../src/files/browser/file_browser';
import { fileClipboard } from '../../src/files/browser/clipboard';
import { fileKindOf } from '../../src/files/browser/categories';
import { sortRows } from '../../src/files/browser/list_view';
import * as engine from '../../src/files/transfer/engine';
import { PullReader } from '../../src/files/transfer/sides';
import { askConflict, createConflictResolver } from '../../src/files/transfer/conflict';
import { TransfersPanel } from '../../src/files/transfer/panel';
import { EditorPanel } from '../../src/files/editor/editor_panel';
import { languageLabel } from '../../src/files/editor/languages';
import { openDirectoryPicker } from '../../src/picker/directory_picker';
import { createDirectoryField } from '../../src/picker/directory_field';
import { WebFeatherView } from '../../src/web/web_feather';
import { hostLabel, normalizeAddress, HOME_PAGE } from '../../src/web/address';
import { acquireOverlay, openOverlays } from '../../src/kit/overlay';
import { icon } from '../../src/kit/icons';

// As the page's boot does.
TypingFocus.install(document);

// A feather window as the tests need it: a titled frame on the page with a body.
function featherWindow(x = 20, y = 20, width = 560, height = 420) {
  const frame = document.createElement('div');
  frame.className = 'test-feather';
  Object.assign(frame.style, { position: 'absolute', left: `${x}px`, top: `${y}px`, width: `${width}px`, height: `${height}px`, display: 'flex', flexDirection: 'column', background: 'var(--bg-1, #161b22)', border: '1px solid #30363d', borderRadius: '8px', overflow: 'hidden' });
  const title = document.createElement('div');
  title.className = 'test-feather-title';
  Object.assign(title.style, { padding: '6px 10px', fontSize: '12px', color: '#adbac7' });
  const body = document.createElement('div');
  Object.assign(body.style, { flex: '1', minHeight: '0', display: 'flex', flexDirection: 'column', position: 'relative' });
  frame.append(title, body);
  document.body.append(frame);
  const closers: Array<() => void> = [];
  const layout = new Set<() => void>();
  const handle = {
    body,
    root: frame,
    title: '',
    occluded: false,
    setTitle(t: string) {
      handle.title = t;
      title.textContent = t;
    },
    onClose: (fn: () => void) => void closers.push(fn),
    isOccluded: () => handle.occluded,
    onLayoutChange(fn: () => void) {
      layout.add(fn);
      return () => layout.delete(fn);
    },
    layoutChanged: () => layout.forEach((fn) => fn()),
    close() {
      for (const fn of closers.splice(0)) fn();
      frame.remove();
    },
  };
  return handle;
}

Object.assign(window, {
  files: {
    paths,
    names,
    headerPath,
    nodeFs,
    FileBrowser,
    fileClipboard,
    fileKindOf,
    sortRows,
    engine,
    PullReader,
    askConflict,
    createConflictResolver,
    TransfersPanel,
    EditorPanel,
    languageLabel,
    openDirectoryPicker,
    createDirectoryField,
    WebFeatherView,
    hostLabel,
    normalizeAddress,
    HOME_PAGE,
    acquireOverlay,
    openOverlays,
    featherWindow,
    icon,
  },
});
document.body.dataset.ready = '1';
