"""The real application's page under Xvfb, against the daemon it starts
itself: the first start, a project written through the real configuration
commands and shown again after a restart, outside text kept as text, and
the quit flow that ends the application and leaves the daemon running.

Two starts share one temporary home: the first one sees the splash and the
welcome view, creates the project from the page and quits through a close request; the second one shows the project again and
quits through the menu. A project file cut in half hides no other project.
Screenshots (workspace-*.png, broken-*.png) stay in the working folder to be
looked at.
"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_home import AppHome, Start, wait_until  # noqa: E402,F401
from terminal_driver import click  # noqa: E402
from test_app import alive  # noqa: E402
import x11_tools as X  # noqa: E402

PROJECT_NAME = '<img src=x onerror="window.__injected=1"><b>Alpha</b> & co'
SECOND_WING = "<i>two</i>"
FEATHER_NAME = "<script>window.__injected=2</script>notes"


class Workspace(AppHome):
    prefix = "quarn-workspace-"

    def test_1_first_start_creates_a_project_and_quits_on_a_close_request(self):
        a = self.start("first")
        s = a.s
        # The splash is on the first frame and stays at least its minimum time,
        # so it is still up when the driver first looks.
        self.assertEqual(s.value("document.querySelector('#splash .splash-version')?.textContent"), "v0.1.31")
        window = X.find_window()
        self.assertIsNotNone(window, "the page did not show the window")
        # The picture once the splash's entrance has played.
        s.wait_for("performance.now() > 2200 || !document.getElementById('splash')")
        a.screenshot("splash")
        s.wait_for("!document.getElementById('splash') && !document.querySelector('.empty-state').hidden")
        self.assertEqual(a.text_of(".empty-title"), ["Welcome to Quarn Term"])
        self.assertEqual(s.value("document.getElementById('brand-name').textContent"), "Quarn")
        self.assertFalse(os.path.exists(os.path.join(self.data, "config.json")), "the first start wrote config.json")
        a.screenshot("welcome")

        # The project through the real commands, as the page's dialogs would.
        entry = s.ok("config_add_quarn", {"path": self.project_dir, "name": PROJECT_NAME})
        project = entry["id"]
        detail = s.ok("config_load_quarn", {"id": project})
        main_wing = detail["wings"][0]["id"]
        second = s.ok("config_create_wing", {"id": project, "name": SECOND_WING})
        feather = {"id": s.ok("new_uuid_v7"), "kind": "files", "name": FEATHER_NAME, "path": self.project_dir,
                   "rect": {"x": 420, "y": 140, "width": 520, "height": 300}, "z": 2}
        self.assertIsNone(s.ok("config_save_wing", {"id": project, "wingId": main_wing, "feathers": [feather]}))
        type(self).first_daemon = self.daemon_pid
        type(self).ids = (project, main_wing, second["id"], feather["id"])

        with open(os.path.join(self.data, "config.json")) as f:
            self.assertEqual(json.load(f)["quarnes"], [project])

        # Quit: the close request runs the page's quit flow; with no terminal
        # open it asks nothing and ends the application.
        X.request_close(window)
        self.assertEqual(a.exit_code(), 0)
        self.assertTrue(X.window_gone(window))
        a.close()
        self.assertTrue(alive(self.daemon_pid), "the daemon ended with the application")

    def test_2_restart_shows_the_project_as_text_and_quits_from_the_menu(self):
        if not hasattr(self, "ids"):
            self.skipTest("the first start failed")
        project, main_wing, second_wing, files_feather = self.ids
        b = self.start("second")
        s = b.s
        window = X.find_window()
        self.assertIsNotNone(window)
        # The wing made last is the stored active one, and it is empty: its
        # view names the project and the wing, both as text.
        s.wait_for("!document.getElementById('splash') && !document.querySelector('.empty-state').hidden",
                   timeout=30)
        self.assertEqual(b.text_of(".empty-title"), [f"{PROJECT_NAME} : {SECOND_WING}"])
        self.assertEqual(self.daemon_pid, self.first_daemon, "the second start did not reuse the running daemon")
        b.screenshot("empty-wing")

        # The first wing holds the feather saved in the project file.
        X.keys(window, "ctrl+1")
        s.wait_for("document.querySelector('.empty-state').hidden && document.querySelectorAll('.term-window').length")
        # A files feather titles its window after the folder it shows, once
        # its first listing has come; its stored name (markup) must not turn
        # into elements anywhere, before nor after.
        self.assertEqual(s.value("document.querySelectorAll('#app img, #app b, #app i, #app script').length"), 0)
        s.wait_for("document.querySelector('.term-window .term-title').textContent.startsWith('Files')")
        self.assertEqual(b.text_of(".term-window .term-title"),
                         ["Files \u2014 " + os.path.basename(self.project_dir.rstrip("/"))])
        self.assertEqual(s.value("document.querySelectorAll('#app img, #app b, #app i, #app script').length"), 0)
        self.assertIsNone(s.value("window.__injected ?? null"))
        b.screenshot("project")

        # Every shown wing is written on the way out.
        X.keys(window, "ctrl+q")
        self.assertEqual(b.exit_code(), 0)
        self.assertTrue(X.window_gone(window))
        b.close()
        self.assertTrue(alive(self.daemon_pid), "the daemon ended with the application")
        with open(os.path.join(self.data, "config.json")) as f:
            self.assertEqual(json.load(f)["activeQuarnId"], project)
        with open(os.path.join(self.data, "quarnes", project, "main.json")) as f:
            saved = json.load(f)
        self.assertEqual(saved["name"], PROJECT_NAME)
        self.assertEqual(saved["activeWingId"], main_wing)
        wings = {w["id"]: w for w in saved["wings"]}
        self.assertEqual([w["name"] for w in saved["wings"]], ["main", SECOND_WING])
        # The window manager may pull the window into the visible canvas; a
        # files feather takes the name of the folder it shows once shown.
        self.assertEqual([(f["id"], f["kind"], f["name"], f["path"], f["rect"]["width"], f["rect"]["height"])
                          for f in wings[main_wing]["feathers"]],
                         [(files_feather, "files", os.path.basename(self.project_dir), self.project_dir,
                           520.0, 300.0)])
        self.assertEqual(wings[second_wing]["feathers"], [])


class ABrokenProjectFile(AppHome):
    """One project file cut in half, as a full disk or a crash of another
    program may leave it: the other projects still show, and the broken
    one beside them with the failure, which names the file."""

    prefix = "quarn-broken-project-"
    shots = "broken"

    def test_the_other_projects_show_and_the_broken_one_names_its_file(self):
        a = self.start("first")
        s = a.s
        s.wait_for("!document.getElementById('splash')", timeout=30)
        ids = []
        for name in ("alpha", "beta", "gamma"):
            folder = os.path.join(self.home, name)
            os.makedirs(folder, exist_ok=True)
            ids.append(s.ok("config_add_quarn", {"path": folder, "name": name})["id"])
        s.ok("config_set_active_quarn", {"id": ids[0]})
        broken = os.path.join(self.data, "quarnes", ids[1], "main.json")
        with open(broken) as f:
            whole = f.read()
        with open(broken, "w") as f:
            f.write(whole[: len(whole) // 2])
        s.run("location.reload(); return null;")
        s.wait_for("document.readyState === 'complete' && !document.getElementById('splash')"
                   " && document.querySelectorAll('.project-row').length === 3", 30)
        rows = s.value("[...document.querySelectorAll('.project-row')].map((r) => "
                       "[r.dataset.quarnId, (r.querySelector('.project-name-line') ?? r.querySelector('.project-name')).textContent, "
                       "r.querySelector('.project-error')?.textContent ?? null])")
        self.assertEqual([(r[0], r[1]) for r in rows], [(ids[0], "alpha"), (ids[1], "Unreadable project"), (ids[2], "gamma")])
        self.assertEqual(rows[0][2], None)
        self.assertTrue(rows[1][2].startswith(broken + ": EOF while parsing "), rows[1][2])
        self.assertEqual(s.value("document.querySelector('.empty-title')?.textContent"), "alpha : main")
        a.screenshot("sidebar-collapsed")
        click(s, '#sidebar .sidebar-icon-btn[title="Expand sidebar"]')
        # Once its widening has ended.
        s.wait_for("!document.getElementById('sidebar').classList.contains('is-collapsed') && "
                   "document.getAnimations().every((x) => x.playState !== 'running')")
        a.screenshot("sidebar")
        # The command answers the same text, and the file is kept as it was.
        self.assertEqual(s.error("config_load_quarn", {"id": ids[1]}), rows[1][2])
        with open(broken) as f:
            self.assertEqual(f.read(), whole[: len(whole) // 2])
        a.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
