"""The page the real window loads from the executable: its files by the
roles they play (what the first load takes, what waits until it is needed),
and terminal text drawn with the fonts it carries: Nerd Font icons,
Cyrillic, Greek and box drawing in "JetBrainsMono Nerd Font", none of them
as the box of a missing glyph; a terminal whose saved record names "Fira
Code" is drawn in Fira Code.
"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.environ["QUARN_SHELL_DRIVER_DIR"])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_screen  # noqa: E402
import x11_tools as X  # noqa: E402
from app_with_project import AppWithProject  # noqa: E402
from terminal_driver import Terminal, click  # noqa: E402

PAGE_FONT = "JetBrainsMono Nerd Font"
# A powerline separator, a folder and a branch icon; Cyrillic and Greek;
# box drawing and a full block.
GLYPHS = ["\ue0b0", "\uf115", "\ue725", "Ж", "ю", "Ω", "λ", "┌", "─", "┐", "│", "└", "╬", "█"]
# The terminal's background, #282c34.
BACKGROUND = (40, 44, 52)
# A code point no font has: what the window draws for it is the box of a
# missing glyph.
MISSING = "\U0010fffd"

# Each character of the marked row: its box in page pixels.
CELLS = """
const [win, mark] = arguments;
const rows = [...document.querySelector(win).querySelectorAll('.xterm-rows > div')];
const row = rows.find((r) => r.textContent.startsWith(mark));
if (!row) return null;
const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
const cells = [];
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  let at = 0;
  for (const ch of node.data) {
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + ch.length);
    const b = range.getBoundingClientRect();
    cells.push({ch, box: [b.left, b.top, b.width, b.height]});
    at += ch.length;
  }
}
return cells;
"""

# Draws each character at a large size on a canvas in the page font, in the
# machine's own monospace font and, for comparison, the missing glyph: a
# character the page font lacks would be drawn from the machine's fonts.
CANVAS = """
const [family, chars, missing] = arguments;
await document.fonts.load(`40px "${family}"`, chars.join('') + missing);
const canvas = document.createElement('canvas');
canvas.width = 64; canvas.height = 64;
const ctx = canvas.getContext('2d', {willReadFrequently: true});
const draw = (ch, font) => {
  ctx.fillStyle = '#000'; ctx.fillRect(0, 0, 64, 64);
  ctx.fillStyle = '#fff'; ctx.font = font; ctx.textBaseline = 'middle';
  ctx.fillText(ch, 8, 32);
  return Array.from(ctx.getImageData(0, 0, 64, 64).data.filter((_, i) => i % 4 === 0));
};
const same = (a, b) => a.every((v, i) => Math.abs(v - b[i]) < 48);
const box = draw(missing, `40px "${family}"`);
return chars.map((ch) => {
  const ours = draw(ch, `40px "${family}"`);
  return {ch, inked: ours.some((v) => v > 128), likeMissing: same(ours, box),
          likeSystem: same(ours, draw(ch, '40px monospace'))};
});
"""

# The roles (file names before their hash) of the elements a selector finds.
ROLES = "((selector) => [...document.querySelectorAll(selector)].map((e) => new URL(e.href || e.src).pathname" \
        ".split('/').pop().split('-')[0]))"

# Scripts of the editor that the document has asked for, by tag or preload.
LOADED_SCRIPTS = """[...document.querySelectorAll('script[src], link[href]')]
  .map((e) => (e.src || e.href).split('/').pop())
  .filter((name) => name.startsWith('codemirror-') || name.startsWith('code-editor-'))"""

FACES = """
const [family] = arguments;
return [...document.fonts].filter((f) => f.family.replaceAll('"', '') === family)
  .map((f) => ({weight: f.weight, range: f.unicodeRange, status: f.status}));
"""


def octal(text):
    """The text as printf escapes, so the shell needs no Unicode typed."""
    return "".join(ch if ch.isascii() and ch.isalnum() else "".join(f"\\{b:03o}" for b in ch.encode())
                   for ch in text)


def first_family(session, win):
    """The first family the terminal's rows are drawn in."""
    return session.value(f"getComputedStyle(document.querySelector({json.dumps(win)}).querySelector('.xterm-rows'))"
                         ".fontFamily.split(',')[0].trim().replaceAll('\"', '')")


def cell_pixels(screen, origin, box):
    x, y, w, h = page_screen.screen_rect(origin, box)
    return [screen.at(x + i, y + j) for j in range(h) for i in range(w)]


def differing(a, b):
    return sum(1 for p, q in zip(a, b) if max(abs(p[i] - q[i]) for i in range(3)) > 48)


class PageAssets(AppWithProject):
    prefix = "quarn-assets-"
    shots = "assets"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        s = cls.s
        cls.plain = s.ok("new_uuid_v7")
        cls.fira = s.ok("new_uuid_v7")
        with open(os.path.join(cls.project_dir, "note.md"), "w") as f:
            f.write("# note\n")
        cls.use_feathers([
            {"id": cls.plain, "kind": "term", "name": "page font", "z": 1,
             "rect": {"x": 16, "y": 16, "width": 640, "height": 300}},
            {"id": cls.fira, "kind": "term", "name": "fira", "z": 2, "fontFamily": "Fira Code",
             "rect": {"x": 16, "y": 340, "width": 640, "height": 220}},
            {"id": s.ok("new_uuid_v7"), "kind": "files", "name": "files", "path": cls.project_dir, "z": 3,
             "rect": {"x": 420, "y": 200, "width": 300, "height": 200}}],
            "document.querySelectorAll('.term-window .xterm-rows').length === 2"
            " && document.querySelector('.fb-row:not(.is-parent)')")

    def window_of(self, uuid):
        return f'.term-window[data-feather-id="{uuid}"]'

    def test_c_icons_cyrillic_greek_and_box_drawing_come_from_the_page_font(self):
        s = self.s
        term = Terminal(s, self.window, 0)
        term.wait_for_prompt()
        shown = "G: " + " ".join(GLYPHS)
        missing = "T: " + " ".join([MISSING] * len(GLYPHS))
        term.run(f"clear; printf '{octal(shown)}\\n{octal(missing)}\\n'")
        term.wait_for_line(shown)
        win = self.window_of(self.plain)
        self.assertEqual(first_family(s, win), PAGE_FONT)

        faces = s.run(FACES, PAGE_FONT)
        self.assertEqual(sorted(f["weight"] for f in faces), ["400", "700"], faces)
        self.assertEqual([f["status"] for f in faces if f["weight"] == "400"], ["loaded"], faces)

        # The page font holds every one of them: drawn in it, none is the
        # missing glyph's box nor the machine's own glyph.
        for drawn in s.run(CANVAS, PAGE_FONT, GLYPHS, MISSING):
            self.assertTrue(drawn["inked"], drawn)
            self.assertFalse(drawn["likeMissing"], drawn)
            self.assertFalse(drawn["likeSystem"], drawn)

        # In the terminal's rows: each glyph's cell against the missing
        # glyph's cell right below it.
        origin = page_screen.page_origin(s)
        cells = s.run(CELLS, win, "G:")
        boxes = s.run(CELLS, win, "T:")
        self.assertIsNotNone(cells)
        self.assertIsNotNone(boxes)
        glyph_cells = [c for c in cells if c["ch"] in GLYPHS]
        box_cells = [c for c in boxes if c["ch"] == MISSING]
        self.assertEqual([c["ch"] for c in glyph_cells], GLYPHS)
        self.assertEqual(len(box_cells), len(GLYPHS))
        screen = X.Screen(keep_as=os.path.abspath(f"{self.shots}-terminal.png"))
        for glyph, box in zip(glyph_cells, box_cells):
            x, _, w, h = glyph["box"]
            below = [x, box["box"][1], w, h]
            ours = cell_pixels(screen, origin, glyph["box"])
            missing_box = cell_pixels(screen, origin, below)
            self.assertGreater(differing(ours, [BACKGROUND] * len(ours)), 0, glyph)
            self.assertGreater(differing(ours, missing_box), len(ours) // 20, glyph)

    def test_a_first_load_takes_the_libraries_the_emulator_and_three_style_sheets_but_no_editor(self):
        s = self.s
        # The families' faces first, the emulator's, then the page's own.
        self.assertEqual(s.value(ROLES + "('link[rel=\"stylesheet\"]')"), ["vendor", "xterm", "index"])
        self.assertEqual(sorted(s.value(ROLES + "('link[rel=\"modulepreload\"]')")), ["vendor", "xterm"])
        self.assertEqual(s.value(ROLES + "('script[type=\"module\"]')"), ["index"])
        families = s.value("[...new Set([...document.fonts].map((f) => f.family.replaceAll('\"', '')))].sort()")
        self.assertEqual(families, ["Cascadia Code", "Fira Code", "Geist Mono", "IBM Plex Mono", PAGE_FONT,
                                    "Source Code Pro"])
        # The editor and its component come with the first editor shown.
        self.assertEqual(s.value(LOADED_SCRIPTS), [])
        note = json.dumps(os.path.join(self.project_dir, "note.md"))
        click(s, f'.fb-row[data-path={note}]')
        s.wait_for(f"document.querySelector('.fb-row[data-path={note}]')?.classList.contains('is-selected')")
        click(s, '.fb-actions-btn[title="Open"]')
        s.wait_for("document.querySelector('.fb-editor .cm-content')", 30)
        self.assertEqual(sorted(name.split("-")[0] for name in s.value(LOADED_SCRIPTS)), ["code", "codemirror"])

    def test_b_a_terminal_saved_with_fira_code_is_drawn_in_fira_code(self):
        s = self.s
        term = Terminal(s, self.window, 1)
        term.wait_for_prompt()
        term.run("echo Fira-$((6*7))")
        term.wait_for_line("Fira-42")
        win = self.window_of(self.fira)
        self.assertEqual(first_family(s, win), "Fira Code")
        faces = s.run(FACES, "Fira Code")
        latin = [f for f in faces if f["range"].lower().replace("u+0000-00ff", "u+0-ff").startswith("u+0-ff")]
        self.assertEqual([f["status"] for f in latin], ["loaded"], faces)
        # Fira Code's own letters, not the page font's nor the machine's.
        for drawn in s.run(CANVAS, "Fira Code", ["a", "g", "$"], MISSING):
            self.assertTrue(drawn["inked"], drawn)
            self.assertFalse(drawn["likeSystem"], drawn)
        page_font = s.run(CANVAS.replace("'40px monospace'", f"'40px \"{PAGE_FONT}\"'"), "Fira Code", ["a", "g"],
                          MISSING)
        for drawn in page_font:
            self.assertFalse(drawn["likeSystem"], drawn)
        self.screenshot("terminals")


if __name__ == "__main__":
    unittest.main()
