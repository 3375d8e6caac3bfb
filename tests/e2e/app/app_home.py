"""Starts of the real application in one temporary home shared by a test
class, with the daemon the first start leaves running ended at the end."""

import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.environ["QUARN_SHELL_DRIVER_DIR"])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x11_tools as X  # noqa: E402
from test_app import AppSession, alive, closed_port  # noqa: E402

APP = os.environ["QUARN_BIN"]
DRIVER = os.environ.get("QUARN_WEBDRIVER", "WebKitWebDriver")
RECORDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "exit_recorder.py")


def wait_until(check, timeout=20, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class Start:
    """One start of the application in the shared home, its exit status
    recorded by the wrapper."""

    def __init__(self, home, name, shots="workspace", extra_env=None):
        self.exit_file = os.path.join(home, f"exit-{name}.txt")
        self.shots = shots
        self.s = AppSession(RECORDER, DRIVER, home=home, extra_env={
            **(extra_env or {}),
            "USERPROFILE": home,
            "QUARN_UPDATE_URL": f"http://127.0.0.1:{closed_port()}/manifest.json",
            "QUARN_SHELL": "/bin/sh",
            "QUARN_EXIT_RECORDED_BIN": APP,
            "QUARN_EXIT_FILE": self.exit_file,
        })

    def exit_code(self, timeout=20):
        wait_until(lambda: os.path.exists(self.exit_file), timeout, "the application to end")
        with open(self.exit_file) as f:
            return int(f.read())

    def screenshot(self, name):
        # The X screen rather than the driver's picture, which never answers
        # here once the splash is gone.
        self.s.screenshot(os.path.abspath(f"{self.shots}-{name}.png"))

    def text_of(self, selector):
        return self.s.value("[...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", selector)

    def close(self):
        self.s.close()


def answer_quit_prompt(timeout=30):
    """The quit flow asks before it detaches running terminals; Enter takes
    the dialog's default button, "Quit". Beside eight busy processes on two
    cores it once took longer than 10 s to show."""
    dialog = X.find_window("Quit Quarn\\?", timeout)
    if dialog is None:
        raise AssertionError("the quit prompt did not show")
    X.keys(dialog, "Return")


class AppHome(unittest.TestCase):
    """The test methods of a subclass run in name order against one home."""

    prefix = "quarn-app-"
    shots = "workspace"

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix=cls.prefix)
        cls.project_dir = os.path.join(cls.home, "alpha")
        os.makedirs(cls.project_dir)
        cls.data = os.path.join(cls.home, ".quarn")
        cls.daemon_pid = None
        cls.starts = []

    @classmethod
    def tearDownClass(cls):
        for start in cls.starts:
            start.close()
        if cls.daemon_pid and alive(cls.daemon_pid):
            os.kill(cls.daemon_pid, signal.SIGTERM)
            wait_until(lambda: not alive(cls.daemon_pid), 10, "the daemon to end")
        shutil.rmtree(cls.home, ignore_errors=True)

    def start(self, name):
        start = Start(self.home, name, self.shots)
        type(self).starts.append(start)
        # The daemon of the last start may still be on its way out: the
        # application connects again, starting a new one, soon after.
        status = None

        def running():
            nonlocal status
            status = start.s.ok("daemon_status")
            return status["running"]
        try:
            wait_until(running, 30, "the application to reach its daemon")
        except AssertionError:
            self.fail(f"no daemon: {status}")
        type(self).daemon_pid = status["pid"]
        return start

    def open_window(self, name):
        """A start whose window is up with the splash gone: (start, X window)."""
        start = self.start(name)
        window = X.find_window()
        self.assertIsNotNone(window, "the page did not show the window")
        start.s.wait_for("!document.getElementById('splash')", timeout=30)
        return start, window
