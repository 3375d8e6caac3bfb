"""One start of the real application in a temporary home with one project
shown, for the tests whose subject comes after the first start; at the end
the application, the daemon it started and whatever else the test started
are ended, and a process left behind fails the test."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ["QUARN_SHELL_DRIVER_DIR"])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import owned_processes  # noqa: E402
import x11_tools as X  # noqa: E402
from test_app import AppSession, closed_port  # noqa: E402

APP = os.environ["QUARN_BIN"]
DRIVER = os.environ.get("QUARN_WEBDRIVER", "WebKitWebDriver")


class AppWithProject(unittest.TestCase):
    """A subclass's test methods run in name order against one start."""

    prefix = "quarn-app-"
    shots = "app"
    extra_env = {}
    # What the driver starts as the application; before_start may set a
    # wrapper of it.
    binary = APP

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix=cls.prefix)
        cls.project_dir = os.path.join(cls.home, "alpha")
        os.makedirs(cls.project_dir)
        cls.others = []  # what stop() ends before the sweep
        cls.s = None
        try:
            cls.before_start()
            env = {"USERPROFILE": cls.home, "QUARN_SHELL": "/bin/sh",
                   "QUARN_UPDATE_URL": f"http://127.0.0.1:{closed_port()}/manifest.json"}
            env.update(cls.extra_env)
            cls.s = AppSession(cls.binary, DRIVER, home=cls.home, extra_env=env)
            cls.window = X.find_window()
            if cls.window is None:
                raise AssertionError("the page did not show the window")
            cls.project = cls.s.ok("config_add_quarn", {"path": cls.project_dir, "name": "alpha"})["id"]
            # The page reads the configuration when it boots.
            cls.s.run("location.reload(); return null;")
            cls.s.wait_for("document.readyState === 'complete' && !document.getElementById('splash')"
                           " && document.querySelector('.empty-title')?.textContent === 'alpha : main'", 30)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def use_launchers(cls, launchers, ready):
        """Gives the project these launchers and reloads the page, which reads
        them when it boots; `ready` is what the new document must show."""
        cls.reload_after(lambda: cls.s.ok("config_save_launchers", {"id": cls.project, "launchers": launchers}),
                         ready, 30)

    @classmethod
    def use_feathers(cls, feathers, ready):
        """Gives the project's first wing these feathers and reloads the page,
        which shows them when it boots; `ready` is what the new document must
        show."""
        def save():
            wing = cls.s.ok("config_load_quarn", {"id": cls.project})["wings"][0]["id"]
            cls.s.ok("config_save_wing", {"id": cls.project, "wingId": wing, "feathers": feathers})
        cls.reload_after(save, ready, 60)

    @classmethod
    def reload_after(cls, change, ready, timeout):
        """Makes a change the page reads when it boots, reloads it and waits
        until the new document shows `ready`. On a failure everything started
        is ended."""
        try:
            change()
            # The mark tells the old document from the new one.
            cls.s.run("window.__old = true; location.reload(); return null;")
            cls.s.wait_for("!window.__old && document.readyState === 'complete' && !document.getElementById('splash')"
                           f" && ({ready})", timeout)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def before_start(cls):
        """Starts what the application must find running (a subclass's)."""

    @classmethod
    def tearDownClass(cls):
        if cls.s is not None:
            cls.s.close()
            cls.s = None
        daemon = owned_processes.daemon_of(cls.home)
        if daemon is not None:
            owned_processes.end(daemon)
        homes = [cls.home]
        for other in reversed(cls.others):
            homes.append(other.home)
            other.stop()
        left = owned_processes.sweep(homes)
        shutil.rmtree(cls.home, ignore_errors=True)
        if left:
            raise AssertionError(f"processes left behind: {left}")

    def tearDown(self):
        # A failed step's picture, to be looked at beside its traceback.
        result = self._outcome.result
        if self.s is not None and any(test is self for test, _ in result.errors + result.failures):
            sys.stderr.write(f"--- the application printed:\n{self.s.output_tail()}\n")
            for other in self.others:
                sys.stderr.write(f"--- {other.proc.args[0]} printed:\n{other.output_tail()}\n")
            self.screenshot("failed-" + self._testMethodName)

    def screenshot(self, name):
        self.s.screenshot(os.path.abspath(f"{self.shots}-{name}.png"))
