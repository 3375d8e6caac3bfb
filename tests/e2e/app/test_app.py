"""The real application under Xvfb: from its page, commands of every family
answered against the daemon it started itself; closing the window leaves
the daemon running.
"""

import json
import os
import shutil
import signal
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.environ["QUARN_SHELL_DRIVER_DIR"])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import owned_processes  # noqa: E402
from shell_driver import ShellSession  # noqa: E402

APP = os.environ["QUARN_BIN"]
DRIVER = os.environ.get("QUARN_WEBDRIVER", "WebKitWebDriver")

CALL = """
const [cmd, args, raw, headers] = arguments;
const init = raw === null
  ? {headers: {...headers, 'Content-Type': 'application/json'}, body: JSON.stringify(args)}
  : {headers: {...headers, 'Content-Type': 'application/octet-stream'}, body: new TextEncoder().encode(raw)};
const r = await fetch('quarn://app/__cmd/' + encodeURIComponent(cmd), {method: 'POST', ...init});
const type = r.headers.get('Content-Type') || '';
if (type.startsWith('application/octet-stream')) {
  return {ok: r.ok, bytes: Array.from(new Uint8Array(await r.arrayBuffer()))};
}
return {ok: r.ok, text: await r.text()};
"""


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class AppSession(ShellSession):
    # The product's page has no test hook; a loaded document is enough.
    def wait_for(self, expression, timeout=30):
        if expression.startswith("window.T"):
            expression = "document.readyState === 'complete'"
        return super().wait_for(expression, timeout)

    def call(self, cmd, args=None, raw=None, headers=None):
        return self.run(CALL, cmd, args or {}, raw, headers or {})

    def ok(self, cmd, args=None):
        answer = self.call(cmd, args)
        if not answer["ok"]:
            raise AssertionError(f"{cmd} failed: {answer}")
        return json.loads(answer["text"]) if answer["text"] else None

    def error(self, cmd, args=None, raw=None, headers=None):
        answer = self.call(cmd, args, raw, headers)
        if answer["ok"]:
            raise AssertionError(f"{cmd} answered {answer}")
        return answer["text"]


def alive(pid):
    return not owned_processes.ended(pid)


class Application(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="quarn-app-")
        cls.files = os.path.join(cls.home, "files")
        os.makedirs(cls.files)
        cls.daemon_pid = None
        cls.s = AppSession(APP, DRIVER, home=cls.home, extra_env={
            "USERPROFILE": cls.home,
            "QUARN_UPDATE_URL": f"http://127.0.0.1:{closed_port()}/manifest.json",
            "QUARN_SHELL": "/bin/sh",
        })

    @classmethod
    def tearDownClass(cls):
        cls.s.close()
        if cls.daemon_pid and alive(cls.daemon_pid):
            os.kill(cls.daemon_pid, signal.SIGTERM)
            deadline = time.monotonic() + 10
            while alive(cls.daemon_pid) and time.monotonic() < deadline:
                time.sleep(0.05)
        shutil.rmtree(cls.home, ignore_errors=True)

    def test_commands_of_every_family(self):
        s = self.s
        status = s.ok("daemon_status")
        self.assertTrue(status["running"], status)
        type(self).daemon_pid = status["pid"]
        self.assertTrue(alive(status["pid"]))
        version = s.ok("daemon_version_info")
        self.assertEqual(version["requiredDaemonVersion"], "0.1.14")
        self.assertTrue(version["matches"], version)
        self.assertIsInstance(s.ok("daemon_sessions"), list)
        self.assertIsInstance(s.ok("node_states"), list)

        target = os.path.join(self.files, "note.txt")
        self.assertIsNone(s.ok("fs_write_file", {"path": target, "contents": "hello"}))
        self.assertEqual(s.ok("fs_stat_path", {"path": target})["entry"]["size"], 5)
        pushed = s.call("fs_push_file", raw=" world",
                        headers={"path": target.replace("/", "%2F"), "offset": "+5"})
        self.assertTrue(pushed["ok"], pushed)
        self.assertEqual(list(json.loads(pushed["text"]).keys()), ["id"])
        # The headers are read before the body, whatever its kind.
        chunk_headers = {"path": target.replace("/", "%2F"), "offset": "0"}
        self.assertEqual(s.error("fs_push_file", {"data": "x"}), "missing path header")
        self.assertEqual(s.error("fs_push_file", {"data": "x"}, headers=chunk_headers),
                         "fs_push_file expects a raw byte body")
        pulled = s.call("fs_pull_file", {"path": target, "offset": 0, "len": 262144})
        self.assertEqual(pulled["bytes"][0], 1)
        self.assertEqual(bytes(pulled["bytes"][1:]), b"hello world")
        listed = s.ok("fs_list_local", {"path": self.files})
        self.assertEqual([(e["name"], e["size"]) for e in listed], [("note.txt", 11)])
        self.assertEqual(s.error("fs_list_dir", {"path": "/", "nodeId": "unknown"}),
                         "remote file browsing requires a connected node")

        self.assertEqual(s.ok("config_list_nodes"), [])
        uuid = s.ok("new_uuid_v7")
        self.assertEqual((len(uuid), uuid[14]), (36, "7"))
        self.assertEqual(s.ok("term_shell_kind"), "posix")
        self.assertTrue(s.error("update_check").strip())
        self.assertEqual(s.error("pty_resize", {"id": 1, "cols": 70000, "rows": 1}),
                         "invalid args `cols` for command `pty_resize`: invalid value: integer `70000`, expected u16")
        self.assertEqual(s.error("config_add_quarn", {"path": self.files}),
                         "invalid args `name` for command `config_add_quarn`: "
                         "command config_add_quarn missing required key name")
        self.assertEqual(s.error("webview_reload", {"label": "nothing-here"}), "webview nothing-here not found")
        self.assertEqual(s.error("Daemon_status"), "Command Daemon_status not found")

    def test_the_page_takes_commands_as_messages_and_no_frame_from_elsewhere(self):
        s = self.s
        # The page's own bridge speaks to the main view's message handler.
        answer = s.run("""
          const text = await window.webkit.messageHandlers.quarn.postMessage(
              JSON.stringify({cmd: 'plugin:app|name', args: {}}));
          return JSON.parse(text);""")
        self.assertEqual(answer, "Quarn")
        # Every frame of the main view would see that handler too: the page's
        # policy lets no frame from elsewhere load.
        blocked = s.run("""
          const seen = [];
          document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));
          const frames = arguments[0].map((src) => {
            const f = document.createElement('iframe');
            f.src = src;
            document.body.appendChild(f);
            return f;
          });
          const t0 = performance.now();
          while (seen.length < frames.length && performance.now() - t0 < 20000) {
            await new Promise((r) => setTimeout(r, 20));
          }
          frames.forEach((f) => f.remove());
          return seen;""", ["data:text/html,<p>elsewhere</p>", f"http://127.0.0.1:{closed_port()}/"])
        self.assertEqual(blocked, ["frame-src", "frame-src"])

    def test_z_closing_the_window_leaves_the_daemon_running(self):
        s = self.s
        pid = s.ok("daemon_status")["pid"]
        type(self).daemon_pid = pid
        # The application is the driver's child; it ends with its last window.
        apps = owned_processes.started_by(s.driver.pid, [self.home], APP)
        self.assertEqual(len(apps), 1, owned_processes.living_in([self.home]))
        try:
            s.request("DELETE", f"/session/{s.session}/window", timeout=20)
        except Exception:  # the answer may be lost with the window
            pass
        deadline = time.monotonic() + 20
        while alive(apps[0]) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(alive(apps[0]), "the application did not end with its window")
        self.assertTrue(alive(pid))


if __name__ == "__main__":
    unittest.main(verbosity=2)
