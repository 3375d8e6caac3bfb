#!/usr/bin/env python3
"""Stands in for the application binary under WebKitWebDriver so that a test
can read how the application ended: runs it with the same arguments, passes
on the driver's signals, writes its exit status to $QUARN_EXIT_FILE and
ends with it. The application dies with this process, so none is left
behind when the driver kills it hard."""

import ctypes
import os
import signal
import subprocess
import sys

PR_SET_PDEATHSIG = 1


def die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


child = subprocess.Popen([os.environ["QUARN_EXIT_RECORDED_BIN"], *sys.argv[1:]], preexec_fn=die_with_parent)
for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(sig, lambda n, _frame: child.send_signal(n))
code = child.wait()
with open(os.environ["QUARN_EXIT_FILE"] + ".tmp", "w") as f:
    f.write(str(code))
os.replace(os.environ["QUARN_EXIT_FILE"] + ".tmp", os.environ["QUARN_EXIT_FILE"])
sys.exit(code if code >= 0 else 128 - code)
