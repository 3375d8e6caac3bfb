"""The real window keeps answering while what it asked for waits: a remote
node whose relay never answers is dialled, the local daemon is stopped with
SIGSTOP, and a project holds a FIFO and a link to /dev/zero.

A real quarn-relay and a real quarnd serve a paired node; a second node is
configured behind a "relay" that takes connections and datagrams and never
answers. While a command waits, WebDriver scripts come back at once, the
status bar follows the dial, and the terminal that does not depend on what
waits goes on echoing; then the command answers with its own failure text:
"daemon request timed out" for the stopped daemon, and for the dial the
text of a node without a client, which a file command answers when its
node's connection fails (the dial's own "remote dial timed out" only decides
the node's status). Calls queued behind that dial share its failure rather
than dial again one after another.

Preview, open and copy of a FIFO and of a link to /dev/zero, through the
page and through the commands behind it, each answer a clear text at once;
the figures are printed, and the bound asserted is one a hang fails.
Screenshots (answering-*.png) stay in the working folder to be looked at.
"""

import os
import signal
import socket
import statistics
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import owned_processes  # noqa: E402
from app_with_project import AppWithProject  # noqa: E402
from page_user import TerminalFeather, _ref, click, still, texts, wait_until  # noqa: E402
from shell_driver import DriverError  # noqa: E402
from remote_processes import Node, Relay  # noqa: E402

RELAY = os.environ["QUARN_RELAY_BIN"]
QUARND = os.environ["QUARND_BIN"]

# A frozen window does not answer for seconds (the dial waits up to 15 s, a
# daemon request 10 s); a loaded machine still answers well within this. The
# figures themselves (median, max) are printed.
ANSWER_BOUND_S = 2.0
NO_CLIENT = "remote file browsing requires a connected node"
# A FIFO's open or read waits for a writer that never comes and /dev/zero
# never ends: a hang runs past any bound. An answer is expected well within
# a second; the time is printed and this bound, which a hang fails, asserted.
HANG_BOUND_S = 5.0
NOT_REGULAR = "not a regular file"

START = """
const [cmd, args, key] = arguments;
window.__waits = window.__waits || {};
window.__waits[key] = {done: false};
const began = performance.now();
fetch('quarn://app/__cmd/' + encodeURIComponent(cmd),
      {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(args)})
  .then(async (r) => { window.__waits[key] = {done: true, ok: r.ok, text: await r.text(),
                                              ms: performance.now() - began}; },
        (e) => { window.__waits[key] = {done: true, ok: false, text: String(e), ms: performance.now() - began}; });
return true;
"""


# The daemon client's time-out for one request.
REQUEST_TIMEOUT_MS = 10_000


class SilentRelay:
    """Takes TCP connections and UDP datagrams on one loopback port and never
    answers either."""

    def __init__(self):
        self.tcp = socket.socket()
        self.tcp.bind(("127.0.0.1", 0))
        self.tcp.listen(16)
        self.port = self.tcp.getsockname()[1]
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", self.port))
        self.url = f"https://127.0.0.1:{self.port}/"

    def stop(self):
        self.tcp.close()
        self.udp.close()


def answer_times(session, seconds):
    """Runs a trivial script again and again for `seconds`; answers how long
    each took to come back, in seconds."""
    body = {"script": "return 1;", "args": []}
    times = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        began = time.monotonic()
        session.request("POST", f"/session/{session.session}/execute/sync", body, timeout=30)
        times.append(time.monotonic() - began)
        time.sleep(0.02)
    return times


def figure(what, times):
    ms = sorted(t * 1000 for t in times)
    print(f"{what}: {len(ms)} scripts answered, median {statistics.median(ms):.1f} ms, "
          f"max {ms[-1]:.1f} ms", file=sys.stderr)


def launcher(id_, kind, label, **more):
    icons = {"term": ("terminal", "#20C997"), "files": ("folderTree", "#51CF66")}
    icon, color = icons[kind]
    return {"id": id_, "kind": kind, "label": label, "icon": icon, "color": color, **more}


class WindowKeepsAnswering(AppWithProject):
    prefix = "quarn-answering-app-"
    shots = "answering"

    @classmethod
    def before_start(cls):
        cls.relay = Relay(RELAY)
        cls.others.append(cls.relay)
        cls.node = Node(QUARND, cls.relay)
        cls.others.append(cls.node)
        cls.silent = SilentRelay()
        cls.shared = os.path.join(cls.node.home, "shared")
        cls.node_specials = os.path.join(cls.shared, "node-specials")
        cls.specials(cls.node_specials)

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            if getattr(cls, "silent", None) is not None:
                cls.silent.stop()

    @staticmethod
    def specials(folder):
        """A folder with a text file, a FIFO and a link to /dev/zero."""
        os.makedirs(folder)
        with open(os.path.join(folder, "plain.txt"), "w") as f:
            f.write("plain text\n")
        os.mkfifo(os.path.join(folder, "pipe"))
        os.symlink("/dev/zero", os.path.join(folder, "zero"))

    def start_command(self, key, cmd, args):
        self.s.run(START, cmd, args, key)

    def command_outcome(self, key, timeout):
        return wait_until(lambda: (w := self.s.value("window.__waits[arguments[0]]", key)) and w["done"] and w,
                          timeout, f"the answer of {key}")

    def wait_answer_bound(self, times):
        self.assertLess(max(times), ANSWER_BOUND_S, f"the window did not answer: {sorted(times)[-5:]}")

    def test_1_nodes_and_terminals(self):
        s = self.s
        paired = s.ok("config_pair_node", {"name": "worker", "token": self.node.pairing_token()})
        type(self).node_id = paired["id"]
        # The silent node's id is a real key's; its relay is the silent one.
        silent_key = self.node.command("id", "--data", os.path.join(self.node.home, "silent-key")).strip()
        silent = s.ok("config_add_node", {"name": "silent", "endpointId": silent_key,
                                          "relayUrl": self.silent.url, "insecureRelay": True})
        type(self).silent_id = silent["id"]
        launchers = [launcher("default-term", "term", "Term", order=0),
                     launcher("default-files", "files", "Files", order=1),
                     launcher("on-worker", "term", "On worker", order=2, nodeId=self.node_id),
                     launcher("worker-files", "files", "Worker files", order=3, nodeId=self.node_id,
                              path=self.shared)]
        s.ok("config_save_launchers", {"id": self.project, "launchers": launchers})
        s.run("location.reload(); return null;")
        s.wait_for("document.readyState === 'complete' && !document.getElementById('splash')"
                   " && !!document.querySelector('.rail-item[data-template-id=\"on-worker\"]')", 30)
        click(s, '.rail-item[data-template-id="default-term"]')
        local = TerminalFeather(s, self.window, "")
        local.wait_for(lambda ls: ls and ls[-1].rstrip().endswith(("$", "#")), "the local prompt", 20)
        click(s, '.rail-item[data-template-id="on-worker"]')
        remote = TerminalFeather(s, self.window, "On worker")
        remote.wait_for(lambda ls: ls and ls[-1].rstrip().endswith(("$", "#")), "the node's prompt", 30)
        click(s, "#arrange")
        type(self).terminals = (local, remote)

    def status_bar_counts_a_new_feather(self):
        """A file browser opened from the rail is counted in the status bar."""
        s = self.s
        count = texts(s, "#statusbar .status-count")[0]
        click(s, '.rail-item[data-template-id="default-files"]')
        s.wait_for(f"document.querySelector('#statusbar .status-count').textContent !== {count!r}", 10)

    def echo_works(self, term, word):
        term.run(f"echo {word}-$((6*7))")
        term.wait_for(lambda ls: f"{word}-42" in ls, f"{word} echoed", 20)

    def test_2_a_dial_that_never_answers(self):
        if not hasattr(self, "terminals"):
            self.skipTest("set-up failed")
        s = self.s
        local, _ = self.terminals
        # Three calls in the node's line: the first dials, the others wait
        # behind it.
        keys = [f"dial{i}" for i in range(3)]
        for key in keys:
            self.start_command(key, "fs_list_dir", {"path": "/", "nodeId": self.silent_id})
        times = answer_times(s, 3)
        self.assertFalse(s.value("window.__waits.dial0.done"), "the dial ended before the window was tried")
        self.echo_works(local, "during-dial")
        self.status_bar_counts_a_new_feather()
        self.screenshot("1-dialling")
        figure("while a dial waits", times)
        self.wait_answer_bound(times)
        outcomes = [self.command_outcome(key, 40) for key in keys]
        for outcome in outcomes:
            self.assertEqual((outcome["ok"], outcome["text"]), (False, NO_CLIENT))
        answered = [round(o["ms"]) for o in outcomes]
        print(f"three calls queued on a silent node answered after {answered} ms", file=sys.stderr)
        # Each dialling in turn would take a dial's whole time limit more.
        self.assertLess(max(answered) - min(answered), 10_000, answered)
        # The status bar shows what the dial came to.
        s.wait_for("!!document.querySelector('#statusbar .node-badge.is-offline')", 10)
        self.screenshot("2-dial-failed")

    def test_3_a_stopped_daemon(self):
        if not hasattr(self, "terminals"):
            self.skipTest("set-up failed")
        s = self.s
        _, remote = self.terminals
        # The daemon the application speaks to, not one found in the process
        # table: a daemon of an earlier start may still be on its way out.
        daemon = s.ok("daemon_status").get("pid")
        self.assertIsNotNone(daemon, "the application reaches no daemon")
        others = sorted(pid for pid, args in owned_processes.living_in([self.home]).items()
                        if "--daemon" in args and pid != daemon and owned_processes.parent_of(pid) != daemon)
        if others:
            print(f"daemon processes of this home beside the application's {daemon}: {others}", file=sys.stderr)
        target = os.path.join(self.project_dir, "stopped.txt")
        os.kill(daemon, signal.SIGSTOP)
        try:
            self.start_command("stopped", "fs_stat_path", {"path": target})
            times = answer_times(s, 3)
            # The node's terminal does not go through the local daemon.
            self.echo_works(remote, "while-stopped")
            self.status_bar_counts_a_new_feather()
            self.screenshot("3-daemon-stopped")
            figure("while the daemon is stopped", times)
            self.wait_answer_bound(times)
            outcome = self.command_outcome("stopped", 30)
            # On a busy machine the steps above can outlast the request's
            # time-out, so its end is judged by what it says and when: only
            # the time-out may end it while the daemon is stopped.
            self.assertEqual((outcome["ok"], outcome["text"]), (False, "daemon request timed out"))
            self.assertGreaterEqual(outcome["ms"], REQUEST_TIMEOUT_MS, "the request ended before its time-out")
        finally:
            os.kill(daemon, signal.SIGCONT)
        # Once it runs again, the same request is answered.
        entry = s.error("fs_stat_path", {"path": target})
        self.assertIn("cannot stat path", entry)

    def row(self, browser, path):
        return f"{browser} .fb-row[data-path={path!r}]"

    def open_entry(self, browser, path):
        """Selects an entry of a shown file browser and presses its Open."""
        click(self.s, self.row(browser, path))
        click(self.s, f"{browser} .fb-actions-btn[title=Open]")

    def shows(self, browser, names):
        self.s.wait_for(f"[...document.querySelectorAll('{browser} .fb-row:not(.is-parent) .fb-row-name')]"
                        f".map((n) => n.textContent).join('|') === {'|'.join(names)!r}", 20)

    def double_click(self, selector):
        """Two presses of the left button on the element, as a user's
        double-click."""
        s = self.s
        # The watched folder's refresh may render the row again between
        # finding it, seeing it stand still and pressing it: then it is
        # found again.
        for attempt in range(5):
            try:
                ref = still(s, selector)
                mouse = [{"type": "pointerMove", "origin": _ref(ref), "x": 0, "y": 0}]
                mouse += [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}] * 2
                s.request("POST", f"/session/{s.session}/actions",
                          {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                        "actions": mouse}]})
                break
            except DriverError as e:
                if "stale element reference" not in str(e) or attempt == 4:
                    raise
            finally:
                s.request("DELETE", f"/session/{s.session}/actions")

    def go_up(self, browser):
        """Double-clicks the parent row, as a user does."""
        self.double_click(f"{browser} .fb-row.is-parent")

    def within_bound(self, what, began):
        """Prints how long `what` took since `began` and asserts the bound a
        hang fails; then the window must still answer at once."""
        took = time.monotonic() - began
        print(f"{what}: a clear text after {took * 1000:.0f} ms", file=sys.stderr)
        self.answer_ms.append((what, took * 1000))
        self.assertLess(took, HANG_BOUND_S, what)
        self.wait_answer_bound(answer_times(self.s, 0.3))

    def refused_quickly(self, browser, path, how):
        """Opens an entry (double-click on its row, or Open), which previews
        it for the editor: the editor refuses it with its text at once."""
        text = "Not a regular file (a pipe, socket or device) — no editor"
        shown = f"document.querySelector('{browser} .fb-editor-empty')?.textContent"
        began = time.monotonic()
        if how == "double-click":
            # On a loaded machine the two presses may come further apart
            # than a double-click allows and only select the row: then the
            # user's second try, until the editor opens at all.
            for _ in range(3):
                self.double_click(self.row(browser, path))
                try:
                    self.s.wait_for(f"{shown} !== undefined", 1.5)
                    break
                except DriverError:
                    pass
        else:
            self.open_entry(browser, path)
        try:
            self.s.wait_for(f"{shown} === {text!r}", max(0.1, HANG_BOUND_S - (time.monotonic() - began)))
        except DriverError:
            self.fail(f"{how} on {path} showed {self.s.value(shown)!r} after {HANG_BOUND_S} s")
        where = "node" if "quarn-node" in path else "local"
        self.within_bound(f"{how} on {where} {os.path.basename(path)}", began)
        self.screenshot(f"refused-{where}-{os.path.basename(path)}-{how}")
        click(self.s, f"{browser} .fb-editor-back")
        self.s.wait_for(f"!document.querySelector('{browser} .fb-editor-empty')", 10)

    def paste_with_notice(self, local, name):
        s = self.s
        began = time.monotonic()
        click(s, f"{local} .fb-paste")
        notice = "Done — skipped 2 items that are not regular files: pipe, zero"
        s.wait_for(f"[...document.querySelectorAll('{local} .fb-transfer-label')]"
                   f".some((l) => l.textContent === {notice!r})", HANG_BOUND_S)
        self.within_bound(f"pasting a copy of {name}", began)
        self.screenshot(f"copied-{name}")
        click(s, f"{local} .fb-transfer-cancel[title=Dismiss]")
        s.wait_for(f"!document.querySelector('{local} .fb-transfer')", 10)

    def refused_command(self, key, cmd, args, *expected):
        """A command on a FIFO or on /dev/zero answers a refusal holding each
        of `expected` within the bound; the time the page measured is
        printed."""
        self.start_command(key, cmd, args)
        outcome = self.command_outcome(key, HANG_BOUND_S)
        print(f"{key} ({cmd}): refused after {outcome['ms']:.0f} ms: {outcome['text']}", file=sys.stderr)
        self.answer_ms.append((key, outcome["ms"]))
        self.assertFalse(outcome["ok"], outcome)
        for part in expected:
            self.assertIn(part, outcome["text"])
        return outcome

    @staticmethod
    def sizes(folder):
        """Every file below `folder` with its size."""
        return {os.path.relpath(os.path.join(d, p), folder): os.lstat(os.path.join(d, p)).st_size
                for d, _, ps in os.walk(folder) for p in ps}

    def nothing_grows(self, *folders):
        """The files below `folders` keep their sizes while the window is
        tried for a moment, and no partial file is anywhere."""
        before = [self.sizes(f) for f in folders]
        self.wait_answer_bound(answer_times(self.s, 0.5))
        self.assertEqual([self.sizes(f) for f in folders], before)
        for folder in folders:
            self.assertEqual([p for p in self.sizes(folder) if p.endswith(".quarnpart")], [], folder)

    def test_4_fifo_and_dev_zero(self):
        if not hasattr(self, "terminals"):
            self.skipTest("set-up failed")
        s = self.s
        type(self).answer_ms = []
        here = os.path.join(self.project_dir, "specials")
        copies = os.path.join(self.project_dir, "copies")
        self.specials(here)
        os.makedirs(copies)
        if not s.value("!!document.querySelector('.fb[data-fb-node=\"local\"]')"):
            click(s, '.rail-item[data-template-id="default-files"]')
        click(s, '.rail-item[data-template-id="worker-files"]')
        s.wait_for(f"!!document.querySelector('.fb[data-fb-node=\"{self.node_id}\"]')", 20)
        # The earlier steps opened more than one browser of this machine: the
        # first of them is the one used here.
        s.run("document.querySelector('.fb[data-fb-node=\"local\"]').dataset.picked = '1'; return null;")
        local = '.fb[data-picked="1"]'
        remote = f'.fb[data-fb-node="{self.node_id}"]'
        click(s, "#arrange")
        self.shows(local, ["copies", "specials"])
        self.shows(remote, ["node-specials"])

        # Both folders copied into "copies": the regular file arrives, the two
        # others are left out with a notice, from this machine and from the node.
        click(s, self.row(local, here))
        click(s, f"{local} .fb-actions-btn[title=Copy]")
        self.open_entry(local, copies)
        self.shows(local, [])
        self.paste_with_notice(local, "specials")
        click(s, self.row(remote, self.node_specials))
        click(s, f"{remote} .fb-actions-btn[title=Copy]")
        self.paste_with_notice(local, "node-specials")
        self.shows(local, ["node-specials", "specials"])
        for name in ("specials", "node-specials"):
            with open(os.path.join(copies, name, "plain.txt")) as f:
                self.assertEqual(f.read(), "plain text\n")
        # Nothing else was written, and nothing keeps growing.
        self.assertEqual(sorted(self.sizes(copies)), ["node-specials/plain.txt", "specials/plain.txt"])
        self.nothing_grows(self.project_dir, self.shared)

        # Neither this machine nor the node opens them: a text at once, for
        # a double-click on the row as for Open.
        self.go_up(local)
        self.shows(local, ["copies", "specials"])
        self.open_entry(local, here)
        self.open_entry(remote, self.node_specials)
        for browser, folder in ((local, here), (remote, self.node_specials)):
            self.shows(browser, ["pipe", "plain.txt", "zero"])
            for name in ("pipe", "zero"):
                for how in ("double-click", "Open"):
                    self.refused_quickly(browser, os.path.join(folder, name), how)
        self.nothing_grows(self.project_dir, self.shared)

    def test_5_the_commands_behind_preview_open_and_copy(self):
        """What the page calls to preview, open and copy, on this machine's
        shell, its daemon, and the node's daemon: each refuses at once."""
        if not hasattr(self, "node_id"):
            self.skipTest("set-up failed")
        here = os.path.join(self.project_dir, "specials")
        if not os.path.isdir(here):
            self.skipTest("the folder of test_4 is missing")
        copies = os.path.join(self.project_dir, "copies")
        type(self).answer_ms = getattr(self, "answer_ms", [])
        node = {"nodeId": self.node_id}
        for name in ("pipe", "zero"):
            mine, theirs = os.path.join(here, name), os.path.join(self.node_specials, name)
            # Preview: the page's read of a file of this machine, and the
            # daemons' preview.
            self.refused_command(f"read-{name}", "plugin:fs|read_file", {"path": mine}, mine, NOT_REGULAR)
            self.refused_command(f"preview-local-{name}", "fs_preview_file", {"path": mine, "maxBytes": 1 << 20},
                                 NOT_REGULAR)
            self.refused_command(f"preview-node-{name}", "fs_preview_file",
                                 {"path": theirs, "maxBytes": 1 << 20, **node}, NOT_REGULAR)
            # Open: the file plugin's open for reading.
            self.refused_command(f"open-{name}", "plugin:fs|open", {"path": mine, "options": {"read": True}},
                                 mine, NOT_REGULAR)
            # Copy: one file through the file plugin.
            target = os.path.join(copies, f"{name}-copy")
            self.refused_command(f"copy-file-{name}", "plugin:fs|copy_file", {"fromPath": mine, "toPath": target},
                                 NOT_REGULAR)
            self.assertFalse(os.path.lexists(target))
        # Copy: a folder holding them, by each daemon, refused before a byte
        # is written.
        mine_copy = os.path.join(copies, "daemon-copy")
        theirs_copy = os.path.join(self.shared, "node-copy")
        self.refused_command("copy-local", "fs_copy_path", {"src": here, "dst": mine_copy}, NOT_REGULAR)
        self.refused_command("copy-node", "fs_copy_path", {"src": self.node_specials, "dst": theirs_copy, **node},
                             NOT_REGULAR)
        self.assertFalse(os.path.lexists(mine_copy))
        self.assertFalse(os.path.lexists(theirs_copy))
        self.nothing_grows(self.project_dir, self.shared)
        slowest = max(self.answer_ms, key=lambda a: a[1])
        print(f"preview, open and copy of a FIFO and /dev/zero: {len(self.answer_ms)} answers, "
              f"median {statistics.median(ms for _, ms in self.answer_ms):.0f} ms, "
              f"slowest {slowest[1]:.0f} ms ({slowest[0]})", file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
