#!/usr/bin/env python3
"""Terminal output through one terminal feather of the real application
under Xvfb, against the real daemon: the feather's shell prints a file of
lines of 80, and the page counts what reaches its byte channel and how
often it paints until the emulator has taken in the last line.

    xvfb-run -a -s "-screen 0 1280x900x24" python3 bench/page_terminal/bench_app_window.py \\
        build/default/src/quarn [--mib 50] [--runs 1]

Needs WebKitWebDriver (QUARN_WEBDRIVER, default from PATH) and xdotool.
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
os.environ.setdefault("QUARN_SHELL_DRIVER_DIR", os.path.join(ROOT, "tests", "e2e", "shell"))

# Counts every byte channel message the window shell delivers and every
# animation frame, from now on.
WATCH = """
const hooks = window.__QUARN__;
const deliver = hooks.channel.bind(hooks);
const st = (window.__bench = {messages: 0, bytes: 0, first: 0, last: 0, frames: 0, frameTimes: []});
hooks.channel = (id, messages) => {
  const t = performance.now();
  if (!st.first) st.first = t;
  st.last = t;
  st.messages += messages.length;
  for (const m of messages) st.bytes += m.u ? m.u.length : m.b ? Math.floor(m.b.length * 3 / 4) : 0;
  deliver(id, messages);
};
const tick = (t) => { st.frames++; st.frameTimes.push(t); requestAnimationFrame(tick); };
requestAnimationFrame(tick);
return null;
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("--mib", type=int, default=50)
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    os.environ["QUARN_BIN"] = os.path.abspath(args.app)
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "app"))
    from app_home import Start, answer_quit_prompt, wait_until  # noqa: E402
    from terminal_driver import open_project_terminal, send_keys  # noqa: E402
    from test_app import alive  # noqa: E402
    import x11_tools as X  # noqa: E402

    print(f"terminal feather of the real window: {args.mib} MiB of lines of 80 through `cat`, {args.runs} run(s)")
    print("MB/s    MiB/s   fps(rAF)  worst-1s  arrived-in  messages  delivered")
    short = []
    for run in range(args.runs):
        home = tempfile.mkdtemp(prefix="quarn-bench-window-")
        project = os.path.join(home, "alpha")
        os.makedirs(project)
        data = os.path.join(home, "out.txt")
        line = "0123456789abcdefghijklmnopqrstuvwxyz" * 3
        with open(data, "w") as f:
            count = (args.mib << 20) // 80
            for i in range(count):
                f.write(f"{i:09d} {line[:69]}\n")
        total = os.path.getsize(data)
        start = Start(home, "bench")
        # Polls while the page is flooded: a busy page may answer one late.
        start.s.set_script_timeout(120)
        daemon = start.s.ok("daemon_status")["pid"]
        try:
            s = start.s
            window = X.find_window()
            _, term = open_project_terminal(s, window, project, "alpha")
            term.type(f"cat {data}; echo bench-$((40+2))")
            s.run(WATCH)
            t0 = time.monotonic()
            send_keys(s, "\n")
            term.wait_for_line("bench-42", timeout=3600)
            seconds = time.monotonic() - t0
            st = s.value("window.__bench")
            times = [t for t in st["frameTimes"] if st["first"] <= t]
            span = (times[-1] - times[0]) / 1000 if len(times) > 1 else seconds
            worst = min((sum(1 for u in times if t <= u < t + 1000) for t in times if t + 1000 <= times[-1]),
                        default=len(times))
            print(f"{total / seconds / 1e6:6.2f} {total / seconds / (1 << 20):7.2f} {len(times) / span:9.1f}"
                  f" {worst:9d} {(st['last'] - st['first']) / 1000:9.2f} s {st['messages']:9d}"
                  f"  {st['bytes'] / total:.3f} of the file")
            # The terminal sends each LF as CR LF, so a whole file is more.
            if st["bytes"] < total:
                short.append(f"run {run + 1}: {st['bytes']} of {total} bytes reached the page (output skipped "
                             "past the output credit), so its MB/s are not the file's")
            X.keys(window, "ctrl+q")
            answer_quit_prompt()
            start.exit_code()
        finally:
            start.close()
            if alive(daemon):
                os.kill(daemon, 15)
                wait_until(lambda: not alive(daemon), 10, "the daemon to end")
            shutil.rmtree(home, ignore_errors=True)
    print("load average:", " ".join(f"{x:.1f}" for x in os.getloadavg()))
    if short:
        sys.exit("\n".join(short))


if __name__ == "__main__":
    main()
