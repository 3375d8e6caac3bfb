"""File names against the real window under Xvfb, on real files: the file
browser shows each entry under its own name and every action reaches the
entry it names, whatever bytes the name holds.

Two names that read alike once a bad byte is replaced (x\\xff.txt and
x\\xef\\xbf\\xbd.txt, a real U+FFFD), a folder whose name is not UTF-8, a
backslash inside a POSIX name, a name with bidirectional controls and a
folder holding links that lead to folders or nowhere. After each step the
project folder is compared byte for byte with what the step should leave.

Screenshots (names-*.png) stay in the working folder to be looked at.
"""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.environ["QUARN_SHELL_DRIVER_DIR"])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_screen as P  # noqa: E402
import terminal_keys as T  # noqa: E402
import x11_tools as X  # noqa: E402
from app_with_project import AppWithProject  # noqa: E402
from page_user import click, wait_until  # noqa: E402
from shell_driver import DriverError  # noqa: E402

BAD = b"x\xff.txt"
REAL_FFFD = b"x\xef\xbf\xbd.txt"
FOLDER = b"dir\xfe"
BACKSLASH = b"notes\\todo.txt"
MARKUP = b'<i>dir<\\i>"'
BIDI = "\u202eevil\u202dtxt.exe".encode()

FILES = {
    BAD: b"one",
    REAL_FFFD: b"two",
    FOLDER + b"/inner.txt": b"inner",
    BACKSLASH: b"todo",
    MARKUP + b"/f.txt": b"markup",
    BIDI: b"bidi",
    b"dst/todo.txt": b"unrelated",
    b"tree/a.txt": b"a",
    b"tree/sub/b.txt": b"b",
}
LINKS = {b"tree/loop": b"loop", b"tree/up": b".."}

ROWS = "[...document.querySelectorAll('.fb-list .fb-row:not(.is-parent)')]"


def snapshot(root):
    """Every file's bytes and every link's target under `root`, by relative path."""
    out = {}
    for folder, dirs, names in os.walk(root):
        for name in dirs + names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                out[rel] = ("link", os.readlink(path))
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    out[rel] = f.read()
    return out


def page_text(path):
    """The JavaScript literal of a path as the page holds it: a byte that is
    not UTF-8 is the lone surrogate Python's own file names use for it."""
    return json.dumps(os.fsdecode(path))


class FileNames(AppWithProject):
    prefix = "quarn-names-"
    shots = "names"

    @classmethod
    def before_start(cls):
        root = os.fsencode(cls.project_dir)
        for rel, data in FILES.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        for rel, target in LINKS.items():
            os.symlink(target, os.path.join(root, rel))

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        s = cls.s
        wing = s.ok("config_load_quarn", {"id": cls.project})["wings"][0]["id"]
        s.ok("config_save_wing", {"id": cls.project, "wingId": wing, "feathers": [
            {"kind": "files", "name": "alpha", "path": cls.project_dir, "id": s.ok("new_uuid_v7"), "z": 1,
             "rect": {"x": 16, "y": 16, "width": 640, "height": 400}}]})
        s.run("location.reload(); return null;")
        s.wait_for(f"document.readyState === 'complete' && !document.getElementById('splash') && {ROWS}.length === 8", 90)
        # Nothing moves the window: its page sits where it was found once.
        cls.origin = P.page_origin(s)

    def root(self):
        return os.fsencode(self.project_dir)

    def expect_tree(self, files):
        wanted = {os.fsdecode(k): v for k, v in files.items()}
        wanted.update({os.fsdecode(k): ("link", os.fsdecode(v)) for k, v in LINKS.items()})
        self.assertEqual(snapshot(self.project_dir), wanted)

    def row_of(self, rel):
        return f"{ROWS}.find((r) => r.dataset.path === {page_text(os.path.join(self.root(), rel))})"

    def click_row(self, rel):
        # A refresh of the watched folder shows its progress for a moment
        # in place of the rows.
        rect = self.s.wait_for(f"(() => {{ const r = {self.row_of(rel)}; if (!r) return null;"
                               " const b = r.getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; })()")
        T.click(*P.centre(self.origin, rect))

    def select(self, rel):
        # A refresh of the watched folder (a rename or delete just before
        # can still be arriving) that starts between finding the row and
        # the click takes the click: as a user would, click again.
        for attempt in range(3):
            self.click_row(rel)
            try:
                self.s.wait_for(f"{self.row_of(rel)}?.classList.contains('is-selected')", 10)
                return
            except DriverError:
                if attempt == 2:
                    raise

    def open_entry(self, rel):
        """Selects the row and presses Open: a selection outlives the list's
        refreshes (the folder is watched), where a double click may not."""
        self.select(rel)
        click(self.s, '.fb-actions-btn[title="Open"]')

    def open_folder(self, rel, rows):
        self.open_entry(rel)
        self.s.wait_for(f"{ROWS}.length === {rows} && {ROWS}.every((r) => r.dataset.path.startsWith("
                        f"{page_text(os.path.join(self.root(), rel) + b'/')}))")

    def back_to_root(self, rows):
        click(self.s, ".fb-crumb:not(.is-current)", index=-1)
        self.s.wait_for(f"{ROWS}.length === {rows} && document.querySelector('.fb-list .fb-row.is-parent') === null")

    def test_1_every_entry_is_listed_under_its_own_name(self):
        s = self.s
        rows = s.value(f"{ROWS}.map((r) => [r.querySelector('.fb-row-name').textContent, r.dataset.path])")
        shown = sorted(name for name, _ in rows)
        self.assertEqual(shown, sorted(['<i>dir<\\i>"', "\\u{202E}evil\\u{202D}txt.exe", "dir\ufffd", "dst",
                                        "notes\\todo.txt", "tree", "x\ufffd.txt", "x\ufffd.txt"]))
        self.assertEqual(sorted(path for _, path in rows),
                         sorted(os.fsdecode(os.path.join(self.root(), n))
                                for n in [BAD, REAL_FFFD, FOLDER, BACKSLASH, MARKUP, BIDI, b"dst", b"tree"]))
        self.screenshot("1-listed")

    def test_2_the_editor_opens_and_saves_the_file_listed(self):
        s = self.s
        self.open_entry(BAD)
        s.wait_for("document.querySelector('.fb-editor .cm-content') !== null", 30)
        self.assertEqual(s.value("document.querySelector('.fb-editor .cm-content').innerText.trim()"), "one")
        self.assertEqual(s.value("document.querySelector('.fb-editor-name').textContent"), "x\ufffd.txt")
        self.screenshot("2-editor")
        X.keys(self.window, "ctrl+End")
        subprocess.run(["xdotool", "type", "--delay", "15", " more"], check=True)
        s.wait_for("document.querySelector('.fb-editor').classList.contains('is-dirty')")
        X.keys(self.window, "ctrl+s")
        s.wait_for("!document.querySelector('.fb-editor').classList.contains('is-dirty')")
        # The file listed took the text; its twin and the rest are as they were.
        files = dict(FILES)
        files[BAD] = b"one more"
        self.expect_tree(files)
        click(s, ".fb-editor-back")
        s.wait_for(f"document.querySelector('.fb-editor .cm-content') === null && {ROWS}.length === 8")
        self.expect_tree(files)
        type(self).files = files

    def test_3_rename_and_delete_reach_the_entry_listed(self):
        s = self.s
        self.select(BAD)
        click(s, '.fb-actions-btn[title="Rename"]')
        s.wait_for("document.querySelector('.modal input') === document.activeElement")
        window = X.find_window()
        X.keys(window, "Home")
        subprocess.run(["xdotool", "type", "--delay", "15", "re-"], check=True)
        X.keys(window, "Return")
        renamed = b"re-" + BAD
        s.wait_for(f"{self.row_of(renamed)} !== undefined", 20)
        files = dict(self.files)
        files[renamed] = files.pop(BAD)
        self.expect_tree(files)

        self.select(renamed)
        click(s, '.fb-actions-btn[title="Delete"]')
        asked = X.find_window("Delete", 10)
        self.assertIsNotNone(asked, "deleting did not ask")
        X.keys(asked, "Return")
        s.wait_for(f"{self.row_of(renamed)} === undefined && {ROWS}.length === 7", 20)
        del files[renamed]
        self.expect_tree(files)
        # A yes or no, not the row itself: a folder refresh may replace the
        # row before the driver makes a handle of it.
        self.assertTrue(s.value(f"{self.row_of(REAL_FFFD)} !== undefined"))
        type(self).files = files

    def test_4_folders_whose_names_are_not_text_open(self):
        s = self.s
        self.open_folder(FOLDER, 1)
        self.assertEqual(s.value(f"{ROWS}[0].querySelector('.fb-row-name').textContent"), "inner.txt")
        self.back_to_root(7)
        self.open_folder(MARKUP, 1)
        # The whole name is the folder's, shown as text.
        self.assertTrue(s.value("[...document.querySelectorAll('.fb-crumb.is-current')]"
                                ".some((c) => c.textContent === arguments[0])", '<i>dir<\\i>"'))
        self.screenshot("4-markup-folder")
        self.back_to_root(7)

    def test_5_a_backslash_stays_part_of_the_name_in_a_copy(self):
        s = self.s
        self.select(BACKSLASH)
        click(s, '.fb-actions-btn[title="Copy"]')
        self.open_folder(b"dst", 1)
        click(s, ".fb-paste")
        s.wait_for(f"{self.row_of(b'dst/' + BACKSLASH)} !== undefined", 30)
        # No question about dst/todo.txt, which is another file.
        self.assertIsNone(s.value("document.querySelector('.modal-overlay')"))
        files = dict(self.files)
        files[b"dst/" + BACKSLASH] = b"todo"
        self.expect_tree(files)
        self.back_to_root(7)
        type(self).files = files

    def test_6_a_folder_copy_skips_links_and_goes_on(self):
        s = self.s
        self.select(b"tree")
        click(s, '.fb-actions-btn[title="Copy"]')
        self.open_folder(b"dst", 2)
        click(s, ".fb-paste")
        label = s.wait_for("document.querySelector('.fb-transfer.has-notice .fb-transfer-label')?.textContent", 30)
        self.screenshot("6-skipped")
        self.assertEqual(label, "Done — skipped 1 item that is not a regular file: loop; 1 link to a folder: up")
        files = dict(self.files)
        files[b"dst/tree/a.txt"] = b"a"
        files[b"dst/tree/sub/b.txt"] = b"b"
        self.expect_tree(files)


if __name__ == "__main__":
    unittest.main(verbosity=2)
