"""Typing into a terminal feather of the real application the way a user
does: a click on the terminal gives it the keyboard, then X key events."""

import subprocess


def click(x, y, repeat=1):
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "--repeat", str(repeat),
                    "--delay", "80", "1"], check=True)


def type_line(window, point, text, delay_ms=15):
    """Clicks the terminal at `point` (screen pixels) and types one line and
    Enter into the X window (with no window manager a click gives no focus)."""
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True)
    click(*point)
    subprocess.run(["xdotool", "type", "--delay", str(delay_ms), "--", text], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
