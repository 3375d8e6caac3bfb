"""A real quarn-relay and a real quarnd on loopback, each in its own
temporary folder, for the tests that pair the application with a node.

The relay binds an ephemeral port and answers with a self-signed
certificate, so both the node and its pairing token say --insecure-relay;
the token carries the relay's address to the application."""

import os
import shutil
import subprocess
import tempfile
import threading
import time

from owned_processes import end


class _Output:
    """Collects a pipe of a child in the background, so a test can wait
    for a line without blocking on the pipe."""

    def __init__(self, pipe):
        self._text = ""
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self._thread.start()

    def _read(self, pipe):
        for line in iter(pipe.readline, ""):
            with self._lock:
                self._text += line
        pipe.close()

    def text(self):
        with self._lock:
            return self._text


class _Child:
    def __init__(self, args, home, env=None, preexec_fn=None):
        self.home = home
        self.proc = subprocess.Popen(args, cwd=home, env=env, stdin=subprocess.DEVNULL, preexec_fn=preexec_fn,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.out = _Output(self.proc.stdout)
        self.err = _Output(self.proc.stderr)

    def wait_for(self, check, what, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if check():
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError(f"{what}: {self.proc.args[0]} printed\n{self.out.text()}{self.err.text()}")

    def output_tail(self, lines=40):
        return "".join((self.out.text() + self.err.text()).splitlines(keepends=True)[-lines:])

    def stop(self):
        if self.proc.poll() is None:
            end(self.proc.pid)
        self.proc.wait()


class Relay(_Child):
    def __init__(self, binary):
        home = tempfile.mkdtemp(prefix="quarn-relay-")
        super().__init__([binary, "--listen", "127.0.0.1:0"], home, self._env(home))
        self.wait_for(lambda: "\n" in self.out.text(), "the relay did not say where it listens")
        line = self.out.text().splitlines()[0]
        if not line.startswith("listening on "):
            raise AssertionError(f"the relay said {line!r}")
        self.port = int(line.rsplit(":", 1)[1])
        self.url = f"https://127.0.0.1:{self.port}/"

    @staticmethod
    def _env(home):
        return {"PATH": "/usr/bin:/bin", "HOME": home, "USERPROFILE": home, "XDG_RUNTIME_DIR": home}

    def stop(self):
        super().stop()
        shutil.rmtree(self.home, ignore_errors=True)


class Node(_Child):
    """quarnd serving its own data folder through the relay; its shells are
    /bin/sh and its home (where a test puts the files it shares) is
    `self.home`. `preexec_fn` runs in the child before quarnd starts."""

    def __init__(self, binary, relay, preexec_fn=None):
        self.binary = binary
        self.relay = relay
        home = tempfile.mkdtemp(prefix="quarn-node-")
        self.env = {"PATH": "/usr/bin:/bin", "HOME": home, "USERPROFILE": home, "XDG_RUNTIME_DIR": home,
                    "SHELL": "/bin/sh", "LANG": "C.UTF-8"}
        super().__init__([binary, "--relay", relay.url, "--insecure-relay"], home, self.env, preexec_fn)
        self.wait_for(lambda: "serving through" in self.err.text(), "quarnd did not start serving")

    def command(self, *args):
        """Runs one quarnd command to its end; answers its standard output."""
        done = subprocess.run([self.binary, *args], cwd=self.home, env=self.env, capture_output=True,
                              text=True, timeout=20)
        if done.returncode != 0:
            raise AssertionError(f"quarnd {' '.join(args)} failed ({done.returncode}): {done.stderr}")
        return done.stdout

    def pairing_token(self):
        return self.command("pair", "--relay", self.relay.url, "--insecure-relay").strip()

    def stop(self):
        super().stop()
        shutil.rmtree(self.home, ignore_errors=True)


def relay_and_node(relay_binary, node_binary, others, preexec_fn=None):
    """A relay and a node serving through it, both added to `others` (what a
    test ends at its end); answers (relay, node)."""
    relay = Relay(relay_binary)
    others.append(relay)
    node = Node(node_binary, relay, preexec_fn)
    others.append(node)
    return relay, node
