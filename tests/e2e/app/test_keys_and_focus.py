"""Where the real window's keys and clicks go, under Xvfb with the real
daemon: the last launcher of the collapsed rail opens on a click; Escape
still closes Settings after a web feather took the keyboard; the find bar
leaves no mark behind and gives the keyboard back to the terminal, and so
does Settings opened from its button; a program's OSC 52 set reaches the X
clipboard; F10 reaches the terminal; the folder chooser takes a typed path
at once and never makes a folder that was typed.

Keys and clicks go through the X server (xdotool) as a user's do.
Screenshots (keys-*.png) stay in the working folder to be looked at.
"""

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
from page_user import click, wait_until, x_type  # noqa: E402
from terminal_driver import Terminal, terminal_count, wait_for_terminals  # noqa: E402
from pane_server import PANE, PaneServer  # noqa: E402

# The find bar's colours: the active match, and the other matches (also the
# selection's).
ACTIVE_MATCH = (229, 192, 123)
OTHER_MATCH = (62, 68, 81)

# The terminal feather (web feathers share its window class).
TERMINAL = ".term-window:has(.xterm-rows)"
# The cells of its rows that a match colour paints.
MARKED_CELLS = ("[...document.querySelectorAll('.term-window .xterm-rows span')].filter((c) =>"
                " /^rgb\\((229, 192, 123|62, 68, 81)\\)$/.test(getComputedStyle(c).backgroundColor)).length")

SHOWN_OVERLAY = "!!document.querySelector('.modal-overlay')"


def launchers(web_url):
    """A project's seven default launchers, the web one on loopback (the
    default home page is on the internet, which a test must never reach)."""
    return [
        {"id": "default-term", "kind": "term", "label": "Term", "icon": "terminal", "color": "#5BE0C8", "order": 0},
        {"id": "default-ssh", "kind": "ssh", "label": "SSH", "icon": "server", "color": "#FFB454", "order": 1},
        {"id": "default-claude", "kind": "ai-term", "label": "Claude", "icon": "sparkles", "color": "#7C5CFF",
         "order": 2, "agent": "claude", "command": "claude --permission-mode auto"},
        {"id": "default-codex", "kind": "ai-term", "label": "Codex", "icon": "bot", "color": "#10A37F", "order": 3,
         "agent": "codex", "command": "codex"},
        {"id": "default-opencode", "kind": "ai-term", "label": "OpenCode", "icon": "code", "color": "#FB923C",
         "order": 4, "agent": "opencode", "command": "opencode"},
        {"id": "default-files", "kind": "files", "label": "Files", "icon": "folderTree", "color": "#5BE08A",
         "order": 5},
        {"id": "default-web", "kind": "browser", "label": "Web", "icon": "globe", "color": "#5BA8FF", "order": 6,
         "url": web_url},
    ]


def colour_in(screen, colour, rect):
    """Whether any pixel of `rect` (screen pixels) has that colour."""
    x0, y0, w, h = rect
    want = bytes(colour)
    row = screen.width * 3
    for y in range(max(0, y0), min(screen.height, y0 + h)):
        line = screen.pixels[y * row + max(0, x0) * 3:y * row + min(screen.width, x0 + w) * 3]
        at = line.find(want)
        while at != -1 and at % 3 != 0:
            at = line.find(want, at + 1)
        if at != -1:
            return True
    return False


class KeysAndFocus(AppWithProject):
    prefix = "quarn-keys-"
    shots = "keys"

    @classmethod
    def before_start(cls):
        os.makedirs(os.path.join(cls.home, "beta"))

    @classmethod
    def setUpClass(cls):
        cls.pane = PaneServer()
        try:
            super().setUpClass()
        except BaseException:
            cls.pane.stop()
            raise
        cls.use_launchers(launchers(cls.pane.url), "document.querySelectorAll('.rail-item').length === 7")

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.pane.stop()

    def tearDown(self):
        super().tearDown()
        # A dialog a failed step left open would cover the next step: a press
        # on the overlay beside it closes it, whatever has the keyboard.
        if self.s.value(SHOWN_OVERLAY):
            x, y = self.origin()
            T.click(x + 4, y + 4)
            self.s.wait_for("!document.querySelector('.modal-overlay')", 30)

    def origin(self):
        # Found once: with no window manager the window never moves.
        if not hasattr(type(self), "page_at"):
            type(self).page_at = P.page_origin(self.s)
        return type(self).page_at

    def press(self, selector):
        """A pointer click through the X server at the element's middle."""
        T.click(*P.centre(self.origin(), P.client_rect(self.s, selector)))

    def terminal(self):
        """The wing's terminal, opened from the rail the first time."""
        if terminal_count(self.s) == 0:
            click(self.s, '.rail-item[data-template-id="default-term"]')
            wait_for_terminals(self.s, 1)
            Terminal(self.s, self.window).wait_for_prompt()
        # By place, not title: the title names the program that runs.
        return Terminal(self.s, self.window)

    def test_1_the_collapsed_rails_last_launcher_opens_on_a_click(self):
        s = self.s
        self.assertTrue(s.value("document.getElementById('action-rail').classList.contains('is-collapsed')"))
        self.press('.rail-item[data-template-id="default-web"]')
        s.wait_for("!!document.querySelector('.wv-viewport')", 10)
        viewport = P.screen_rect(self.origin(), P.client_rect(s, ".wv-viewport"))
        seen = P.wait_box(PANE, lambda b: b is not None, 30, keep_as=os.path.abspath("keys-1-web.png"))
        self.assertIsNotNone(seen, f"the web feather's page never showed over {viewport}")

    def test_2_escape_closes_settings_after_a_web_feather_took_the_keyboard(self):
        s = self.s
        # A web feather of its own, from the rail laid open.
        webs = s.value("document.querySelectorAll('.wv-viewport').length")
        click(s, "#action-rail .rail-header .rail-icon-btn:not(.rail-add-btn)")
        s.wait_for("!document.getElementById('action-rail').classList.contains('is-collapsed')", 10)
        click(s, '.rail-item[data-template-id="default-web"]')
        s.wait_for(f"document.querySelectorAll('.wv-viewport').length === {webs + 1}", 10)
        P.wait_box(PANE, lambda b: b is not None, 30)
        # The new web view has the keyboard: the page's Settings comes from the menu's key.
        X.keys(self.window, "ctrl+comma")
        s.wait_for(SHOWN_OVERLAY, 30)
        self.screenshot("2-settings")
        X.keys(self.window, "Escape")
        s.wait_for("!document.querySelector('.modal-overlay')", 30)
        # Closed by their own buttons, the top one first: the terminals
        # below need the canvas.
        while s.value("document.querySelectorAll('.wv-viewport').length") > 0:
            click(s, ".term-window .term-close", -1)
            s.wait_for(f"document.querySelectorAll('.wv-viewport').length < {webs + 1}", 10)
            webs -= 1

    def test_3_the_find_bar_leaves_no_mark_and_gives_the_keyboard_back(self):
        s = self.s
        term = self.terminal()
        # Nine matches on three rows, four on the first, made by tr so that
        # the typed line holds none: the first keystroke's active match then
        # sits amid the emulator's list of marks, and a clear that takes it
        # off first once lost the four before it.
        term.run("W=$(echo ptnjjz | tr a-z b-za); printf '\\n%s %s %s %s\\n%s %s %s %s\\n%s\\n' $W $W $W $W $W $W $W $W $W")
        term.wait_for_line("quokka")
        screen_of_term = P.screen_rect(self.origin(), P.client_rect(s, f"{TERMINAL} .xterm-screen"))
        X.keys(self.window, "ctrl+shift+f")
        s.wait_for("!document.querySelector('.term-search').hidden", 10)
        # One key at a time, as typed: each keystroke searches anew.
        subprocess.run(["xdotool", "type", "--delay", "120", "quo"], check=True)
        s.wait_for("/^[1-9]\\/9$/.test(document.querySelector('.term-search-count').textContent)", 10)
        typed = s.value("document.querySelector('.term-search-count').textContent")
        X.keys(self.window, "Return")
        s.wait_for(f"document.querySelector('.term-search-count').textContent !== {typed!r}", 10)
        self.assertGreater(s.value(MARKED_CELLS), 0, "the matches were never marked")
        marked = P.wait_box(ACTIVE_MATCH, lambda b: b is not None, 30, keep_as=os.path.abspath("keys-3-found.png"))
        self.assertIsNotNone(marked, "the active match was never marked")

        X.keys(self.window, "Escape")
        s.wait_for("document.querySelector('.term-search').hidden", 10)
        # The rows the emulator paints, then the screen the user sees.
        s.wait_for(f"{MARKED_CELLS} === 0", 10)
        shot = os.path.abspath("keys-3-closed.png")
        wait_until(lambda: not any(colour_in(X.Screen(keep_as=shot), c, screen_of_term)
                                   for c in (ACTIVE_MATCH, OTHER_MATCH)), 30, "the match marks to go from the screen")
        # No click: the keys go where the keyboard went back to.
        x_type(self.window, "echo back-$((6*7))\n")
        term.wait_for_line("back-42")

    def test_4_settings_from_its_button_gives_the_keyboard_back(self):
        s = self.s
        term = self.terminal()
        term.focus()
        self.press("#settings")
        s.wait_for(SHOWN_OVERLAY, 30)
        X.keys(self.window, "Escape")
        s.wait_for("!document.querySelector('.modal-overlay')", 30)
        x_type(self.window, "echo after-settings-$((6*7))\n")
        term.wait_for_line("after-settings-42")
        self.assertFalse(s.value(SHOWN_OVERLAY), "Enter opened Settings again")
        self.screenshot("4-after-settings")

    def test_5_a_programs_clipboard_set_reaches_the_x_clipboard(self):
        term = self.terminal()
        term.run("printf '\\033]52;c;%s\\a' \"$(printf clip-from-shell | base64)\"")
        wait_until(lambda: X.clipboard_text(1) == "clip-from-shell", 30, "the text on the X clipboard")

    def test_6_f10_reaches_the_terminal(self):
        term = self.terminal()
        term.run("cat -v")
        X.keys(self.window, "F10")
        x_type(self.window, "z\n")
        term.wait_for_line("^[[21~z")
        X.keys(self.window, "ctrl+c")
        term.wait_for_prompt()

    def choose_in_folder_chooser(self, path, *first_keys):
        """Opens Add Project's folder chooser from the menu's key and types
        `path` into it, after `first_keys`, then Enter."""
        X.keys(self.window, "ctrl+n")
        # GTK builds the chooser on the window's main loop, which a busy
        # machine of two cores held for seconds.
        chooser = X.find_window("Add project", 45)
        self.assertIsNotNone(chooser, "the folder chooser did not show")
        X.keys(chooser, *first_keys, "ctrl+l")
        subprocess.run(["xdotool", "type", "--delay", "8", path], check=True)
        self.screenshot("7-chooser")
        X.keys(chooser, "Return")
        return chooser

    def test_7_the_folder_chooser_takes_a_typed_path_as_it_opens(self):
        s = self.s
        # A name without a folder is read against the folder the chooser
        # shows, and only the home folder has a "beta": Enter chooses it only
        # where the chooser opened in the home folder (on "Recent" it would
        # choose nothing).
        chooser = self.choose_in_folder_chooser("beta")
        self.assertTrue(X.window_gone(chooser, 30), "Enter chose nothing: the chooser did not open in the home folder")
        s.wait_for("document.querySelector('.modal input')?.value === 'beta'", 30)
        self.screenshot("7-project-dialog")
        self.assertFalse(os.path.exists(os.path.join(self.project_dir, "beta")))
        X.keys(self.window, "Escape")
        s.wait_for("!document.querySelector('.modal-overlay')", 30)

    def test_8_a_typed_folder_that_does_not_exist_is_refused_not_made(self):
        s = self.s
        missing = os.path.join(self.home, "never-made")
        # From the home folder, wherever the chooser opened.
        self.choose_in_folder_chooser(missing, "alt+Home")
        # The refusal, or the project dialog of a folder that was made.
        wait_until(lambda: X.find_window("Can't add project", 0.1) or s.value("!!document.querySelector('.modal input')"),
                   30, "an answer to the typed folder")
        self.screenshot("8-refused")
        self.assertFalse(os.path.exists(missing), "the chooser made the typed folder")
        notice = X.find_window("Can't add project", 5)
        self.assertIsNotNone(notice, "no refusal was shown")
        X.keys(notice, "Return")
        self.assertTrue(X.window_gone(notice))
        self.assertEqual([q["name"] for q in s.ok("config_list_quarnes")], ["alpha"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
