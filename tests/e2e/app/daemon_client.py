"""A client of the session daemon beside the application that also spawns:
a session that no project of the page knows, so a test can hold what the
page shows against what the daemon holds."""

import uuid

from daemon_probe import DaemonProbe

SPAWN, SPAWNED = 2, 129


def alive_sessions(runtime_dir):
    """The sessions the daemon of that runtime folder lists as alive."""
    client = DaemonProbe(runtime_dir)
    try:
        return [x for x in client.sessions() if x["alive"]]
    finally:
        client.close()


class DaemonClient(DaemonProbe):
    def spawn_orphan(self, cwd):
        """A shell session under a project id that no configuration has."""
        return self.request(SPAWN, {"op": "spawn", "uuid": str(uuid.uuid4()), "kind": "term", "cwd": cwd,
                                    "cols": 80, "rows": 24, "shell": "/bin/sh",
                                    "quarnId": str(uuid.uuid4()), "wingId": str(uuid.uuid4())}, SPAWNED)
