#!/usr/bin/env python3
"""What one JSON command costs from the real page in the real window, by
the two paths a page has to the native side: a fetch POST on the
application's scheme, and a message to the main view's script message
handler. Each path runs N round trips of a trivial command
(`plugin:app|version`, answered at once on the main thread) one after
another; the figures are the processor time the application's tree used
meanwhile (the application, its web view's and its network processes,
from /proc), less what the same tree uses at rest over as long, per round
trip, and the round trip's latency (the page's clock is coarse, so calls
are timed in batches of 20).

    xvfb-run -a -s "-screen 0 1920x1080x24" python3 bench/page_terminal/bench_command_window.py \\
        build/default/src/quarn [--runs 3] [--calls 2000] [--rest 10]

Needs WebKitWebDriver (QUARN_WEBDRIVER, default from PATH).
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_bench as W  # noqa: E402

PATHS = ("fetch", "message")
BATCH = 20
ROUND_TRIPS = """
const [path, calls, batch] = arguments;
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quarn;
if (path === 'message' && !handler) throw 'this build has no message handler';
const call = path === 'message'
  ? () => handler.postMessage(JSON.stringify({cmd: 'plugin:app|version', args: {}})).then((t) => JSON.parse(t))
  : () => fetch('quarn://app/__cmd/' + encodeURIComponent('plugin:app|version'),
                {method: 'POST', headers: {'Content-Type': 'application/json'}, body: '{}'})
            .then((r) => r.ok ? r.json() : r.text().then((t) => { throw t; }));
const perCall = [];
for (let b = 0; b < calls / batch; b++) {
  const t0 = performance.now();
  for (let i = 0; i < batch; i++) {
    const v = await call();
    if (typeof v !== 'string') throw 'unexpected answer ' + JSON.stringify(v);
  }
  perCall.push((performance.now() - t0) / batch);
}
return perCall;
"""


def tree_cpu(app):
    return sum(W.cpu_seconds(p) for p in app.tree())


def at_rest(app, seconds):
    """The tree's processor seconds per second while the page only idles."""
    before, t0 = tree_cpu(app), time.monotonic()
    time.sleep(seconds)
    return (tree_cpu(app) - before) / (time.monotonic() - t0)


def one_path(app, path, calls, rest_rate):
    """(processor ms per round trip, [per-call ms of each batch])."""
    before, t0 = tree_cpu(app), time.monotonic()
    per_call = app.s.run(ROUND_TRIPS, path, calls, BATCH)
    wall = time.monotonic() - t0
    used = tree_cpu(app) - before
    if not isinstance(per_call, list):
        sys.exit(f"the {path} round trips failed: {per_call}")
    return 1000 * (used - rest_rate * wall) / calls, per_call


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--rest", type=float, default=10, help="seconds of rest measured in each run")
    args = parser.parse_args()
    W.use_app(args.app)
    print(f"{args.calls} round trips of plugin:app|version per path and run, {args.runs} run(s), "
          f"on the welcome view")
    print("run  path      cpu ms/call  latency ms: median  p90    (rest: % of a core)")
    cpu = {p: [] for p in PATHS}
    latency = {p: [] for p in PATHS}
    for run in range(args.runs):
        app = W.AppWindow("quarn-bench-command-")
        try:
            # Warm both paths up, then rest, so neither pays the first call's set-up.
            for path in PATHS:
                one_path(app, path, 100, 0)
            rest = at_rest(app, args.rest)
            # The order alternates between runs, so a drift of the machine's
            # load meets both alike.
            for path in PATHS if run % 2 == 0 else reversed(PATHS):
                ms, per_call = one_path(app, path, args.calls, rest)
                per_call.sort()
                cpu[path].append(ms)
                latency[path].append(statistics.median(per_call))
                print(f"{run + 1:3d}  {path:8s}  {ms:11.3f}  {statistics.median(per_call):17.3f}  "
                      f"{per_call[int(0.9 * (len(per_call) - 1))]:.3f}    ({100 * rest:.2f})")
        finally:
            app.close()
    for path in PATHS:
        print(f"{path:>8}: cpu {W.spread(cpu[path], '{:.3f}')} ms per round trip, "
              f"latency {W.spread(latency[path], '{:.3f}')} ms (median of runs, lowest-highest)")
    ratio = [m / f for m, f in zip(cpu["message"], cpu["fetch"]) if f > 0]
    if ratio:
        print(f"message / fetch, cpu per round trip: {W.spread(ratio)}")
    print("load average:", " ".join(f"{x:.1f}" for x in os.getloadavg()))


if __name__ == "__main__":
    main()
