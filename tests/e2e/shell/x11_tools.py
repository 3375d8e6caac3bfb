"""What the window tests need of the X server: find the window, close it the
way a window manager does, press keys, read screen pixels."""

import ctypes
import os
import subprocess
import tempfile
import time


def find_window(title="Quarn", timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                           capture_output=True, text=True)
        ids = r.stdout.split()
        if ids:
            return int(ids[0])
        time.sleep(0.05)
    return None


def window_gone(window, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        r = subprocess.run(["xdotool", "getwindowname", str(window)], capture_output=True)
        if r.returncode != 0:
            return True
        time.sleep(0.05)
    return False


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(window):
    """Sends WM_DELETE_WINDOW, the close request of the title bar's button."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(os.environ["DISPLAY"].encode())
    ev = _Event()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = window
    ev.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    ev.xclient.data[1] = 0  # CurrentTime
    x.XSendEvent(d, window, 0, 0, ctypes.byref(ev))
    x.XFlush(d)
    x.XCloseDisplay(d)


def keys(window, *combos):
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True)
    for c in combos:
        subprocess.run(["xdotool", "key", "--clearmodifiers", c], check=True)


def geometry(window):
    r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                       capture_output=True, text=True, check=True)
    values = dict(line.split("=") for line in r.stdout.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


class Screen:
    """One screenshot of the root window as rows of RGB pixels."""

    def __init__(self, keep_as=None):
        with tempfile.TemporaryDirectory() as d:
            png = keep_as or os.path.join(d, "shot.png")
            subprocess.run(["import", "-window", "root", png], check=True)
            ppm = os.path.join(d, "shot.ppm")
            subprocess.run(["convert", png, ppm], check=True)
            with open(ppm, "rb") as f:
                data = f.read()
        # P6\n<w> <h>\n255\n<bytes>
        parts = data.split(b"\n", 3)
        self.width, self.height = map(int, parts[1].split())
        self.pixels = parts[3]

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def bbox(self, colour):
        """The bounding box (x, y, w, h) of every pixel of that colour, or None."""
        xs, ys = [], []
        row = self.width * 3
        target = bytes(colour)
        for y in range(self.height):
            line = self.pixels[y * row:(y + 1) * row]
            first = line.find(target)
            while first != -1 and first % 3 != 0:
                first = line.find(target, first + 1)
            if first == -1:
                continue
            last = line.rfind(target)
            while last != -1 and last % 3 != 0:
                last = line.rfind(target, 0, last)
            xs += [first // 3, last // 3]
            ys.append(y)
        if not ys:
            return None
        return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def window_icons(window):
    """The window's _NET_WM_ICON as a list of (width, height, [ARGB cardinal, ...])."""
    r = subprocess.run(["xprop", "-id", str(window), "-f", "_NET_WM_ICON", "32c", " = $0+\n", "_NET_WM_ICON"],
                       capture_output=True, text=True, check=True)
    line = r.stdout.strip()
    if " = " not in line:
        return []
    values = [int(v) for v in line.split(" = ", 1)[1].split(",")]
    icons = []
    while len(values) >= 2:
        w, h = values[0], values[1]
        icons.append((w, h, values[2:2 + w * h]))
        values = values[2 + w * h:]
    return icons


class DropSource:
    """A window at (x, y) that offers `paths` as a URI list when dragged
    (quarn_drop_source); a real drag over the X server's protocol."""

    def __init__(self, program, x, y, paths):
        self.x, self.y = x, y
        self.proc = subprocess.Popen([program, str(x), str(y), *paths], stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the drop source did not start")

    def wait_ended(self, timeout=15):
        line = self.proc.stdout.readline().strip()
        self.proc.wait(timeout)
        return line == "ended"

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def drag(start, *stops, steps=12):
    """Presses the first button at `start`, moves through `stops` in small
    steps (pausing a little, as a hand would) and releases at the last."""
    def move(x, y):
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
        time.sleep(0.02)
    move(*start)
    subprocess.run(["xdotool", "mousedown", "1"], check=True)
    at = start
    for stop in stops:
        for i in range(1, steps + 1):
            move(at[0] + (stop[0] - at[0]) * i // steps, at[1] + (stop[1] - at[1]) * i // steps)
        at = stop
        time.sleep(0.2)
    subprocess.run(["xdotool", "mouseup", "1"], check=True)
