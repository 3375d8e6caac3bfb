"""The real window's maximised state across a restart, under Xvfb with a real
window manager (which, as every manager does, takes the maximised state off
a window it unmaps): maximised through the manager, hidden and destroyed as
quitting does, and maximised again at the next start, which quits from the
keyboard.

Screenshots (state-*.png) stay in the working folder to be looked at.
"""

import json
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.environ["QUARN_SHELL_DRIVER_DIR"])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x11_tools as X  # noqa: E402
from app_home import AppHome, wait_until  # noqa: E402
from shell_driver import DriverError  # noqa: E402

MAXIMISED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


def manager_running():
    r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True)
    return "window id" in r.stdout


class WindowState(AppHome):
    prefix = "quarn-state-"
    shots = "state"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.log = open(os.path.join(cls.home, "openbox.log"), "wb")
        cls.manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=cls.log, stderr=subprocess.STDOUT)
        try:
            wait_until(manager_running, 20, "the window manager")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            if cls.manager.poll() is None:
                cls.manager.send_signal(signal.SIGTERM)
                cls.manager.wait(10)
            cls.log.close()

    def state_path(self):
        return os.path.join(self.home, ".config", "net.pellmoor.quarnvarnhold", ".window-state.json")

    def saved_state(self):
        with open(self.state_path()) as f:
            return json.load(f)["main"]

    def quit(self, start, window):
        X.keys(window, "ctrl+q")
        self.assertEqual(start.exit_code(), 0)
        start.close()

    def test_1_a_maximised_window_is_saved_maximised(self):
        a, window = self.open_window("first")
        X.request_maximize(window)
        wait_until(lambda: MAXIMISED <= X.net_wm_state(window), 10, "the manager to maximise the window")
        self.assertTrue(a.s.ok("plugin:window|is_maximized"))
        a.screenshot("1-maximised")
        # The quit flow's first and last steps, the manager's handling of
        # the hidden window between them, as when detaching the terminals
        # takes a moment.
        a.s.ok("plugin:window|hide")
        wait_until(lambda: not MAXIMISED & X.net_wm_state(window), 10, "the manager to unmap the window")
        try:
            a.s.call("plugin:window|destroy")
        except DriverError:
            pass  # the answer may go with the window
        self.assertEqual(a.exit_code(), 0)
        a.close()
        self.assertTrue(self.saved_state()["maximized"], self.saved_state())

    def test_2_the_next_start_is_maximised(self):
        b, window = self.open_window("second")
        wait_until(lambda: MAXIMISED <= X.net_wm_state(window), 10, "the window to come back maximised")
        b.screenshot("2-restored")
        # The first run's file goes, so only this quit's save can be read.
        os.remove(self.state_path())
        self.quit(b, window)
        self.assertTrue(self.saved_state()["maximized"], self.saved_state())


if __name__ == "__main__":
    unittest.main(verbosity=2)
