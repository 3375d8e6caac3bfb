#!/usr/bin/env python3
"""What the real application costs while nothing happens, beside xterms in
the same run: the processor time of its process tree (the application and
its web view's processes, not the daemon nor the shells) and of the X server
that shows it, as a share of one core, on the welcome view, with one idle
terminal, with `top -d 1` in that terminal, and with ten idle terminals (one
of them focused). The xterms beside it are as many, at the same size,
running the same, and counted the same way (the processor time of each process's
threads, to the nanosecond: an idle xterm uses less than a clock tick in
many seconds): xterm draws through its X
server, which the application's web process mostly does itself, so each
side's X server is counted with it. The xterms show on an Xvfb of their
own, started by the benchmark, so that each X server draws for one side.

    xvfb-run -a -s "-screen 0 1920x1080x24" python3 bench/page_terminal/bench_idle_window.py \\
        build/default/src/quarn [--runs 3] [--seconds 20] [--settle 5] [--threads N]

`--threads N` also prints, for each case, the N threads of the application's
tree that used the most processor time meanwhile (process, thread name) and
how often each was switched in, which says who still wakes.

Needs WebKitWebDriver (QUARN_WEBDRIVER, default from PATH), xdotool and xterm.
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_bench as W  # noqa: E402

CASES = ("welcome", "1 idle", "top -d 1", "10 idle")
XTERM_X = 1260


def side(used, name):
    """A side's share of a core: its processes and its X server."""
    return used[name] + used[f"{name} X"]


def measure(app, app_server, xterms, xterm_server, seconds):
    """({application, its X server, xterms, their X server}: % of one core,
    {thread: (% of one core, switches)}) over the same `seconds`."""
    pids = app.tree()
    if not pids:
        raise RuntimeError("no process of the application's tree is left to measure")
    sides = {"application": pids, "application X": [app_server],
             "xterm": [x.pid for x in xterms], "xterm X": [xterm_server]}
    before = {k: sum(W.run_seconds(p) for p in v) for k, v in sides.items()}
    before_threads = W.thread_usage(pids)
    t0 = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - t0
    used = {k: 100 * (sum(W.run_seconds(p) for p in v) - before[k]) / wall for k, v in sides.items()}
    threads = {}
    for key, (cpu, switches) in W.thread_usage(pids).items():
        cpu0, switches0 = before_threads.get(key, (0.0, 0))
        # Threads of one name (a pool's) are summed.
        share, count = threads.get(key[1:], (0.0, 0))
        threads[key[1:]] = (share + 100 * (cpu - cpu0) / wall, count + switches - switches0)
    return used, threads


def one_run(args, app_server):
    import x11_tools as X  # noqa: E402
    from terminal_driver import send_keys  # noqa: E402

    figures = {}
    server = W.PrivateXServer()
    app = None
    xterms = []
    try:
        app = W.AppWindow("quarn-bench-idle-")

        def beside(count, command="exec sh", cols=80, rows=24):
            for x in xterms:
                x.close()
            xterms[:] = [W.Xterm(command, XTERM_X + 8 * i, 20 + 8 * i, cols, rows, display=server.display)
                         for i in range(count)]

        def settle_and_measure(case):
            # The X keyboard goes to the application, as when a user looks at it.
            X.keys(app.window)
            time.sleep(args.settle)
            figures[case] = measure(app, app_server, xterms, server.pid, args.seconds)

        beside(1)
        settle_and_measure("welcome")

        app.show_project()
        [term] = app.open_terminals(1)
        term.focus()
        settle_and_measure("1 idle")

        cols, rows = term.size()
        term.run("top -d 1")
        term.wait_for(lambda ls: any("PID" in line for line in ls), timeout=60, what="top's table")
        beside(1, "exec top -d 1", cols, rows)
        settle_and_measure("top -d 1")
        send_keys(app.s, "q")
        term.wait_for_prompt(timeout=60)

        terms = app.open_terminals(9)
        terms[-1].focus()
        beside(10)
        settle_and_measure("10 idle")
    finally:
        for x in xterms:
            x.close()
        if app:
            app.close()
        server.close()
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--settle", type=float, default=5)
    parser.add_argument("--threads", type=int, default=0)
    args = parser.parse_args()
    W.use_app(args.app)
    app_server = W.x_server_of(os.environ.get("DISPLAY", ""))
    if app_server is None:
        sys.exit(f"no X server process found for DISPLAY={os.environ.get('DISPLAY')!r}: its drawing for the "
                 "application could not be counted beside xterm's")
    print(f"the real window at rest beside xterms: {args.seconds:g} s each, {args.runs} run(s); % of one core,"
          " each side with its own X server")
    print("run  " + "".join(f"{c:>30}" for c in CASES))
    runs = []
    for run in range(args.runs):
        f = one_run(args, app_server)
        runs.append(f)
        print(f"{run + 1:3d}  " + "".join(
            f"{side(f[c][0], 'application'):8.2f} ({f[c][0]['application X']:5.2f} X) / "
            f"{side(f[c][0], 'xterm'):6.2f} ({f[c][0]['xterm X']:5.2f} X)" for c in CASES))
        for case in CASES if args.threads > 0 else ():
            top = sorted(f[case][1].items(), key=lambda kv: -kv[1][0])[:args.threads]
            print(f"     {case}: " + ", ".join(f"{proc}/{name} {cpu:.2f} % {n / args.seconds:.0f}/s"
                                             for (proc, name), (cpu, n) in top))
    print("(application with its X server / xterm with its X server; the X servers' part in brackets)")
    for case in CASES:
        app = [side(r[case][0], "application") for r in runs]
        xterm = [side(r[case][0], "xterm") for r in runs]
        ratio = [a / x for a, x in zip(app, xterm) if x > 0]
        print(f"{case:>10}: application {W.spread(app)} %, xterm {W.spread(xterm)} %"
              + (f", ratio {W.spread(ratio, '{:.1f}')}" if ratio else ", ratio: xterm used nothing"))
    ten = statistics.median(side(r["10 idle"][0], "application") for r in runs)
    top = [side(r["top -d 1"][0], "application") / side(r["top -d 1"][0], "xterm") for r in runs
           if side(r["top -d 1"][0], "xterm") > 0]
    print(f"goals: ten idle terminals <= 1 % of a core ({ten / 1:.2f} x the limit); `top -d 1` <= 3 x xterm's"
          + (f" ({statistics.median(top) / 3:.2f} x the limit)" if top else ""))
    print("load average:", " ".join(f"{x:.1f}" for x in os.getloadavg()))


if __name__ == "__main__":
    main()
