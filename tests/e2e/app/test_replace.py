"""Replace against the real window under Xvfb, on real files: a file pasted
over an older one of its name with the answer "Replace" keeps the old one,
byte for byte, until the new one is whole, on this machine and on a paired
quarnd behind a real relay on loopback.

Each road is tried four ways: the copy runs to its end (the target holds
exactly the new bytes), the transfer's Cancel is pressed while the bytes
flow, the disk fills, and the application is killed (SIGKILL) while the
bytes flow; each of the last three leaves the old file and at most its
"<name>.quarnpart". The disk that fills is a small tmpfs the test mounts
over the target folder; where the test has no right to mount, a file-size
limit on the process that writes (the application, or quarnd) stands in,
so the write fails with "File too large" rather than "No space left on
device". The node's own copy (a file of the node pasted into another of
its folders) meets the full disk too.

Every step goes through the window as a user does it (WebDriver clicks).
Screenshots (replace-*.png) stay in the working folder to be looked at.
"""

import json
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import owned_processes  # noqa: E402
from app_with_project import APP, AppWithProject  # noqa: E402
from page_user import click, wait_until  # noqa: E402
from remote_processes import relay_and_node  # noqa: E402

RELAY = os.environ["QUARN_RELAY_BIN"]
QUARND = os.environ["QUARND_BIN"]

MIB = 1024 * 1024
NAME = "big.bin"
# Large enough that a cancel or a kill lands while its bytes still flow.
NEW = os.urandom(160 * MIB)
OLD = b"the older file, kept whole\n" * 40000
# What the small disk holds beyond the old file: the partial file meets
# its end long before the new file is whole.
ROOM = 8 * MIB


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def can_mount():
    """Whether this test may mount a tmpfs (root, outside a locked container)."""
    probe = tempfile.mkdtemp(prefix="quarn-mount-probe-")
    try:
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", probe], capture_output=True)
        if done.returncode != 0:
            return False
        subprocess.run(["umount", probe], check=True)
        return True
    except OSError:
        return False
    finally:
        os.rmdir(probe)


MOUNTS = can_mount()
FULL_TEXT = "No space left on device" if MOUNTS else "File too large"


class SmallDisk:
    """The folder where a write meets a full disk: a tmpfs of the old file's
    size and ROOM, or (without the right to mount) a plain folder whose
    writer gets a file-size limit of ROOM while `filling(pid)` lasts."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder)
        if MOUNTS:
            subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={len(OLD) + ROOM}", "tmpfs", folder], check=True)

    def filling(self, pid):
        return _Limit(pid) if not MOUNTS else _Nothing()

    def unmount(self):
        if MOUNTS:
            subprocess.run(["umount", "-l", self.folder])


class _Nothing:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


class _Limit:
    """A soft file-size limit on a running process, lifted again at the end."""

    def __init__(self, pid):
        self.pid = pid

    def __enter__(self):
        self.before = resource.prlimit(self.pid, resource.RLIMIT_FSIZE)
        resource.prlimit(self.pid, resource.RLIMIT_FSIZE, (ROOM, self.before[1]))
        return self

    def __exit__(self, *exc):
        resource.prlimit(self.pid, resource.RLIMIT_FSIZE, self.before)
        return False


def ignore_file_size_signal():
    """A write past the file-size limit then fails with EFBIG instead of
    ending the process with SIGXFSZ."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


def wrapper_ignoring_file_size_signal(home):
    """Stands in for the application binary under WebKitWebDriver, so that
    the application starts with SIGXFSZ ignored (a shell's trap carries over
    exec)."""
    path = os.path.join(home, "quarn-ignoring-sigxfsz")
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\ntrap '' XFSZ\nexec {APP!r} \"$@\"\n")
    os.chmod(path, 0o755)
    return path


def browser(feather):
    return f'.term-window[data-feather-id="{feather}"] .fb'


def row_of(feather, path):
    return f"{browser(feather)} .fb-row[data-path={path!r}]"


class Replace(AppWithProject):
    """A subclass names its browsers (`layout`) and its folders; each test
    puts the old file in place, pastes the new one over it and answers
    "Replace"."""

    shots = "replace"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        s = cls.s
        try:
            cls.before_layout()
            wing = s.ok("config_load_quarn", {"id": cls.project})["wings"][0]["id"]
            cls.ids = {}
            feathers = []
            for i, (key, name, path, node, rect) in enumerate(cls.layout()):
                cls.ids[key] = s.ok("new_uuid_v7")
                feather = {"kind": "files", "name": name, "path": path, "id": cls.ids[key], "z": i + 1, "rect": rect}
                if node is not None:
                    feather["nodeId"] = node
                feathers.append(feather)
            s.ok("config_save_wing", {"id": cls.project, "wingId": wing, "feathers": feathers})
            # Room for the browsers side by side.
            subprocess.run(["xdotool", "windowsize", "--sync", str(cls.window), "1260", "880"], check=True)
            s.run("location.reload(); return null;")
            s.wait_for("document.readyState === 'complete' && !document.getElementById('splash')"
                       f" && document.querySelectorAll('.fb').length === {len(feathers)}", 60)
            for key in cls.ids:
                s.wait_for(f"!!document.querySelector('{browser(cls.ids[key])} .fb-list .fb-row, "
                           f"{browser(cls.ids[key])} .fb-state')", 30)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def before_layout(cls):
        """What the layout needs first (a subclass's)."""

    @classmethod
    def place_files(cls, root):
        """Below `root`: the new file in new/, the old one in kept/, and the
        old one on the small disk in small/."""
        cls.new = os.path.join(root, "new", NAME)
        cls.kept = os.path.join(root, "kept", NAME)
        write(cls.new, NEW)
        write(cls.kept, OLD)
        cls.disk = SmallDisk(os.path.join(root, "small"))
        cls.disks = [cls.disk]
        cls.small = os.path.join(cls.disk.folder, NAME)
        write(cls.small, OLD)

    @classmethod
    def tearDownClass(cls):
        # Lazily, before the folders around them go.
        for disk in getattr(cls, "disks", []):
            disk.unmount()
        super().tearDownClass()

    def app_pid(self):
        # A wrapper execs the application: its command line is the application's.
        [app] = owned_processes.started_by(self.s.driver.pid, [self.home], APP)
        return app

    def paste_replacing(self, source_key, source, target_key, target):
        """Copies `source` in its browser, pastes it into the folder of
        `target` and answers "Replace"; answers the selector of the
        transfer's card."""
        s = self.s
        write(target, OLD)
        into = browser(self.ids[target_key])
        s.wait_for(f"!!document.querySelector({row_of(self.ids[target_key], target)!r})", 30)
        cards = f"[...document.querySelectorAll('{into} .fb-transfer')].map((c) => c.dataset.transferId)"
        before = s.value(cards)
        click(s, row_of(self.ids[source_key], source), timeout=30)
        click(s, f"{browser(self.ids[source_key])} .fb-actions-btn[title=Copy]")
        click(s, f"{into} .fb-paste")
        card = s.wait_for(f"{cards}.find((id) => !{json.dumps(before)}.includes(id))")
        self.answer_replace()
        return f'{into} .fb-transfer[data-transfer-id="{card}"]'

    def answer_replace(self):
        self.s.wait_for("document.querySelector('.modal-title')?.textContent === 'Item already exists'")
        click(self.s, ".modal-actions .modal-btn-primary")
        self.s.wait_for("!document.querySelector('.modal-overlay')")

    def assert_old_kept(self, target, partial_allowed):
        folder = os.path.dirname(target)
        left = sorted(os.listdir(folder))
        allowed = [[NAME], [NAME, NAME + ".quarnpart"]] if partial_allowed else [[NAME]]
        self.assertIn(left, allowed)
        self.assertEqual(read(target), OLD, "the old file did not stay byte for byte")
        self.assertEqual(os.stat(target).st_size, len(OLD))

    def listing_settles(self, key, target):
        """Waits until the target's browser lists the old file alone, as the
        folder holds it (a watched folder's listing follows a moment later)."""
        rows = f"[...document.querySelectorAll('{browser(self.ids[key])} .fb-row:not(.is-parent)')]"
        self.s.wait_for(f"{rows}.map((r) => r.dataset.path).join('|') === {target!r}", 20)

    def flowing(self, target, at_least=2 * MIB):
        """Waits until the partial file holds `at_least` bytes (the new file
        is far from whole then)."""
        partial = target + ".quarnpart"

        def grown():
            try:
                return os.stat(partial).st_size >= at_least
            except FileNotFoundError:
                return False
        wait_until(grown, 60, f"the bytes to flow into {partial}")

    def replaced(self, source_key, source, target_key, target):
        began = time.monotonic()
        card = self.paste_replacing(source_key, source, target_key, target)
        wait_until(lambda: os.path.exists(target) and os.stat(target).st_size == len(NEW), 120,
                   "the new file in the old one's place")
        print(f"{len(NEW) // MIB} MiB pasted over the old file in {time.monotonic() - began:.1f} s", file=sys.stderr)
        self.s.wait_for(f"!document.querySelector('{card}.is-error') && "
                        f"(!document.querySelector('{card}') || !!document.querySelector('{card}.is-done'))", 30)
        self.assertEqual(read(target), NEW, "the target does not hold exactly the new bytes")
        self.assertEqual(sorted(os.listdir(os.path.dirname(target))), [NAME])

    def cancelled(self, source_key, source, target_key, target, shot):
        card = self.paste_replacing(source_key, source, target_key, target)
        self.flowing(target)
        click(self.s, f"{card} .fb-transfer-cancel[title=Cancel]")
        label = self.s.wait_for(f"document.querySelector('{card}.is-error .fb-transfer-label')?.textContent", 60)
        reached = self.s.value(f"document.querySelector('{card} .fb-transfer-fill').style.width")
        print(f"cancelled at {reached} of the copy", file=sys.stderr)
        self.assertEqual(label, "Cancelled")
        # The transfer removed its partial file before it said so.
        self.assert_old_kept(target, partial_allowed=False)
        self.listing_settles(target_key, target)
        self.screenshot(shot)
        self.assertEqual(read(source), NEW)

    def filled(self, source_key, source, target_key, target, writer_pid, shot):
        with self.disk.filling(writer_pid):
            card = self.paste_replacing(source_key, source, target_key, target)
            failed = f"document.querySelector('{card}.is-error .fb-transfer-label')?.textContent"
            asked = f"document.querySelector('.modal-title')?.textContent === 'Item already exists'"
            # A node's own copy that fails is streamed instead, which asks
            # again under the item's own name.
            again = 0
            while (found := self.s.wait_for(f"{failed} || ({asked} && 'asked')", 120)) == "asked":
                again += 1
                self.answer_replace()
            label = found
        print(f"the full disk's card: {label} (asked again {again} times)", file=sys.stderr)
        self.assertIn(FULL_TEXT, label)
        self.assert_old_kept(target, partial_allowed=False)
        self.listing_settles(target_key, target)
        self.screenshot(shot)

    def killed(self, source_key, source, target_key, target, shot):
        self.paste_replacing(source_key, source, target_key, target)
        self.flowing(target)
        self.screenshot(shot)
        app = self.app_pid()
        os.kill(app, signal.SIGKILL)
        wait_until(lambda: owned_processes.ended(app), 20, "the killed application to go")
        self.assert_old_kept(target, partial_allowed=True)


class FourEndings:
    """The tests of a road (a Replace subclass): from its browser "new" into
    its browsers "kept" and "small"; `road` names its screenshots."""

    def writer(self):
        """The process that writes the road's target files."""
        return self.app_pid()

    def after_the_kill(self):
        """What a road checks beyond the kept file once the application is gone."""

    def test_1_a_whole_copy_leaves_exactly_the_new_bytes(self):
        self.replaced("new", self.new, "kept", self.kept)
        self.screenshot(f"{self.road}-1-replaced")

    def test_2_cancel_keeps_the_old_file(self):
        self.cancelled("new", self.new, "kept", self.kept, f"{self.road}-2-cancelled")

    def test_3_a_full_disk_keeps_the_old_file(self):
        self.filled("new", self.new, "small", self.small, self.writer(), f"{self.road}-3-full")

    def test_4_a_killed_application_keeps_the_old_file(self):
        self.killed("new", self.new, "kept", self.kept, f"{self.road}-4-before-the-kill")
        self.after_the_kill()


class ReplaceOnThisMachine(FourEndings, Replace):
    prefix = "quarn-replace-local-"
    road = "local"

    @classmethod
    def before_start(cls):
        if not MOUNTS:
            cls.binary = wrapper_ignoring_file_size_signal(cls.home)
        cls.place_files(cls.project_dir)

    @classmethod
    def layout(cls):
        return [("new", "new", os.path.dirname(cls.new), None, {"x": 16, "y": 16, "width": 360, "height": 400}),
                ("kept", "kept", os.path.dirname(cls.kept), None, {"x": 392, "y": 16, "width": 360, "height": 400}),
                ("small", "small", cls.disk.folder, None, {"x": 768, "y": 16, "width": 360, "height": 400})]


class ReplaceOnANode(FourEndings, Replace):
    """The new file comes from this machine into a folder of the node; the
    node's own copy comes from another folder of the node."""

    prefix = "quarn-replace-node-"
    road = "node"

    @classmethod
    def before_start(cls):
        cls.relay, cls.node = relay_and_node(RELAY, QUARND, cls.others, None if MOUNTS else ignore_file_size_signal)
        cls.place_files(cls.node.home)
        # The node's own copy starts from here.
        cls.node_new = os.path.join(cls.node.home, "new", NAME)
        cls.new = os.path.join(cls.project_dir, "new", NAME)
        write(cls.new, NEW)

    @classmethod
    def before_layout(cls):
        cls.s.ok("config_pair_node", {"name": "worker", "token": cls.node.pairing_token()})
        [node] = cls.s.ok("config_list_nodes")
        cls.node_id = node["id"]

    @classmethod
    def layout(cls):
        def rect(x, y):
            return {"x": 16 + 576 * x, "y": 16 + 366 * y, "width": 560, "height": 350}
        return [("new", "new here", os.path.dirname(cls.new), None, rect(0, 0)),
                ("kept", "kept on the node", os.path.dirname(cls.kept), cls.node_id, rect(1, 0)),
                ("node new", "new on the node", os.path.dirname(cls.node_new), cls.node_id, rect(0, 1)),
                ("small", "small on the node", cls.disk.folder, cls.node_id, rect(1, 1))]

    def writer(self):
        return self.node.proc.pid

    def test_3a_a_full_disk_keeps_the_old_file_under_the_nodes_own_copy(self):
        self.filled("node new", self.node_new, "small", self.small, self.writer(), "node-3a-full-own-copy")

    def after_the_kill(self):
        # Only the page asks the node to put the partial file in the old
        # one's place: the node outlives it with the old file whole.
        self.assertIsNone(self.node.proc.poll(), "quarnd ended with the application")


if __name__ == "__main__":
    unittest.main(verbosity=2)
