"""Starts the window shell under WebKitWebDriver and talks to its page.

Only the standard library: WebDriver is JSON over HTTP.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x11_tools  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DriverError(Exception):
    pass


def _during_grab(began_us, length_us, grabs):
    start, end = began_us / 1e6, (began_us + length_us) / 1e6
    return any(start < g_end and g_start < end for g_start, g_end in grabs)


def report_stalls(path, label):
    """Prints the main loop's longest turns the application measured (test
    builds keep the file current while it runs), apart from the turns that
    waited for the X server while a test grabbed the screen, and adds the
    figures to the file QUARN_STALL_LOG names, one JSON line per run (the
    e2e suite's CMake sets it; stall_summary.py reads it)."""
    try:
        with open(path) as f:
            figures = json.load(f)
    except (OSError, ValueError):
        return None
    turns = figures.pop("longTurns", [])
    stacks = dict((began, frames) for began, frames in figures.pop("stacks", []))
    outside = [(began, length) for began, length in turns
               if not _during_grab(began, length, x11_tools.screen_grabs)]
    apart = [length for _, length in outside]
    # The stacks of the longest turns outside screen grabs, innermost frame
    # first, for stall_summary.py to name.
    figures["stacksOutsideGrabs"] = [{"ms": round(length / 1000, 1), "frames": stacks[began][:30]}
                                     for began, length in sorted(outside, key=lambda t: -t[1])
                                     if began in stacks][:3]
    figures["outsideGrabsMs"] = round(max(apart, default=0) / 1000, 1)
    figures["longTurnsMs"] = sorted((round(length / 1000, 1) for _, length in turns), reverse=True)[:10]
    figures["run"] = label
    print(f"main-loop stalls of {label}: longest {figures['longestMs']} ms after start-up, "
          f"{figures['outsideGrabsMs']} ms outside screen grabs, {figures['startupMs']} ms during start-up, "
          f"{figures['turns']} turns", file=sys.stderr)
    log = os.environ.get("QUARN_STALL_LOG")
    if log:
        # One write of one line: windows of tests run side by side append
        # to the same log.
        fd = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            os.write(fd, (json.dumps(figures) + "\n").encode())
        finally:
            os.close(fd)
    return figures


# What WebDriver answers when the element it was given is no longer the one
# on screen, or is covered for a moment: the page re-rendered it, or a panel
# or an overlay is still on its way.
_PASSING = ("stale element reference", "element click intercepted", "element not interactable")


class ShellSession:
    """One run of the app: a driver, a session, a temporary home."""

    def __init__(self, app, driver, home=None, extra_env=None):
        self.app = app
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="quarn-shell-")
        env = dict(os.environ)
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": self.home,
            "QUARN_TEST_OPENER_LOG": os.path.join(self.home, "opened.txt"),
            "NO_AT_BRIDGE": "1",
        })
        env.update(extra_env or {})
        self.port = free_port()
        self.stall_report = os.path.join(self.home, f"main-loop-stalls-{self.port}.json")
        # A benchmark passes "" to measure the window without the watch.
        env["QUARN_STALL_REPORT"] = (extra_env or {}).get("QUARN_STALL_REPORT", self.stall_report)
        # The application inherits the driver's output: kept, so a failed
        # step can show what the application said.
        self.output_path = os.path.join(self.home, "driver-output.log")
        with open(self.output_path, "wb") as output:
            self.driver = subprocess.Popen([driver, f"--port={self.port}"], env=env,
                                           stdout=output, stderr=subprocess.STDOUT)
        self.base = f"http://127.0.0.1:{self.port}"
        self.session = None
        # The driver's own default; set_script_timeout changes it.
        self.script_seconds = 30
        self._wait_driver()
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": app, "args": ["--automation"]}}}}
        answer = self.request("POST", "/session", caps)
        self.session = answer["sessionId"]
        self.wait_for("window.T && window.T.ready === true")

    def _wait_driver(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                self.request("GET", "/status")
                return
            except (urllib.error.URLError, ConnectionError):
                time.sleep(0.05)
        raise DriverError("WebKitWebDriver did not start")

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise DriverError(e.read().decode(errors="replace")) from None

    def set_script_timeout(self, seconds):
        """Lets each script run `seconds` before the driver gives up on it;
        run() then waits for its answer that long too."""
        self.request("POST", f"/session/{self.session}/timeouts", {"script": int(seconds * 1000)})
        self.script_seconds = seconds

    def run(self, script, *args, timeout=None):
        """Runs an async script body; `done(value)` answers it."""
        body = {"script": "const done = arguments[arguments.length - 1];"
                          "(async () => {" + script + "})().then(done, (e) => done({thrown: String(e)}));",
                "args": list(args)}
        if timeout is None:
            timeout = max(60, self.script_seconds + 10)
        return self.request("POST", f"/session/{self.session}/execute/async", body, timeout=timeout)

    def value(self, expression, *args, timeout=None):
        return self.run("return (" + expression + ");", *args, timeout=timeout)

    def wait_for(self, expression, timeout=20):
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            # One answer may take as long as the whole wait: while the page
            # loads, the driver answers only once the document is there, which
            # on a busy machine can be longer than a request's usual limit.
            left = deadline - time.monotonic()
            try:
                last = self.value(expression, timeout=max(60, self.script_seconds + 10, left + 5))
                if last:
                    return last
            except DriverError as e:
                last = str(e)
            except TimeoutError:
                last = "no answer from the driver"
            time.sleep(0.05)
        raise DriverError(f"timed out waiting for {expression}: {last}")

    def element_action(self, find, act, timeout=10):
        """Runs `act(ref)` on the WebDriver reference `find()` answers, finding
        the element again while the page replaces or covers it, until `timeout`."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                return act(find())
            except DriverError as e:
                if not any(p in str(e) for p in _PASSING) or time.monotonic() > deadline:
                    raise
            time.sleep(0.05)

    def click_element(self, find, timeout=10):
        """Clicks the element `find()` answers, as a pointer does: the driver
        scrolls it into view and refuses it while something covers it."""
        self.element_action(
            find, lambda ref: self.request("POST", f"/session/{self.session}/element/{ref}/click", {}), timeout)

    def wait_hung(self, timeout=20, answer_within=2):
        """Waits until the page stops running scripts: a script of the driver's
        no longer comes back within `answer_within` seconds. The driver keeps
        that script waiting until the page goes away."""
        deadline = time.monotonic() + timeout
        body = {"script": "return 1;", "args": []}
        while time.monotonic() < deadline:
            try:
                self.request("POST", f"/session/{self.session}/execute/sync", body, timeout=answer_within)
            except (TimeoutError, urllib.error.URLError) as e:
                if isinstance(e, TimeoutError) or isinstance(getattr(e, "reason", None), TimeoutError):
                    return
                raise
            time.sleep(0.05)
        raise DriverError("the page still answers")

    def invoke(self, name, args=None):
        return self.run("return await T.invoke(arguments[0], arguments[1]);", name, args or {})

    def screenshot(self, path):
        x11_tools.grab_screen(path)

    def output_tail(self, lines=40):
        """The last lines the driver and the application printed."""
        try:
            with open(self.output_path, errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError as e:
            return f"(no output: {e})"

    def report_stalls(self):
        """The figures of report_stalls, once; close() asks for them."""
        if getattr(self, "_stalls", None) is None:
            caller = " ".join([os.path.basename(sys.argv[0])] + sys.argv[1:]) if sys.argv else "a run"
            self._stalls = report_stalls(self.stall_report, f"{caller} on port {self.port}") or {}
        return self._stalls

    def close(self):
        self.report_stalls()
        if self.session is not None:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=10)
            except (DriverError, urllib.error.URLError, OSError):
                pass
            self.session = None
        if self.driver.poll() is None:
            self.driver.terminate()
            try:
                self.driver.wait(10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
                self.driver.wait()
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)
