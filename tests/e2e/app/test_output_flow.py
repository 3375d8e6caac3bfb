"""A program that floods its terminal in the real window: the window and the
terminal beside it stay live, the application's memory stays put, and after
Ctrl+C the flooded terminal gives its prompt back at once, showing the
newest output and a notice of what it skipped.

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
from page_user import click, texts, type_into, wait_until  # noqa: E402
from terminal_driver import Terminal, send_keys, wait_for_terminals  # noqa: E402

MIB = 1024 * 1024
FLOOD = "a line of text"
CONTROL = "\ue009"
SHIFT = "\ue008"
# Lines of mostly invisible escapes, as coloured output is: what the ring
# replays after a pause then fills few rows, and the notice above it stays
# within the emulator's history.
FLOOD_COMMAND = f"yes \"$(printf '\\033[1m\\033[0m%.0s' $(seq 60)){FLOOD}\""


def press(session, *modifiers_and_key):
    """Holds the modifiers, presses the key, lets go in turn."""
    *held, key = modifiers_and_key
    keys = [{"type": "keyDown", "value": k} for k in held + [key]]
    keys += [{"type": "keyUp", "value": k} for k in reversed(held + [key])]
    session.request("POST", f"/session/{session.session}/actions",
                    {"actions": [{"type": "key", "id": "keyboard", "actions": keys}]})
    session.request("DELETE", f"/session/{session.session}/actions")


def press_ctrl_c(session):
    press(session, CONTROL, "c")


def press_find(session):
    press(session, CONTROL, SHIFT, "F")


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
        daemon = owned_processes.daemon_of(self.home)
        [app] = owned_processes.started_by(s.driver.pid, [self.home], APP)

        def tree_bytes():
            return sum(owned_processes.resident_bytes(p) for p in owned_processes.app_processes(self.home, app, daemon))

        before = tree_bytes()
        flood.run(FLOOD_COMMAND)
        flood.wait_for(lambda ls: ls.count(FLOOD) > 3, what="the flood")
        started = time.monotonic()
        echoes, peak, n = [], before, 0
        while time.monotonic() - started < 15:
            n += 1
            token = f"beside-{n}"
            other.type(f"echo {token}\n")
            typed = time.monotonic()
            other.wait_for(lambda ls: token in ls, timeout=10, what=f"the echo of {token}")
            echoes.append(time.monotonic() - typed)
            peak = max(peak, tree_bytes())
        self.screenshot("1-flooding")
        print(f"echo beside the flood: median {statistics.median(echoes) * 1000:.0f} ms, "
              f"worst {max(echoes) * 1000:.0f} ms over {len(echoes)}; application tree "
              f"{before / MIB:.0f} MiB before, {peak / MIB:.0f} MiB at most", file=sys.stderr)
        self.assertLess(statistics.median(echoes), 1.0, echoes)
        self.assertLess(peak - before, 100 * MIB)

        flood.focus()
        press_ctrl_c(s)
        send_keys(s, "echo back-$((6*7))\n")
        typed = time.monotonic()
        flood.wait_for(lambda ls: "back-42" in ls, timeout=10, what="the answer after Ctrl+C")
        answered = time.monotonic() - typed
        print(f"prompt after Ctrl+C: {answered * 1000:.0f} ms", file=sys.stderr)
        self.assertLess(answered, 2.0)
        self.screenshot("2-after-ctrl-c")

        # What the screen could not draw was skipped, and it says so above
        # the newest lines: the find bar counts the notices in its history.
        lines = flood.lines()
        self.assertIn(FLOOD, "\n".join(lines[-6:]), lines)
        press_find(s)
        type_into(s, ".term-search-input", "history truncated")
        found = wait_until(lambda: (texts(s, ".term-search-count") or ["0/0"])[0].split("/")[-1] not in ("0", ""),
                           10, "the find bar to count a notice")
        self.assertTrue(found)
        self.screenshot("3-notice-found")


if __name__ == "__main__":
    unittest.main(verbosity=2)
