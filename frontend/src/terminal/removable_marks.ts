// The emulator keeps its decorations in a list sorted by their marker's line
// and finds one it removes by that line again. A removal waits in the list
// until a later flush, and the decoration's owner disposes the marker
// meanwhile, which sets its line to -1. The search add-on's clear disposes
// the active match first: its -1 then stands among the lines after the
// earlier matches, the list's binary search for those goes past them, and
// they stay painted on their rows for the emulator's life (the find bar's
// marks that outlast it). A decoration whose marker is gone is looked up by
// the line the emulator last indexed it at, which is where it sits.

import type { Terminal } from '@xterm/xterm';

interface Decoration {
  marker: { line: number; isDisposed: boolean };
  _indexedStartLine?: number;
}

interface DecorationList {
  _getKey?: (d: Decoration | undefined) => number | undefined;
}

interface Internals {
  _core?: { _decorationService?: { _decorations?: DecorationList } };
}

export function keepMarksRemovable(term: Terminal): void {
  const list = (term as unknown as Internals)._core?._decorationService?._decorations;
  const lineOf = list?._getKey;
  if (!list || typeof lineOf !== 'function') return;
  list._getKey = (d) => {
    if (d?.marker.isDisposed && typeof d._indexedStartLine === 'number') return d._indexedStartLine;
    return lineOf(d);
  };
}
