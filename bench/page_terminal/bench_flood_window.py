#!/usr/bin/env python3
"""A flooding program in one terminal feather of the real application under
Xvfb, against the real daemon, with a second terminal beside it:

- the resident memory of the application's process tree (the application
  and its web view's processes, not the daemon) over the flood;
- how long the second terminal takes to show the echo of a typed line
  meanwhile (median and worst), timed in the page from the Enter key's
  event to the echo in the emulator's rows;
- the time from Ctrl+C in the flooded terminal to the last change on its
  screen (its prompt), and from the Enter of an `echo` typed after it to
  its answer;
- the page's intake during the flood (bytes delivered to the page per
  second: the credit keeps what waits unparsed bounded, so this is what the
  emulator takes in);
- the web view's process apart: its anonymous memory (smaps_rollup) before,
  at its peak, and once the flood has been quiet for --settle seconds, so
  a growth that stays can be told from one the engine gives back;
- the intake of a terminal that is never flooded past its mark: one `cat`
  of a file smaller than the mark per timed run, timed in the page from its
  first byte to the title its last command sets (so every byte of it has
  been parsed), the runs apart so that each starts with nothing unparsed;
  against the same `cat` on a raw pseudo-terminal in the same run.

    xvfb-run -a -s "-screen 0 1280x900x24" python3 bench/page_terminal/bench_flood_window.py \\
        build/default/src/quarn [--seconds 30] [--runs 3] [--intake-only] \\
        [--text escapes|plain] [--settle 20] [--env NAME=VALUE ...]

--intake-only measures only the unflooded terminal, so a build from before
the output credit (whose flood would not end in time) can be compared.
--text plain floods with `yes 'a line of text'` itself rather than the
window tests' lines of mostly invisible escapes. --env sets a variable for
the application, which its web view's processes inherit (an experiment with
the engine's own switches, such as its allocator's or its collector's).

Needs WebKitWebDriver (QUARN_WEBDRIVER, default from PATH) and xdotool.
"""

import argparse
import os
import pty
import select
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
os.environ.setdefault("QUARN_SHELL_DRIVER_DIR", os.path.join(ROOT, "tests", "e2e", "shell"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "app"))

MIB = 1 << 20
INTAKE_FILE = 768 * 1024  # below the credit's high mark
INTAKE_RUNS = 8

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

_TERMINALS = ("[...document.querySelectorAll('.term-window')]"
              ".filter((w) => w.querySelector('.xterm-rows') && w.getClientRects().length > 0)")

# Times one intake in the page: from the first channel message after this
# to `marker` in the emulator's rows (printed after the cat, so the emulator
# has parsed all of it by then; the rows show it at the next frame).
INTAKE_ARM = """
const [index, marker] = arguments;
const rows = %s[index].querySelector('.xterm-rows');
const hooks = window.__QUARN__;
if (!hooks.__intakeTimed) {
  const deliver = hooks.channel.bind(hooks);
  hooks.channel = (id, messages) => {
    const st = window.__intake;
    if (st && st.first === null) st.first = performance.now();
    if (st && st.end === null)
      for (const m of messages) st.bytes += m.u ? m.u.length : m.b ? Math.floor(m.b.length * 3 / 4) : 0;
    deliver(id, messages);
  };
  hooks.__intakeTimed = true;
}
const st = (window.__intake = {first: null, end: null, bytes: 0});
const seen = new MutationObserver(() => {
  if (st.end !== null || !rows.textContent.includes(marker)) return;
  st.end = performance.now();
  seen.disconnect();
});
seen.observe(rows, {childList: true, characterData: true, subtree: true});
return null;
""" % _TERMINALS

# Times one line to its answer in the page: from the next Enter key's event
# to `token` in the rows of terminal `index`.
ANSWER_ARM = """
const [index, token] = arguments;
const rows = %s[index].querySelector('.xterm-rows');
const st = (window.__answer = {enter: null, shown: null});
const onKey = (e) => { if (e.key === 'Enter' && st.enter === null) st.enter = performance.now(); };
document.addEventListener('keydown', onKey, true);
const seen = new MutationObserver(() => {
  if (st.enter === null || st.shown !== null || !rows.textContent.includes(token)) return;
  st.shown = performance.now();
  seen.disconnect();
  document.removeEventListener('keydown', onKey, true);
});
seen.observe(rows, {childList: true, characterData: true, subtree: true});
return null;
""" % _TERMINALS

# Times Ctrl+C to the end of the flood on screen in the page: from the next
# key with Ctrl held to the last change of the emulator's rows of terminal
# `index` (its prompt, or the last line before it: a flood cut just after an
# escape byte leaves the emulator inside a sequence that takes the prompt,
# in any terminal, until the next key typed ends it).
QUIET_ARM = """
const [index] = arguments;
const rows = %s[index].querySelector('.xterm-rows');
const st = (window.__quiet = {ctrl: null, last: null});
const onKey = (e) => {
  if (!e.ctrlKey || st.ctrl !== null) return;
  st.ctrl = st.last = performance.now();
  document.removeEventListener('keydown', onKey, true);
};
document.addEventListener('keydown', onKey, true);
new MutationObserver(() => {
  if (st.ctrl !== null) st.last = performance.now();
}).observe(rows, {childList: true, characterData: true, subtree: true});
return null;
""" % _TERMINALS


def quiet_after(s, seconds, timeout):
    """Waits until the rows QUIET_ARM watches have not changed for
    `seconds`; answers the milliseconds from the Ctrl key to their last
    change."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        st = s.value("({...window.__quiet, now: performance.now()})")
        if st["ctrl"] is not None and st["now"] - st["last"] > seconds * 1000:
            return st["last"] - st["ctrl"]
        time.sleep(0.1)
    raise AssertionError("the flood went on after Ctrl+C")


def wait_value(s, expression, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = s.value(expression)
        if value is not None:
            return value
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")


def answered(s, term, command, token, timeout=60):
    """Types `command` (Enter included) into `term` and answers the
    milliseconds from its Enter to `token` in its rows."""
    from terminal_driver import send_keys  # noqa: E402
    term.focus()
    s.run(ANSWER_ARM, term.index, token)
    send_keys(s, command + "\n")
    shown = wait_value(s, "window.__answer.shown", timeout, f"{token} in the terminal")
    return shown - s.value("window.__answer.enter")


def raw_cat_seconds(path):
    """One `cat` of `path` onto a raw pseudo-terminal, read to its end by
    this process."""
    start = time.monotonic()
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


def intake_seconds(s, term, name, size, run):
    """One `cat` of the file `name` (in the shell's folder) in `term`,
    nothing unparsed before it: the seconds from its first byte in the page
    to the end of its parse."""
    marker = f"intake-{run + 100}"
    # The typed line shows "intake-$((", never the marker itself.
    command = f"cat {name}; echo intake-$(({run}+100))"
    # A line that wraps shows the command on two rows, where it is not found.
    prompt = term.wait_for_prompt()[-1]
    cols = term.size()[0]
    if len(prompt) + len(command) >= cols:
        raise AssertionError(f"the typed line {command!r} after the prompt {prompt!r} does not fit in {cols} columns")
    term.type(command)
    term.wait_for(lambda ls: any(f"intake-$(({run}+100))" in line for line in ls), what="the typed line")
    s.run(INTAKE_ARM, term.index, marker)
    from terminal_driver import send_keys  # noqa: E402
    send_keys(s, "\n")
    end = wait_value(s, "window.__intake.end", 120, f"the marker {marker}")
    st = s.value("window.__intake")
    term.wait_for_prompt()
    if st["bytes"] < size:
        raise AssertionError(f"the page was handed {st['bytes']} bytes of a {size}-byte cat: output was skipped, "
                             "so this is no intake")
    return (end - st["first"]) / 1000


def one_run(args, home):
    from app_home import Start, answer_quit_prompt, wait_until  # noqa: E402
    from page_user import click  # noqa: E402
    from terminal_driver import Terminal, wait_for_terminals  # noqa: E402
    from flood_steps import CONTROL, FLOOD, FLOOD_COMMAND, press  # noqa: E402
    from test_app import alive  # noqa: E402
    import owned_processes  # noqa: E402
    import x11_tools as X  # noqa: E402

    project = os.path.join(home, "alpha")
    os.makedirs(project)
    # A short name in the home, where the shell goes first: the typed line
    # must fit in the narrow terminal whatever the home's path.
    small = os.path.join(home, "s")
    with open(small, "w") as f:
        for i in range(args.intake_kib * 1024 // 80):
            f.write(f"{i:09d} " + "x" * 69 + "\n")
    size = os.path.getsize(small)
    start = Start(home, "bench", extra_env=dict(kv.split("=", 1) for kv in args.env))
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
        # The application is the topmost of its program's processes in the
        # home (the driver may start it through a recorder).
        ours = {p for p, a in owned_processes.living_in([home]).items() if a[:1] == [APP_PATH] and "--daemon" not in a}
        [app] = [p for p in ours if owned_processes.parent_of(p) not in ours]

        def tree():
            return sum(owned_processes.resident_bytes(p) for p in owned_processes.app_processes(home, app, daemon))

        [web] = [p for p in owned_processes.app_processes(home, app, daemon)
                 if "WebKitWebProcess" in " ".join(owned_processes._cmdline(p)[:1])]

        # A terminal that never outruns its mark, one cat at a time, beside
        # the same cat on a raw pseudo-terminal.
        # The first cat warms the page up (its code, the emulator's
        # buffer) and is not counted.
        other.run(f"cd '{home}'")
        other.wait_for_prompt()
        intake_seconds(s, other, "s", size, INTAKE_RUNS)
        intakes, raws = [], []
        for run in range(INTAKE_RUNS):
            intakes.append(size / intake_seconds(s, other, "s", size, run) / 1e6)
            raws.append(size / raw_cat_seconds(small) / 1e6)
        print("  each cat MB/s:", " ".join(f"{x:.2f}" for x in intakes), file=sys.stderr)
        other.run("clear")
        result = {"small_intake": statistics.median(intakes), "small_intake_min": min(intakes),
                  "small_intake_max": max(intakes), "raw_intake": statistics.median(raws)}
        if args.intake_only:
            X.keys(window, "ctrl+q")
            answer_quit_prompt()
            start.exit_code()
            return result

        calm = [answered(s, other, f"echo calm-$(({i}+1000))", f"calm-{i + 1000}") for i in range(5)]
        before = tree()
        web_before = web_peak = owned_processes.anonymous_bytes(web)
        s.run(WATCH)
        flood.run(FLOOD_COMMAND if args.text == "escapes" else f"yes '{FLOOD}'")
        flood.wait_for(lambda ls: ls.count(FLOOD) > 3, what="the flood")
        started = time.monotonic()
        bytes0 = s.value("window.__bench.bytes")
        peak = before
        echoes = []
        token = 0
        while not echoes or time.monotonic() - started < args.seconds:
            token += 1
            echoes.append(answered(s, other, f"echo beside-$(({token}+0))", f"beside-{token}"))
            peak = max(peak, tree())
            web_peak = max(web_peak, owned_processes.anonymous_bytes(web))
        flood_seconds = time.monotonic() - started
        delivered = s.value("window.__bench.bytes") - bytes0
        end = tree()
        flood.focus()
        s.run(QUIET_ARM, flood.index)
        press(s, CONTROL, "c")
        to_prompt = quiet_after(s, 3, 120)
        from_enter = answered(s, flood, "echo back-$((6*7))", "back-42")
        # What the web view's process holds once nothing has happened for a
        # while: the engine's collector and allocator have had their turns.
        settle_end = time.monotonic() + args.settle
        while time.monotonic() < settle_end:
            web_peak = max(web_peak, owned_processes.anonymous_bytes(web))
            time.sleep(0.5)
        web_settled = owned_processes.anonymous_bytes(web)
        settled = tree()
        X.keys(window, "ctrl+q")
        answer_quit_prompt()
        start.exit_code()
        result.update({
            "before": before / MIB, "peak": peak / MIB, "end": end / MIB, "growth": (peak - before) / MIB,
            "calm_echo": statistics.median(calm), "echo_median": statistics.median(echoes),
            "echo_worst": max(echoes), "echoes": len(echoes),
            "prompt": to_prompt, "prompt_enter": from_enter, "flood_intake": delivered / flood_seconds / 1e6,
            "flood_mib": delivered / MIB, "settled": settled / MIB, "web_before": web_before / MIB,
            "web_peak": web_peak / MIB, "web_settled": web_settled / MIB, "web_growth": (web_peak - web_before) / MIB,
            "web_kept": (web_settled - web_before) / MIB,
        })
        return result
    finally:
        start.close()
        if alive(daemon):
            os.kill(daemon, 15)
            wait_until(lambda: not alive(daemon), 10, "the daemon to end")


APP_PATH = None


def end_owned(home):
    """Ends what the run left in its home, each by its id."""
    import owned_processes  # noqa: E402
    for pid in owned_processes.living_in([home]):
        try:
            os.kill(pid, 9)
        except OSError:
            pass


def spread(rows, key, fmt="{:.0f}"):
    values = [r[key] for r in rows]
    med = statistics.median(values)
    if len(values) == 1:
        return fmt.format(med)
    return f"{fmt.format(med)} ({fmt.format(min(values))}–{fmt.format(max(values))})"


def main():
    global APP_PATH
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--intake-only", action="store_true")
    parser.add_argument("--text", choices=("escapes", "plain"), default="escapes")
    parser.add_argument("--settle", type=int, default=20,
                        help="seconds of quiet after the flood before the last reading")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="a variable for the application and its web view's processes")
    parser.add_argument("--intake-kib", type=int, default=INTAKE_FILE // 1024,
                        help="the size of the unflooded terminal's file (below its mark)")
    args = parser.parse_args()
    for kv in args.env:
        if "=" not in kv:
            parser.error(f"--env {kv}: not NAME=VALUE")
    APP_PATH = os.path.abspath(args.app)
    os.environ["QUARN_BIN"] = APP_PATH
    print(f"a flood beside a live terminal in the real window: {args.seconds} s of `yes` ({args.text}), "
          f"{args.runs} run(s); unflooded intake: {INTAKE_RUNS} cats of {args.intake_kib} KiB per run"
          + (f"; environment {' '.join(args.env)}" if args.env else ""))
    if not args.intake_only:
        print("tree MiB before/peak/end  echo ms calm/median/worst (n)  Ctrl+C→prompt ms (echo after it)  "
              "flood intake MB/s  small cat MB/s (min–max; raw pty MB/s)")
    rows = []
    for _ in range(args.runs):
        home = tempfile.mkdtemp(prefix="quarn-bench-flood-")
        try:
            r = one_run(args, home)
        finally:
            end_owned(home)
            shutil.rmtree(home, ignore_errors=True)
        rows.append(r)
        small = f"{r['small_intake']:.2f} ({r['small_intake_min']:.2f}–{r['small_intake_max']:.2f}; raw {r['raw_intake']:.0f})"
        if args.intake_only:
            print(f"small cat {small} MB/s")
            continue
        print(f"{r['before']:6.0f} {r['peak']:6.0f} {r['end']:6.0f}     {r['calm_echo']:5.0f} {r['echo_median']:5.0f}"
              f" {r['echo_worst']:5.0f} ({r['echoes']})     {r['prompt']:6.0f} ({r['prompt_enter']:.0f})"
              f"        {r['flood_intake']:6.2f}          {small}")
        print(f"  web view process anonymous MiB before/peak/settled {r['web_before']:.0f}/{r['web_peak']:.0f}/"
              f"{r['web_settled']:.0f}, tree {r['settled']:.0f} MiB settled; {r['flood_mib']:.0f} MiB taken in")
    for r in rows:
        r["small_vs_raw"] = r["small_intake"] / r["raw_intake"]
    print(f"median of {len(rows)} (min–max): small cat {spread(rows, 'small_intake', '{:.2f}')} MB/s, "
          f"raw pty {spread(rows, 'raw_intake')} MB/s, small cat / raw pty {spread(rows, 'small_vs_raw', '{:.3f}')}")
    if not args.intake_only:
        print(f"  web view process: anonymous growth {spread(rows, 'web_growth')} MiB at its peak, "
              f"{spread(rows, 'web_kept')} MiB kept after {args.settle} s quiet; {spread(rows, 'flood_mib')} MiB taken in")
        print(f"  growth {spread(rows, 'growth')} MiB, echo median {spread(rows, 'echo_median')} ms, "
              f"worst {spread(rows, 'echo_worst')} ms, Ctrl+C→prompt {spread(rows, 'prompt')} ms "
              f"(echo after it {spread(rows, 'prompt_enter')} ms), flood intake {spread(rows, 'flood_intake', '{:.2f}')} MB/s")
        print("goals: growth <= 100 MiB, echo median <= 100 ms and worst <= 500 ms, prompt <= 1000 ms")
    print("load average:", " ".join(f"{x:.1f}" for x in os.getloadavg()))


if __name__ == "__main__":
    main()
