"""A user's first session with the real application under Xvfb, against the
real daemon, then the next start: no configuration → add a project → open a
terminal → run a command and read its output → split the work over two
wings → move a feather to the other wing with its session alive → quit →
start again and find the wings, the feathers and the terminals' history.

Every step goes through the window as a user does: pointer clicks on the
page's controls (WebDriver element clicks), text and keys typed into the
page (WebDriver key actions) or on the X keyboard (xdotool: the global
shortcut, the native folder chooser and the quit prompt). Only reading
what is shown goes through page scripting.
Screenshots (journey-*.png) stay in the working folder to be looked at.
"""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_home import AppHome, answer_quit_prompt  # noqa: E402
from terminal_driver import Terminal, click, send_keys, wait_for_terminals  # noqa: E402
from test_app import alive  # noqa: E402
import x11_tools as X  # noqa: E402

SHOWN_FEATHERS = ("[...document.querySelectorAll('.term-window')].filter((w) => w.getClientRects().length > 0)"
                  ".map((w) => w.querySelector('.term-title').textContent)")
TABS = "[...document.querySelectorAll('.wing-tab')].map((t) => [t.querySelector('.wing-tab-label')?.textContent, " \
       "t.classList.contains('is-active'), t.querySelector('.wing-tab-count')?.textContent ?? ''])"


def type_text(window, text):
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True)
    subprocess.run(["xdotool", "type", "--clearmodifiers", "--delay", "8", text], check=True)


def choose_folder(path):
    """Types the folder into the native chooser's location field; Enter then
    chooses the folder. The chooser opens on its recent files, where a typed
    path chooses nothing, so Alt+Home goes to the home folder first, and
    Ctrl+L opens the field before the first key (typing alone opens it
    too, but swallows the keys typed while it opens)."""
    chooser = X.find_window("Add project", 15)
    if chooser is None:
        raise AssertionError("the folder chooser did not show")
    X.keys(chooser, "alt+Home", "ctrl+l")
    type_text(chooser, path.rstrip("/"))
    return chooser


class Journey(AppHome):
    prefix = "quarn-journey-"
    shots = "journey"

    def test_1_first_session(self):
        a, window = self.open_window("first")
        s = a.s
        s.wait_for("!document.querySelector('.empty-state').hidden")
        self.assertEqual(a.text_of(".empty-title"), ["Welcome to Quarn Term"])
        self.assertFalse(os.path.exists(os.path.join(self.data, "config.json")))
        a.screenshot("1-welcome")

        # Add a project: the welcome view's button, the folder chooser, the
        # project dialog with the folder's name filled in.
        click(s, ".empty-state .empty-btn")
        chooser = choose_folder(self.project_dir)
        a.screenshot("2-chooser")
        X.keys(chooser, "Return")
        self.assertTrue(X.window_gone(chooser))
        s.wait_for("document.querySelector('.modal input')?.value === 'alpha'")
        a.screenshot("3-project-dialog")
        click(s, ".modal .modal-actions button:last-child")
        s.wait_for("document.querySelector('.empty-title')?.textContent === 'alpha : main'")
        with open(os.path.join(self.data, "config.json")) as f:
            project = json.load(f)["quarnes"][0]
        type(self).project = project
        a.screenshot("4-project")

        # A terminal from the empty wing's button; a command and its output.
        click(s, ".empty-state .empty-btn")
        wait_for_terminals(s, 1)
        first = Terminal(s, window)
        first.wait_for_prompt()
        first.run("echo first-$((6*7)) pid-$$")
        first.wait_for(lambda ls: any(line.startswith("first-42 pid-") for line in ls), what="the first answer")
        a.screenshot("5-terminal")

        # A second wing, named on the keyboard, with a terminal from the rail.
        click(s, ".wing-bar-add")
        s.wait_for("document.activeElement?.classList.contains('wing-tab-rename-input')")
        send_keys(s, "build\n")
        s.wait_for("[...document.querySelectorAll('.wing-tab-label')].map((l) => l.textContent).join() === 'main,build'")
        s.wait_for("!document.querySelector('.empty-state').hidden")
        click(s, '.rail-item[data-template-id="default-term"]')
        wait_for_terminals(s, 1)
        second = Terminal(s, window)
        second.wait_for_prompt()
        second.run("echo second-$((7*6)) pid-$$")
        lines = second.wait_for(lambda ls: any(line.startswith("second-42 pid-") for line in ls),
                                what="the second answer")
        second_pid = next(line for line in lines if line.startswith("second-42 pid-")).split("pid-")[1]
        self.assertEqual(s.value(TABS), [["main", False, "1"], ["build", True, "1"]])
        a.screenshot("6-second-wing")
        sessions = {x["shellPid"]: x for x in s.ok("daemon_sessions")}
        self.assertEqual(len(sessions), 2, sessions)

        # Move the second wing's terminal to the first wing from its title bar.
        second.click(".term-move")
        s.wait_for("document.querySelectorAll('.feather-move-menu .wing-menu-item').length === 1")
        a.screenshot("7-move-menu")
        click(s, ".feather-move-menu .wing-menu-item")
        wait_for_terminals(s, 0)
        s.wait_for("!document.querySelector('.empty-state').hidden")
        click(s, ".wing-tab", 0)
        wait_for_terminals(s, 2)
        self.assertEqual(s.value(TABS), [["main", True, "2"], ["build", False, ""]])
        # It kept its place, on top of the first one: Tidy lays them side by side.
        click(s, "#arrange")
        s.wait_for("(() => { const [a, b] = [...document.querySelectorAll('.term-window')]"
                   ".filter((w) => w.getClientRects().length).map((w) => w.getBoundingClientRect());"
                   " return a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top; })()")
        # The moved feather kept its shell: the same session answers with the
        # same process, below the output it showed before.
        moved = next(Terminal(s, window, i) for i in (0, 1)
                     if any(line.startswith("second-42") for line in Terminal(s, window, i).lines()))
        moved.run("echo moved-$$")
        moved.wait_for_line(f"moved-{second_pid}")
        self.assertEqual(sorted(x["shellPid"] for x in s.ok("daemon_sessions")), sorted(sessions))
        a.screenshot("8-moved")
        type(self).shown = {i: Terminal(s, window, i).wait_for_prompt() for i in (0, 1)}

        # Quit from the keyboard; the prompt about the running terminals.
        X.keys(window, "ctrl+q")
        answer_quit_prompt()
        self.assertEqual(a.exit_code(), 0)
        a.close()
        self.assertTrue(alive(self.daemon_pid), "the daemon ended with the application")

    def test_2_next_start_finds_everything(self):
        if not hasattr(self, "shown"):
            self.skipTest("the first session failed")
        b, window = self.open_window("second")
        s = b.s
        wait_for_terminals(s, 2)
        self.assertEqual(s.value(TABS), [["main", True, "2"], ["build", False, ""]])
        for i, rows in self.shown.items():
            Terminal(s, window, i).wait_for(lambda ls, rows=rows: ls == rows, what=f"terminal {i}'s rows from before")
        b.screenshot("9-restored")
        self.assertEqual(len(s.ok("daemon_sessions")), 2)
        click(s, ".wing-tab", -1)
        s.wait_for("!document.querySelector('.empty-state').hidden")
        self.assertEqual(s.value(SHOWN_FEATHERS), [])
        with open(os.path.join(self.data, "quarnes", self.project, "main.json")) as f:
            saved = json.load(f)
        self.assertEqual([(w["name"], [x["kind"] for x in w["feathers"]]) for w in saved["wings"]],
                         [("main", ["term", "term"]), ("build", [])])
        X.keys(window, "ctrl+q")
        answer_quit_prompt()
        self.assertEqual(b.exit_code(), 0)
        b.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
