"""Prints the main loop's longest stalls outside start-up across the window
tests of one run: every window the suite drove adds its figures to the log
(shell_driver.report_stalls), and this reads them all. It prints, it does
not judge: a figure is a measurement, not a pass or a fail.

    stall_summary.py LOG [--reset]

--reset empties the log before a run.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys

GOAL_MS = 50


def read(log):
    runs = []
    try:
        with open(log) as f:
            for line in f:
                try:
                    runs.append(json.loads(line))
                except ValueError:
                    pass  # a line cut short by a test that was killed
    except OSError:
        pass
    return runs


def named(frames):
    """Each "module+0xoffset" frame as its function and line, through
    addr2line where it is installed; the frames of a module without
    debugging names stay as they are."""
    tool = shutil.which("addr2line")
    out = []
    for frame in frames:
        module, _, offset = frame.rpartition("+")
        text = frame
        if tool and module and os.path.exists(module):
            r = subprocess.run([tool, "-f", "-C", "-i", "-e", module, offset], capture_output=True, text=True)
            lines = r.stdout.split("\n")
            if r.returncode == 0 and lines and lines[0] not in ("", "??"):
                text = f"{lines[0]} ({os.path.basename(lines[1]) if len(lines) > 1 else '?'}) in {os.path.basename(module)}"
        out.append(text)
    return out


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    log = argv[1]
    if "--reset" in argv[2:]:
        try:
            os.remove(log)
        except FileNotFoundError:
            pass
        return 0
    every = read(log)
    runs = [r for r in every if r.get("startupOver")]
    if len(runs) < len(every):
        # A window never shown, or closed before its page painted: all its
        # turns count as its start-up.
        print(f"main-loop stalls: {len(every) - len(runs)} windows never ended their start-up")
    if not runs:
        print(f"main-loop stalls: no window reported figures after its start-up in {log}")
        return 0
    longest = sorted(runs, key=lambda r: r.get("longestMs", 0), reverse=True)
    apart = sorted(runs, key=lambda r: r.get("outsideGrabsMs", 0), reverse=True)
    figures = [r.get("longestMs", 0) for r in runs]
    print(f"main-loop stalls outside start-up, {len(runs)} windows: longest {longest[0]['longestMs']} ms "
          f"({longest[0].get('run')}, {longest[0].get('longestAtMs')} ms after start-up), "
          f"median of the windows' longest {statistics.median(figures):.1f} ms")
    print(f"  outside screen grabs: longest {apart[0].get('outsideGrabsMs')} ms ({apart[0].get('run')})")
    over = [r for r in apart if r.get("outsideGrabsMs", 0) > GOAL_MS]
    print(f"  windows with a stall over {GOAL_MS} ms outside screen grabs: {len(over)}")
    for r in over:
        print(f"    {r.get('run')}: {r.get('outsideGrabsMs')} ms; its longest turns {r.get('longTurnsMs')} ms")
        for stack in r.get("stacksOutsideGrabs", [])[:1]:
            print(f"      the main thread about 50 ms into a turn of {stack['ms']} ms:")
            for frame in named(stack["frames"])[:18]:
                print(f"        {frame}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
