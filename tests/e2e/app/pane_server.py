"""A web page on loopback for web feathers to show: one colour nothing of
the product paints, so a test can find the child view on the screen; and
any other pages a test gives it, by path."""

import http.server
import threading

PANE = (255, 0, 255)
PANE_PAGE = b"<!doctype html><title>pane</title><body style='margin:0;background:#ff00ff'></body>"


class PaneHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = self.server.pages.get(self.path, PANE_PAGE)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class PaneServer:
    """Serves the page, and `pages` ({path: bytes}), until stop(); `url` is
    the page's address, `base` the server's."""

    def __init__(self, pages=None):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PaneHandler)
        self.server.pages = dict(pages or {})
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.url = f"{self.base}/pane"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
