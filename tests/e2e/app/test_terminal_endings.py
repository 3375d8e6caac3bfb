"""How terminal feathers end in the real window under Xvfb, against the real
daemon: closing one whose program still runs asks first and names it; a
launcher whose program is missing keeps its window with what it printed and
its status, while a shell that ends well closes; restarting the daemon ends
every terminal it carried.

Screenshots (endings-*.png) stay in the working folder to be looked at.
"""

import os
import shutil
import sys
import unittest
import uuid

sys.path.insert(0, os.environ["QUARN_SHELL_DRIVER_DIR"])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import owned_processes  # noqa: E402
import x11_tools as X  # noqa: E402
from app_with_project import AppWithProject  # noqa: E402
from daemon_client import alive_sessions  # noqa: E402
from page_user import click, wait_until  # noqa: E402
from terminal_driver import Terminal, terminal_count, wait_for_terminals  # noqa: E402

TITLES = "[...document.querySelectorAll('.term-window')].map((w) => w.querySelector('.term-title').textContent)"

# A program no machine has, whatever agents it has installed.
MISSING = f"quarn-missing-{uuid.uuid4().hex[:8]}"


def launchers():
    """The default shell launcher, and an agent launcher whose program is missing."""
    return [
        {"id": "default-term", "kind": "term", "label": "Term", "icon": "terminal", "color": "#5BE0C8", "order": 0},
        {"id": "missing-agent", "kind": "ai-term", "label": "Missing", "icon": "sparkles", "color": "#7C5CFF",
         "order": 1, "agent": "claude", "command": f"{MISSING} --permission-mode auto"},
    ]


class TerminalEndings(AppWithProject):
    prefix = "quarn-endings-"
    shots = "endings"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.use_launchers(launchers(), "!!document.querySelector('.rail-item[data-template-id=\"missing-agent\"]')")

    def alive_sessions(self):
        return alive_sessions(self.home)

    def open_terminal(self, launcher="default-term"):
        before = terminal_count(self.s)
        click(self.s, f'.rail-item[data-template-id="{launcher}"]')
        wait_for_terminals(self.s, before + 1)
        return Terminal(self.s, self.window, before)

    def test_1_closing_a_terminal_whose_program_runs_asks_first(self):
        s = self.s
        term = self.open_terminal()
        term.wait_for_prompt()
        term.run("cat")
        # The title names the program in the foreground.
        s.wait_for(f"{TITLES}[0].startsWith('cat [')", 10)
        term.click(".term-close")
        asked = X.find_window("Close terminal\\?", 10)
        self.assertIsNotNone(asked, "closing the busy terminal did not ask")
        self.screenshot("1-asked")
        X.keys(asked, "Escape")
        self.assertTrue(X.window_gone(asked))
        self.assertEqual(terminal_count(s), 1, "Cancel closed the terminal")
        self.assertEqual(len(self.alive_sessions()), 1)

        # Back at the prompt, the terminal closes without asking.
        term.focus()
        X.keys(self.window, "ctrl+c")
        term.wait_for_prompt()
        s.wait_for(f"{TITLES}[0].startsWith('Term [')", 10)
        term.click(".term-close")
        wait_for_terminals(s, 0)
        self.assertIsNone(X.find_window("Close terminal\\?", 1))
        wait_until(lambda: not self.alive_sessions(), 10, "the session to end")

    def test_2_a_launcher_whose_program_is_missing_keeps_its_window(self):
        s = self.s
        self.assertIsNone(shutil.which(MISSING))
        term = self.open_terminal("missing-agent")
        lines = term.wait_for(lambda ls: "-- the session ended with status 127 --" in ls, 20,
                              "the status line of the failed start")
        # The rows wrap the shell's message: read them as one text.
        shown = "".join(lines)
        self.assertIn(f"{MISSING}: not found", shown, lines)
        wait_until(lambda: not self.alive_sessions(), 10, "the session to end in the daemon")
        self.assertEqual(terminal_count(s), 1, "the window of the failed start went away")
        self.screenshot("2-kept")
        term.click(".term-close")
        wait_for_terminals(s, 0)

        # A shell that ends well closes its window as before.
        term = self.open_terminal()
        term.wait_for_prompt()
        term.run("exit")
        wait_for_terminals(s, 0)

    def test_3_restarting_the_daemon_ends_its_terminals(self):
        s = self.s
        for _ in range(2):
            self.open_terminal().wait_for_prompt()
        old = owned_processes.daemon_of(self.home)
        wait_until(lambda: len(self.alive_sessions()) >= 2, 10, "the terminals' sessions")
        click(s, "#statusbar .status-daemon")
        click(s, ".daemon-dialog .daemon-restart")
        confirm = X.find_window("Restart .*\\?", 10)
        self.assertIsNotNone(confirm, "the restart was not confirmed first")
        self.screenshot("3-confirm")
        X.keys(confirm, "Return")
        wait_for_terminals(s, 0, timeout=30)
        s.wait_for("document.querySelector('#statusbar .status-count').textContent === '0 feathers'", 10)
        wait_until(lambda: owned_processes.daemon_of(self.home) not in (None, old), 20, "a new daemon")
        s.wait_for("document.querySelector('#statusbar .status-daemon').textContent === 'Connected'"
                   " && document.querySelector('#statusbar .status-total').textContent === '0 feathers'", 20)
        self.screenshot("3-restarted")


if __name__ == "__main__":
    unittest.main(verbosity=2)
