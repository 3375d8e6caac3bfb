#!/usr/bin/env python3
"""A flooding program in one terminal feather of the real application under
Xvfb, against the real daemon, with a second terminal beside it:

- the resident memory of the application's process tree (the application
  and its web view's processes, not the daemon) over the flood;
- how long the second terminal takes to echo a typed line meanwhile
  (median and worst);
- the time from Ctrl+C in the flooded terminal to its answered prompt;
- the page's intake during the flood (bytes delivered to the page per
  second: the credit keeps what waits unparsed bounded, so this is what the
  emulator takes in);
- the intake of a terminal that is never flooded past its mark: `cat` of a
  file smaller than the mark, again and again, against the same `cat` on a
  raw pseudo-terminal in the same run.

    xvfb-run -a -s "-screen 0 1280x900x24" python3 bench/page_terminal/bench_flood_window.py \\
        build/default/src/quarn [--seconds 30] [--runs 3] [--intake-only]

--intake-only measures only the unflooded terminal, so a build from before
the output credit (whose flood would not end in time) can be compared.

Needs WebKitWebDriver (QUARN_WEBDRIVER, default from PATH) and xdotool.
"""

import argparse
import os
import pty
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
os.environ.setdefault("QUARN_SHELL_DRIVER_DIR", os.path.join(ROOT, "tests", "e2e", "shell"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "app"))

MIB = 1 << 20
SMALL_FILE = 768 * 1024  # below the credit's high mark
SMALL_REPEATS = 20

# Counts the bytes of every channel message the window shell delivers.
WATCH = """
const hooks = window.__QUARN__;
const deliver = hooks.channel.bind(hooks);
const st = (window.__bench = {bytes: 0});
hooks.channel = (id, messages) => {
  for (const m of messages) st.bytes += m.u ? m.u.length : 0;
  deliver(id, messages);
};
return null;
"""


def raw_cat_seconds(path, repeats):
    """`cat` of `path` `repeats` times onto a raw pseudo-terminal, read to
    its end by this process."""
    start = time.monotonic()
    for _ in range(repeats):
        pid, fd = pty.fork()
        if pid == 0:
            os.execvp("cat", ["cat", path])
        while True:
            ready, _, _ = select.select([fd], [], [], 10)
            if not ready:
                break
            try:
                if not os.read(fd, 65536):
                    break
            except OSError:
                break
        os.waitpid(pid, 0)
        os.close(fd)
    return time.monotonic() - start


def one_run(args, home):
    from app_home import Start, answer_quit_prompt, wait_until  # noqa: E402
    from page_user import click  # noqa: E402
    from terminal_driver import Terminal, send_keys, wait_for_terminals  # noqa: E402
    from flood_steps import CONTROL, FLOOD, FLOOD_COMMAND, echo_times, press  # noqa: E402
    from test_app import alive  # noqa: E402
    import owned_processes  # noqa: E402
    import x11_tools as X  # noqa: E402

    project = os.path.join(home, "alpha")
    os.makedirs(project)
    small = os.path.join(home, "small.txt")
    with open(small, "w") as f:
        for i in range(SMALL_FILE // 80):
            f.write(f"{i:09d} " + "x" * 69 + "\n")
    start = Start(home, "bench")
    start.s.set_script_timeout(120)
    s = start.s
    daemon = s.ok("daemon_status")["pid"]
    try:
        window = X.find_window()
        s.ok("config_add_quarn", {"path": project, "name": "alpha"})
        s.run("location.reload(); return null;")
        s.wait_for("document.readyState === 'complete' && !document.getElementById('splash') && "
                   "!!document.querySelector('.rail-item')", timeout=30)
        for _ in range(2):
            click(s, '.rail-item[data-template-id="default-term"]')
        wait_for_terminals(s, 2)
        flood, other = Terminal(s, window, 0), Terminal(s, window, 1)
        flood.wait_for_prompt()
        other.wait_for_prompt()
        [app] = owned_processes.started_by(s.driver.pid, [home], APP_PATH)

        def tree():
            return sum(owned_processes.resident_bytes(p) for p in owned_processes.app_processes(home, app, daemon))

        # A terminal that never outruns its mark.
        other.type(f"for i in $(seq {SMALL_REPEATS}); do cat {small}; done; echo small-$((40+2))")
        t0 = time.monotonic()
        send_keys(s, "\n")
        other.wait_for_line("small-42", timeout=600)
        small_seconds = time.monotonic() - t0
        raw_seconds = raw_cat_seconds(small, SMALL_REPEATS)
        other.run("clear")
        if args.intake_only:
            X.keys(window, "ctrl+q")
            answer_quit_prompt()
            start.exit_code()
            total_small = SMALL_FILE * SMALL_REPEATS
            return {"small_intake": total_small / small_seconds / 1e6, "raw_intake": total_small / raw_seconds / 1e6}

        before = tree()
        s.run(WATCH)
        flood.run(FLOOD_COMMAND)
        flood.wait_for(lambda ls: ls.count(FLOOD) > 3, what="the flood")
        started = time.monotonic()
        bytes0 = s.value("window.__bench.bytes")
        peak = before

        def sample():
            nonlocal peak
            peak = max(peak, tree())

        echoes = echo_times(s, other, args.seconds, sample)
        flood_seconds = time.monotonic() - started
        delivered = s.value("window.__bench.bytes") - bytes0
        end = tree()
        flood.focus()
        press(s, CONTROL, "c")
        send_keys(s, "echo back-$((6*7))\n")
        typed = time.monotonic()
        flood.wait_for(lambda ls: "back-42" in ls, timeout=60, what="the answer after Ctrl+C")
        prompt = time.monotonic() - typed
        X.keys(window, "ctrl+q")
        answer_quit_prompt()
        start.exit_code()
        total_small = SMALL_FILE * SMALL_REPEATS
        return {
            "before": before / MIB, "peak": peak / MIB, "end": end / MIB,
            "echo_median": statistics.median(echoes) * 1000, "echo_worst": max(echoes) * 1000,
            "prompt": prompt * 1000, "flood_intake": delivered / flood_seconds / 1e6,
            "small_intake": total_small / small_seconds / 1e6, "raw_intake": total_small / raw_seconds / 1e6,
        }
    finally:
        start.close()
        if alive(daemon):
            os.kill(daemon, 15)
            wait_until(lambda: not alive(daemon), 10, "the daemon to end")


APP_PATH = None


def main():
    global APP_PATH
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--intake-only", action="store_true")
    args = parser.parse_args()
    APP_PATH = os.path.abspath(args.app)
    os.environ["QUARN_BIN"] = APP_PATH
    print(f"a flood beside a live terminal in the real window: {args.seconds} s of `yes`, {args.runs} run(s)")
    print("tree MiB before/peak/end  echo ms median/worst  Ctrl+C→prompt ms  flood intake MB/s  "
          "small cat MB/s (raw pty MB/s)")
    rows = []
    for _ in range(args.runs):
        home = tempfile.mkdtemp(prefix="quarn-bench-flood-")
        try:
            r = one_run(args, home)
        finally:
            subprocess.run(["pkill", "-f", home], check=False)
            shutil.rmtree(home, ignore_errors=True)
        rows.append(r)
        if args.intake_only:
            print(f"small cat {r['small_intake']:.2f} MB/s (raw pty {r['raw_intake']:.1f} MB/s)")
            continue
        print(f"{r['before']:6.0f} {r['peak']:6.0f} {r['end']:6.0f}     {r['echo_median']:6.0f} {r['echo_worst']:6.0f}"
              f"        {r['prompt']:8.0f}        {r['flood_intake']:8.2f}          {r['small_intake']:7.2f}"
              f" ({r['raw_intake']:.1f})")
    if args.intake_only:
        print("median small cat", f"{statistics.median(r['small_intake'] for r in rows):.2f} MB/s")
    elif len(rows) > 1:
        med = {k: statistics.median(r[k] for r in rows) for k in rows[0]}
        print(f"median: growth {med['peak'] - med['before']:.0f} MiB, echo {med['echo_median']:.0f}/"
              f"{med['echo_worst']:.0f} ms, prompt {med['prompt']:.0f} ms, flood intake {med['flood_intake']:.2f} MB/s,"
              f" small cat {med['small_intake']:.2f} MB/s against raw {med['raw_intake']:.1f}")
    print("goals: growth <= 100 MiB, echo median <= 100 ms and worst <= 500 ms, prompt <= 1000 ms")
    print("load average:", " ".join(f"{x:.1f}" for x in os.getloadavg()))


if __name__ == "__main__":
    main()
