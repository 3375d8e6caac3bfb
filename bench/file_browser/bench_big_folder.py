"""A folder of many small files opened in a file browser of the real
application under Xvfb (with the daemon it starts), on this machine and on a
node paired for the run over a real quarn-relay on loopback.

  xvfb-run -a -s "-screen 0 1280x900x24" python3 bench/file_browser/bench_big_folder.py \\
      [--build-dir build/default] [--entries 10000] [--runs 3] [--settle 10] [--no-node]

Each browser shows a folder that holds `big/` (the entries: small files
with names of mixed case). A run is what a user does: a double-click on the
`big` row; the page times from that event until the first of big's rows is
in the list and a frame has begun after it ("first rows"), and until its
last row in the listing's order shows after a scroll to the list's end,
made as soon as the first rows are in ("whole listing"), each in ms. Then
the ".." row's double-click goes back to the parent. The resident memory of
the application's tree (the application and its web view's processes, not
the daemon) is read before the double-click, once the whole listing shows,
and --settle seconds after the browser went back; after the last run each
browser's window is closed and the tree read again after --settle seconds.
Goals: first rows within 500 ms, the whole listing within 1000 ms, and the
tree back within 20 MiB of where it was before the folder was opened.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MIB = 1 << 20

# Goals.
FIRST_MS = 500
WHOLE_MS = 1000
KEPT_MIB = 20

# Opens `big` in the browser whose crumb shows `parentName`, timing in the
# page; the figures land in window.__benchOpen. Ends at once.
OPEN = """
const [parentName, lastName] = arguments;
const win = [...document.querySelectorAll('.term-window')].find(
  (w) => w.querySelector('.fb-crumb.is-current')?.textContent === parentName);
if (!win) return 'no browser shows ' + parentName;
const list = win.querySelector('.fb-list');
const row = [...list.querySelectorAll('.fb-row.is-dir')].find((r) => r.querySelector('.fb-row-name')?.textContent === 'big');
if (!row) return 'no row big in ' + parentName;
const st = (window.__benchOpen = {first: null, whole: null});
const bigRows = () => [...list.querySelectorAll('.fb-row:not(.is-parent)')].filter((r) => r.dataset.path?.includes('/big/'));
// Each frame as it begins: what was in the list at the one before has been
// laid out and painted by then.
let firstIn = false, lastIn = false;
const frame = () => {
  const now = performance.now() - t0;
  if (lastIn) return void (st.whole = now);
  if (firstIn && st.first === null) {
    st.first = now;
    // Now to the end, as a user who wants the last file does.
    list.scrollTop = list.scrollHeight;
  }
  if (!firstIn) firstIn = bigRows().length > 0;
  else if (st.first !== null) lastIn = bigRows().some((r) => r.querySelector('.fb-row-name')?.textContent === lastName);
  requestAnimationFrame(frame);
};
const t0 = performance.now();
row.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));
requestAnimationFrame(frame);
return null;
"""

RESULT = "(window.__benchOpen && window.__benchOpen.whole !== null) ? window.__benchOpen : null"

# Back to the parent folder through the ".." row; true once its rows show.
GO_UP = """
const [bigName] = arguments;
const win = [...document.querySelectorAll('.term-window')].find(
  (w) => w.querySelector('.fb-crumb.is-current')?.textContent === bigName);
const up = win?.querySelector('.fb-row.is-parent');
if (!up) return 'no parent row';
up.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));
return null;
"""

SHOWS = """return [...document.querySelectorAll('.term-window')].some(
  (w) => w.querySelector('.fb-crumb.is-current')?.textContent === arguments[0] &&
         [...w.querySelectorAll('.fb-row-name')].some((n) => n.textContent === 'big'));"""

CLOSE_BROWSERS = """
for (const w of [...document.querySelectorAll('.term-window')])
  if (w.querySelector('.fb')) w.querySelector('.term-close')?.click();
return null;
"""

REACH_LIMIT_S = 300


def names(count):
    """The entries' names: mixed case, so the order is the Part's (by
    lower-cased name, not by code point)."""
    return [f"{'Entry' if i % 3 == 0 else 'entry'}-{i:05d}.txt" for i in range(count)]


def listing_order(entries):
    """The last name in the browser's order: by lower-cased name."""
    import locale
    locale.setlocale(locale.LC_COLLATE, "")
    return sorted(entries, key=lambda n: locale.strxfrm(n.lower()))


def make_big(parent, count):
    big = os.path.join(parent, "big")
    os.makedirs(big)
    entries = names(count)
    for name in entries:
        with open(os.path.join(big, name), "w") as f:
            f.write("small\n")
    return listing_order(entries)[-1]


def spread(values, fmt="{:.0f}"):
    return f"{fmt.format(statistics.median(values))} ({fmt.format(min(values))}-{fmt.format(max(values))})"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build", "default"))
    ap.add_argument("--entries", type=int, default=10000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--settle", type=float, default=10, help="seconds before a memory reading after leaving")
    ap.add_argument("--no-node", action="store_true", help="leave out the folder on a paired node")
    a = ap.parse_args()
    build = os.path.abspath(a.build_dir)
    os.environ.setdefault("QUARN_BIN", os.path.join(build, "src", "quarn"))
    os.environ.setdefault("QUARN_WEBDRIVER", shutil.which("WebKitWebDriver") or "WebKitWebDriver")
    os.environ.setdefault("QUARN_SHELL_DRIVER_DIR", os.path.join(ROOT, "tests", "e2e", "shell"))
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "app"))
    from wing_layout import Start, lay_out_wing, wait_until
    from test_app import alive
    from remote_processes import Node, Relay
    import owned_processes

    home = tempfile.mkdtemp(prefix="quarn-bench-folder-")
    project = os.path.join(home, "bench")
    here = os.path.join(project, "here")
    os.makedirs(here)
    last_here = make_big(here, a.entries)
    relay = node = None
    daemon = app = None
    failures = []
    try:
        roads = [("this machine", "here", last_here)]
        if not a.no_node:
            relay = Relay(os.path.join(build, "src", "relay", "quarn-relay"))
            node = Node(os.path.join(build, "src", "node", "quarnd"), relay)
            there = os.path.join(node.home, "there")
            os.makedirs(there)
            roads.append(("a node over the loopback relay", "there", make_big(there, a.entries)))

        def feathers(s):
            out = [{"kind": "files", "name": "here", "path": here,
                    "rect": {"x": 16, "y": 16, "width": 560, "height": 760}}]
            if node:
                paired = s.ok("config_pair_node", {"name": "bench node", "token": node.pairing_token()})
                out.append({"kind": "files", "name": "there", "path": os.path.join(node.home, "there"),
                            "nodeId": paired["id"], "rect": {"x": 600, "y": 16, "width": 560, "height": 760}})
            return out

        _, daemon = lay_out_wing(home, project, "bench", feathers)
        app = Start(home, "bench")
        s = app.s
        s.set_script_timeout(120)
        ours = {p for p, args in owned_processes.living_in([home]).items()
                if args[:1] == [os.environ["QUARN_BIN"]] and "--daemon" not in args}
        [app_pid] = [p for p in ours if owned_processes.parent_of(p) not in ours]

        def tree():
            return sum(owned_processes.resident_bytes(p) for p in owned_processes.app_processes(home, app_pid, daemon))

        print(f"machine: {os.cpu_count()} cores, load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
        print(f"a folder of {a.entries} small files, {a.runs} run(s) per road; ms from the double-click; "
              f"tree MiB before / with the listing / {a.settle:g} s after leaving")
        first_tree = None
        figures = {}
        for road, parent, last in roads:
            try:
                s.wait_for(f"(() => {{ {SHOWS} }})()".replace("arguments[0]", json.dumps(parent)), timeout=REACH_LIMIT_S)
            except Exception as e:
                print(f"{road}: not measured: {parent} did not show its rows ({e})")
                failures.append(f"{road} not measured")
                continue
            first, whole, kept = [], [], []
            for run in range(a.runs):
                before = tree()
                if first_tree is None:
                    first_tree = before
                started = s.run(OPEN, parent, last)
                if started:
                    sys.exit(f"{road}, run {run + 1}: {started}")
                r = s.wait_for(RESULT, timeout=REACH_LIMIT_S)
                shown = tree()
                went = s.run(GO_UP, "big")
                if went:
                    sys.exit(f"{road}, run {run + 1}: {went}")
                s.wait_for(f"(() => {{ {SHOWS} }})()".replace("arguments[0]", json.dumps(parent)), timeout=REACH_LIMIT_S)
                time.sleep(a.settle)
                after = tree()
                first.append(r["first"])
                whole.append(r["whole"])
                kept.append((after - before) / MIB)
                print(f"  {road}, run {run + 1}: first rows {r['first']:.0f} ms, whole listing {r['whole']:.0f} ms; "
                      f"tree {before / MIB:.0f} / {shown / MIB:.0f} / {after / MIB:.0f} MiB; "
                      f"load average {os.getloadavg()[0]:.1f}")
            figures[road] = (first, whole, kept)
        s.run(CLOSE_BROWSERS)
        wait_until(lambda: s.value("document.querySelectorAll('.fb').length") == 0, 60, "the browsers to close")
        time.sleep(a.settle)
        closed = tree()
        for road, (first, whole, kept) in figures.items():
            print(f"{road}, median (min-max) of {len(first)}: first rows {spread(first)} ms "
                  f"({statistics.median(first) / FIRST_MS:.2f} x the {FIRST_MS} ms goal), whole listing "
                  f"{spread(whole)} ms ({statistics.median(whole) / WHOLE_MS:.2f} x the {WHOLE_MS} ms goal), "
                  f"kept after leaving {spread(kept, '{:.1f}')} MiB (goal <= {KEPT_MIB})")
        if first_tree is not None:
            print(f"browsers closed: tree {closed / MIB:.0f} MiB, "
                  f"{(closed - first_tree) / MIB:+.1f} MiB against before the first open (goal <= {KEPT_MIB})")
        print(f"load average at the end: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    finally:
        if app:
            app.close()
        for child in (node, relay):
            if child:
                child.stop()
        if daemon and alive(daemon):
            os.kill(daemon, signal.SIGTERM)
            wait_until(lambda: not alive(daemon), 10, "the daemon to end")
        shutil.rmtree(home, ignore_errors=True)
    if failures:
        sys.exit("; ".join(failures))


if __name__ == "__main__":
    main()
