"""The update prompt of the real application under Xvfb against a release
manifest served on loopback (`QUARN_UPDATE_URL`): a failing check at start
shows nothing; a manifest naming a newer release for this machine brings
the native prompt, "Later" closes it without opening anything, the Updates
pane still finds the release; after a new start of the page the prompt
comes again and "Download" hands the artifact's address to the system.

The prompt is a native dialog: found on the X screen by its title and
answered on the X keyboard. Screenshots (update-*.png) stay in the working
folder to be looked at.
"""

import http.server
import json
import os
import platform
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_with_project import AppWithProject  # noqa: E402
import x11_tools as X  # noqa: E402
from page_user import click, texts, wait_until  # noqa: E402

ARCH = "arm64" if platform.machine() in ("aarch64", "arm64") else "x64"
URLS = {"x64": "https://downloads.example/quarn_0.1.32_amd64.deb",
        "arm64": "https://downloads.example/quarn_0.1.32_arm64.deb"}


def artifact(arch, fmt, url, version=None):
    out = {"product": "quarn-app", "os": "linux", "arch": arch, "filename": url.rsplit("/", 1)[1], "url": url,
           "sha256": "0" * 64, "size": 123456, "format": fmt}
    if version:
        out["version"] = version
    return out


MANIFEST = {
    "version": "0.1.32",
    "pub_date": "2026-12-01T10:00:00Z",
    "artifacts": [
        # Another format of the same release first: the deb is chosen.
        artifact(ARCH, "rpm", "https://downloads.example/quarn.rpm", "0.9.0"),
        artifact("x64", "deb", URLS["x64"]),
        artifact("arm64", "deb", URLS["arm64"]),
        {"product": "quarn-app", "os": "windows", "arch": "x64", "filename": "q.exe",
         "url": "https://downloads.example/q.exe", "sha256": "1" * 64, "size": 1, "format": "nsis",
         "version": "9.9.9"},
    ],
}


class ManifestServer:
    """http.server on an ephemeral loopback port: 404 until armed, then the
    manifest; counts the requests."""

    def __init__(self):
        self.armed = False
        self.requests = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802
                owner.requests.append(self.path)
                if not owner.armed or self.path != "/releases/latest.json":
                    self.send_error(404)
                    return
                body = json.dumps(MANIFEST).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *_):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/releases/latest.json"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        self.home = None

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


SERVER = ManifestServer()


class UpdatePrompt(AppWithProject):
    prefix = "quarn-update-app-"
    shots = "update"
    extra_env = {"QUARN_UPDATE_URL": f"  {SERVER.url}\n"}

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            SERVER.stop()

    def opened(self):
        log = os.path.join(self.home, "opened.txt")
        if not os.path.exists(log):
            return []
        with open(log) as f:
            return f.read().split()

    def reload_and_wait_for_prompt(self):
        before = len(SERVER.requests)
        self.s.run("location.reload(); return null;")
        prompt = X.find_window("Update available", 20)
        self.assertIsNotNone(prompt, "no update prompt")
        self.assertEqual(SERVER.requests[before:], ["/releases/latest.json"])
        return prompt

    def test_1_later_closes_the_prompt_and_opens_nothing(self):
        # The start's check found no manifest: nothing was shown.
        self.assertEqual(SERVER.requests, ["/releases/latest.json"] * len(SERVER.requests))
        self.assertGreaterEqual(len(SERVER.requests), 1)
        self.assertIsNone(X.find_window("Update available", 0.2))
        SERVER.armed = True
        prompt = self.reload_and_wait_for_prompt()
        self.screenshot("1-prompt")
        # The dialog focuses its default button, "Download"; "Later" is the
        # one before it.
        X.keys(prompt, "shift+Tab")
        self.screenshot("2-later-focused")
        X.keys(prompt, "Return")
        self.assertTrue(X.window_gone(prompt), "the prompt stayed")
        self.assertEqual(self.opened(), [])

        # The Updates pane knows nothing of "Later": it still offers the release.
        s = self.s
        s.wait_for("!document.getElementById('splash')", 30)
        click(s, "#settings")
        click(s, ".settings-nav-item", 1)
        s.wait_for("document.querySelector('.settings-pane-title')?.textContent === 'Updates'")
        click(s, ".settings-buttons .modal-btn")
        s.wait_for("document.querySelector('.settings-status')?.textContent === "
                   "'Update available — downloads open in your browser.'", 20)
        values = texts(s, ".settings-item-value")
        self.assertEqual(values, ["v0.1.31", "v0.1.32 (2026-12-01)"])
        self.assertEqual(texts(s, ".settings-download"), ["Download"])
        self.screenshot("3-updates-pane")
        self.assertIsNone(X.find_window("Update available", 0.2), "the pane's check prompted")
        self.assertEqual(self.opened(), [])

    def test_2_download_hands_the_address_to_the_system(self):
        X.keys(self.window, "Escape")
        self.s.wait_for("!document.querySelector('.settings-dialog')")
        # A new start of the page forgets "Later".
        prompt = self.reload_and_wait_for_prompt()
        X.keys(prompt, "Return")
        self.assertTrue(X.window_gone(prompt), "the prompt stayed")
        wait_until(lambda: self.opened(), 10, "the opener to be called")
        self.assertEqual(self.opened(), [URLS[ARCH]])


if __name__ == "__main__":
    unittest.main(verbosity=2)
