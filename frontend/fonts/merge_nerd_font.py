"""Makes the page's "JetBrainsMono Nerd Font" of one weight: the whole of
JetBrains Mono with the icon glyphs of the symbols-only Nerd Font added where
JetBrains Mono has none, each fitted into one cell (the font's Mono form).

    merge_nerd_font.py <JetBrainsMono-*.ttf> <PureNerdFont.woff2> <out.woff2>

The output is written beside its final name and renamed into place, so a
build stopped half-way leaves no truncated font behind.
"""

import copy
import os
import sys

from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import ttProgram
from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphCoordinates
from fontTools.ttLib.woff2 import WOFF2FlavorData

# Powerline's separators fill the whole cell, edge to edge and top to bottom;
# every other icon keeps its proportions and sits in the cell's middle.
CELL_FILLING = range(0xE0A0, 0xE0D8)
FAMILY = "JetBrainsMono Nerd Font Mono"
# How much of the cell's width and of the line's height an icon may fill.
ICON_WIDTH = 0.95
ICON_HEIGHT = 0.6


def simple_copy(glyph, glyf):
    """The glyph as a simple glyph of its own, components resolved."""
    if not glyph.isComposite():
        g = copy.deepcopy(glyph)
        g.expand(glyf)
        return g
    coords, ends, flags = glyph.getCoordinates(glyf)
    g = Glyph()
    g.numberOfContours = len(ends)
    g.coordinates = GlyphCoordinates(coords)
    g.endPtsOfContours = list(ends)
    g.flags = flags
    return g


def place(glyph, sx, sy, dx, dy):
    if glyph.numberOfContours <= 0:
        return
    glyph.coordinates.scale((sx, sy))
    glyph.coordinates.translate((dx, dy))
    glyph.coordinates.toInt()


def fitted(icon, glyf, code, cell, ascent, descent):
    """The icon scaled into a cell of `cell` units and the line's height."""
    g = simple_copy(icon, glyf)
    # Hints were made for the icon's own size.
    g.program = ttProgram.Program()
    g.program.fromBytecode(b"")
    if g.numberOfContours <= 0:
        return g
    g.recalcBounds(glyf)
    width, height = g.xMax - g.xMin, g.yMax - g.yMin
    if width <= 0 or height <= 0:
        return g
    line = ascent - descent
    if code in CELL_FILLING:
        sx, sy = cell / width, line / height
        place(g, sx, sy, -g.xMin * sx, descent - g.yMin * sy)
        return g
    # As large as fits the cell's width and most of the line's height, its
    # proportions kept, in the middle of the cell.
    s = min(cell * ICON_WIDTH / width, line * ICON_HEIGHT / height)
    place(g, s, s, (cell - width * s) / 2 - g.xMin * s, (ascent + descent - height * s) / 2 - g.yMin * s)
    return g


def merge(base_path, icons_path, out_path):
    base = TTFont(base_path)
    icons = TTFont(icons_path)
    base_cmap = base.getBestCmap()
    cell = base["hmtx"][base_cmap[ord("A")]][0]
    ascent, descent = base["hhea"].ascent, base["hhea"].descent
    icon_glyf = icons["glyf"]
    glyf, hmtx = base["glyf"], base["hmtx"]
    order = list(base.getGlyphOrder())
    added = {}
    for code, name in sorted(icons.getBestCmap().items()):
        if code in base_cmap:
            continue
        if name not in added:
            g = fitted(icon_glyf[name], icon_glyf, code, cell, ascent, descent)
            new = "nf." + name
            glyf.glyphs[new] = g
            order.append(new)
            g.recalcBounds(glyf)
            hmtx[new] = (cell, getattr(g, "xMin", 0))
            added[name] = new
        for table in base["cmap"].tables:
            if table.isUnicode() and (code < 0x10000 or table.format == 12):
                table.cmap[code] = added[name]
    base.setGlyphOrder(order)
    glyf.glyphOrder = order
    # Glyph names of ten thousand icons are of no use to a browser.
    base["post"].formatType = 3.0
    # A signature no longer matches the changed font.
    if "DSIG" in base:
        del base["DSIG"]
    rename(base)
    base.flavor = "woff2"
    # The glyf transform would save a tenth of the size for many times the
    # build time; the asset table compresses the file again anyway.
    base.flavorData = WOFF2FlavorData(transformedTables=set())
    partial = out_path + ".partial"
    base.save(partial)
    os.replace(partial, out_path)


def rename(font):
    name = font["name"]
    style = name.getDebugName(2) or "Regular"
    postscript = FAMILY.replace(" ", "") + "-" + style.replace(" ", "")
    for record in list(name.names):
        if record.nameID in (1, 4, 16, 3, 6):
            name.removeNames(nameID=record.nameID)
    name.setName(FAMILY, 1, 3, 1, 0x409)
    name.setName(FAMILY + " " + style, 4, 3, 1, 0x409)
    name.setName(postscript, 6, 3, 1, 0x409)
    name.setName(postscript + ";JetBrains Mono with Nerd Fonts symbols", 3, 3, 1, 0x409)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: merge_nerd_font.py <base.ttf> <icons.woff2> <out.woff2>")
    merge(*sys.argv[1:])
