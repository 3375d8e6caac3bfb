"""A web page on loopback for web feathers to show: one colour nothing of
the product paints, so a test can find the child view on the screen."""

import http.server
import threading

PANE = (255, 0, 255)
PANE_PAGE = b"<!doctype html><title>pane</title><body style='margin:0;background:#ff00ff'></body>"


class PaneHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(PANE_PAGE)))
        self.end_headers()
        self.wfile.write(PANE_PAGE)

    def log_message(self, *args):
        pass


class PaneServer:
    """Serves the page until stop(); `url` is its address."""

    def __init__(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PaneHandler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/pane"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
