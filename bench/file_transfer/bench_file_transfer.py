"""A file, and a folder of many small files, copied between two folders by
the page's transfer engine inside the real application (with the daemon it
starts), beside `cp` of the same file and `cp -r` of the same folder.

  xvfb-run -a -s "-screen 0 1280x900x24" python3 bench/file_transfer/bench_file_transfer.py \\
      [--build-dir build/default] [--mib 1024] [--files 10000] [--runs 3] [--no-node]

The wing holds three file browsers: on <project>/from (which holds the
file), on <project>/to, and on a folder of a node paired with the
application for the run (a real quarnd and quarn-relay on loopback), whose
daemon takes the file in pushed chunks. Each run is what a user does: a
click on the file's row, Copy in its action bar, Paste here in the other
browser; the page times from the paste until the transfer's card says it
is done, and the copy is compared with the source byte for byte before it
is removed. The folder (`small/`, --files files of 1 to 8,192 bytes) is
copied between the two folders of this machine the same way, and counted
in files a second (goal: 1,000) beside `cp -r`; --files 0 leaves it out.

Each copy is set beside the road's own ceiling, measured just before it in
the same run: between two folders, what the window shell's bridge carries
both ways at once in pieces of one transfer chunk, down a byte channel to
the page and each piece back up as a raw request body (the shell's test
build, as bench/shell_bridge measures it), since such a copy's bytes cross
the bridge twice; to the node, one overlay stream kept on a real
quarn-relay (bench_overlay --only relayed). The ratio of each run and
their spread are printed with `cp` beside them.
"""

import argparse
import filecmp
import json
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Starts one copy as a user does it; the page itself times it, from the
# paste until the transfer's card says it is done, into window.__benchCopy.
# The script ends at once: the copy may outlast any one script.
START_COPY = """
const [fromPath, toPath, name] = arguments;
// Each browser shows a folder of its own name.
const browser = (path) => [...document.querySelectorAll('.term-window')].find(
  (w) => w.querySelector('.fb-crumb.is-current')?.textContent === path.split('/').pop());
const from = browser(fromPath), to = browser(toPath);
const row = [...from.querySelectorAll('.fb-row')].find((r) => r.dataset.path === fromPath + '/' + name);
row.click();
[...from.querySelectorAll('.fb-actions-btn')].find((b) => b.title === 'Copy').click();
const paste = to.querySelector('.fb-paste');
if (paste.hidden) return {error: 'the paste button is hidden'};
const result = (window.__benchCopy = {});
const t0 = performance.now();
paste.click();
const watch = () => {
  const card = to.querySelector('.fb-transfer');
  if (card?.classList.contains('is-done')) result.ms = performance.now() - t0;
  else if (card?.classList.contains('is-error')) result.error = card.textContent;
  else setTimeout(watch, 2);
};
watch();
return null;
"""

COPY_RESULT = "('ms' in (window.__benchCopy ?? {}) || 'error' in (window.__benchCopy ?? {})) && window.__benchCopy"


def folder_state(path):
    """What the browser of that folder says when it cannot list it ({refusal}),
    or {listed} once it has listed it; null while it is still trying."""
    return """(() => {
const name = %s;
for (const w of document.querySelectorAll('.term-window')) {
  const title = w.querySelector('.term-title')?.textContent ?? '';
  if (title !== name && !title.endsWith(' ' + name)) continue;
  if (w.querySelector('.fb-crumb.is-current')?.textContent === name) return {listed: true};
  const state = w.querySelector('.fb-state');
  if (state && state.textContent.startsWith('Cannot open directory')) {
    return {refusal: state.textContent.replace(/Retry$/, '')};
  }
}
return null;
})()""" % json.dumps(os.path.basename(path))


# Hang guards, not measurements: how long a copy, and a listing the page
# waits for, may take before the run counts as failed.
COPY_LIMIT_S = 900
REACH_LIMIT_S = 300

CHUNK = 262144
# How much each ceiling moves: enough to outlast its start, little beside the copy.
CEILING_MIB = 64
# Small files a second that a folder's copy should reach.
FILES_GOAL = 1000


def bridge_ceiling(build):
    """MB/s that the window shell's bridge carries both ways at once, in
    chunk-sized pieces: down a byte channel to the page and every piece back
    up as a raw request body, one at a time, as a copy between two folders
    of this machine moves its bytes (read, then written)."""
    sys.path.insert(0, os.path.join(ROOT, "bench", "shell_bridge"))
    from bench_shell_bridge import measure
    rates, _ = measure(os.path.join(build, "tests", "e2e", "shell", "quarn_shell_testapp"), CEILING_MIB,
                       chunk=CHUNK, runs=1, calls=20)
    return rates["both"][0]


def relayed_ceiling(build):
    """MB/s of one overlay stream through a real quarn-relay on loopback."""
    out = subprocess.run([os.path.join(build, "bench", "overlay_throughput", "bench_overlay"), "--only", "relayed",
                          "--mib", str(CEILING_MIB), "--rounds", "20"],
                         capture_output=True, text=True, timeout=REACH_LIMIT_S)
    found = re.search(r"^overlay relayed\s+([0-9.]+) MB/s", out.stdout, re.M)
    if out.returncode != 0 or not found:
        sys.exit(f"bench_overlay gave no relayed figure ({out.returncode}):\n{out.stdout}{out.stderr}")
    return float(found.group(1))


def spread(values, digits=3):
    return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}-{max(values):.{digits}f})"


class Node:
    """A quarn-relay on a free loopback port and a quarnd serving through it,
    each in a temporary home of its own."""

    def __init__(self, build, home):
        self.home = home
        self.env = dict(os.environ, HOME=home, USERPROFILE=home, XDG_RUNTIME_DIR=home, SHELL="/bin/sh")
        self.quarnd = os.path.join(build, "src", "node", "quarnd")
        self.relay = subprocess.Popen([os.path.join(build, "src", "relay", "quarn-relay"), "--listen", "127.0.0.1:0"],
                                      cwd=home, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.node = None
        line = self.relay.stdout.readline()
        if not line.startswith("listening on "):
            raise SystemExit(f"quarn-relay did not start: {line!r}")
        self.url = f"https://127.0.0.1:{line.rsplit(':', 1)[1].strip()}/"
        self.node = subprocess.Popen([self.quarnd, "--relay", self.url, "--insecure-relay"], cwd=home, env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        line = self.node.stderr.readline()
        if "serving through" not in line:
            raise SystemExit(f"quarnd did not start: {line!r}")

    def token(self):
        out = subprocess.run([self.quarnd, "pair", "--relay", self.url, "--insecure-relay", "--ttl", "600"],
                             cwd=self.home, env=self.env, capture_output=True, text=True, check=True)
        return out.stdout.strip()

    def close(self):
        for p in (self.node, self.relay):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def make_small_folder(path, count):
    """`count` files of 1 to 8,192 random bytes, the same on every run."""
    os.makedirs(path)
    sizes = random.Random(52)
    for i in range(count):
        with open(os.path.join(path, f"f{i:05d}.dat"), "wb") as f:
            f.write(os.urandom(sizes.randint(1, 8192)))


def same_tree(a, b):
    """Whether folder b holds exactly a's files, each with a's bytes."""
    names = sorted(os.listdir(a))
    if sorted(os.listdir(b)) != names:
        return False
    return all(filecmp.cmp(os.path.join(a, n), os.path.join(b, n), shallow=False) for n in names)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build", "default"))
    ap.add_argument("--mib", type=int, default=1024)
    ap.add_argument("--files", type=int, default=10000, help="small files in the copied folder; 0 leaves it out")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--no-node", action="store_true", help="leave out the copy to a paired node")
    a = ap.parse_args()
    if a.mib < 1 or a.runs < 1 or a.files < 0:
        sys.exit("--mib and --runs must be at least 1, --files at least 0")
    os.environ.setdefault("QUARN_BIN", os.path.join(os.path.abspath(a.build_dir), "src", "quarn"))
    os.environ.setdefault("QUARN_WEBDRIVER", shutil.which("WebKitWebDriver") or "WebKitWebDriver")
    os.environ.setdefault("QUARN_SHELL_DRIVER_DIR", os.path.join(ROOT, "tests", "e2e", "shell"))
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "app"))
    from wing_layout import Start, lay_out_wing, wait_until
    from test_app import alive

    size = a.mib * 1024 * 1024
    home = tempfile.mkdtemp(prefix="quarn-bench-transfer-")
    project = os.path.join(home, "bench")
    src_dir, dst_dir = os.path.join(project, "from"), os.path.join(project, "to")
    os.makedirs(src_dir)
    os.makedirs(dst_dir)
    source = os.path.join(src_dir, "big.bin")
    with open(source, "wb") as f:
        for _ in range(a.mib):
            f.write(os.urandom(1024 * 1024))
    small = os.path.join(src_dir, "small")
    if a.files:
        make_small_folder(small, a.files)
    node, node_dir = None, os.path.join(home, "node", "node-to")

    def feathers(s):
        out = [
            {"kind": "files", "name": "from", "path": src_dir, "rect": {"x": 16, "y": 16, "width": 520, "height": 320}},
            {"kind": "files", "name": "to", "path": dst_dir, "rect": {"x": 560, "y": 16, "width": 520, "height": 320}},
        ]
        if node:
            paired = s.ok("config_pair_node", {"name": "bench node", "token": node.token()})
            out.append({"kind": "files", "name": "node-to", "path": node_dir, "nodeId": paired["id"],
                        "rect": {"x": 560, "y": 360, "width": 520, "height": 320}})
        return out

    daemon, app = None, None
    unmeasured = []
    try:
        if not a.no_node:
            os.makedirs(node_dir)
            node = Node(os.path.abspath(a.build_dir), os.path.dirname(node_dir))
        _, daemon = lay_out_wing(home, project, "bench", feathers)
        app = Start(home, "bench")
        s = app.s
        s.set_script_timeout(120)
        s.wait_for("[...document.querySelectorAll('.fb-row-name')].some((e) => e.textContent === 'big.bin')",
                   timeout=REACH_LIMIT_S)
        print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
        build = os.path.abspath(a.build_dir)

        def copy_once(road, run, folder, name):
            """The engine's copy of `name` from src_dir into `folder`, in ms."""
            started = s.run(START_COPY, src_dir, folder, name)
            if started:
                sys.exit(f"{road}, run {run}: the copy did not start: {started}")
            r = s.wait_for(COPY_RESULT, timeout=COPY_LIMIT_S)
            if "ms" not in r:
                sys.exit(f"{road}, run {run}: the transfer failed: {r}")
            return r["ms"]

        def gone_from_page(target):
            # The card goes and the browser drops the row before the next run.
            s.wait_for("!document.querySelector('.fb-transfer') && ![...document.querySelectorAll('.fb-row')]"
                       f".some((r) => r.dataset.path === {json.dumps(target)})", timeout=REACH_LIMIT_S)

        roads = [("between two folders of this machine", dst_dir, "the bridge both ways", bridge_ceiling, 0.5)]
        if node:
            roads.append(("to a folder of a paired node on loopback", node_dir, "the relayed overlay stream",
                          relayed_ceiling, 0.3))
        for road, folder, ceiling_name, ceiling, goal in roads:
            state = s.wait_for(folder_state(folder), timeout=REACH_LIMIT_S)
            if "refusal" in state:
                print(f"{road}: not measured: {state['refusal']}")
                unmeasured.append(road)
                continue
            target = os.path.join(folder, "big.bin")
            engine, plain, ceilings = [], [], []
            for run in range(a.runs):
                ceilings.append(ceiling(build))
                ms = copy_once(road, run, folder, "big.bin")
                if not filecmp.cmp(source, target, shallow=False):
                    sys.exit(f"{road}, run {run}: the copy differs from the source")
                if os.path.exists(target + ".quarnpart"):
                    sys.exit(f"{road}, run {run}: a partial file was left")
                engine.append(size / 1e6 / (ms / 1000))
                os.remove(target)
                gone_from_page(target)

                copy = os.path.join(folder, "cp.bin")
                t0 = time.perf_counter()
                subprocess.run(["cp", source, copy], check=True)
                plain.append(size / 1e6 / (time.perf_counter() - t0))
                os.remove(copy)
                print(f"  {road}, run {run}: transfer engine {engine[-1]:.0f} MB/s ({ms:.0f} ms), "
                      f"{ceiling_name} {ceilings[-1]:.0f} MB/s, cp {plain[-1]:.0f} MB/s, "
                      f"load average {os.getloadavg()[0]:.1f}")
            print(f"{a.mib} MiB {road}, median of {a.runs}: transfer engine {statistics.median(engine):.0f} MB/s, "
                  f"{ceiling_name} {statistics.median(ceilings):.0f} MB/s, cp {statistics.median(plain):.0f} MB/s")
            print(f"  engine / {ceiling_name}, median (min-max) of {a.runs}: "
                  f"{spread([e / c for e, c in zip(engine, ceilings)])} (goal >= {goal}); "
                  f"engine / cp: {spread([e / p for e, p in zip(engine, plain)])}")

        if a.files:
            road = f"a folder of {a.files} small files between two folders of this machine"
            target = os.path.join(dst_dir, "small")
            engine, plain = [], []
            for run in range(a.runs):
                ms = copy_once(road, run, dst_dir, "small")
                if not same_tree(small, target):
                    sys.exit(f"{road}, run {run}: the copy differs from the source")
                engine.append(a.files / (ms / 1000))
                shutil.rmtree(target)
                gone_from_page(target)

                copy = os.path.join(dst_dir, "cp-small")
                t0 = time.perf_counter()
                subprocess.run(["cp", "-r", small, copy], check=True)
                plain.append(a.files / (time.perf_counter() - t0))
                shutil.rmtree(copy)
                print(f"  small files, run {run}: transfer engine {engine[-1]:.0f} files/s ({ms:.0f} ms), "
                      f"cp -r {plain[-1]:.0f} files/s, load average {os.getloadavg()[0]:.1f}")
            print(f"{road}, median (min-max) of {a.runs}: transfer engine {spread(engine, 0)} files/s "
                  f"(goal >= {FILES_GOAL}), x goal {spread([e / FILES_GOAL for e in engine])}; "
                  f"cp -r {spread(plain, 0)} files/s; engine / cp -r: {spread([e / p for e, p in zip(engine, plain)])}")
    finally:
        if app:
            app.close()
        if node:
            node.close()
        if daemon and alive(daemon):
            os.kill(daemon, signal.SIGTERM)
            wait_until(lambda: not alive(daemon), 10, "the daemon to end")
        shutil.rmtree(home, ignore_errors=True)
    if unmeasured:
        sys.exit(f"not measured: {'; '.join(unmeasured)}")


if __name__ == "__main__":
    main()
