"""A web pane whose page allocates without end, in the real window under
Xvfb: the engine ends its web process at the pane's bound (lowered here with
QUARN_TEST_PANE_MEMORY_MB) and the pane says why, while the main view goes
on answering and a terminal beside it echoes; the window's web processes are
the kernel's first choice when memory runs out, the daemon and its shells
are not; and the pane opens a page again when asked.

A guard ends any web process of the window that grows far past the bound,
so a bound that does not hold fails the test instead of taking the machine.

Screenshots (pane-memory-*.png) stay in the working folder to be looked at.
"""

import os
import signal
import statistics
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import owned_processes  # noqa: E402
from app_with_project import APP, AppWithProject  # noqa: E402
from flood_steps import echo_times  # noqa: E402
from page_user import clear, click, type_into, wait_until  # noqa: E402
import page_screen as P  # noqa: E402
from pane_server import PANE, PaneServer  # noqa: E402
from terminal_driver import ENTER, Terminal, wait_for_terminals  # noqa: E402

MIB = 1024 * 1024
BOUND_MB = 300
# Far past the bound: a process this large means the bound did not hold.
GUARD_BYTES = 2048 * MIB
# 32 MiB every 50 ms, each byte touched so that it is resident.
GROW_PAGE = b"""<!doctype html><title>grow</title><body style='margin:0;background:#00ffff'><script>
const kept = [];
setInterval(() => { const a = new Uint8Array(32 * 1024 * 1024); a.fill(7); kept.push(a); }, 50);
</script></body>"""
VIEWPORT_TEXT = "document.querySelector('.wv-viewport')?.textContent ?? null"


class Guard:
    """Ends, every 50 ms, any process below the application whose resident
    memory passes GUARD_BYTES; remembers the largest it saw."""

    def __init__(self, home, app):
        self.home, self.app = home, app
        self.largest = 0
        self.fired = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, name="pane-memory-guard", daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopping.wait(0.05):
            for pid in owned_processes.app_processes(self.home, self.app, None)[1:]:
                size = owned_processes.resident_bytes(pid)
                self.largest = max(self.largest, size)
                if size > GUARD_BYTES:
                    self.fired.append((pid, size))
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass

    def stop(self):
        self.stopping.set()
        self.thread.join()


def web_processes(home, app):
    """The web processes below the application."""
    below = set(owned_processes.app_processes(home, app, None)[1:])
    return [pid for pid, args in owned_processes.living_in([home]).items()
            if pid in below and args[:1] and args[0].endswith("WebKitWebProcess")]


def oom_score_adj(pid):
    with open(f"/proc/{pid}/oom_score_adj") as f:
        return int(f.read())


def main_view_round_trip(s):
    started = time.monotonic()
    s.value("document.querySelectorAll('.term-window').length")
    return time.monotonic() - started


class PaneMemory(AppWithProject):
    prefix = "quarn-pane-memory-"
    shots = "pane-memory"
    extra_env = {"QUARN_TEST_PANE_MEMORY_MB": str(BOUND_MB)}

    @classmethod
    def before_start(cls):
        cls.server = PaneServer({"/grow": GROW_PAGE})
        cls.base = cls.server.base

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.server.stop()

    def test_a_page_that_grows_without_end_is_ended_at_its_bound_and_the_window_goes_on(self):
        s = self.s
        self.use_launchers([
            {"id": "default-term", "kind": "term", "label": "Term", "icon": "terminal", "color": "#5BE0C8", "order": 0},
            {"id": "grow-web", "kind": "browser", "label": "Grow", "icon": "globe", "color": "#5BA8FF", "order": 1,
             "url": f"{self.base}/grow"},
        ], "!!document.querySelector('.rail-item[data-template-id=\"grow-web\"]')")
        click(s, '.rail-item[data-template-id="default-term"]')
        wait_for_terminals(s, 1)
        term = Terminal(s, self.window, 0)
        term.wait_for_prompt()
        [app] = owned_processes.started_by(s.driver.pid, [self.home], APP)
        daemon = owned_processes.daemon_of(self.home)
        calm = statistics.median(echo_times(s, term, 0) + echo_times(s, term, 0) + echo_times(s, term, 0))
        calm_page = statistics.median(main_view_round_trip(s) for _ in range(5))

        guard = Guard(self.home, app)
        try:
            click(s, '.rail-item[data-template-id="grow-web"]')
            # While the page grows, the window answers and the terminal echoes.
            echoes, trips = [], []
            deadline = time.monotonic() + 60
            while s.value(VIEWPORT_TEXT) in (None, "") and time.monotonic() < deadline:
                echoes += echo_times(s, term, 0)
                trips.append(main_view_round_trip(s))
            shown = s.value(VIEWPORT_TEXT)
            self.screenshot("1-ended")
        finally:
            guard.stop()
        print(f"largest web process {guard.largest / MIB:.0f} MiB against a bound of {BOUND_MB} MB; "
              f"echo worst {max(echoes) * 1000:.0f} ms (calm {calm * 1000:.0f}), "
              f"page worst {max(trips) * 1000:.0f} ms (calm {calm_page * 1000:.0f})", file=sys.stderr)
        self.assertEqual(guard.fired, [], "the bound did not hold: the guard ended the process")
        self.assertEqual(shown, f"Could not open the web view: the page used more than the {BOUND_MB} MB "
                                "a web pane may use, so it was ended; reload to open it again")
        self.assertGreater(guard.largest, BOUND_MB * MIB // 2, "the page never grew")
        self.assertLess(max(echoes), 1.0 + 4 * calm, echoes)
        self.assertLess(max(trips), 1.0 + 4 * calm_page, trips)
        runs_after = "after-the-pane"
        term.run(f"echo {runs_after}-$((6*7))")
        term.wait_for_line(f"{runs_after}-42")

        # The window's web processes go first when memory runs out; the
        # daemon and its shells keep their scores.
        webs = web_processes(self.home, app)
        self.assertTrue(webs, "no web process below the application")
        wait_until(lambda: all(oom_score_adj(pid) == 1000 for pid in web_processes(self.home, app)), 10,
                   "every web process's score raised")
        base = oom_score_adj(os.getpid())
        self.assertEqual(oom_score_adj(app), base)
        self.assertEqual(oom_score_adj(daemon), base)
        shells = [pid for pid in owned_processes.living_in([self.home]) if owned_processes.parent_of(pid) == daemon]
        self.assertTrue(shells)
        self.assertEqual({oom_score_adj(pid) for pid in shells}, {base})

        # A page the pane can hold opens in it again, in a view shown again
        # over its viewport.
        clear(s, ".wv-address")
        type_into(s, ".wv-address", f"{self.base}/pane" + ENTER)
        s.wait_for("!document.querySelector('.wv-viewport--error')", 20)
        shown = P.screen_rect(P.page_origin(s), P.client_rect(s, ".wv-viewport"))
        over = lambda b: b is not None and all(abs(p - q) <= 1 for p, q in zip(b, shown))  # noqa: E731
        box = P.wait_box(PANE, over, timeout=20, keep_as=os.path.abspath("pane-memory-2-opened-again.png"))
        self.assertTrue(over(box), f"the pane's new page is at {box}, not over its viewport at {shown}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
