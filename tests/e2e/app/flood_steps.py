"""The steps of a flood in a terminal feather, shared by the window tests
and the flood benchmark: the flooding command, the keys a user presses
over WebDriver, and what the page shows of the skipped output."""

import os
import signal
import sys
import threading
import time

import owned_processes
from page_user import texts, type_into, wait_until

MIB = 1024 * 1024
FLOOD = "a line of text"
# Lines of mostly invisible escapes, as coloured output is: what the ring
# replays after a pause then fills few rows, and the notice above it stays
# within the emulator's history. Ctrl+C can end the flood just after an
# escape byte; its echo "^C" would then open a privacy-message string (ESC ^)
# that swallows the prompt, in any terminal, so the tty echoes it raw.
FLOOD_COMMAND = f"stty -echoctl; yes \"$(printf '\\033[1m\\033[0m%.0s' $(seq 60)){FLOOD}\""

CONTROL = "\ue009"
SHIFT = "\ue008"


def press(session, *modifiers_and_key):
    """Holds the modifiers, presses the key, lets go in turn (WebDriver key
    actions to the focused element)."""
    *held, key = modifiers_and_key
    keys = [{"type": "keyDown", "value": k} for k in held + [key]]
    keys += [{"type": "keyUp", "value": k} for k in reversed(held + [key])]
    session.request("POST", f"/session/{session.session}/actions",
                    {"actions": [{"type": "key", "id": "keyboard", "actions": keys}]})
    session.request("DELETE", f"/session/{session.session}/actions")


_tokens = iter(range(1, 1 << 30))


def shows_answer(lines, text):
    """Whether a row shows `text` as a command's output. Typed ahead of the
    prompt (right after Ctrl+C, while the shell has not yet written its
    prompt again), the line is echoed before the prompt, and the output then
    follows the prompt on its row, as in any terminal: "# back-42"."""
    return any(row == text or (row[:2] in ("$ ", "# ") and row[2:] == text) for row in lines)


def echo_times(session, other, seconds, sample=None):
    """Echoes a numbered line in the terminal `other` again and again for
    `seconds` (once at least); answers how long each took to show, from the
    last key typed. `sample()` runs after each."""
    started = time.monotonic()
    echoes = []
    while not echoes or time.monotonic() - started < seconds:
        token = f"beside-{next(_tokens)}"
        other.type(f"echo {token}\n")
        typed = time.monotonic()
        other.wait_for(lambda ls: shows_answer(ls, token), timeout=60, what=f"the echo of {token}")
        echoes.append(time.monotonic() - typed)
        if sample:
            sample()
    return echoes


def _written(pid):
    """What a process has written so far (its I/O count), or None once gone."""
    try:
        with open(f"/proc/{pid}/io") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("wchar:"))
    except (OSError, StopIteration):
        return None


def flood_ended_while_the_page_stalls(session, homes, stall=5.0, more=8 * MIB):
    """Keeps the page's main thread busy for `stall` seconds, as a page too
    slow for its output is, and ends the flood running in `homes` meanwhile,
    once it has written `more` bytes past the stall's start: far more than
    the session's ring keeps, so the catch-up after the stall has skipped
    output however fast the machine parses. It ends the flood as Ctrl+C
    does, with SIGINT to the program in the terminal's foreground: keys
    wait for the stalled page. Whether the page skips output at the moment
    a user presses Ctrl+C depends on the machine's pace (a page that keeps
    up skips nothing, and says nothing); this makes it certain."""
    def started():
        found = [p for p, cmd in owned_processes.living_in(homes).items() if cmd[:1] == ["yes"]]
        return found[0] if len(found) == 1 else None

    # Its lines on the screen may be the last flood's, still shown.
    flood = wait_until(started, 20, "the flood to start")
    start = _written(flood)
    stalled = threading.Thread(target=session.run, name="page-stall",
                               args=(f"const end = performance.now() + {stall * 1000:.0f};"
                                     " while (performance.now() < end) {} return null;",))
    stalled.start()
    try:
        wait_until(lambda: (_written(flood) or start) - start >= more or not stalled.is_alive(), stall + 5,
                   "the flood to write on while the page stalls")
        written = (_written(flood) or start) - start
        os.kill(flood, signal.SIGINT)
        wait_until(lambda: owned_processes.ended(flood), 10, "the flood to end on SIGINT")
        if not stalled.is_alive():
            raise AssertionError(f"the page's stall ended before the flood did ({written} bytes written meanwhile)")
    finally:
        stalled.join()


def notices_found(session):
    """Opens the focused terminal's find bar on the truncation notice; answers
    how many it counts in the terminal's whole history."""
    press(session, CONTROL, SHIFT, "F")
    type_into(session, ".term-search-input", "history truncated")

    def count():
        shown = texts(session, ".term-search-count")
        return int(shown[0].split("/")[-1]) if shown and "/" in shown[0] else 0

    return wait_until(count, 10, "the find bar to count a notice")


class TreeMemory:
    """The resident memory of the application's process tree (the
    application and its web view's processes, not the daemon): read once at
    the start, and at most at every sample()."""

    def __init__(self, home, app):
        self.home, self.app = home, app
        self.daemon = owned_processes.daemon_of(home)
        self.first = self.read()
        self.at_peak = self.first
        # The heaps apart, each at its own largest: the web view's process
        # maps files and libraries that a resident figure counts as well.
        self.anon_first = self.read_anonymous()
        self.anon_peak = dict(self.anon_first)

    def read(self):
        return {p: owned_processes.resident_bytes(p)
                for p in owned_processes.app_processes(self.home, self.app, self.daemon)}

    def read_anonymous(self):
        return {p: owned_processes.anonymous_bytes(p)
                for p in owned_processes.app_processes(self.home, self.app, self.daemon)}

    def sample(self):
        for pid, size in self.read_anonymous().items():
            self.anon_peak[pid] = max(size, self.anon_peak.get(pid, 0))
        now = self.read()
        if sum(now.values()) > sum(self.at_peak.values()):
            self.at_peak = now

    def growth(self):
        return sum(self.at_peak.values()) - sum(self.first.values())

    def own_growth(self):
        """The application's own process, apart from its web view's."""
        return self.at_peak.get(self.app, 0) - self.first.get(self.app, 0)

    def report(self, what):
        for pid, size in self.at_peak.items():
            print(f"  pid {pid} {' '.join(owned_processes._cmdline(pid))[:60]}: {self.first.get(pid, 0) / MIB:.0f} -> "
                  f"{size / MIB:.0f} MiB (anonymous {self.anon_first.get(pid, 0) / MIB:.0f} -> "
                  f"{self.anon_peak.get(pid, 0) / MIB:.0f} MiB at most)", file=sys.stderr)
        print(f"{what}: application tree {sum(self.first.values()) / MIB:.0f} MiB before, "
              f"{sum(self.at_peak.values()) / MIB:.0f} MiB at most", file=sys.stderr)
