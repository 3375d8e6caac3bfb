"""A second client of the session daemon, speaking its framed protocol on
the local socket: lists the sessions and reads one session's kept output,
so a test can see what the daemon holds beside what the page shows.

Attaching makes this client a reader and the session's writer, so use it
while the application is not attached (between two starts).
"""

import glob
import json
import os
import socket
import struct

HELLO, ATTACH, DETACH, LIST, TAKE_WRITE = 1, 3, 6, 9, 17
HELLO_OK, ATTACHED, SCROLLBACK, ACK, ERROR, LIST_REPLY = 128, 130, 131, 134, 135, 136


class DaemonProbe:
    def __init__(self, runtime_dir, timeout=10):
        sockets = glob.glob(os.path.join(runtime_dir, "quarn-*.sock"))
        if len(sockets) != 1:
            raise AssertionError(f"expected one daemon socket in {runtime_dir}, found {sockets}")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(sockets[0])
        self.next_id = 1
        self.hello = self.request(HELLO, {"op": "hello", "proto": 1, "appPid": os.getpid()}, HELLO_OK)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def _send(self, tag, payload):
        self.sock.sendall(struct.pack(">IB", len(payload) + 1, tag) + payload)

    def _read_exact(self, n):
        out = bytearray()
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise AssertionError("the daemon closed the connection")
            out += chunk
        return bytes(out)

    def read_frame(self):
        length, tag = struct.unpack(">IB", self._read_exact(5))
        return tag, self._read_exact(length - 1)

    def request(self, tag, body, answer_tag):
        body = {"id": self.next_id, **body}
        self.next_id += 1
        self._send(tag, json.dumps(body).encode())
        while True:
            got, payload = self.read_frame()
            if got == ERROR:
                raise AssertionError(f"the daemon answered an error: {payload.decode(errors='replace')}")
            if got == answer_tag:
                return json.loads(payload)

    def sessions(self):
        return self.request(LIST, {"op": "list"}, LIST_REPLY)["sessions"]

    def take_write(self, uuid):
        """Takes the session's write role from whoever holds it, as another
        device driving the terminal would."""
        self.request(TAKE_WRITE, {"op": "takeWrite", "uuid": uuid}, ACK)

    def replay(self, uuid, cols, rows, since=0):
        """Attaches at the session's size and answers (Attached, the kept
        bytes from `since`), then detaches again."""
        attached = self.request(ATTACH, {"op": "attach", "uuid": uuid, "sinceOffset": since,
                                         "cols": cols, "rows": rows}, ATTACHED)
        want = attached["toOffset"] - attached["fromOffset"]
        data = bytearray()
        while len(data) < want:
            tag, payload = self.read_frame()
            if tag == SCROLLBACK:
                data += payload[16:]
        self.request(DETACH, {"op": "detach", "uuids": [uuid]}, ACK)
        return attached, bytes(data)
