"""The real application's files and web feathers under Xvfb, against the
real daemon: a file made by a shell in a terminal feather shows up in the
file browser of that folder on its own; a file edited in the editor and
saved holds exactly the new bytes; a web feather's child view sits over
its viewport, follows the window when it is dragged and is gone while a
dialog covers it; a folder of ten thousand files shows every one of them,
in order, as the user scrolls through it.

A first start lays out the project's wing (a terminal, a file browser and a
web feather, all on the project folder); the second start is the one under
test. Screenshots (files-web-*.png) stay in the working folder.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ["QUARN_SHELL_DRIVER_DIR"])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_screen as P  # noqa: E402
from big_folder import make_big_folder, read_whole_list  # noqa: E402
import terminal_keys as T  # noqa: E402
import x11_tools as X  # noqa: E402
from pane_server import PANE, PaneServer  # noqa: E402
from wing_layout import Start, lay_out_wing, screenshot, wait_until  # noqa: E402
from test_app import alive  # noqa: E402

# A byte-order mark, CRLF lines and letters of more than one byte: what an
# editor most easily changes behind the user's back.
NOTES = "\ufeffh\u00e9llo\r\nw\u00f6rld\r\n".encode()


def names_in_browser(s):
    return s.value("[...document.querySelectorAll('.fb-list .fb-row:not(.is-parent) .fb-row-name')]"
                   ".map((e) => e.textContent)")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def near(a, b, slack=1):
    return a is not None and b is not None and all(abs(p - q) <= slack for p, q in zip(a, b))


class FilesAndWeb(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="quarn-files-web-")
        cls.project = os.path.join(cls.home, "proj")
        os.makedirs(cls.project)
        with open(os.path.join(cls.project, "notes.txt"), "wb") as f:
            f.write(NOTES)
        cls.server = PaneServer()
        cls.url = cls.server.url
        cls.daemon_pid = None
        cls.app = None
        try:
            _, cls.daemon_pid = lay_out_wing(cls.home, cls.project, "proj", [
                {"kind": "term", "name": "sh", "cwd": cls.project,
                 "rect": {"x": 16, "y": 16, "width": 480, "height": 260}},
                {"kind": "files", "name": "proj", "path": cls.project,
                 "rect": {"x": 520, "y": 16, "width": 480, "height": 300}},
                {"kind": "browser", "name": "pane", "url": cls.url,
                 "rect": {"x": 16, "y": 300, "width": 440, "height": 260}},
            ])
            cls.app = Start(cls.home, "files-web")
            cls.s = cls.app.s
            cls.s.wait_for("!document.getElementById('splash') && document.querySelectorAll('.term-window').length === 3",
                           timeout=30)
            cls.window = X.find_window()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.app:
            cls.app.close()
        if cls.daemon_pid and alive(cls.daemon_pid):
            os.kill(cls.daemon_pid, signal.SIGTERM)
            wait_until(lambda: not alive(cls.daemon_pid), 10, "the daemon to end")
        cls.server.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    def window_of(self, title_prefix):
        """The selector of the feather window whose title starts so."""
        index = self.s.value("[...document.querySelectorAll('.term-window')]"
                             ".findIndex((w) => w.querySelector('.term-title').textContent.startsWith(arguments[0]))",
                             title_prefix)
        self.assertGreaterEqual(index, 0, f"no feather titled {title_prefix}")
        return f".term-window:nth-of-type({index + 1})"

    def test_1_a_file_made_in_a_terminal_shows_up_in_the_browser(self):
        s = self.s
        s.wait_for("[...document.querySelectorAll('.fb-row-name')].some((e) => e.textContent === 'notes.txt')")
        self.assertEqual(names_in_browser(s), ["notes.txt"])
        # The session must exist before keys can reach its shell.
        wait_until(lambda: len(s.ok("daemon_sessions")) == 1, 20, "the terminal's session")
        terminal = self.window_of("sh")
        origin = P.page_origin(s)
        T.type_line(self.window, P.centre(origin, P.client_rect(s, f"{terminal} .term-body")), "echo made here > x.txt")
        made = os.path.join(self.project, "x.txt")
        wait_until(lambda: os.path.exists(made) and read(made) == b"made here\n", 20, "the shell to write x.txt")
        # No refresh is asked for: the browser watches its folder.
        wait_until(lambda: names_in_browser(s) == ["notes.txt", "x.txt"], 10, "x.txt in the browser")
        screenshot(self.app, "files-web-terminal-file")

    def test_2_the_editor_saves_exactly_the_new_bytes(self):
        s = self.s
        origin = P.page_origin(s)
        row = "[...document.querySelectorAll('.fb-row')].find((r) => r.dataset.path.endsWith('/notes.txt'))"
        rect = s.value(f"(() => {{ const b = {row}.getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; }})()")
        T.click(*P.centre(origin, rect), repeat=2)
        s.wait_for("document.querySelector('.fb-editor .cm-content') !== null", timeout=20)
        self.assertEqual(s.value("document.querySelector('.fb-editor .cm-content').innerText.trim()"),
                         "h\u00e9llo\nw\u00f6rld")
        # The editor module and the code editor component were announced, once each.
        preloads = s.value("[...document.querySelectorAll('link[rel=modulepreload]')].map((l) => new URL(l.href).pathname)")
        # The editor chunk and the code editor component it imports.
        kinds = sorted(k for p in preloads for k in ("code-editor-", "codemirror-") if p.rsplit("/", 1)[-1].startswith(k))
        self.assertEqual(kinds, ["code-editor-", "codemirror-"], preloads)
        X.keys(self.window, "ctrl+End")
        subprocess.run(["xdotool", "type", "--delay", "15", "added"], check=True)
        X.keys(self.window, "Return")
        subprocess.run(["xdotool", "type", "--delay", "15", "last"], check=True)
        s.wait_for("document.querySelector('.fb-editor').classList.contains('is-dirty')")
        screenshot(self.app, "files-web-editor-dirty")
        self.assertEqual(read(os.path.join(self.project, "notes.txt")), NOTES, "the file changed before it was saved")
        X.keys(self.window, "ctrl+s")
        s.wait_for("!document.querySelector('.fb-editor').classList.contains('is-dirty')")
        self.assertEqual(read(os.path.join(self.project, "notes.txt")), NOTES + b"added\r\nlast")
        # The status shows the size as loaded, saved or not.
        self.assertEqual(s.value("document.querySelector('.fb-editor-status-part:nth-child(3)').textContent"),
                         f"{len(NOTES)} B")
        screenshot(self.app, "files-web-editor-saved")

    def test_3_the_web_view_follows_its_window_and_hides_under_a_dialog(self):
        s = self.s
        s.wait_for(f"document.querySelector('.wv-address')?.value === {json.dumps(self.url)}"
                   " && !document.querySelector('.wv-progress').classList.contains('is-loading')", timeout=20)
        web = self.window_of("Web")
        origin = P.page_origin(s)
        viewport = lambda: P.screen_rect(origin, P.client_rect(s, f"{web} .wv-viewport"))  # noqa: E731
        placed = viewport()
        self.assertTrue(near(P.wait_box(PANE, lambda b: near(b, placed), keep_as=os.path.abspath("files-web-pane.png")),
                             placed), "the child view is not over the viewport")

        # A drag of the title bar by the pointer moves the window; the view goes with it.
        start = P.centre(origin, P.client_rect(s, f"{web} .term-titlebar"))
        start = (start[0] - 60, start[1])
        subprocess.run(["xdotool", "mousemove", "--sync", *map(str, start), "mousedown", "1"], check=True)
        for step in range(1, 11):
            subprocess.run(["xdotool", "mousemove", "--sync", str(start[0] + 18 * step), str(start[1] + 6 * step)],
                           check=True)
        subprocess.run(["xdotool", "mouseup", "1"], check=True)
        dropped = (placed[0] + 180, placed[1] + 60, placed[2], placed[3])
        wait_until(lambda: near(viewport(), dropped, 2), 10, f"the window to move from {placed} to {dropped}")
        moved = viewport()
        got = P.wait_box(PANE, lambda b: near(b, moved), keep_as=os.path.abspath("files-web-pane-moved.png"))
        self.assertTrue(near(got, moved), (got, moved))

        # The settings dialog covers the view: it is hidden until the dialog goes.
        X.keys(self.window, "ctrl+comma")
        s.wait_for("document.querySelector('.modal-overlay') !== null")
        self.assertIsNone(P.wait_box(PANE, lambda b: b is None, keep_as=os.path.abspath("files-web-pane-dialog.png")))
        X.keys(self.window, "Escape")
        s.wait_for("document.querySelector('.modal-overlay') === null")
        got = P.wait_box(PANE, lambda b: near(b, moved), keep_as=os.path.abspath("files-web-pane-back.png"))
        self.assertTrue(near(got, moved), (got, moved))

    def test_4_the_web_view_stays_inside_the_canvas_when_the_window_shrinks(self):
        s = self.s
        web = self.window_of("Web")
        full = X.geometry(self.window)[2:]
        try:
            subprocess.run(["xdotool", "windowsize", "--sync", str(self.window), str(full[0]), "560"], check=True)
            origin = P.page_origin(s)
            canvas = lambda: P.screen_rect(origin, P.client_rect(s, "#canvas"))  # noqa: E731
            viewport = P.screen_rect(origin, P.client_rect(s, f"{web} .wv-viewport"))
            wait_until(lambda: canvas()[1] + canvas()[3] < viewport[1] + viewport[3], 10, "the canvas to end above the view")
            area = canvas()
            inside = (viewport[0], viewport[1], viewport[2], area[1] + area[3] - viewport[1])
            got = P.wait_box(PANE, lambda b: near(b, inside), keep_as=os.path.abspath("files-web-pane-clipped.png"))
            self.assertTrue(near(got, inside), (got, inside))
            status = P.screen_rect(origin, P.client_rect(s, "#statusbar"))
            self.assertLessEqual(got[1] + got[3], status[1])

            # Nothing of it is inside: it is not shown at all.
            subprocess.run(["xdotool", "windowsize", "--sync", str(self.window), str(full[0]), "300"], check=True)
            wait_until(lambda: canvas()[1] + canvas()[3] <= viewport[1], 10, "the canvas to end above the view")
            self.assertIsNone(P.wait_box(PANE, lambda b: b is None, keep_as=os.path.abspath("files-web-pane-outside.png")))
        finally:
            subprocess.run(["xdotool", "windowsize", "--sync", str(self.window), *map(str, full)], check=True)
        placed = P.screen_rect(P.page_origin(s), P.client_rect(s, f"{web} .wv-viewport"))
        got = P.wait_box(PANE, lambda b: near(b, placed), keep_as=os.path.abspath("files-web-pane-regrown.png"))
        self.assertTrue(near(got, placed), (got, placed))

    def test_5_a_hyperlink_in_a_terminal_reaches_the_opener(self):
        s = self.s
        terminal = self.window_of("sh")
        origin = P.page_origin(s)
        link = f"http://127.0.0.1:{self.server.server.server_address[1]}/from-terminal"
        T.type_line(self.window, P.centre(origin, P.client_rect(s, f"{terminal} .term-body")),
                    f"printf '\\033]8;;{link}\\033\\\\hyperlink here\\033]8;;\\033\\\\\\n'")
        where = s.wait_for(f"""(() => {{
          const rows = [...document.querySelector('{terminal} .xterm-rows').children];
          const row = rows.find((r) => r.textContent.replaceAll('\\u00a0', ' ').startsWith('hyperlink here'));
          if (!row) return null;
          const range = document.createRange();
          range.selectNodeContents(row);
          const b = [...range.getClientRects()][0];
          return b ? [b.left, b.top, 8 * 6, b.height] : null;
        }})()""", timeout=20)
        x, y = P.centre(origin, where)
        # The emulator takes a link under the pointer once it has moved there.
        subprocess.run(["xdotool", "mousemove", "--sync", str(x - 4), str(y)], check=True)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)
        opened = os.path.join(self.home, "opened.txt")
        wait_until(lambda: os.path.exists(opened) and link in read(opened).decode().split(), 10,
                   "the opener to be handed the link")
        self.assertEqual(read(opened).decode().split(), [link])

    def test_6_a_folder_of_ten_thousand_files_is_listed_whole_and_in_order(self):
        s = self.s
        order = make_big_folder(os.path.join(self.project, "big"))
        browser = ".fb[data-fb-node='local']"
        # Back from the editor, if it is open, to the project's rows.
        if s.value("!!document.querySelector('.fb-editor-back')"):
            s.run("document.querySelector('.fb-editor-back').click(); return null;")
        origin = P.page_origin(s)
        big_row = json.dumps(browser + " .fb-row[data-path$='/big']")
        row = f"document.querySelector({big_row})"
        rect = s.wait_for(f"(() => {{ const r = {row}; if (!r || r.closest('[hidden]')) return null; "
                          "const b = r.getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; })()",
                          timeout=20)
        T.click(*P.centre(origin, rect), repeat=2)
        s.wait_for(f"document.querySelector({json.dumps(browser + ' .fb-crumb.is-current')})?.textContent === 'big'",
                   timeout=60)
        screenshot(self.app, "files-web-big-folder")
        shown = read_whole_list(s, browser)
        self.assertEqual(len(shown), len(order))
        self.assertEqual(shown, order)
        screenshot(self.app, "files-web-big-folder-end")


if __name__ == "__main__":
    unittest.main(verbosity=2)
