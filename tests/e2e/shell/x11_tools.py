"""What the window tests need of the X server: find the window, close it the
way a window manager does, press keys, read screen pixels."""

import ctypes
import os
import subprocess
import tempfile
import threading
import time


def find_window(title="Quarn", timeout=30):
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


class _SelectionEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("xselection", _SelectionEvent), ("pad", ctypes.c_long * 24)]


def _xlib():
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                      ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x.XConvertSelection.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                    ctypes.c_ulong]
    x.XCheckTypedWindowEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_void_p]
    x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                     ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x.XFree.argtypes = [ctypes.c_void_p]
    return x


def clipboard_text(timeout=5):
    """What the X clipboard (CLIPBOARD) holds as UTF-8 text, asked of its
    owner as any other program asks; None when nobody owns it or the owner
    gives no text."""
    x = _xlib()
    d = x.XOpenDisplay(os.environ["DISPLAY"].encode())
    try:
        me = x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0)
        clipboard = x.XInternAtom(d, b"CLIPBOARD", 0)
        utf8 = x.XInternAtom(d, b"UTF8_STRING", 0)
        into = x.XInternAtom(d, b"QUARN_TEST_CLIPBOARD", 0)
        x.XConvertSelection(d, clipboard, utf8, into, me, 0)
        x.XFlush(d)
        ev = _Event()
        deadline = time.monotonic() + timeout
        while not x.XCheckTypedWindowEvent(d, me, 31, ctypes.byref(ev)):  # SelectionNotify
            if time.monotonic() > deadline:
                return None
            time.sleep(0.02)
        if ev.xselection.property == 0:
            return None
        kind, fmt, count, left = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        x.XGetWindowProperty(d, me, into, 0, 1 << 20, 1, 0, ctypes.byref(kind), ctypes.byref(fmt),
                             ctypes.byref(count), ctypes.byref(left), ctypes.byref(data))
        if not data.value:
            return None
        text = ctypes.string_at(data.value, count.value).decode("utf-8", errors="replace")
        x.XFree(data)
        return text
    finally:
        x.XCloseDisplay(d)  # which also destroys the window


def _send_client_message(window, message_type, data, to_root=False):
    """A 32-bit client message about `window` with the atoms or numbers of
    `data` (atom names as bytes); to the root for the window manager, else to
    the window itself."""
    x = _xlib()
    d = x.XOpenDisplay(os.environ["DISPLAY"].encode())
    ev = _Event()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = window
    ev.xclient.message_type = x.XInternAtom(d, message_type, 0)
    ev.xclient.format = 32
    for i, value in enumerate(data):
        ev.xclient.data[i] = x.XInternAtom(d, value, 0) if isinstance(value, bytes) else value
    if to_root:
        # SubstructureRedirectMask | SubstructureNotifyMask
        x.XSendEvent(d, x.XDefaultRootWindow(d), 0, (1 << 20) | (1 << 19), ctypes.byref(ev))
    else:
        x.XSendEvent(d, window, 0, 0, ctypes.byref(ev))
    x.XFlush(d)
    x.XCloseDisplay(d)


def request_maximize(window):
    """Asks the window manager to maximise the window, as a task bar does:
    add both maximised states, on the user's behalf (source 2)."""
    _send_client_message(window, b"_NET_WM_STATE",
                         [1, b"_NET_WM_STATE_MAXIMIZED_VERT", b"_NET_WM_STATE_MAXIMIZED_HORZ", 2], to_root=True)


def net_wm_state(window):
    """The window's _NET_WM_STATE atoms by name, as the window manager set them."""
    r = subprocess.run(["xprop", "-id", str(window), "_NET_WM_STATE"], capture_output=True, text=True)
    if r.returncode != 0 or " = " not in r.stdout:
        return set()
    return {a.strip() for a in r.stdout.split(" = ", 1)[1].split(",")}


def request_close(window):
    """Sends WM_DELETE_WINDOW, the close request of the title bar's button."""
    _send_client_message(window, b"WM_PROTOCOLS", [b"WM_DELETE_WINDOW", 0])  # at CurrentTime


def keys(window, *combos):
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True)
    for c in combos:
        subprocess.run(["xdotool", "key", "--clearmodifiers", c], check=True)


def geometry(window):
    r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                       capture_output=True, text=True, check=True)
    values = dict(line.split("=") for line in r.stdout.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


# When each grab of the screen ran, on the monotonic clock: the X server
# serves nobody else meanwhile, so the window's loop may wait on it then.
screen_grabs = []


def grab_screen(png):
    began = time.monotonic()
    try:
        subprocess.run(["import", "-window", "root", png], check=True)
    finally:
        screen_grabs.append((began, time.monotonic()))


class Screen:
    """One screenshot of the root window as rows of RGB pixels."""

    def __init__(self, keep_as=None):
        with tempfile.TemporaryDirectory() as d:
            png = keep_as or os.path.join(d, "shot.png")
            grab_screen(png)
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
    (quarn_drop_source); a real drag over the X server's protocol. A thread
    of its own reads what the source says: the target's latest answer (the
    action a release would take) and the drag's end."""

    def __init__(self, program, x, y, paths):
        self.x, self.y = x, y
        self.proc = subprocess.Popen([program, str(x), str(y), *paths], stdout=subprocess.PIPE, text=True)
        self._changed = threading.Condition()
        self._action = None
        self._ended = None
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the drop source did not start")
        self._reader = threading.Thread(target=self._read, name="drop-source-reader", daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            word = line.strip()
            with self._changed:
                if word.startswith("action "):
                    self._action = word.split(" ", 1)[1]
                elif word == "ended":
                    self._ended = True
                self._changed.notify_all()
        with self._changed:
            if self._ended is None:
                self._ended = False
            self._changed.notify_all()

    def action(self):
        """What a release would do now, as the target last answered: "copy",
        "none", or None before any answer."""
        with self._changed:
            return self._action

    def wait_ended(self, timeout=15):
        with self._changed:
            self._changed.wait_for(lambda: self._ended is not None, timeout)
            ended = self._ended
        self.proc.wait(timeout)
        return ended is True

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._reader.join(5)
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def drag(start, *stops, steps=12, settled=None, timeout=15):
    """Presses the first button at `start`, moves through `stops` in small
    steps and releases at the last. At each stop it waits until
    `settled(stop)` holds, as a hand waits to see the target take the drag:
    a release the source makes before the target's answer reached it is a
    drop on nothing. Each second it waits the pointer moves one pixel and
    back, so that a position the source held back while it waited for an
    answer reaches the target anew."""
    def move(x, y):
        # --sync: the X server has moved the pointer before the next step.
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
    move(*start)
    subprocess.run(["xdotool", "mousedown", "1"], check=True)
    at = start
    for stop in stops:
        for i in range(1, steps + 1):
            move(at[0] + (stop[0] - at[0]) * i // steps, at[1] + (stop[1] - at[1]) * i // steps)
        at = stop
        if settled is None:
            continue
        deadline = time.monotonic() + timeout
        nudge_at = time.monotonic() + 1
        while not settled(stop):
            if time.monotonic() > deadline:
                raise TimeoutError(f"the drag did not settle at {stop}")
            if time.monotonic() > nudge_at:
                move(stop[0] + 1, stop[1])
                move(*stop)
                nudge_at = time.monotonic() + 1
            time.sleep(0.05)
    subprocess.run(["xdotool", "mouseup", "1"], check=True)
