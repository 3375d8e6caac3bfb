"""Prints the main loop's longest stalls outside start-up across the window
tests of one run: every window the suite drove adds its figures to the log
(shell_driver.report_stalls), and this reads them all. It prints, it does
not judge: a figure is a measurement, not a pass or a fail.

    stall_summary.py LOG [--reset]

--reset empties the log before a run.
"""

import json
import os
import statistics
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
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
