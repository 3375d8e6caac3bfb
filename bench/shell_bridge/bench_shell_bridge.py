"""The page bridge of the real window shell: a byte channel's throughput to
the page, raw request bodies from the page to the shell (one after another),
both at once (every message that comes down the channel sent back up, as a
copy through the page moves its bytes), and a command's round trip, measured
by the test page itself (tests/e2e/shell/pages/assets/bench.js) inside the
test build of the shell.

  xvfb-run -a -s "-screen 0 1280x900x24" python3 bench/shell_bridge/bench_shell_bridge.py \\
      build/default/tests/e2e/shell/quarn_shell_testapp [--mib 64] [--runs 5] [--calls 2000]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile


def measure(app, mib, chunk=65536, runs=5, calls=2000):
    """The page's own figures from one start of the shell: {"down", "up",
    "both": each run's MB/s} (both: MB/s of the bytes that made the round
    trip), and the page's whole result. Exits when any run moved less than
    it was asked to."""
    home = tempfile.mkdtemp(prefix="quarn-bench-")
    try:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
                   XDG_CACHE_HOME=home + "/cache",
                   QUARN_TEST_PAGE_URL=f"quarn://app/index.html?bench={mib}&chunk={chunk}"
                                       f"&runs={runs}&calls={calls}")
        out = subprocess.run([os.path.abspath(app)], env=env, capture_output=True, text=True, timeout=600)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    lines = [line for line in out.stdout.splitlines() if line.startswith("{")]
    if out.returncode != 0 or not lines:
        sys.exit(f"the app ended with {out.returncode} without figures:\n{out.stderr}")
    r = json.loads(lines[-1])
    if r.get("error"):
        sys.exit("the page's benchmark failed: " + r["error"])
    total = mib * 1024 * 1024
    rates = {"down": [], "up": [], "both": []}
    if not r["channel"]:
        sys.exit("the page measured no run")
    for i, run in enumerate(r["channel"]):
        if run["next"] != total or run["bad"] != 0:
            sys.exit(f"channel run {i}: {run['next']} of {total} bytes, {run['bad']} messages out of order")
        rates["down"].append(total / 1e6 / (run["ms"] / 1000))
    for i, run in enumerate(r["up"]):
        if run["sent"] != total:
            sys.exit(f"upload run {i}: {run['sent']} of {total} bytes")
        rates["up"].append(total / 1e6 / (run["ms"] / 1000))
    for i, run in enumerate(r["both"]):
        if run["next"] != total or run["up"] != total or run["bad"] != 0:
            sys.exit(f"both ways, run {i}: {run['next']} of {total} bytes down, {run['up']} back up, "
                     f"{run['bad']} messages out of order")
        rates["both"].append(total / 1e6 / (run["ms"] / 1000))
    return rates, r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("app")
    ap.add_argument("--mib", type=int, default=64)
    ap.add_argument("--chunk", type=int, default=65536)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--calls", type=int, default=2000)
    a = ap.parse_args()
    all_rates, r = measure(a.app, a.mib, a.chunk, a.runs, a.calls)
    rates = all_rates["down"]
    for i, run in enumerate(r["channel"]):
        print(f"channel run {i}: {run['ms']:.0f} ms, {rates[i]:.0f} MB/s (sender done after {run['sendMs']:.0f} ms); "
              f"up {all_rates['up'][i]:.0f} MB/s; both ways at once {all_rates['both'][i]:.0f} MB/s")
    forms = r.get("forms", {})
    way = "raw, through the page extension" if forms.get("raw") else "as Base64 in scripts"
    print(f"bytes reached the page {way} ({forms})")
    ups = r.get("upForms", {})
    way = "through the page extension" if ups.get("extension") else "as POSTs on the scheme"
    print(f"raw bodies went up {way} ({ups})")
    for way, text in (("up", "raw bodies up, one after another"), ("both", "both ways at once")):
        v = all_rates[way]
        print(f"{text}: median {statistics.median(v):.0f} MB/s (min {min(v):.0f}, max {max(v):.0f}); "
              f"{statistics.median(v) / statistics.median(rates):.2f} x the channel down")
    calls = sorted(r["perCallMs"])
    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
    print(f"channel {a.mib} MiB in {a.chunk}-byte messages, in order: median {statistics.median(rates):.0f} MB/s "
          f"(min {min(rates):.0f}, max {max(rates):.0f}; target >= 150: {statistics.median(rates) / 150:.2f} x it)")
    print(f"command round trip, {a.calls} calls timed in batches of 20: median {statistics.median(calls) * 1000:.0f} us, "
          f"slowest batch {calls[-1] * 1000:.0f} us per call (target median < 1000 us: "
          f"{statistics.median(calls):.2f} x it)")


if __name__ == "__main__":
    main()
