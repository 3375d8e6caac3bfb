#!/usr/bin/env python3
"""What the real application costs while nothing happens, beside xterms in
the same run: the processor time of its process tree (the application and
its web view's processes, not the daemon nor the shells) as a share of one
core, on the welcome view, with one idle terminal, with `top -d 1` in that
terminal, and with ten idle terminals (one of them focused). The xterms
beside it are as many, at the same size, running the same.

    xvfb-run -a -s "-screen 0 1920x1080x24" python3 bench/page_terminal/bench_idle_window.py \\
        build/default/src/quarn [--runs 3] [--seconds 20] [--settle 5] [--threads N]

`--threads N` also prints, for each case, the N threads of the application's
tree that used the most processor time meanwhile (process, thread name) and
how often each was switched in, which says who still wakes.

Needs WebKitWebDriver (QUARN_WEBDRIVER, default from PATH), xdotool and xterm.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_bench as W  # noqa: E402

CASES = ("welcome", "1 idle", "top -d 1", "10 idle")
XTERM_X = 1260


def measure(app, xterms, seconds):
    """(application %, xterms %, {thread: (% of one core, switches)}) over
    the same `seconds`."""
    pids = app.tree()
    before_app = sum(W.cpu_seconds(p) for p in pids)
    before_x = sum(W.cpu_seconds(x.pid) for x in xterms)
    before_threads = W.thread_usage(pids)
    t0 = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - t0
    used_app = sum(W.cpu_seconds(p) for p in pids) - before_app
    used_x = sum(W.cpu_seconds(x.pid) for x in xterms) - before_x
    threads = {}
    for key, (cpu, switches) in W.thread_usage(pids).items():
        cpu0, switches0 = before_threads.get(key, (0.0, 0))
        # Threads of one name (a pool's) are summed.
        share, count = threads.get(key[1:], (0.0, 0))
        threads[key[1:]] = (share + 100 * (cpu - cpu0) / wall, count + switches - switches0)
    return 100 * used_app / wall, 100 * used_x / wall, threads


def one_run(args):
    import x11_tools as X  # noqa: E402
    from terminal_driver import send_keys  # noqa: E402

    figures = {}
    app = W.AppWindow("quarn-bench-idle-")
    xterms = []
    try:
        def beside(count, command="exec sh", cols=80, rows=24):
            for x in xterms:
                x.close()
            xterms[:] = [W.Xterm(command, XTERM_X + 8 * i, 20 + 8 * i, cols, rows) for i in range(count)]

        def settle_and_measure(case):
            # The X keyboard goes to the application, as when a user looks at it.
            X.keys(app.window)
            time.sleep(args.settle)
            figures[case] = measure(app, xterms, args.seconds)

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
        app.close()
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
    print(f"the real window at rest beside xterms: {args.seconds:g} s each, {args.runs} run(s); % of one core")
    print("run  " + "".join(f"{c:>22}" for c in CASES))
    runs = []
    for run in range(args.runs):
        f = one_run(args)
        runs.append(f)
        print(f"{run + 1:3d}  " + "".join(f"{f[c][0]:11.2f} / {f[c][1]:6.2f}  " for c in CASES))
        for case in CASES if args.threads > 0 else ():
            top = sorted(f[case][2].items(), key=lambda kv: -kv[1][0])[:args.threads]
            print(f"     {case}: " + ", ".join(f"{proc}/{name} {cpu:.2f} % {n / args.seconds:.0f}/s"
                                             for (proc, name), (cpu, n) in top))
    print("(application / xterm)")
    for case in CASES:
        app = [r[case][0] for r in runs]
        xterm = [r[case][1] for r in runs]
        ratio = [a / x for a, x in zip(app, xterm) if x > 0]
        print(f"{case:>10}: application {W.spread(app)} %, xterm {W.spread(xterm)} %"
              + (f", ratio {W.spread(ratio, '{:.1f}')}" if ratio else ""))
    print("goals: ten idle terminals <= 1 % of a core; `top -d 1` <= 3 x xterm's")
    print("load average:", " ".join(f"{x:.1f}" for x in os.getloadavg()))


if __name__ == "__main__":
    main()
