"""A program that floods its terminal in the real window: the window and the
terminal beside it stay live, the application's memory stays put, after
Ctrl+C the flooded terminal gives its prompt back at once, and a flood the
page could not take in time ends showing its newest output under a notice
of what was skipped.

Screenshots (flow-*.png) stay in the working folder to be looked at.
"""

import os
import statistics
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import owned_processes  # noqa: E402
from app_with_project import APP, AppWithProject  # noqa: E402
from page_user import click  # noqa: E402
from terminal_driver import Terminal, send_keys, wait_for_terminals  # noqa: E402

from flood_steps import (CONTROL, FLOOD, FLOOD_COMMAND, MIB, TreeMemory, echo_times,  # noqa: E402
                         flood_ended_while_the_page_stalls, notices_found, press, shows_answer)


class OutputFlow(AppWithProject):
    prefix = "quarn-flow-app-"
    shots = "flow"

    def test_a_flood_never_freezes_the_window_nor_grows_it(self):
        s = self.s
        for _ in range(2):
            click(s, '.rail-item[data-template-id="default-term"]')
        wait_for_terminals(s, 2)
        flood, other = Terminal(s, self.window, 0), Terminal(s, self.window, 1)
        flood.wait_for_prompt()
        other.wait_for_prompt()
        [app] = owned_processes.started_by(s.driver.pid, [self.home], APP)

        # The machine's own pace before the flood: the bounds below are the
        # issue's goals on an idle machine and grow with this, so a busy
        # machine slows them alike, while a window that freezes (seconds of
        # no answer, as a backlog without bound made it) still fails.
        calm = statistics.median(echo_times(s, other, 0, None) + echo_times(s, other, 0, None)
                                 + echo_times(s, other, 0, None))
        memory = TreeMemory(self.home, app)
        flood.run(FLOOD_COMMAND)
        flood.wait_for(lambda ls: ls.count(FLOOD) > 3, what="the flood")
        echoes = echo_times(s, other, 15, memory.sample)
        self.screenshot("1-flooding")
        memory.report("a flood beside")
        print(f"echo beside the flood: median {statistics.median(echoes) * 1000:.0f} ms, "
              f"worst {max(echoes) * 1000:.0f} ms over {len(echoes)} (before the flood {calm * 1000:.0f} ms)",
              file=sys.stderr)
        # Each echo within a second.
        self.assertLess(max(echoes), 1.0 + 2 * calm, echoes)
        # What the application holds for the page stays put: its output
        # waits in the daemon's ring, not here. The web view's script heap
        # takes the emulator's short-lived objects (a few for every line it
        # scrolls and every attribute reset it parses) and gives them back
        # at its collections, so the whole tree stays within a bound too.
        self.assertLess(memory.own_growth(), 30 * MIB)
        self.assertLess(memory.growth(), 100 * MIB)

        flood.focus()
        press(s, CONTROL, "c")
        send_keys(s, "echo back-$((6*7))\n")
        typed = time.monotonic()
        try:
            flood.wait_for(lambda ls: shows_answer(ls, "back-42"), timeout=30, what="the answer after Ctrl+C")
        except AssertionError as e:
            still = [p for p, cmd in owned_processes.living_in([self.home]).items() if cmd[:1] == ["yes"]]
            raise AssertionError(f"{e}\n`yes` still running after Ctrl+C: {still}") from None
        answered = time.monotonic() - typed
        print(f"prompt after Ctrl+C: {answered * 1000:.0f} ms", file=sys.stderr)
        self.assertLess(answered, 2.0 + 4 * calm)
        self.screenshot("2-after-ctrl-c")

        # What the page could not take in time was skipped, and it says so
        # above the newest lines: the find bar counts the notices in its
        # history.
        flood.run(FLOOD_COMMAND)
        flood_ended_while_the_page_stalls(s, [self.home])
        lines = flood.wait_for_prompt(timeout=30)
        self.assertIn(FLOOD, "\n".join(lines[-6:]), lines)
        self.assertGreater(notices_found(s), 0)
        self.screenshot("3-notice-found")


if __name__ == "__main__":
    unittest.main(verbosity=2)
