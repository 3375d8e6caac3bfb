"""The real window shell under Xvfb, driven over WebDriver.

  test_shell.py bridge|window|child_views [index/count]

With index/count, one group of the class's cases runs (case_groups.py).
Screenshots are kept in the working folder (shell-*.png) to be looked at.
"""

import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import case_groups  # noqa: E402
from shell_driver import DriverError, ShellSession  # noqa: E402
import x11_tools as X  # noqa: E402

APP = os.environ["QUARN_SHELL_TESTAPP"]
DRIVER = os.environ.get("QUARN_WEBDRIVER", "WebKitWebDriver")


def wait_until_true(check, timeout, what):
    """Calls `check` until it answers true; each call is one more try."""
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def refusal(op):
    return f"Command {op} not allowed by ACL"


class Bridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = ShellSession(APP, DRIVER)

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def test_page_is_served_from_the_embedded_table(self):
        s = self.s
        self.assertEqual(s.value("location.href"), "quarn://app/index.html")
        self.assertEqual(s.value("document.title"), "shell test page")
        # The style sheet and the module (with its relative import) loaded.
        self.assertEqual(s.value("getComputedStyle(document.body).backgroundColor"), "rgb(32, 48, 64)")
        self.assertEqual(s.value("document.getElementById('status').textContent"), "ready")
        fetched = s.run("""
          const out = {};
          for (const p of ['/', '/index.html/', '/some/route', '/assets/page-STALE.js', '/assets/%70age.css',
                           '/assets\\\\page.css', '/assets/page.js']) {
            const r = await fetch('quarn://app' + p);
            const t = await r.text();
            out[p] = [r.headers.get('Content-Type'), t.includes('shell test page'), t.length];
          }
          return out;""")
        index_type = "text/html; charset=utf-8"
        for p in ["/", "/index.html/", "/some/route", "/assets/page-STALE.js"]:
            self.assertEqual(fetched[p][:2], [index_type, True], p)
        self.assertEqual(fetched["/assets/%70age.css"][0], "text/css; charset=utf-8")
        self.assertEqual(fetched["/assets\\page.css"], fetched["/assets/%70age.css"])
        self.assertEqual(fetched["/assets/page.js"][0], "text/javascript; charset=utf-8")

    def test_json_commands_round_trip(self):
        args = {"text": "é ✓ \"quoted\" \u2028", "n": -12.5, "big": 9007199254740991,
                "list": [None, True, {"k": []}]}
        # On the message handler and as a POST on the scheme alike.
        for way in ["invoke", "fetchInvoke"]:
            for name in ["test_echo", "test_async"]:
                self.assertEqual(self.s.run("return await T[arguments[0]](arguments[1], arguments[2]);",
                                            way, name, args), {"ok": True, "value": args}, (way, name))

    def test_raw_body_and_headers_round_trip(self):
        r = self.s.run("return await T.invokeRaw('test_raw', [...Array(256).keys()], {'X-Tag': 'tag ok'});")
        self.assertTrue(r["ok"], r)
        self.assertEqual(bytes(r["bytes"]), b"tag ok:" + bytes(range(256)))
        # A JSON call of a raw command is told so.
        self.assertEqual(self.s.invoke("test_raw")["error"], "expected a raw body")

    def test_raw_calls_through_the_page_extension(self):
        s = self.s
        body = [(i * 7) % 256 for i in range(300000)]
        # A view 5 bytes into its buffer, and one at its start.
        for skip in [5, 0]:
            r = s.run("return await T.rawCall('test_raw_json', arguments[0], {'X-Tag': 'tag ok'}, arguments[1]);",
                      body, skip)
            self.assertEqual(r, {"ok": True, "value": {"tag": "tag ok", "size": len(body), "sum": sum(body),
                                                      "head": body[:3], "tail": body[-3:]}}, skip)
        self.assertEqual(s.run("return await T.rawCall('test_raw_json', []);"),
                         {"ok": True, "value": {"tag": "?", "size": 0, "sum": 0, "head": [], "tail": []}})
        # Failures carry their text; refusals are the scheme's; bytes are asked for on the scheme.
        self.assertEqual(s.run("return await T.rawCall('test_fail', [1]);"),
                         {"ok": False, "error": "test failure: \u00e9\"<b>"})
        self.assertEqual(s.run("return await T.rawCall('no_such_command', [1]);"),
                         {"ok": False, "error": "Command no_such_command not found"})
        self.assertEqual(s.run("return await T.rawCall('plugin:fs|exists', [1]);"),
                         {"ok": False, "error": refusal("plugin:fs|exists")})
        self.assertEqual(s.run("return await T.rawCall('test_raw', [1]);"),
                         {"ok": False, "error": "Command test_raw answers with bytes, which the page asks for as bytes"})
        # Anything but a text, bytes and a function is refused in the page.
        self.assertEqual(s.run("try { __QUARN_RAW__('x', [1], () => {}); return null; } catch (e) { return e.message; }"),
                         "__QUARN_RAW__ takes a text, a Uint8Array and a function")

    def test_failures_carry_their_text(self):
        s = self.s
        for way in ["invoke", "fetchInvoke"]:
            call = lambda op: s.run("return await T[arguments[0]](arguments[1]);", way, op)  # noqa: E731
            self.assertEqual(call("no_such_command")["error"], "Command no_such_command not found", way)
            self.assertEqual(call("test_fail")["error"], "test failure: é\"<b>", way)
            for op in ["plugin:window|close", "plugin:window|unminimize", "plugin:fs|exists", "plugin:shell|execute"]:
                r = call(op)
                self.assertEqual((r["ok"], r["error"]), (False, refusal(op)), way)
        # The message handler rejects with an Error whose message is the text, which the page's bridge unwraps.
        self.assertEqual(s.invoke("test_fail")["thrown"], "Error")
        for op, answer in [("plugin:window|title", "Quarn"), ("plugin:app|name", "Quarn"),
                           ("plugin:app|version", "0.1.31"), ("plugin:app|identifier", "net.pellmoor.quarnvarnhold"),
                           ("plugin:window|set_focus", None)]:
            self.assertEqual(s.invoke(op), {"ok": True, "value": answer}, op)
        bad = s.run("""const r = await fetch('quarn://app/__cmd/test_echo', {method: 'POST',
                         headers: {'Content-Type': 'application/json'}, body: '{"a":1,"a":2}'});
                       return [r.status, await r.text()];""")
        self.assertNotEqual(bad[0], 200)
        self.assertIn("duplicate", bad[1])

    def test_message_handler_takes_only_a_string_naming_a_command(self):
        got = self.s.run("""
          const out = [];
          for (const m of arguments[0]) {
            try { out.push(['answered', await window.webkit.messageHandlers.quarn.postMessage(m)]); }
            catch (e) { out.push(['rejected', e instanceof Error ? e.message : e]); }
          }
          return out;""", [{"cmd": "test_echo", "args": {}}, 7, None, "", "not json", "[1]", '{"args": {}}',
                           '{"cmd": 5}', '{"cmd": "test_echo", "args": [1]}', '{"cmd": "test_echo", "args": "x"}',
                           '{"cmd": "test_echo", "args": {"a": 1, "a": 2}}', '{"cmd": "test_echo"}',
                           '{"cmd": "test_echo", "args": {"k": "\\u00e9"}}'])
        refused = "invalid command message: "
        self.assertEqual([k for k, _ in got[:11]], ["rejected"] * 11, got)
        for i, m in [(0, "not a string"), (1, "not a string"), (2, "not a string"), (5, "no command name"),
                     (6, "no command name"), (7, "no command name")]:
            self.assertEqual(got[i][1], refused + m, i)
        # Text that is no JSON, or JSON the codec refuses, is told as the codec says.
        for i in [3, 4, 10]:
            self.assertTrue(got[i][1].startswith(refused) and len(got[i][1]) > len(refused), got[i])
        self.assertIn("duplicate", got[10][1])
        for i in [8, 9]:
            self.assertEqual(got[i][1], "invalid args for command test_echo: not an object", i)
        self.assertEqual([(k, json.loads(v)) for k, v in got[11:]], [("answered", {}), ("answered", {"k": "é"})])

    def test_message_handler_answers_many_calls_side_by_side(self):
        # Sixteen callers of 4000 calls each, one call in flight per caller,
        # every answer its own call's. The answers' values were made once in
        # a script engine of the shell's own beside the web view's, which
        # broke the process's string table within two seconds of this load.
        # The calls run on in the page and the test waits for their end: each
        # is a round trip through three processes, which on a busy machine
        # take far longer than one script of the driver may.
        self.s.run("""
          window.manyCalls = null;
          let calls = 0, wrong = 0;
          const caller = async (k) => {
            for (let i = 0; i < 4000; i++) {
              const n = calls++;
              const r = await T.invoke('test_echo', {n, k, i, s: 'x'.repeat(n % 300)});
              if (!r.ok || r.value.n !== n || r.value.k !== k || r.value.i !== i || r.value.s.length !== n % 300) wrong++;
            }
          };
          Promise.all(Array.from({length: 16}, (_, k) => caller(k))).then(
            () => { window.manyCalls = {calls, wrong}; },
            (e) => { window.manyCalls = {calls, wrong, failed: String(e)}; });
          return true;""")
        got = self.s.wait_for("window.manyCalls", timeout=300)
        self.assertEqual(got, {"calls": 64000, "wrong": 0})

    def test_events_arrive_in_order_under_load(self):
        s = self.s
        s.run("T.events.length = 0;")
        self.assertTrue(s.invoke("test_events", {"count": 5000, "threads": 4})["ok"])
        s.wait_for("T.eventsNamed('test:seq').length === 20000", timeout=60)
        per_thread = s.run("""const seen = [[], [], [], []];
          for (const p of T.eventsNamed('test:seq')) seen[p.t].push(p.i);
          return seen.map((l) => l.every((v, i) => v === i) && l.length);""")
        self.assertEqual(per_thread, [5000] * 4)
        # The page's own events come back in the order it sent them.
        s.run("""T.events.length = 0;
          for (let i = 0; i < 200; i++) T.invoke('plugin:event|emit', {event: 'page:own', payload: i});""")
        s.wait_for("T.eventsNamed('page:own').length === 200")
        self.assertEqual(s.value("T.eventsNamed('page:own')"), list(range(200)))

    def test_channel_delivers_every_byte_in_order(self):
        # Raw sends that wait together join into one message of at most
        # 256 KiB: how many depends on how fast the page takes them.
        raw = self.stream_through(self.s)
        messages = raw.pop("messages")
        self.assertEqual(raw, {"next": 3000001, "bad": -1, "done": True, "forms": {"raw": messages, "json": 1},
                               "largest": raw["largest"]})
        self.assertLessEqual(raw["largest"], 256 * 1024)
        self.assertGreaterEqual(messages, -(-3000001 // (256 * 1024)))
        self.assertLessEqual(messages, 733)
        # Without the page extension beside the program the bytes travel as Base64.
        with tempfile.TemporaryDirectory() as folder:
            lone = os.path.join(folder, "testapp")
            shutil.copy(APP, lone)
            s = ShellSession(lone, DRIVER)
            try:
                self.assertEqual(self.stream_through(s), {"next": 3000001, "bad": -1, "messages": 733, "done": True,
                                                          "forms": {"base64": 733, "json": 1}, "largest": 4093})
            finally:
                s.close()

    def test_pieces_ready_at_once_arrive_as_one_message_each_256_kib(self):
        # Every piece waits in the outbox before the main loop drains it, so
        # the joins are fixed: one message while they fit in 256 KiB, then a
        # full one and the rest.
        full = 256 * 1024 // 200 * 200
        for pieces, size, sizes in [(1, 5, [5]), (1000, 200, [200_000]), (1310, 200, [262_000]),
                                    (2000, 200, [full, 400_000 - full]), (3, 256 * 1024, [256 * 1024] * 3),
                                    (5000, 1, [5000])]:
            with self.subTest(pieces=pieces, size=size):
                got = self.s.run("""
                  const [pieces, size] = arguments;
                  for (const k of Object.keys(T.forms)) delete T.forms[k];
                  let next = 0, bad = -1, done = null;
                  const sizes = [];
                  const ch = T.channel((m) => {
                    if (!(m instanceof Uint8Array)) { done = m; return; }
                    sizes.push(m.length);
                    for (let k = 0; k < m.length; k++) if (m[k] !== (next + k) % 251 && bad < 0) bad = next + k;
                    next += m.length;
                  });
                  const answer = await T.invoke('test_burst', {onData: ch, pieces, size});
                  while (!done) await new Promise((r) => setTimeout(r, 5));
                  return {answer: answer.ok, sizes, bad, forms: {...T.forms}};""", pieces, size)
                self.assertEqual(got, {"answer": True, "sizes": sizes, "bad": -1,
                                       "forms": {"raw": len(sizes), "json": 1}})
        refused = self.s.invoke("test_burst", {"onData": "__CHANNEL__:1", "pieces": 1 << 20, "size": 17})
        self.assertEqual((refused["ok"], refused["error"]), (False, "pieces × size must be 1 to 16 MiB"))

    @staticmethod
    def stream_through(s):
        return s.run("""
          for (const k of Object.keys(T.forms)) delete T.forms[k];
          let next = 0, bad = -1, done = null, messages = 0, largest = 0;
          const ch = T.channel((m) => {
            if (!(m instanceof Uint8Array)) { done = m; return; }
            messages++;
            largest = Math.max(largest, m.length);
            for (let k = 0; k < m.length; k++) if (m[k] !== (next + k) % 251 && bad < 0) bad = next + k;
            next += m.length;
          });
          await T.invoke('test_stream', {onData: ch, bytes: 3000001, chunk: 4093});
          while (!done) await new Promise((r) => setTimeout(r, 5));
          return {next, bad, messages, largest, done: done.done, forms: T.forms};""")

    def test_file_system_plugin(self):
        s = self.s
        root = os.path.join(s.home, "fs")
        os.makedirs(root)
        with open(os.path.join(root, "kept"), "wb") as f:
            f.write(b"kept")
        r = s.run("""
          const [root] = arguments;
          const out = {};
          const call = async (k, n, a) => { out[k] = await T.invoke(n, a); };
          await call('write', 'plugin:fs|write_text_file', {path: root + '/.hidden', contents: 'héllo'});
          const bytes = async (k, n, a) => { out[k] = await T.fetchInvoke(n, a); };
          await bytes('read', 'plugin:fs|read_file', {path: root + '/.hidden'});
          await call('stat', 'plugin:fs|stat', {path: root + '/.hidden'});
          await call('mkdir', 'plugin:fs|mkdir', {path: root + '/a/b', recursive: true});
          await call('mkdir_again', 'plugin:fs|mkdir', {path: root + '/a/b', recursive: false});
          await call('rename', 'plugin:fs|rename', {oldPath: root + '/.hidden', newPath: root + '/a/moved'});
          await call('dir', 'plugin:fs|read_dir', {path: root + '/a'});
          await call('onto_file', 'plugin:fs|rename', {oldPath: root + '/a/moved', newPath: root + '/kept'});
          await call('onto_folder', 'plugin:fs|rename', {oldPath: root + '/a/moved', newPath: root + '/a/b'});
          out.raw = await T.invokeRaw('plugin:fs|write_file', [0, 1, 2, 255],
                                      {path: encodeURIComponent(root + '/a/bin ä')});
          await call('open', 'plugin:fs|open', {path: root + '/a/bin ä', options: {read: true, write: true}});
          const rid = out.open.value;
          await call('seek', 'plugin:fs|seek', {rid, offset: 1, whence: 0});
          await bytes('part', 'plugin:fs|read', {rid, len: 2});
          out.wrote = await T.invokeRaw('plugin:fs|write', [9], {rid: String(rid)});
          await call('close', 'plugin:resources|close', {rid});
          await call('closed', 'plugin:fs|read', {rid, len: 1});
          await bytes('after', 'plugin:fs|read_file', {path: root + '/a/bin ä'});
          await call('as_json', 'plugin:fs|read_file', {path: root + '/a/bin ä'});
          await call('relative', 'plugin:fs|stat', {path: 'a/b'});
          await call('missing', 'plugin:fs|stat', {path: root + '/nope'});
          await call('remove', 'plugin:fs|remove', {path: root + '/a', recursive: true});
          return out;""", root)
        self.assertEqual(r["write"], {"ok": True, "value": None})
        self.assertEqual(bytes(r["read"]["bytes"]).decode(), "héllo")
        self.assertEqual({k: r["stat"]["value"][k] for k in ["isFile", "isDirectory", "isSymlink", "size"]},
                         {"isFile": True, "isDirectory": False, "isSymlink": False, "size": 6})
        self.assertTrue(r["mkdir"]["ok"])
        self.assertIn("File exists (os error 17)", r["mkdir_again"]["error"])
        self.assertEqual(sorted((e["name"], e["isDirectory"]) for e in r["dir"]["value"]),
                         [("b", True), ("moved", False)])
        # A rename never replaces what is at its target.
        for key in ["onto_file", "onto_folder"]:
            self.assertIn("File exists (os error 17)", r[key]["error"])
        with open(os.path.join(root, "kept"), "rb") as f:
            self.assertEqual(f.read(), b"kept")
        self.assertTrue(r["raw"]["ok"], r["raw"])
        self.assertEqual(r["seek"]["value"], 1)
        self.assertEqual(r["part"]["bytes"], [1, 2])
        self.assertEqual(r["wrote"]["value"], 1)
        self.assertEqual(r["closed"]["error"], f"resource id {r['open']['value']} is invalid")
        self.assertEqual(r["after"]["bytes"], [0, 1, 2, 9])
        # Bytes do not travel as a message's answer: the page is told to ask for them as bytes.
        self.assertEqual(r["as_json"]["error"],
                         "Command plugin:fs|read_file answers with bytes, which the page asks for as bytes")
        self.assertEqual(r["relative"]["error"], "forbidden path: a/b")
        self.assertIn("No such file or directory (os error 2)", r["missing"]["error"])
        self.assertFalse(os.path.exists(os.path.join(root, "a")))

    def test_folder_watch_reports_changes_debounced(self):
        s = self.s
        watched = os.path.join(s.home, "watched")
        os.makedirs(os.path.join(watched, "sub"))
        rid = s.run("""
          window.watchEvents = [];
          const ch = T.channel((m) => watchEvents.push(m));
          const r = await T.invoke('plugin:fs|watch', {paths: [arguments[0]],
                                   options: {recursive: true, delayMs: 300}, onEvent: ch});
          return r.value;""", watched)
        self.assertIsInstance(rid, int)
        for name in ["one", "two", "sub/three"]:
            with open(os.path.join(watched, name), "w") as f:
                f.write("x")
        wanted = [os.path.join(watched, n) for n in ["one", "two", "sub/three"]]
        s.wait_for(f"{json.dumps(wanted)}.every((p) => watchEvents.some((e) => e.paths.includes(p)))")
        events = s.value("watchEvents")
        # Three files within the delay make few events, not one per change.
        self.assertLessEqual(len(events), 3, events)
        # A folder made after the watch began is watched too, once the
        # plugin has looked at it: a file written into it is then reported.
        later = os.path.join(watched, "later")
        os.makedirs(os.path.join(later, "deeper"))
        s.wait_for(f"watchEvents.some((e) => e.paths.includes({json.dumps(later)}))")
        written = []

        def reported_inside():
            path = os.path.join(later, "deeper" if len(written) % 2 else "", f"f{len(written)}")
            with open(path, "w") as f:
                f.write("x")
            written.append(path)
            return s.value(f"watchEvents.some((e) => e.paths.some((p) => {json.dumps(written)}.includes(p)"
                           f" && p !== {json.dumps(later)}))")
        wait_until_true(reported_inside, 20, "a file in the new folder to be reported")
        self.assertTrue(s.invoke("plugin:fs|unwatch", {"rid": rid})["ok"])
        # A path that does not exist is refused; the watch starts nothing.
        missing = os.path.join(watched, "missing")
        self.assertIn(f"failed to watch path: {missing}",
                      s.run("""const r = await T.invoke('plugin:fs|watch', {paths: [arguments[0]],
                                   options: {recursive: true}, onEvent: T.channel(() => {})});
                               return r.error;""", missing))
        self.assertEqual(s.invoke("plugin:fs|unwatch", {"rid": rid})["error"], f"resource id {rid} is invalid")

    def test_folder_watch_reports_a_name_that_is_not_utf8_with_the_rest(self):
        s = self.s
        watched = os.path.join(s.home, "watched-bytes")
        os.makedirs(watched)
        rid = s.run("""
          window.byteEvents = [];
          const ch = T.channel((m) => byteEvents.push(m));
          const r = await T.invoke('plugin:fs|watch', {paths: [arguments[0]],
                                   options: {recursive: false, delayMs: 300}, onEvent: ch});
          return r.value;""", watched)
        self.assertIsInstance(rid, int)
        # Python's own form of a byte that is not UTF-8 is the lone surrogate
        # the page gets for it.
        names = [b"w\xff.txt", b"plain3.txt"]
        for name in names:
            with open(os.path.join(os.fsencode(watched), name), "w") as f:
                f.write("x")
        wanted = [os.path.join(watched, os.fsdecode(n)) for n in names]
        s.wait_for(f"{json.dumps(wanted)}.every((p) => byteEvents.some((e) => e.paths.includes(p)))")
        # The page hands the name it got back as the same bytes.
        removed = s.run("""
          const path = byteEvents.flatMap((e) => e.paths).find((p) => p.endsWith('w\\udcff.txt'));
          return (await T.invoke('plugin:fs|remove', {path})).ok;""")
        self.assertTrue(removed)
        self.assertEqual(sorted(os.listdir(os.fsencode(watched))), [b"plain3.txt"])
        self.assertTrue(s.invoke("plugin:fs|unwatch", {"rid": rid})["ok"])

    def test_opener_and_clipboard(self):
        s = self.s
        for url in ["https://example.org/a?b=c", "http://example.org/", "mailto:someone@example.org",
                    "mailto:someone@example.org?subject=s&attach=/etc/passwd"]:
            self.assertEqual(s.invoke("plugin:opener|open_url", {"url": url}), {"ok": True, "value": None}, url)
        for url in ["file:///etc/passwd", "tel:+123", "javascript:alert(1)", "quarn://app/"]:
            self.assertEqual(s.invoke("plugin:opener|open_url", {"url": url})["error"],
                             f"Not allowed to open url {url}")
        with open(os.path.join(s.home, "opened.txt")) as f:
            self.assertEqual(f.read().split(),
                             ["https://example.org/a?b=c", "http://example.org/", "mailto:someone@example.org",
                              "mailto:someone@example.org?subject=s"])
        # Revealing opens the folder that holds the entry.
        shown = os.path.join(s.home, "reveal me", "inside.txt")
        os.makedirs(os.path.dirname(shown))
        open(shown, "w").close()
        self.assertEqual(s.invoke("plugin:opener|reveal_item_in_dir", {"path": shown}), {"ok": True, "value": None})
        missing = os.path.join(s.home, "not there")
        self.assertEqual(s.invoke("plugin:opener|reveal_item_in_dir", {"path": missing})["error"],
                         f"path does not exist: {missing}")
        self.assertEqual(s.invoke("plugin:opener|reveal_item_in_dir", {"path": "a/b"})["error"], "forbidden path: a/b")
        with open(os.path.join(s.home, "opened.txt")) as f:
            self.assertEqual(f.read().split()[-1],
                             "file://" + urllib.parse.quote(os.path.dirname(shown)))
        self.assertTrue(s.invoke("plugin:clipboard-manager|write_text", {"text": "clip ✓"})["ok"])
        self.assertEqual(s.invoke("plugin:clipboard-manager|read_text")["value"], "clip ✓")
        self.assertEqual(s.invoke("plugin:clipboard-manager|read_image"), {"ok": True, "value": None})


class Window(unittest.TestCase):
    def open_shown(self, **kw):
        s = ShellSession(APP, DRIVER, **kw)
        self.addCleanup(s.close)
        s.invoke("plugin:window|show")
        window = X.find_window()
        self.assertIsNotNone(window, "the window was not shown")
        return s, window

    def test_close_request_reaches_the_page_and_can_be_cancelled(self):
        s, window = self.open_shown()
        s.run("await T.listen('window:close-requested');")
        X.request_close(window)
        s.wait_for("T.eventsNamed('window:close-requested').length === 1")
        # The shell decided before it told the page, and answers this on the
        # thread that decided: a close that went on anyway shows here.
        self.assertTrue(s.invoke("plugin:window|is_visible")["value"], "the cancelled close still closed")
        # Without a listener the next request closes at once.
        s.run("await T.invoke('plugin:event|unlisten', {event: 'window:close-requested'});")
        X.request_close(window)
        self.assertTrue(X.window_gone(window))

    def test_page_closes_the_window_after_its_close_request(self):
        s, window = self.open_shown()
        s.run("""await T.listen('window:close-requested');
                 window.__QUARN__.event = (n) => { if (n === 'window:close-requested')
                   T.invoke('plugin:window|destroy'); };""")
        X.request_close(window)
        self.assertTrue(X.window_gone(window))

    def test_main_view_away_from_the_application_reaches_no_command(self):
        s, _ = self.open_shown()
        # The one other address the main view may show; its page still sees
        # the main view's message handler, which answers it nothing.
        s.run("location.href = 'about:blank'; return null;")
        s.wait_for("location.href === 'about:blank' && document.readyState === 'complete'")
        got = s.run("""
          const out = {};
          try { out.message = await window.webkit.messageHandlers.quarn.postMessage(
                  JSON.stringify({cmd: 'plugin:event|emit', args: {event: 'x', payload: 1}})); }
          catch (e) { out.message = 'rejected: ' + (e instanceof Error ? e.message : e); }
          try { const r = await fetch('quarn://app/__cmd/test_echo', {method: 'POST', body: '{}'});
                out.fetch = 'reached ' + r.status; }
          catch (e) { out.fetch = 'failed'; }
          return out;""")
        self.assertEqual(got["message"], "rejected: " + refusal("plugin:event|emit"))
        self.assertNotEqual(got["fetch"], "reached 200")

    def test_window_closes_when_the_page_never_loaded(self):
        # The page's address is one the main view refuses, so no page exists;
        # the window is shown from the start so that it can be closed.
        import subprocess
        import tempfile
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/c", XDG_DATA_HOME=home + "/d",
                       XDG_CACHE_HOME=home + "/e", QUARN_TEST_PAGE_URL="http://127.0.0.1:9/", QUARN_TEST_SHOW="1")
            app = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                window = X.find_window()
                self.assertIsNotNone(window)
                X.request_close(window)
                self.assertEqual(app.wait(15), 0)
            finally:
                if app.poll() is None:
                    app.kill()
                    app.wait()

    def test_window_closes_when_the_page_hangs(self):
        s, window = self.open_shown()
        s.run("await T.listen('window:close-requested'); setTimeout(() => { for (;;) {} }, 0);")
        # Closed before the loop began, the window would rightly stay open.
        s.wait_hung()
        X.request_close(window)
        self.assertTrue(X.window_gone(window, timeout=15))

    def test_menu_accelerators_fire_their_events(self):
        s, window = self.open_shown()
        X.keys(window, "ctrl+n", "ctrl+comma", "ctrl+q")
        s.wait_for("T.events.filter((e) => e[0].startsWith('menu:')).length === 3")
        self.assertEqual(s.value("T.events.filter((e) => e[0].startsWith('menu:'))"),
                         [["menu:add-project", None], ["menu:settings", None], ["menu:quit", None]])
        # Quit only tells the page.
        self.assertTrue(s.invoke("plugin:window|is_visible")["value"])
        X.Screen(keep_as=os.path.abspath("shell-window.png"))

    def test_window_state_is_saved_and_restored(self):
        s, window = self.open_shown()
        self.assertEqual(s.invoke("plugin:window|inner_size")["value"], {"width": 800, "height": 600})
        os.makedirs(os.path.join(s.home, "keep"))
        home = s.home
        s.own_home = False
        self.addCleanup(lambda: __import__("shutil").rmtree(home, ignore_errors=True))
        s.request("POST", f"/session/{s.session}/window/rect", {"x": 40, "y": 50, "width": 900, "height": 700})
        s.wait_for("T.invoke('plugin:window|inner_size').then((r) => r.value.width === 900)")
        # Saved on the page's asking: the file holds the state once answered,
        # and restoring it undoes a later resize.
        self.assertEqual(s.invoke("plugin:window-state|save_window_state"), {"ok": True, "value": None})
        with open(os.path.join(home, ".config", "net.pellmoor.quarnvarnhold", ".window-state.json")) as f:
            asked = json.load(f)["main"]
        self.assertEqual({k: asked[k] for k in ["width", "height"]}, {"width": 900, "height": 700})
        s.request("POST", f"/session/{s.session}/window/rect", {"width": 1000, "height": 750})
        s.wait_for("T.invoke('plugin:window|inner_size').then((r) => r.value.width === 1000)")
        self.assertEqual(s.invoke("plugin:window-state|restore_state"), {"ok": True, "value": None})
        s.wait_for("T.invoke('plugin:window|inner_size').then((r) => r.value.width === 900)")
        # The page goes with the window, so the driver may never hear the answer.
        try:
            s.run("T.invoke('plugin:window|destroy'); return null;")
        except DriverError:
            pass
        self.assertTrue(X.window_gone(window))
        s.close()
        with open(os.path.join(home, ".config", "net.pellmoor.quarnvarnhold", ".window-state.json")) as f:
            saved = json.load(f)["main"]
        self.assertEqual({k: saved[k] for k in ["width", "height", "x", "y", "maximized", "fullscreen"]},
                         {"width": 900, "height": 700, "x": 40, "y": 50, "maximized": False, "fullscreen": False})
        s2 = ShellSession(APP, DRIVER, home=home)
        self.addCleanup(s2.close)
        # Restored while hidden: the page alone shows the window.
        self.assertFalse(s2.invoke("plugin:window|is_visible")["value"])
        s2.invoke("plugin:window|show")
        self.assertEqual(s2.invoke("plugin:window|inner_size")["value"], {"width": 900, "height": 700})
        w2 = X.find_window()
        self.assertEqual(X.geometry(w2)[:2], (40, 50))

    def test_window_carries_the_product_mark_as_its_icon(self):
        s, window = self.open_shown()
        icons = X.window_icons(window)
        self.assertEqual([(w, h) for w, h, _ in icons], [(32, 32)])
        with open(os.path.join(os.environ["QUARN_SOURCE_DIR"], "src/shell/icon/window_icon_rgba.inc")) as f:
            rgba = [int(v) for v in f.read().split("\n", 1)[1].replace("\n", "").split(",") if v]
        argb = [rgba[i + 3] << 24 | rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2] for i in range(0, len(rgba), 4)]
        self.assertEqual(icons[0][2], argb)
        # A mark on a transparent surround, not an empty or filled square.
        opaque = sum(1 for p in argb if p >> 24 == 255)
        self.assertTrue(argb[0] >> 24 == 0 and 100 < opaque < 700, opaque)

    def test_save_dialog_answers_the_chosen_path_or_nothing(self):
        s, window = self.open_shown()
        folder = os.path.join(s.home, "saves")
        os.makedirs(folder)
        for key, answer in [("Return", os.path.join(folder, "out.txt")), ("Escape", None)]:
            s.run("""window.saved = undefined;
              T.invoke('plugin:dialog|save', {title: 'Save test', defaultPath: arguments[0]})
                .then((r) => { window.saved = r; });""", os.path.join(folder, "out.txt"))
            dialog = X.find_window("Save test")
            self.assertIsNotNone(dialog, "no save dialog")
            X.keys(dialog, key)
            s.wait_for("window.saved !== undefined")
            self.assertEqual(s.value("window.saved"), {"ok": True, "value": answer}, key)
            self.assertTrue(X.window_gone(dialog))

    def test_files_dropped_on_the_window_go_to_the_shell_not_the_page(self):
        s, window = self.open_shown()
        s.run("""window.domDrags = [];
          for (const t of ['dragenter', 'dragover', 'drop'])
            document.addEventListener(t, (e) => { domDrags.push(t); e.preventDefault(); });""")
        folder = os.path.join(s.home, "dropped ä")
        os.makedirs(folder)
        files = [os.path.join(folder, "one.txt"), os.path.join(folder, "two #%20 ✓.txt")]
        for f in files:
            with open(f, "w") as out:
                out.write("x")
        wx, wy, _, _ = X.geometry(window)
        target = (wx + 300, wy + 260)
        source = os.environ["QUARN_DROP_SOURCE"]

        def taken_at_target(src):
            """The page has the pointer where the target is, and the source
            knows that a release there drops."""
            def settled(stop):
                if stop != target:
                    return True
                return src.action() == "copy" and s.value("""(() => {
                  const last = T.events.filter((e) => ['window:drag-enter', 'window:drag-over'].includes(e[0])).at(-1);
                  return !!last && last[1].position.x === 300; })()""")
            return settled

        with X.DropSource(source, 1000, 700, files) as src:
            X.drag((1060, 760), target, settled=taken_at_target(src))
            self.assertTrue(src.wait_ended())
        s.wait_for("T.eventsNamed('window:drag-drop').length === 1")
        names = [e[0] for e in s.value("T.events") if e[0].startswith("window:drag")]
        self.assertEqual(names[0], "window:drag-enter")
        self.assertEqual(names[-1], "window:drag-drop")
        self.assertNotIn("window:drag-leave", names)
        enter = s.value("T.eventsNamed('window:drag-enter')")
        drop = s.value("T.eventsNamed('window:drag-drop')")[0]
        self.assertEqual([e["paths"] for e in enter], [files])
        self.assertEqual(drop["paths"], files)
        # Relative to the main view: the window has no frame here, and the
        # menu bar sits above the view.
        self.assertEqual(drop["position"]["x"], 300)
        self.assertTrue(200 < drop["position"]["y"] < 260, drop)
        self.assertEqual(s.value("domDrags"), [])
        self.assertEqual(s.value("location.href"), "quarn://app/index.html")

        # In and out again, let go over the source: the drag leaves, nothing drops.
        s.run("T.events.length = 0;")
        with X.DropSource(source, 1000, 700, files[:1]) as src:
            X.drag((1060, 760), target, (1060, 760), settled=taken_at_target(src))
            self.assertTrue(src.wait_ended())
        s.wait_for("T.eventsNamed('window:drag-leave').length === 1")
        names = [e[0] for e in s.value("T.events") if e[0].startswith("window:drag")]
        self.assertEqual((names[0], names[-1]), ("window:drag-enter", "window:drag-leave"))
        self.assertIn("window:drag-over", names)
        self.assertNotIn("window:drag-drop", names)
        self.assertEqual(s.value("domDrags"), [])


PANE_BG = (255, 0, 255)


class PaneServer(http.server.ThreadingHTTPServer):
    def __init__(self):
        super().__init__(("127.0.0.1", 0), PaneHandler)
        self.reports = []
        self.release = threading.Event()  # ends the answers that never come
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def base(self):
        return f"http://127.0.0.1:{self.server_address[1]}"


PANE_PAGE = b"""<!doctype html><html><body style="margin:0;background:#ff00ff">
<script>
(async () => {
  const report = (k, v) => fetch('/report?' + new URLSearchParams({k, v: String(v)}));
  await report('hooks', typeof window.__QUARN__);
  await report('handler', typeof (window.webkit && window.webkit.messageHandlers &&
                                  window.webkit.messageHandlers.quarn));
  try {
    await window.webkit.messageHandlers.quarn.postMessage(JSON.stringify({cmd: 'test_echo', args: {}}));
    await report('message', 'reached');
  } catch (e) { await report('message', 'failed'); }
  for (const [k, url, init] of [['cmd', 'quarn://app/__cmd/test_echo', {method: 'POST', body: '{}'}],
                                ['plugin', 'quarn://app/__cmd/plugin%3Aevent%7Clisten', {method: 'POST', body: '{"event":"x"}'}],
                                ['asset', 'quarn://app/index.html', {}]]) {
    try { const r = await fetch(url, init); await report(k, 'reached ' + r.status + ' ' + (await r.text())); }
    catch (e) { await report(k, 'failed'); }
  }
  if (location.search === '?leave') {
    location.href = 'quarn://app/index.html';
    setTimeout(() => report('after-leave', location.href), 500);
  }
})();
</script></body></html>"""


# Three ways a page hands the browser a file to keep: a hidden frame answered
# as an attachment, a link with a download name, and a blob of its own.
DOWNLOAD_PAGE = b"""<!doctype html><html><body style="margin:0">
<iframe style="display:none" src="/attachment"></iframe>
<a id="named" download="anchor.txt" href="/anchor-file"
   style="position:fixed;left:0;top:0;width:50%;height:100%;background:#ff00ff"></a>
<a id="blob" download="blob.txt"
   style="position:fixed;right:0;top:0;width:50%;height:100%;background:#ff00ff"></a>
<script>
const blob = document.getElementById('blob');
blob.href = URL.createObjectURL(new Blob(['bytes of the page'], {type: 'text/plain'}));
for (const a of document.querySelectorAll('a')) {
  a.addEventListener('click', (e) => fetch('/report?k=click&v=' + a.id + (e.isTrusted ? '-user' : '')));
  a.click();
}
</script></body></html>"""
PAGE_BYTES = b"bytes of the page"
# A link to a new window and a button that opens one fill the view, for the
# user to press; a window opened by the page on its own must stay closed.
LINKS_PAGE = b"""<!doctype html><html><body style="margin:0">
<a target="_blank" href="/opened-by-link"
   style="position:fixed;left:0;top:0;width:50%;height:100%;background:#ff00ff"></a>
<button onclick="window.open('/opened-by-script')"
   style="position:fixed;right:0;top:0;width:50%;height:100%;background:#ff00ff;border:0"></button>
<script>window.open('/opened-on-load'); fetch('/report?k=links&v=1');</script>
</body></html>"""
# A page that never gives its thread back, once it has said so: the
# synchronous report holds the script until the server has answered it.
LOOP_PAGE = b"""<!doctype html><body style='margin:0;background:#ff00ff'><script>
const report = new XMLHttpRequest();
report.open('GET', '/report?k=looping&v=1', false);
report.send();
for (;;) {}
</script></body>"""
# A page whose load never ends and that answers window.stop itself.
STOP_PAGE = b"""<!doctype html><body><script>
window.stop = () => fetch('/report?k=page-stop&v=1');
</script><img src="/never"></body>"""


class PaneHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        headers = {"Content-Type": "text/html"}
        if url.path == "/report":
            q = urllib.parse.parse_qs(url.query)
            self.server.reports.append((q["k"][0], q.get("v", [""])[0]))
            body = b"ok"
        elif url.path == "/download":
            body = DOWNLOAD_PAGE
        elif url.path in ("/links", "/loop", "/stop"):
            self.server.reports.append(("served", url.path))
            body = {"/links": LINKS_PAGE, "/loop": LOOP_PAGE, "/stop": STOP_PAGE}[url.path]
        elif url.path == "/never":
            self.server.reports.append(("served", url.path))
            self.server.release.wait(60)
            body = b""
        elif url.path in ("/attachment", "/anchor-file"):
            self.server.reports.append(("served", url.path))
            headers = {"Content-Type": "text/plain", "Content-Disposition": 'attachment; filename="notes.txt"'}
            body = PAGE_BYTES
        else:
            body = PANE_PAGE
        try:
            self.send_response(200)
            for name, value in headers.items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # a view stopped or closed before the answer came

    def log_message(self, *args):
        pass


OWN_NOTES = b"the user's own notes\n"


class ChildViews(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = PaneServer()
        # The user's download folder is set, and both it and the home folder
        # hold a file of the name a page will offer.
        cls.home = tempfile.mkdtemp(prefix="quarn-shell-")
        cls.downloads = os.path.join(cls.home, "Downloads")
        os.makedirs(cls.downloads)
        os.makedirs(os.path.join(cls.home, ".config"))
        with open(os.path.join(cls.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        for folder in (cls.home, cls.downloads):
            with open(os.path.join(folder, "notes.txt"), "wb") as f:
                f.write(OWN_NOTES)
        cls.s = ShellSession(APP, DRIVER, home=cls.home)
        cls.s.invoke("plugin:window|show")
        cls.window = X.find_window()

    @classmethod
    def tearDownClass(cls):
        cls.server.release.set()
        cls.s.close()
        cls.server.shutdown()
        shutil.rmtree(cls.home, ignore_errors=True)

    def opened(self):
        try:
            with open(os.path.join(self.home, "opened.txt")) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def load_finished(self, url):
        return f"T.eventsNamed('webview://page-load').some((e) => e.url === {json.dumps(url)} && !e.loading)"

    def press_halves(self, rect):
        """Presses the left and then the right half of a view at `rect`."""
        ox, oy = self.page_origin(X.Screen())
        x, y, w, h = rect
        for cx in (x + w // 4, x + 3 * w // 4):
            subprocess.run(["xdotool", "mousemove", "--sync", str(ox + cx), str(oy + y + h // 2), "click", "1"],
                           check=True)

    def test_new_windows_a_user_asks_for_reach_the_opener(self):
        s = self.s
        self.server.reports.clear()
        s.run("T.events.length = 0;")
        url = self.server.base + "/links"
        rect = (100, 80, 300, 200)
        self.assertTrue(s.invoke("webview_create", {"label": "links", "url": url, "x": rect[0], "y": rect[1],
                                                    "width": rect[2], "height": rect[3]})["ok"])
        s.wait_for(self.load_finished(url), timeout=30)
        self.wait_reports({("links", "1")})
        self.assertEqual(self.wait_pane(rect, "pane-links"), rect)
        self.press_halves(rect)
        wanted = [self.server.base + "/opened-by-link", self.server.base + "/opened-by-script"]
        deadline = time.monotonic() + 30
        while not set(wanted) <= set(self.opened()) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.opened(), wanted)
        # The view stayed on its page; the one the page opened itself went nowhere.
        self.assertEqual(s.value("T.eventsNamed('webview://page-load').map((e) => e.url)"), [url, url])
        s.invoke("webview_close", {"label": "links"})

    def test_reload_and_stop_are_the_views_own(self):
        s = self.s
        self.server.reports.clear()
        s.run("T.events.length = 0;")
        loop = self.server.base + "/loop"
        self.assertTrue(s.invoke("webview_create", {"label": "stuck", "url": loop,
                                                    "x": 100, "y": 80, "width": 300, "height": 200})["ok"])
        # Served is not yet shown: a reload asked for before the page's script
        # runs never loads the page again.
        self.wait_reports({("looping", "1")})
        # The page's script never ends, yet the view loads it again, then another.
        self.assertEqual(s.invoke("webview_reload", {"label": "stuck"}), {"ok": True, "value": None})
        self.wait_count(("served", "/loop"), 2, timeout=60)
        self.assertEqual(self.server.reports.count(("served", "/loop")), 2)
        stop = self.server.base + "/stop"
        self.assertTrue(s.invoke("webview_navigate", {"label": "stuck", "url": stop})["ok"])
        self.wait_reports({("served", "/stop")})
        s.wait_for(f"T.eventsNamed('webview://page-load').some((e) => e.url === {json.dumps(stop)} && e.loading)",
                   timeout=30)
        # Stop ends the load that never ends without asking the page. A
        # Stop that comes before the page is shown (a busy machine) leaves
        # the view at no address: the process of the page before was ended
        # for its spinning script, so the load's end names none.
        self.assertEqual(s.invoke("webview_stop", {"label": "stuck"}), {"ok": True, "value": None})
        stop_ended = ("(() => { const loads = T.eventsNamed('webview://page-load').filter((e) => e.label === 'stuck');"
                      f" let at = -1; loads.forEach((e, i) => {{ if (e.url === {json.dumps(stop)} && e.loading) at = i; }});"
                      f" return at >= 0 && loads.slice(at + 1).some((e) => !e.loading && [{json.dumps(stop)}, ''].includes(e.url)); }})()")
        try:
            s.wait_for(stop_ended, timeout=30)
        except DriverError:
            loads = s.value("T.eventsNamed('webview://page-load')")
            print(f"page loads: {loads}; served: {self.server.reports}", file=sys.stderr)
            raise
        self.assertNotIn(("page-stop", "1"), self.server.reports)
        s.invoke("webview_close", {"label": "stuck"})

    def page_origin(self, screen):
        """The main view's top-left on screen: the first pixel of the page's colour."""
        box = screen.bbox((32, 48, 64))
        return box[0], box[1]

    def pane_at(self, name):
        screen = X.Screen(keep_as=os.path.abspath(f"shell-{name}.png"))
        ox, oy = self.page_origin(screen)
        box = screen.bbox(PANE_BG)
        return None if box is None else (box[0] - ox, box[1] - oy, box[2], box[3])

    def wait_pane(self, expected, name):
        deadline = time.monotonic() + 30
        while True:
            got = self.pane_at(name)
            if got == expected or time.monotonic() > deadline:
                return got
            time.sleep(0.1)

    def test_child_view_sits_at_its_rectangle_follows_moves_and_hides(self):
        s = self.s
        s.run("T.events.length = 0;")
        url = self.server.base + "/pane"
        self.assertEqual(s.invoke("webview_create", {"label": "pane", "url": url, "x": 100, "y": 80,
                                                     "width": 300, "height": 200}), {"ok": True, "value": None})
        s.wait_for("T.eventsNamed('webview://page-load').length >= 2")
        self.assertEqual(s.value("T.eventsNamed('webview://page-load')")[:2],
                         [{"label": "pane", "url": url, "loading": True},
                          {"label": "pane", "url": url, "loading": False}])
        self.assertEqual(self.wait_pane((100, 80, 300, 200), "pane-created"), (100, 80, 300, 200))
        self.assertTrue(s.invoke("webview_bounds", {"label": "pane", "x": 220, "y": 150.4,
                                                    "width": 250, "height": 120})["ok"])
        self.assertEqual(self.wait_pane((220, 150, 250, 120), "pane-moved"), (220, 150, 250, 120))
        self.assertTrue(s.invoke("webview_visible", {"label": "pane", "visible": False})["ok"])
        self.assertIsNone(self.wait_pane(None, "pane-hidden"))
        self.assertTrue(s.invoke("webview_visible", {"label": "pane", "visible": True})["ok"])
        self.assertEqual(self.wait_pane((220, 150, 250, 120), "pane-shown"), (220, 150, 250, 120))
        # Creating an existing label navigates it and keeps its place.
        self.assertTrue(s.invoke("webview_create", {"label": "pane", "url": url + "?again", "x": 0, "y": 0,
                                                    "width": 10, "height": 10})["ok"])
        s.wait_for(f"T.eventsNamed('webview://page-load').some((e) => e.url === {json.dumps(url + '?again')} && !e.loading)")
        self.assertEqual(self.wait_pane((220, 150, 250, 120), "pane-renavigated"), (220, 150, 250, 120))
        self.assertEqual(s.invoke("webview_close", {"label": "pane"}), {"ok": True, "value": None})
        self.assertEqual(s.invoke("webview_close", {"label": "pane"}), {"ok": True, "value": None})
        self.assertIsNone(self.wait_pane(None, "pane-closed"))

    def test_child_view_page_reaches_no_command_event_or_channel(self):
        s = self.s
        self.server.reports.clear()
        self.assertTrue(s.invoke("webview_create", {"label": "probe", "url": self.server.base + "/p?leave",
                                                    "x": 0, "y": 0, "width": 50, "height": 50})["ok"])
        deadline = time.monotonic() + 30
        while len(self.server.reports) < 7 and time.monotonic() < deadline:
            time.sleep(0.05)
        reports = dict(self.server.reports)
        self.assertEqual(reports.get("hooks"), "undefined")
        # The main view's message handler is the main view's alone.
        self.assertEqual(reports.get("handler"), "undefined")
        for k in ["cmd", "plugin", "asset", "message"]:
            self.assertEqual(reports.get(k), "failed", k)
        self.assertEqual(reports.get("after-leave"), self.server.base + "/p?leave")
        # The page's listen attempt registered nothing.
        s.run("T.events.length = 0; await T.invoke('plugin:event|emit', {event: 'x', payload: 1});")
        s.wait_for("T.eventsNamed('x').length === 1")
        s.invoke("webview_close", {"label": "probe"})

    def wait_reports(self, wanted):
        deadline = time.monotonic() + 30
        while not wanted <= set(self.server.reports) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertLessEqual(wanted, set(self.server.reports))

    def wait_count(self, report, count, timeout):
        """Waits until the server has had `report` at least `count` times."""
        deadline = time.monotonic() + timeout
        while self.server.reports.count(report) < count and time.monotonic() < deadline:
            time.sleep(0.05)

    def kept_files(self):
        """Every file under the home folder that a download could have made or changed."""
        found = {}
        for folder, _, names in os.walk(self.home):
            for name in names:
                if any(part in name for part in ("notes", "anchor", "blob")):
                    with open(os.path.join(folder, name), "rb") as f:
                        found[os.path.relpath(os.path.join(folder, name), self.home)] = f.read()
        return found

    def test_child_view_never_downloads(self):
        s = self.s
        self.server.reports.clear()
        s.run("T.events.length = 0;")
        url = self.server.base + "/download"
        self.assertTrue(s.invoke("webview_create", {"label": "dl", "url": url,
                                                    "x": 100, "y": 80, "width": 300, "height": 200})["ok"])
        s.wait_for(f"T.eventsNamed('webview://page-load').some((e) => e.url === {json.dumps(url)} && !e.loading)",
                   timeout=30)
        self.assertEqual(self.wait_pane((100, 80, 300, 200), "pane-download"), (100, 80, 300, 200))
        self.wait_reports({("click", "named"), ("click", "blob"), ("served", "/attachment")})
        # The user's own clicks on both links, as well as the page's.
        ox, oy = self.page_origin(X.Screen())
        for x in (100 + 75, 100 + 225):
            subprocess.run(["xdotool", "mousemove", "--sync", str(ox + x), str(oy + 180), "click", "1"], check=True)
        self.wait_reports({("click", "named-user"), ("click", "blob-user")})
        # One more page through the same view: what the first one started
        # has reached the view's side by the time this one has loaded.
        after = self.server.base + "/pane?after"
        self.assertTrue(s.invoke("webview_navigate", {"label": "dl", "url": after})["ok"])
        s.wait_for(f"T.eventsNamed('webview://page-load').some((e) => e.url === {json.dumps(after)} && !e.loading)",
                   timeout=30)
        self.assertEqual(self.kept_files(), {"notes.txt": OWN_NOTES, "Downloads/notes.txt": OWN_NOTES})
        self.assertEqual(sorted(os.listdir(self.downloads)), ["notes.txt"])
        s.invoke("webview_close", {"label": "dl"})

    def test_an_address_loads_without_the_blanks_and_line_breaks_around_and_inside_it(self):
        s = self.s

        def typed(url):
            return [" " + url + " ", "\t\n" + url[:9] + "\n" + url[9:] + "\r\n", "\u0000" + url + "\u001f"]

        url = self.server.base + "/pane"
        for n, (address, again) in enumerate(zip(typed(url), typed(url + "?again"))):
            label = f"typed-{n}"
            s.run("T.events.length = 0;")
            try:
                created = s.invoke("webview_create", {"label": label, "url": address, "x": 0, "y": 0,
                                                      "width": 50, "height": 50})
                self.assertEqual(created, {"ok": True, "value": None}, repr(address))
                s.wait_for(f"T.eventsNamed('webview://page-load').some((e) => e.label === {json.dumps(label)} "
                           f"&& e.url === {json.dumps(url)} && !e.loading)", timeout=30)
                s.run("T.events.length = 0;")
                self.assertTrue(s.invoke("webview_navigate", {"label": label, "url": again})["ok"], repr(again))
                s.wait_for(f"T.eventsNamed('webview://page-load').some((e) => e.url === {json.dumps(url + '?again')} "
                           f"&& !e.loading)", timeout=30)
            finally:
                s.invoke("webview_close", {"label": label})
        # A space inside the scheme is no blank around the address.
        refused = s.invoke("webview_create", {"label": "split", "url": "ht tp://127.0.0.1/", "x": 0, "y": 0,
                                              "width": 1, "height": 1})
        self.assertFalse(refused["ok"])
        self.assertTrue(refused["error"].startswith("invalid url ht tp://127.0.0.1/: "), refused)

    def test_commands_check_their_arguments_and_labels(self):
        s = self.s
        created = s.invoke("webview_create", {"label": "tiny", "url": "about:blank", "x": -5, "y": 3,
                                              "width": 0, "height": -5})
        self.assertTrue(created["ok"], created)
        cases = [
            ("webview_navigate", {"label": "tiny", "url": "word"}, "invalid url word: "),
            ("webview_navigate", {"label": "tiny", "url": "file:///etc/passwd"}, "invalid url file:///etc/passwd: "),
            ("webview_navigate", {"label": "tiny", "url": "quarn://app/index.html"}, "invalid url quarn://app/index.html: "),
            ("webview_create", {"label": "new", "url": "javascript:alert(1)", "x": 0, "y": 0, "width": 1, "height": 1},
             "invalid url javascript:alert(1): "),
            ("webview_snapshot", {"label": "tiny"}, "page snapshot is not supported on this platform"),
            ("webview_snapshot", {"label": "nope"}, "webview nope not found"),
            ("webview_reload", {"label": "nope"}, "webview nope not found"),
            ("webview_stop", {"label": "nope"}, "webview nope not found"),
            ("webview_visible", {"label": "nope", "visible": True}, "webview nope not found"),
            ("webview_bounds", {"label": "nope", "x": 0, "y": 0, "width": 1, "height": 1}, "webview nope not found"),
            ("webview_navigate", {"label": "nope", "url": "https://example.org/"}, "webview nope not found"),
        ]
        for name, args, text in cases:
            r = s.invoke(name, args)
            self.assertFalse(r["ok"], (name, args))
            self.assertTrue(r["error"].startswith(text), (name, args, r["error"]))
        for name in ["webview_reload", "webview_stop"]:
            self.assertEqual(s.invoke(name, {"label": "tiny"}), {"ok": True, "value": None})
        self.assertEqual(s.invoke("webview_close", {"label": "nope"}), {"ok": True, "value": None})
        s.invoke("webview_close", {"label": "tiny"})


GROUPS = {"bridge": Bridge, "window": Window, "child_views": ChildViews}

if __name__ == "__main__":
    case_groups.main(GROUPS)
