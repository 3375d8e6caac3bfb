"""What the window benchmarks share: the real application in a temporary
home with one project, the processor time of its process tree, and xterms
beside it as the reference.

Imported by the bench_*_window.py scripts of this folder; they run under
xvfb-run and need WebKitWebDriver (QUARN_WEBDRIVER, default from PATH),
xdotool and xterm (scripts/setup.sh installs them).
"""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
os.environ.setdefault("QUARN_SHELL_DRIVER_DIR", os.path.join(ROOT, "tests", "e2e", "shell"))
sys.path.insert(0, os.environ["QUARN_SHELL_DRIVER_DIR"])
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "app"))

# The terminal's own colours (frontend/src/terminal/emulator.ts), which the
# xterms take too, so both draw the same pixels.
BACKGROUND = "#282c34"
FOREGROUND = "#abb2bf"
CURSOR = "#528bff"
TICK = os.sysconf("SC_CLK_TCK")


def use_app(path):
    """Names the build under test; call before anything else of this module."""
    os.environ["QUARN_BIN"] = os.path.abspath(path)


def cpu_seconds(pid):
    """User and system time of the process and its ended threads so far;
    0 once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / TICK


def run_seconds(pid):
    """The processor time of the process's living threads so far, to the
    nanosecond (their schedstat), where cpu_seconds counts in clock ticks of
    10 ms: an idle xterm uses less than a tick in many seconds. Threads that
    ended are not in it; 0 once the process is gone."""
    total = 0
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0.0
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, IndexError, ValueError):
            continue
    return total / 1e9


def thread_usage(pids):
    """{(thread id, process name, thread name): (processor seconds, context
    switches)} of every living thread of `pids`; threads that end meanwhile
    drop out."""
    usage = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                process = f.read().strip()
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/stat") as f:
                    head, tail = f.read().rsplit(")", 1)
                with open(f"/proc/{pid}/task/{tid}/status") as f:
                    status = dict(line.split(":", 1) for line in f if ":" in line)
            except OSError:
                continue
            fields = tail.split()
            switches = int(status["voluntary_ctxt_switches"]) + int(status["nonvoluntary_ctxt_switches"])
            usage[(int(tid), process, head.split("(", 1)[1])] = (
                (int(fields[11]) + int(fields[12])) / TICK, switches)
    return usage


def spread(values, fmt="{:.2f}"):
    """"median (lowest–highest)" of a list of figures."""
    values = [v for v in values if v is not None]
    if not values:
        return "—"
    return f"{fmt.format(statistics.median(values))} ({fmt.format(min(values))}–{fmt.format(max(values))})"


class AppWindow:
    """One start of the application in a home of its own with the project
    "alpha"; close() ends it, its daemon and the home."""

    def __init__(self, prefix="quarn-bench-"):
        from app_home import Start  # noqa: E402
        import owned_processes  # noqa: E402
        import x11_tools as X  # noqa: E402

        self.home = tempfile.mkdtemp(prefix=prefix)
        self.project = os.path.join(self.home, "alpha")
        os.makedirs(self.project)
        # Without the test build's watch of the main loop, which wakes ten
        # times a second: the product has none.
        self.start = Start(self.home, "bench", extra_env={"QUARN_STALL_REPORT": ""})
        self.s = self.start.s
        # A loaded machine may answer one late; no script waits long itself.
        self.s.set_script_timeout(120)
        self.daemon = self.s.ok("daemon_status")["pid"]
        self.window = X.find_window(timeout=30)
        self.s.wait_for("!document.getElementById('splash')", timeout=60)
        # The application is the topmost of its program's processes in the
        # home (the driver may start it through a recorder).
        app = os.environ["QUARN_BIN"]
        ours = {p for p, a in owned_processes.living_in([self.home]).items()
                if a[:1] == [app] and "--daemon" not in a}
        [self.app] = [p for p in ours if owned_processes.parent_of(p) not in ours]
        self.place(0, 0, 1240, 1000)

    def place(self, x, y, width, height):
        """Moves and sizes the window (no window manager stands between)."""
        subprocess.run(["xdotool", "windowmove", str(self.window), str(x), str(y)], check=True)
        subprocess.run(["xdotool", "windowsize", str(self.window), str(width), str(height)], check=True)

    def tree(self):
        """The application and its web view's processes, not the daemon's."""
        import owned_processes  # noqa: E402
        return owned_processes.app_processes(self.home, self.app, self.daemon)

    def show_project(self):
        """Adds the project and boots the page again so its rail shows."""
        self.s.ok("config_add_quarn", {"path": self.project, "name": "alpha"})
        self.s.run("location.reload(); return null;")
        self.s.wait_for("document.readyState === 'complete' && !document.getElementById('splash') && "
                        "!!document.querySelector('.rail-item')", timeout=60)

    def open_terminals(self, count):
        """Opens `count` terminal feathers from the default launcher; answers
        them once each shows its prompt."""
        from page_user import click  # noqa: E402
        from terminal_driver import Terminal, terminal_count, wait_for_terminals  # noqa: E402
        have = terminal_count(self.s)
        for i in range(count):
            click(self.s, '.rail-item[data-template-id="default-term"]', timeout=30)
            wait_for_terminals(self.s, have + i + 1, timeout=60)
        terms = [Terminal(self.s, self.window, i) for i in range(have + count)]
        for t in terms[have:]:
            t.wait_for_prompt(timeout=60)
        return terms

    def geometry(self):
        import x11_tools as X  # noqa: E402
        return X.geometry(self.window)

    def close(self):
        from app_home import answer_quit_prompt, wait_until  # noqa: E402
        from test_app import alive  # noqa: E402
        import x11_tools as X  # noqa: E402
        from terminal_driver import terminal_count  # noqa: E402
        try:
            # Only running terminals make the quit flow ask.
            asks = terminal_count(self.s) > 0
            X.keys(self.window, "ctrl+q")
            if asks:
                answer_quit_prompt(30)
            self.start.exit_code(60)
        except Exception as e:  # the figures are taken; the end is tidied below
            print(f"(the application did not quit cleanly: {e})", file=sys.stderr)
        finally:
            self.start.close()
            if alive(self.daemon):
                os.kill(self.daemon, signal.SIGTERM)
                wait_until(lambda: not alive(self.daemon), 20, "the daemon to end")
            shutil.rmtree(self.home, ignore_errors=True)


def end_process(proc):
    """Ends a process this module started: politely, then for good."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def x_server_of(display):
    """The pid of the X server process that serves `display` (":99"), found
    among the processes by its command line; None when none is seen."""
    number = display.split(":", 1)[-1].split(".", 1)[0]
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if os.path.basename(args[0]).decode(errors="replace") in ("Xvfb", "Xorg", "X") and \
                f":{number}".encode() in args[1:]:
            return int(pid)
    return None


class PrivateXServer:
    """An Xvfb of its own for the peers of a benchmark, so the drawing an X
    server does for them is counted apart from the application's."""

    def __init__(self, width=1920, height=1080):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.close()
            raise RuntimeError("Xvfb gave no display number")
        self.display = f":{number}"
        self.pid = self.proc.pid

    def close(self):
        end_process(self.proc)


class Xterm:
    """An xterm in the terminal's colours at (x, y), `cols` × `rows`,
    running `command` through /bin/sh, on `display` (the benchmark's own by
    default)."""

    def __init__(self, command, x, y, cols=80, rows=24, font="DejaVu Sans Mono", size=10, display=None):
        self.env = dict(os.environ, DISPLAY=display) if display else None
        self.proc = subprocess.Popen(
            ["xterm", "-fa", font, "-fs", str(size), "-bg", BACKGROUND, "-fg", FOREGROUND, "-cr", CURSOR,
             "-geometry", f"{cols}x{rows}+{x}+{y}", "-e", "/bin/sh", "-c", command],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        self.pid = self.proc.pid
        self.window = self._find_window(20)

    def _find_window(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid)],
                               capture_output=True, text=True, env=self.env)
            if r.stdout.split():
                return int(r.stdout.split()[0])
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("xterm did not show its window")

    def geometry(self):
        import x11_tools as X  # noqa: E402
        return X.geometry(self.window)

    def close(self):
        end_process(self.proc)
