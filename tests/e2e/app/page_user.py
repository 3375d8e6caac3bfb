"""What a user does to the real application's page, over WebDriver and the
X keyboard: click controls, type into fields, type into a terminal feather
and read what it shows.

Clicks and field typing are WebDriver element actions (the driver scrolls
the element into view and refuses one that something covers); terminal
keys go through xdotool to the window, the road a user's keys take. Only
reading what is shown goes through page scripting."""

import subprocess
import time

from app_home import wait_until  # the tests take it from here too


def element(session, selector, index=0, timeout=10):
    """The WebDriver reference of the index-th element matching `selector`
    (negative: from the end) that is shown, once there is one."""
    found = session.wait_for(
        f"[...document.querySelectorAll({selector!r})].filter((e) => e.getClientRects().length > 0).at({int(index)})",
        timeout)
    return next(iter(found.values()))


STILL = """
const e = arguments[0];
const box = () => JSON.stringify(e.getBoundingClientRect());
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
let last = box();
for (let i = 0; i < 120; i++) {
  await frame();
  await frame();
  const now = box();
  if (now === last) return true;
  last = now;
}
return false;
"""


def _ref(ref):
    return {"element-6066-11e4-a52e-4f735466cecf": ref}


def still(session, selector, index=0, timeout=10):
    """The reference of the shown element once it stands still (panels slide open)."""
    ref = element(session, selector, index, timeout)
    session.run(STILL, _ref(ref))
    return ref


def click(session, selector, index=0, timeout=10):
    """Clicks the element once it stands still, finding it again while the
    page re-renders it or something passing covers it."""
    session.click_element(lambda: still(session, selector, index, timeout), timeout)


def type_into(session, selector, text, index=0):
    """Clicks a field and types `text` into it as keystrokes."""
    session.click_element(lambda: element(session, selector, index))
    session.element_action(lambda: element(session, selector, index), lambda ref: session.request(
        "POST", f"/session/{session.session}/element/{ref}/value", {"text": text}))


def clear(session, selector, index=0):
    """Empties a field, as selecting its text and deleting it does."""
    session.element_action(lambda: element(session, selector, index), lambda ref: session.request(
        "POST", f"/session/{session.session}/element/{ref}/clear", {}))


def texts(session, selector):
    """The text of every shown element matching `selector`."""
    return session.value("[...document.querySelectorAll(arguments[0])]"
                         ".filter((e) => e.getClientRects().length > 0).map((e) => e.textContent)", selector)


def settled(read, wanted, timeout=10):
    """What `read()` answers once it is `wanted`, or its last answer after
    `timeout` seconds: a figure the page fills in after another is read
    when it is there, and a wrong one still shows in the assertion."""
    deadline = time.monotonic() + timeout
    while True:
        value = read()
        if value == wanted or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


def x_type(window, text):
    """Types on the X keyboard into `window`; a line feed is Return."""
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True)
    for i, part in enumerate(text.split("\n")):
        if i > 0:
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)
        if part:
            subprocess.run(["xdotool", "type", "--clearmodifiers", "--delay", "8", part], check=True)


class TerminalFeather:
    """The shown terminal feather whose title bar carries `title_part`."""

    def __init__(self, session, window, title_part):
        self.s = session
        self.window = window
        self.find = ("[...document.querySelectorAll('.term-window')].find((w) => w.getClientRects().length > 0"
                     f" && w.querySelector('.xterm-rows') && w.querySelector('.term-title')?.textContent.includes({title_part!r}))")
        self.s.wait_for(f"!!{self.find}", 20)

    def lines(self):
        rows = self.s.run(f"const w = {self.find}; if (!w) return [];"
                          "return [...w.querySelector('.xterm-rows').children]"
                          ".map((r) => r.textContent.replaceAll('\\u00a0', ' ').trimEnd());") or []
        while rows and rows[-1] == "":
            rows.pop()
        return rows

    def wait_for(self, check, what, timeout=15):
        deadline = time.monotonic() + timeout
        lines = []
        while time.monotonic() < deadline:
            lines = self.lines()
            if check(lines):
                return lines
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what}; the terminal shows:\n" + "\n".join(lines))

    def run(self, command):
        """Clicks into the emulator, types one command line and Enter."""
        # A node's terminal is covered while its link is not up.
        self.s.wait_for(f"(() => {{ const e = {self.find}?.querySelector('.xterm-screen'); if (!e) return false;"
                        " const r = e.getBoundingClientRect();"
                        " return e.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)); })()", 20)
        self.s.click_element(lambda: next(iter(self.s.value(f"{self.find}.querySelector('.xterm-screen')").values())))
        self.s.wait_for(f"document.activeElement === {self.find}?.querySelector('.xterm-helper-textarea')", 10)
        x_type(self.window, command + "\n")


# Whether the element's middle shows the element itself, not something over it.
ON_TOP = """
const e = arguments[0];
const r = e.getBoundingClientRect();
return e.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
"""


def hover(session, selector, timeout=10):
    """Moves the pointer onto the middle of the shown element once it stands
    still and nothing covers it: a pointer that lands on an overlay on its
    way out never enters the element below."""
    def uncovered():
        ref = still(session, selector, timeout=timeout)
        wait_until(lambda: session.run(ON_TOP, _ref(ref)), timeout, f"nothing to cover {selector}")
        return ref

    session.element_action(uncovered, lambda ref: session.request("POST", f"/session/{session.session}/actions", {
        "actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                     "actions": [{"type": "pointerMove", "duration": 0, "origin": _ref(ref), "x": 0, "y": 0}]}]}),
        timeout)


def choose(session, select, value):
    """Picks the option of value `value` in a drop-down, as a click on it in
    the opened list does (options have no box of their own to find)."""
    option = f'option[value="{value}"]'
    session.click_element(lambda: next(iter(session.wait_for(
        f"document.querySelector({select!r})?.querySelector({option!r})", 10).values())))
