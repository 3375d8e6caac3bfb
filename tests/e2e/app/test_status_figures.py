"""The status bar's and the top bar's figures in the real application under
Xvfb, held against the real daemon: the feather counts with two terminals
of the page and one session that only the daemon knows, the local node's
dialog (process id, attached sessions and their shells), the Feathers table
killing that session in the daemon, and the CPU and memory readout naming
the real processes with their real resident memory, each its own process's
alone: the application's without the processes of its web view.

Screenshots (status-*.png) stay in the working folder to be looked at.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import owned_processes  # noqa: E402
from app_with_project import APP, AppWithProject  # noqa: E402
from daemon_client import DaemonClient, alive_sessions  # noqa: E402
from page_user import click, hover, settled, texts, wait_until  # noqa: E402
from terminal_driver import Terminal  # noqa: E402

UNITS = {"B": 1, "KB": 1024, "MB": 1024 ** 2, "GB": 1024 ** 3}


def bytes_of(shown):
    value, unit = shown.split()
    return float(value) * UNITS[unit]


class StatusFigures(AppWithProject):
    prefix = "quarn-status-app-"
    shots = "status"

    def alive_sessions(self):
        return alive_sessions(self.home)

    def bar(self, selector):
        return texts(self.s, f"#statusbar {selector}")

    def test_1_counts_and_the_local_node(self):
        s = self.s
        s.wait_for("document.querySelector('#statusbar .status-daemon').textContent === 'Connected'")
        self.assertEqual(settled(lambda: self.bar(".status-count"), ["0 feathers"]), ["0 feathers"])
        for n in (1, 2):
            click(s, '.rail-item[data-template-id="default-term"]')
            wait_until(lambda: len(self.alive_sessions()) == n, 20, f"daemon session {n}")
        # One session the page did not open: counted in the total only.
        client = DaemonClient(self.home)
        try:
            orphan = client.spawn_orphan(self.project_dir)
        finally:
            client.close()
        sessions = self.alive_sessions()
        self.assertEqual(len(sessions), 3)
        s.wait_for("document.querySelector('#statusbar .status-total').textContent === '3 feathers'", 10)
        # The bar's other parts need not be drawn in the same turn as the total.
        self.assertEqual(settled(lambda: self.bar(".status-count"), ["2 feathers"]), ["2 feathers"])
        self.assertEqual(settled(lambda: len(self.bar(".session-chip")), 2), 2)
        self.screenshot("1-bar")

        click(s, "#statusbar .status-daemon")
        s.wait_for("document.querySelectorAll('.daemon-dialog .daemon-proc').length === 3", 10)

        def meta():
            return dict(zip(texts(s, ".daemon-meta dt"), texts(s, ".daemon-meta dd")))
        self.assertEqual(settled(lambda: meta().get("Attached"), "3 feathers"), "3 feathers")
        self.assertEqual(meta()["Process ID"], str(owned_processes.daemon_of(self.home)))
        self.assertEqual(texts(s, ".daemon-head-state"), ["Connected"])
        self.assertEqual(sorted(texts(s, ".daemon-proc-pid")), sorted(f"pid {x['shellPid']}" for x in sessions))
        self.screenshot("2-daemon-dialog")
        click(s, ".daemon-dialog .modal-actions button:last-child")
        s.wait_for("!document.querySelector('.daemon-dialog')")

        # The Feathers table lists all three; Kill on the orphan ends it in
        # the daemon, and the total follows.
        click(s, "#statusbar .status-total")
        s.wait_for("document.querySelectorAll('.feather-table tbody tr').length === 3", 10)
        self.assertEqual(len(texts(s, ".feather-table tr.row-orphan")), 1)
        self.screenshot("3-feathers-table")
        click(s, ".feather-table tr.row-orphan .table-kill")
        wait_until(lambda: orphan["uuid"] not in [x["uuid"] for x in self.alive_sessions()], 10,
                   "the orphan session to end in the daemon")
        s.wait_for("document.querySelectorAll('.feather-table tbody tr').length === 2", 10)
        click(s, ".table-modal .modal-actions .modal-btn")
        s.wait_for("!document.querySelector('.table-modal')")
        s.wait_for("document.querySelector('#statusbar .status-total').textContent === '2 feathers'", 10)
        self.assertEqual(len(self.alive_sessions()), 2)

    def test_2_cpu_and_memory_of_the_real_processes(self):
        s = self.s
        daemon = owned_processes.daemon_of(self.home)
        # The application is the driver's child.
        apps = owned_processes.started_by(s.driver.pid, [self.home], APP)
        self.assertEqual(len(apps), 1, owned_processes.living_in([self.home]))
        app = apps[0]
        s.wait_for("document.querySelectorAll('#sys-stats .sys-metric-val')[1]?.textContent !== '—'", 10)
        hover(s, "#sys-stats")
        s.wait_for("!document.querySelector('#sys-stats .sys-pop').hidden")
        rows = s.value("[...document.querySelectorAll('.sys-proc-row')].map((r) => "
                       "[r.querySelector('.sys-proc-name').textContent, ...[...r.querySelectorAll('.sys-proc-metrics span')]"
                       ".map((x) => x.textContent)])")
        self.assertEqual([(r[0], r[1]) for r in rows], [("App", f"pid {app}"), ("Daemon", f"pid {daemon}")])
        # Each figure is its process's own: the App figure leaves out the
        # processes the application started for its window (the web
        # view's), as the Daemon figure leaves out the daemon's shells.
        # Resident memory moves a little between the page's sample and ours.
        for (name, _pid, _cpu, memory), pid in zip(rows, (app, daemon)):
            real = owned_processes.resident_bytes(pid)
            self.assertLess(abs(bytes_of(memory) - real), real * 0.25, f"{name}: {memory} against {real} bytes")
        # The web view's own processes run below the application, and none
        # of their memory is in the App figure. Each figure is a moment's, so
        # it is read again until the two moments agree.
        own = owned_processes.app_processes(self.home, app, daemon)
        living = owned_processes.living_in([self.home])
        helpers = {os.path.basename(living[pid][0]): pid for pid in own if pid != app and living.get(pid)}
        for name in ("WebKitWebProcess", "WebKitNetworkProcess"):
            self.assertIn(name, helpers, f"the web view's processes below the application: {helpers}")
        smallest = min(owned_processes.resident_bytes(helpers[n]) for n in ("WebKitWebProcess", "WebKitNetworkProcess"))
        self.assertGreater(smallest, 0)

        def shown_app_bytes():
            return bytes_of(s.value("document.querySelector('.sys-proc-row .sys-proc-metrics span:nth-child(3)').textContent"))

        def agrees():
            return abs(shown_app_bytes() - owned_processes.resident_bytes(app)) < smallest / 2
        wait_until(agrees, 30, "the App figure to count the application's process alone")
        total = bytes_of(texts(s, "#sys-stats .sys-readout .sys-metric-val")[1])
        real_total = owned_processes.resident_bytes(app) + owned_processes.resident_bytes(daemon)
        self.assertLess(abs(total - real_total), real_total * 0.25)
        self.screenshot("4-stats")

        # Output poured through a terminal keeps the daemon busy: its CPU
        # figure rises above nothing while it runs.
        # By place: while it runs, the title names the program.
        term = Terminal(s, self.window)
        term.run("yes quarn | head -c 400000000")
        term.wait_for(lambda ls: ls.count("quarn") > 3, what="the flood of output")
        # Off and on again: the popover shows fresh figures while pointed at.
        hover(s, "#brand-name")
        s.wait_for("document.querySelector('#sys-stats .sys-pop').hidden")
        hover(s, "#sys-stats")
        s.wait_for("!document.querySelector('#sys-stats .sys-pop').hidden")
        wait_until(lambda: s.value("parseFloat(document.querySelectorAll('.sys-proc-row')[1]"
                                   ".querySelectorAll('.sys-proc-metrics span')[1].textContent) >= 5"),
                   20, "the daemon's CPU figure to rise")
        self.screenshot("5-busy")


if __name__ == "__main__":
    unittest.main(verbosity=2)
