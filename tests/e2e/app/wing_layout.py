"""A first start of the real application that lays out a project's main
wing through the page's configuration commands, so that the next start in
the same home shows it."""

import os
import subprocess
import sys

sys.path.insert(0, os.environ["QUARN_SHELL_DRIVER_DIR"])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x11_tools as X  # noqa: E402
from test_workspace import Start, wait_until  # noqa: E402,F401


def lay_out_wing(home, project_dir, name, feathers, window_size=(1260, 880)):
    """A first start that adds the project and saves its main wing with these
    feathers (each given an id), sizes the window for the next start to
    restore, then quits from the menu. `feathers` may be a function of the
    start's session that answers them. Answers the feathers as saved and the
    daemon's pid."""
    first = Start(home, "layout")
    try:
        s = first.s
        daemon = s.ok("daemon_status")
        if not daemon["running"]:
            raise AssertionError(f"no daemon: {daemon}")
        s.wait_for("!document.getElementById('splash')", timeout=30)
        project = s.ok("config_add_quarn", {"path": project_dir, "name": name})["id"]
        wing = s.ok("config_load_quarn", {"id": project})["wings"][0]["id"]
        if callable(feathers):
            feathers = feathers(s)
        saved = [dict(f, id=s.ok("new_uuid_v7"), z=i + 1) for i, f in enumerate(feathers)]
        s.ok("config_save_wing", {"id": project, "wingId": wing, "feathers": saved})
        window = X.find_window()
        subprocess.run(["xdotool", "windowsize", "--sync", str(window), *map(str, window_size)], check=True)
        X.keys(window, "ctrl+q")
        code = first.exit_code()
        if code != 0:
            raise AssertionError(f"the layout start ended with {code}")
    finally:
        first.close()
    return saved, daemon["pid"]


def screenshot(start, name):
    """The X screen as <name>.png in the working folder; answers its path."""
    path = os.path.abspath(f"{name}.png")
    start.s.screenshot(path)
    return path
