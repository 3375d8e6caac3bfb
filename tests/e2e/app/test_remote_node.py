"""A remote node in the real application under Xvfb: a real quarn-relay and
a real quarnd on loopback, each in its own temporary folder, paired through
the page's nodes dialog with a token from `quarnd pair`; a terminal and a
file browser on the node; a file copied from the node into the local
project through the file browsers' Copy and Paste; a folder of ten
thousand files on the node listed whole and in order.

Every step goes through the window as a user does it (WebDriver clicks and
typing, the X keyboard for the terminal). Screenshots (remote-*.png) stay in
the working folder to be looked at.
"""

import json
import os
import statistics
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import owned_processes  # noqa: E402
from app_with_project import APP, AppWithProject  # noqa: E402
from flood_steps import (FLOOD, FLOOD_COMMAND, MIB, TreeMemory, echo_times,  # noqa: E402
                         flood_ended_while_the_page_stalls, notices_found, shows_answer)
from page_user import TerminalFeather, choose, clear, click, texts, type_into, wait_until, x_type  # noqa: E402
from terminal_driver import Terminal, terminal_count  # noqa: E402
from remote_processes import Node, Relay  # noqa: E402
from big_folder import make_big_folder, read_whole_list  # noqa: E402

RELAY = os.environ["QUARN_RELAY_BIN"]
QUARND = os.environ["QUARND_BIN"]

NODE_NAME = "worker <b>one</b>"
# More than one transfer chunk (256 KiB), with bytes that are not text.
BLOB = bytes(range(256)) * 1200 + b"\x00end\xff"

ROW_STATUS = ("[...document.querySelectorAll('.node-row')].map((r) => "
              "[r.querySelector('.node-row-name-text').textContent, r.querySelector('.node-row-status').textContent])")


def browser(node_id):
    return f'.fb[data-fb-node="{node_id}"]'


class RemoteNode(AppWithProject):
    prefix = "quarn-remote-app-"
    shots = "remote"

    @classmethod
    def before_start(cls):
        cls.relay = Relay(RELAY)
        cls.others.append(cls.relay)
        cls.node = Node(QUARND, cls.relay)
        cls.others.append(cls.node)
        cls.shared = os.path.join(cls.node.home, "shared")
        os.makedirs(cls.shared)
        with open(os.path.join(cls.shared, "notes from the node.txt"), "w") as f:
            f.write("written on the node\n")
        with open(os.path.join(cls.shared, "blob.bin"), "wb") as f:
            f.write(BLOB)
        # A link that leads back up: tree/loop/up is tree again.
        loop = os.path.join(cls.shared, "tree", "loop")
        os.makedirs(loop)
        with open(os.path.join(loop, "file.txt"), "w") as f:
            f.write("in the loop\n")
        os.symlink("..", os.path.join(loop, "up"))

    def open_nodes_dialog(self):
        click(self.s, "#statusbar .status-nodes")
        self.s.wait_for("document.querySelector('.node-dialog .modal-title')?.textContent === 'Worker nodes'")

    def close_dialog(self):
        click(self.s, ".node-dialog .modal-actions button")
        self.s.wait_for("!document.querySelector('.node-dialog')")

    def add_launcher(self, kind, label, path=None):
        """The rail's "Add feather": a launcher of `kind` on the paired node."""
        if self.s.value("document.getElementById('action-rail').classList.contains('is-collapsed')"):
            click(self.s, '#action-rail .rail-icon-btn[title="Expand rail"]')
        click(self.s, ".rail-add-btn")
        self.s.wait_for("!!document.querySelector('.feather-dialog')")
        click(self.s, f".feather-dialog .fd-kind[data-kind={kind!r}]")
        label_field = ".feather-dialog .fd-field input.modal-input"
        clear(self.s, label_field)
        type_into(self.s, label_field, label)
        choose(self.s, ".feather-dialog select.fd-select", self.node_id)
        self.s.wait_for(f"document.querySelector('.feather-dialog select.fd-select').value === {self.node_id!r}")
        if path is not None:
            type_into(self.s, ".feather-dialog .fd-params .dp-input-row input", path)
        self.s.wait_for("!document.querySelector('.feather-dialog .modal-actions button[type=submit]').disabled")
        click(self.s, ".feather-dialog .modal-actions button[type=submit]")
        self.s.wait_for("!document.querySelector('.feather-dialog')")
        return self.s.value("[...document.querySelectorAll('.rail-item')].find((b) => "
                            "b.querySelector('.rail-item-label').firstChild.textContent === arguments[0])"
                            "?.dataset.templateId", label)

    def test_1_pair_in_the_nodes_dialog(self):
        s = self.s
        self.open_nodes_dialog()
        s.wait_for("document.querySelector('.node-empty')?.textContent === "
                   "'No remote nodes — feathers run on the local node.'")
        type_into(s, ".node-pair-name", NODE_NAME)
        type_into(s, ".node-pair-input", self.node.pairing_token())
        self.screenshot("1-token")
        click(s, ".node-pair-btn")
        s.wait_for("document.querySelectorAll('.node-row').length === 1", 20)
        # Paired, not yet dialed this session: a feather on it connects it.
        self.assertEqual(s.value(ROW_STATUS), [[NODE_NAME, "idle"]])
        self.assertEqual(s.value("document.querySelector('.node-row-relay-text').textContent"), self.relay.url)
        self.assertEqual(s.value("document.querySelector('.node-pair-input').value"), "")
        self.screenshot("2-paired")
        # The node allowed exactly this device.
        device = s.value("document.querySelector('.node-device-id').title")
        self.assertEqual(self.node.command("peers"), device + "\n")
        nodes = s.ok("config_list_nodes")
        self.assertEqual([(n["name"], n["endpointId"]) for n in nodes], [(NODE_NAME, self.node.command("id").strip())])
        type(self).node_id = nodes[0]["id"]
        self.close_dialog()
        s.wait_for("document.querySelector('#statusbar .status-nodes').textContent === '1 Nodes'")

    def test_2_terminal_on_the_node(self):
        if not hasattr(self, "node_id"):
            self.skipTest("pairing failed")
        s = self.s
        launcher = self.add_launcher("term", "On worker")
        self.assertIsNotNone(launcher, "the new launcher is not in the rail")
        click(s, f'.rail-item[data-template-id="{launcher}"]')
        term = TerminalFeather(s, self.window, "On worker")
        term.wait_for(lambda ls: ls and ls[-1].rstrip().endswith(("$", "#")), "the node's shell prompt", 20)
        # $HOME is the node's: the shell runs under quarnd, not the local daemon.
        term.run("echo node-$((6*7)) in $HOME")
        term.wait_for(lambda ls: f"node-42 in {self.node.home}" in ls, "the command's output")
        self.screenshot("3-terminal")
        self.assertEqual(s.ok("daemon_sessions"), [], "the node's shell ran in the local daemon")
        self.open_nodes_dialog()
        wait_until(lambda: s.value(ROW_STATUS) == [[NODE_NAME, "online"]], 20, "the node to show online")
        self.screenshot("4-online")
        self.close_dialog()
        # An online node has no badge in the status bar.
        self.assertEqual(texts(s, "#statusbar .node-badge"), [])

    def test_3_file_browser_on_the_node_and_a_copy_home(self):
        if not hasattr(self, "node_id"):
            self.skipTest("pairing failed")
        s = self.s
        launcher = self.add_launcher("files", "Node files", self.shared)
        click(s, f'.rail-item[data-template-id="{launcher}"]')
        remote = browser(self.node_id)
        s.wait_for(f"[...document.querySelectorAll('{remote} .fb-row-name')].map((n) => n.textContent)"
                   ".join('|') === 'tree|blob.bin|notes from the node.txt'", 20)
        self.assertEqual(texts(s, f"{remote} .fb-breadcrumb .fb-crumb:last-child"), ["shared"])
        self.screenshot("5-node-files")

        # The local project's browser from the rail's default Files launcher.
        click(s, '.rail-item[data-template-id="default-files"]')
        local = browser("local")
        s.wait_for(f"document.querySelector('{local} .fb-state')?.textContent === 'This folder is empty'", 20)
        # The new browser covers the node's; Tidy lays them side by side.
        click(s, "#arrange")

        # Copy on the node's row, Paste in the local folder.
        click(s, f"{remote} .fb-row[data-path={os.path.join(self.shared, 'blob.bin')!r}]")
        click(s, f"{remote} .fb-actions-btn[title=Copy]")
        click(s, f"{local} .fb-paste")
        target = os.path.join(self.project_dir, "blob.bin")

        def copied():
            if not os.path.exists(target):
                return False
            with open(target, "rb") as f:
                return f.read() == BLOB
        wait_until(copied, 20, "the copied bytes in the project folder")
        s.wait_for(f"[...document.querySelectorAll('{local} .fb-row-name')].some((n) => n.textContent === 'blob.bin')")
        self.screenshot("6-copied")
        self.assertEqual(sorted(os.listdir(self.project_dir)), ["blob.bin"])
        # The source stays where it was.
        with open(os.path.join(self.shared, "blob.bin"), "rb") as f:
            self.assertEqual(f.read(), BLOB)


    def test_3a_a_link_leading_back_up_on_the_node_is_followed_only_so_deep(self):
        """The node's listing shows tree/loop/up as a folder (its daemon
        follows links), so the copy cannot tell the loop; it follows the
        node's folders 32 levels deep and names the first one it left."""
        if not hasattr(self, "node_id"):
            self.skipTest("pairing failed")
        s = self.s
        remote, local = browser(self.node_id), browser("local")
        click(s, f"{remote} .fb-row[data-path={os.path.join(self.shared, 'tree')!r}]")
        click(s, f"{remote} .fb-actions-btn[title=Copy]")
        click(s, f"{local} .fb-paste")
        label = s.wait_for(f"document.querySelector('{local} .fb-transfer.has-notice .fb-transfer-label')?.textContent", 120)
        self.screenshot("6b-loop")
        self.assertEqual(label, "Done — skipped 1 folder more than 32 levels deep (a link may lead back up): loop")
        # tree, then loop and up by turns: loop at levels 1, 3, … 31 with its file.
        copied = []
        for folder, _dirs, files in os.walk(os.path.join(self.project_dir, "tree")):
            self.assertFalse(os.path.islink(folder), folder)
            copied += [os.path.relpath(os.path.join(folder, f), self.project_dir) for f in files]
        want = [os.path.join("tree", *(["loop", "up"] * i), "loop", "file.txt") for i in range(16)]
        self.assertEqual(sorted(copied), sorted(want))
        with open(os.path.join(self.project_dir, want[-1])) as f:
            self.assertEqual(f.read(), "in the loop\n")
        # The node's tree is as it was.
        self.assertEqual(os.readlink(os.path.join(self.shared, "tree", "loop", "up")), "..")

    def test_3b_a_folder_of_ten_thousand_files_on_the_node_is_listed_whole_and_in_order(self):
        if not hasattr(self, "node_id"):
            self.skipTest("pairing failed")
        s = self.s
        remote = browser(self.node_id)
        order = make_big_folder(os.path.join(self.shared, "big"))
        # The node's folder is polled: the new folder shows at the next poll.
        big_row = json.dumps(remote + " .fb-row[data-path$='/big']")
        row = f"document.querySelector({big_row})"
        s.wait_for(f"!!{row}", 20)
        s.run(f"{row}.dispatchEvent(new MouseEvent('dblclick', {{bubbles: true}})); return null;")
        s.wait_for(f"document.querySelector({json.dumps(remote + ' .fb-crumb.is-current')})?.textContent === 'big'", 60)
        shown = read_whole_list(s, remote)
        self.assertEqual(len(shown), len(order))
        self.assertEqual(shown, order)
        self.screenshot("6c-big-folder-end")

    def test_4_a_flood_on_the_node_leaves_the_window_live(self):
        if not hasattr(self, "node_id"):
            self.skipTest("pairing failed")
        s = self.s
        # The two terminals side by side, the file browsers closed.
        for left in range(s.value("document.querySelectorAll('.term-window:has(.fb)').length"), 0, -1):
            click(s, ".term-window:has(.fb) .term-close")
            s.wait_for(f"document.querySelectorAll('.term-window:has(.fb)').length === {left - 1}")
        click(s, '.rail-item[data-template-id="default-term"]')
        s.wait_for("document.querySelectorAll('.term-window .xterm-rows').length === 2", 20)
        click(s, "#arrange")
        node_term = TerminalFeather(s, self.window, "On worker")
        local = Terminal(s, self.window, terminal_count(s) - 1)
        local.wait_for_prompt()
        # The machine's own pace before the flood (see test_output_flow.py).
        calm = statistics.median(echo_times(s, local, 0) + echo_times(s, local, 0) + echo_times(s, local, 0))
        [app] = owned_processes.started_by(s.driver.pid, [self.home], APP)
        memory = TreeMemory(self.home, app)
        node_term.run(FLOOD_COMMAND)
        node_term.wait_for(lambda ls: ls.count(FLOOD) > 3, "the flood on the node", 20)
        echoes = echo_times(s, local, 15, memory.sample)
        memory.report("a flood on the node")
        print(f"echo beside the node's flood: median {statistics.median(echoes) * 1000:.0f} ms, "
              f"worst {max(echoes) * 1000:.0f} ms over {len(echoes)} (before the flood {calm * 1000:.0f} ms)",
              file=sys.stderr)
        self.assertLess(max(echoes), 1.0 + 2 * calm, echoes)
        # The node's output waits in its daemon's ring, not in this window
        # (bounded as beside a local flood).
        self.assertLess(memory.own_growth(), 30 * MIB)
        self.assertLess(memory.growth(), 100 * MIB)
        self.screenshot("7-node-flood")

        # Ctrl+C on the X keyboard, as a user presses it.
        node_term.run("")
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+c"], check=True)
        x_type(self.window, "echo node-back-$((6*7))\n")
        typed = time.monotonic()
        node_term.wait_for(lambda ls: shows_answer(ls, "node-back-42"), "the node's answer after Ctrl+C", 20)
        answered = time.monotonic() - typed
        print(f"the node's prompt after Ctrl+C: {answered * 1000:.0f} ms", file=sys.stderr)
        self.assertLess(answered, 2.0 + 4 * calm)
        self.assertIn(FLOOD, "\n".join(node_term.lines()[-6:]))
        self.screenshot("8-node-after-ctrl-c")

        # What the page could not take in time was skipped, and it says so
        # above the newest lines (see test_output_flow.py).
        node_term.run(FLOOD_COMMAND)
        flood_ended_while_the_page_stalls(s, [self.node.home])
        lines = node_term.wait_for(lambda ls: bool(ls) and ls[-1].rstrip().endswith(("$", "#")),
                                   "the node's prompt after the stall", 30)
        self.assertIn(FLOOD, "\n".join(lines[-6:]), lines)
        self.assertGreater(notices_found(s), 0)
        self.screenshot("9-node-notice-found")


if __name__ == "__main__":
    unittest.main(verbosity=2)
