"""The local daemon goes while the real window is open, under Xvfb: after its
idle exit a New Terminal still gets a live shell; after a SIGKILL every
terminal it carried says in its own window that its session ended, a New
Terminal gets a prompt, the status bar reads "Connected" again, and an
ended terminal's Retry starts a new shell only when the user asks.

The bounds are the issue's figures on an idle machine plus a multiple of the
echo time measured first, so a busy machine slows them alike while a window
that never notices still fails.

Screenshots (lost-*.png) stay in the working folder to be looked at.
"""

import os
import signal
import statistics
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import owned_processes  # noqa: E402
from app_with_project import AppWithProject  # noqa: E402
from flood_steps import echo_times  # noqa: E402
from page_user import click, wait_until  # noqa: E402
from terminal_driver import Terminal, terminal_count, wait_for_terminals  # noqa: E402

LOST = "-- the session ended: the session daemon stopped --"
STATUS = "document.querySelector('#statusbar .status-daemon')?.textContent"
# Short enough to see in a test, long enough that a daemon just started
# does not end between a click and its spawn.
IDLE_SECS = 6


def says_lost(lines):
    """Whether the rows say the session ended with its daemon; a narrow
    window wraps the line, so the rows are read as one text."""
    return LOST in "".join(lines)


def new_terminal(s, window):
    before = terminal_count(s)
    click(s, '.rail-item[data-template-id="default-term"]')
    wait_for_terminals(s, before + 1)
    return Terminal(s, window, before)


def runs(term, token):
    """Types a command in `term` and waits for its answer."""
    term.run(f"echo {token}-$((6*7))")
    term.wait_for_line(f"{token}-42", timeout=20)


class AfterTheIdleExit(AppWithProject):
    prefix = "quarn-idle-app-"
    shots = "lost-idle"
    extra_env = {"QUARN_TEST_IDLE_SECS": str(IDLE_SECS)}

    def test_a_new_terminal_after_the_idle_exit_gets_a_live_shell(self):
        s = self.s
        # On a busy machine the first daemon may have ended idle before the
        # window was up; the application then starts the next one soon after.
        first = wait_until(lambda: owned_processes.daemon_of(self.home), 60, "the application to start a daemon")
        # Without a session the daemon ends once its idle limit has passed.
        wait_until(lambda: owned_processes.ended(first), 4 * IDLE_SECS + 30, "the daemon's idle exit")
        self.screenshot("1-after-idle-exit")
        term = new_terminal(s, self.window)
        term.wait_for_prompt(timeout=20)
        runs(term, "after-idle")
        self.assertNotEqual(owned_processes.daemon_of(self.home), first)
        s.wait_for(f"{STATUS} === 'Connected'", 20)
        self.screenshot("2-new-terminal")
        term.run("exit")
        wait_for_terminals(s, 0)


class AfterAKill(AppWithProject):
    prefix = "quarn-killed-app-"
    shots = "lost-kill"

    def test_a_killed_daemon_ends_its_terminals_visibly_and_the_next_one_works(self):
        s = self.s
        terms = [new_terminal(s, self.window) for _ in range(2)]
        for term in terms:
            term.wait_for_prompt()
        calm = statistics.median(echo_times(s, terms[1], 0) + echo_times(s, terms[1], 0) + echo_times(s, terms[1], 0))
        daemon = owned_processes.daemon_of(self.home)
        self.assertIsNotNone(daemon)

        os.kill(daemon, signal.SIGKILL)
        killed = time.monotonic()
        for term in terms:
            term.wait_for(says_lost, timeout=30, what="the line that says the session ended")
        said = time.monotonic() - killed
        self.screenshot("1-ended")
        print(f"both terminals said so after {said * 1000:.0f} ms (echo {calm * 1000:.0f} ms)", file=sys.stderr)
        self.assertLess(said, 2.0 + 4 * calm)
        # Each window stays, with its Retry, and its keys go nowhere.
        self.assertEqual(terminal_count(s), 2)
        s.wait_for("document.querySelectorAll('.term-connecting.is-ended .term-connecting-retry').length === 2", 10)
        terms[0].type("echo typed-into-the-dead-$((6*7))\n")

        asked = time.monotonic()
        fresh = new_terminal(s, self.window)
        fresh.wait_for_prompt(timeout=30)
        prompt = time.monotonic() - asked
        print(f"a new terminal's prompt after {prompt * 1000:.0f} ms", file=sys.stderr)
        self.assertLess(prompt, 5.0 + 4 * calm)
        runs(fresh, "fresh")
        s.wait_for(f"{STATUS} === 'Connected'", 20)
        self.assertNotIn(owned_processes.daemon_of(self.home), (None, daemon))
        # No ended terminal started again on its own, and the keys typed
        # into one (long before the new terminal's answer) ran nowhere.
        self.assertEqual(terminal_count(s), 3)
        self.assertTrue(says_lost(terms[0].lines()), terms[0].lines())
        self.assertNotIn("typed-into-the-dead-42", terms[0].text())
        self.screenshot("2-new-terminal")

        terms[0].click(".term-connecting-retry")
        terms[0].wait_for_prompt(timeout=30)
        runs(terms[0], "retried")
        s.wait_for("document.querySelectorAll('.term-connecting.is-ended').length === 1", 10)
        self.screenshot("3-retried")


if __name__ == "__main__":
    unittest.main(verbosity=2)
