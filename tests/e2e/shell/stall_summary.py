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


def named(stacks):
    """Each "module+0xoffset" frame of the stacks as its function and line,
    through addr2line where it is installed; the frames of a module without
    debugging names stay as they are. One addr2line per module: reading the
    web engine's library once per frame took most of a minute."""
    tool = shutil.which("addr2line")
    wanted = {}
    for frames in stacks:
        for frame in frames:
            module, _, offset = frame.rpartition("+")
            if tool and module and os.path.exists(module):
                wanted.setdefault(module, []).append(offset)
    names = {}
    for module, offsets in wanted.items():
        offsets = list(dict.fromkeys(offsets))
        r = subprocess.run([tool, "-a", "-f", "-C", "-i", "-e", module, *offsets], capture_output=True, text=True)
        if r.returncode != 0:
            continue
        # -a starts each address's answer with the address itself; -i may add
        # inlined callers after the first function and line, which is the one
        # shown.
        groups = []
        for line in r.stdout.split("\n"):
            if line.startswith("0x"):
                groups.append([])
            elif groups:
                groups[-1].append(line)
        for offset, lines in zip(offsets, groups):
            if lines and lines[0] not in ("", "??"):
                where = os.path.basename(lines[1]) if len(lines) > 1 else "?"
                names[module + "+" + offset] = f"{lines[0]} ({where}) in {os.path.basename(module)}"
    return [[names.get(frame, frame) for frame in frames] for frames in stacks]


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
    shown = [(r, r.get("stacksOutsideGrabs", [])[:1]) for r in over]
    stacks = iter(named([stack["frames"][:18] for _, first in shown for stack in first]))
    for r, first in shown:
        print(f"    {r.get('run')}: {r.get('outsideGrabsMs')} ms; its longest turns {r.get('longTurnsMs')} ms")
        for stack in first:
            print(f"      the main thread about 50 ms into a turn of {stack['ms']} ms:")
            for frame in next(stacks):
                print(f"        {frame}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
