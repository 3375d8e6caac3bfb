"""The processes a test started, found by the temporary folders it gave
them: a detached daemon, a node's shells and anything else they started
carry one of those folders as HOME in their environment, so a test can end
them and check that none is left, without touching other users' processes."""

import os
import signal
import time


def _environ(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def _cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
    except OSError:
        return []


def ended(pid):
    """Whether the process is gone or only waits to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except OSError:
        return None


def living_in(homes):
    """{pid: command line} of the processes whose HOME is one of `homes`."""
    wanted = {b"HOME=" + os.fsencode(h) for h in homes}
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        pid = int(name)
        if wanted.intersection(_environ(pid)) and not ended(pid):
            found[pid] = _cmdline(pid)
    return found


def _kib_field(path, key):
    """The bytes of a "key: N kB" line of a /proc file; 0 once it is gone."""
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def resident_bytes(pid):
    """The process's resident memory (VmRSS); 0 once it is gone."""
    return _kib_field(f"/proc/{pid}/status", "VmRSS:")


def anonymous_bytes(pid):
    """The process's anonymous memory (smaps_rollup): its heaps, apart from
    the files and libraries it maps; 0 once it is gone."""
    return _kib_field(f"/proc/{pid}/smaps_rollup", "Anonymous:")


def app_processes(home, app, daemon):
    """The application's process and everything below it but the daemon's
    tree: the processes of its web view."""
    living = living_in([home])
    children = {}
    for pid in living:
        children.setdefault(parent_of(pid), []).append(pid)
    found, stack = [], [app]
    while stack:
        pid = stack.pop()
        if pid == daemon or pid in found:
            continue
        found.append(pid)
        stack.extend(children.get(pid, []))
    return found


def started_by(parent, homes, program):
    """The pids of `program` that `parent` started, living in `homes`."""
    return [pid for pid, args in living_in(homes).items() if args[:1] == [program] and parent_of(pid) == parent]


def daemon_of(home):
    """The pid of the session daemon whose HOME is `home`, or None. The
    daemon's job guardian is a fork of it with the same command line; once
    pids have wrapped it may have the lower one, so the daemon is the one
    whose parent is not a daemon too."""
    daemons = {pid for pid, args in living_in([home]).items() if "--daemon" in args}
    for pid in sorted(daemons):
        if parent_of(pid) not in daemons:
            return pid
    return None


def end(pid, timeout=10):
    """SIGTERM, then SIGKILL after `timeout` seconds; answers once it is gone."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if ended(pid):
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def sweep(homes, timeout=5):
    """Waits up to `timeout` seconds for the processes of `homes` to end,
    kills those still there and answers what they were ({pid: argv})."""
    deadline = time.monotonic() + timeout
    left = living_in(homes)
    while left and time.monotonic() < deadline:
        time.sleep(0.05)
        left = living_in(homes)
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return left
