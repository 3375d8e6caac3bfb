"""Driving a terminal feather of the real application the way a user does:
click into it, type, and read what its emulator shows.

The page has no test hook, so the text comes from the emulator's rows in the
document (the rendered part of its buffer: keep what a test reads on screen).
Typing goes through WebDriver's key actions to the focused element, which
WebKit turns into key events for the page as it does the keyboard's (the
page then sends them on as X keys would); xdotool stays for the global
shortcuts and the native dialogs, which WebDriver cannot reach.

    term = Terminal(session, window)          # the first terminal feather
    term.run("echo $((6*7))")                 # click in, type, press Enter
    term.wait_for_line("42")
"""

import re
import time

# A terminal feather is a feather window that holds an emulator; those of the
# wings not shown are left out, as the user does not see them.
_TERMINALS = ("[...document.querySelectorAll('.term-window')]"
              ".filter((w) => w.querySelector('.xterm-rows') && w.getClientRects().length > 0)")


def _win(index):
    return f"{_TERMINALS}[{int(index)}]"


def _rows_script(index):
    return (f"const win = {_win(index)}; if (!win) return null;"
            "return [...win.querySelector('.xterm-rows').children]"
            ".map((row) => row.textContent.replaceAll('\\u00a0', ' ').trimEnd());")


def element(session, selector, index=0, timeout=10):
    """The WebDriver reference of the index-th element matching a CSS
    selector (negative: from the end), once there is one."""
    found = session.wait_for(f"[...document.querySelectorAll({selector!r})].at({int(index)})", timeout)
    return next(iter(found.values()))


def click(session, selector, index=0, timeout=10):
    """Clicks an element of the page through WebDriver, as a pointer does:
    the driver scrolls it into view and refuses it while something covers it."""
    session.click_element(lambda: element(session, selector, index, timeout), timeout)


# WebDriver's code for the Enter key.
ENTER = "\ue007"


def send_keys(session, text):
    """Types text into the page's focused element, one key press per
    character; a newline presses Enter."""
    keys = []
    for ch in text.replace("\n", ENTER):
        keys += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
    session.request("POST", f"/session/{session.session}/actions",
                    {"actions": [{"type": "key", "id": "keyboard", "actions": keys}]})
    session.request("DELETE", f"/session/{session.session}/actions")


def terminal_count(session):
    return session.value(f"{_TERMINALS}.length")


def wait_for_terminals(session, count, timeout=20):
    """Waits until the page shows exactly `count` terminal feathers."""
    return session.wait_for(f"{_TERMINALS}.length === {int(count)}", timeout)


def open_project_terminal(session, window, path, name):
    """Adds the project at path, boots the page again so it reads it, and opens
    the default terminal launcher; answers the project's id and the Terminal
    once its prompt shows."""
    project = session.ok("config_add_quarn", {"path": path, "name": name})["id"]
    session.run("location.reload(); return null;")
    session.wait_for("document.readyState === 'complete' && !document.getElementById('splash') && "
                     "!!document.querySelector('.rail-item')", timeout=30)
    click(session, '.rail-item[data-template-id="default-term"]')
    wait_for_terminals(session, 1)
    term = Terminal(session, window)
    term.wait_for_prompt()
    return project, term


class Terminal:
    """The index-th shown terminal feather (in document order) of the page
    a ShellSession drives, inside the X window `window` (for keys a test
    presses on the X keyboard)."""

    def __init__(self, session, window, index=0):
        self.s = session
        self.window = window
        self.index = index

    def rows(self):
        """The emulator's shown rows, trailing blanks cut; None when the
        feather is gone."""
        return self.s.run(_rows_script(self.index))

    def text(self):
        return "\n".join(self.rows() or [])

    def lines(self):
        """The shown rows without the empty ones below the last output."""
        rows = list(self.rows() or [])
        while rows and rows[-1] == "":
            rows.pop()
        return rows

    def title(self):
        return self.s.value(f"{_win(self.index)}?.querySelector('.term-title')?.textContent ?? null")

    def size(self):
        """(cols, rows) as the title bar shows them ("sh [80x24]")."""
        m = re.search(r"\[(\d+)x(\d+)\]$", self.title() or "")
        return (int(m.group(1)), int(m.group(2))) if m else None

    def wait_for(self, check, timeout=30, what="the terminal to show it"):
        """Waits until check(lines) is true; answers the lines then."""
        deadline = time.monotonic() + timeout
        lines = None
        while time.monotonic() < deadline:
            lines = self.lines()
            if check(lines):
                return lines
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what}; the terminal shows:\n" + "\n".join(lines or [])
                             + self.state())

    def state(self):
        """What else the feather shows: its title, a writer badge or hint,
        the connecting overlay or the connection's failure; said when a
        wait fails."""
        shown = self.s.value(f"(() => {{ const w = {_win(self.index)}; if (!w) return null;"
                             " const text = (sel) => w.querySelector(sel)?.textContent ?? null;"
                             " return {title: text('.term-title'), writer: text('.term-writer'),"
                             " hint: text('.term-writer-hint'), overlay: text('.term-connecting'),"
                             " focused: w.contains(document.activeElement)}; })()")
        return f"\n(the feather: {shown})"

    def wait_for_line(self, line, timeout=30):
        """Waits until one shown row is exactly `line`."""
        return self.wait_for(lambda lines: line in lines, timeout, f"a row {line!r}")

    def wait_for_prompt(self, prompts=("$", "#"), timeout=30):
        """Waits until the last shown row is a prompt waiting for input (a
        POSIX shell's own: "$", or "#" for root)."""
        return self.wait_for(lambda lines: bool(lines) and lines[-1].rstrip().endswith(prompts), timeout,
                             "the shell's prompt")

    def click(self, selector):
        """Clicks an element of the feather's window (".term-move", the
        title bar's "Move to wing…" button)."""
        def find():
            found = self.s.value(f"{_win(self.index)}?.querySelector({selector!r}) ?? null")
            if not found:
                raise AssertionError(f"no {selector} in terminal feather {self.index}")
            return next(iter(found.values()))
        self.s.click_element(find)

    def focus(self):
        """Clicks into the emulator, as a user does before typing."""
        self.click(".xterm-screen")
        self.s.wait_for(f"document.activeElement === {_win(self.index)}?.querySelector('.xterm-helper-textarea')", 10)

    def type(self, text):
        """Clicks into the emulator and types text; a newline presses Enter."""
        self.focus()
        send_keys(self.s, text)

    def run(self, command):
        """Types one command line and presses Enter."""
        self.type(command + "\n")
