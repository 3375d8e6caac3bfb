"""Feather title bars in the real application under Xvfb: a terminal
restored on a configured node is named as the node is, and a narrow
terminal that another client drives keeps its window buttons inside the
window.

Screenshots (titles-*.png) stay in the working folder to be looked at.
"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_with_project import AppWithProject  # noqa: E402
from daemon_probe import DaemonProbe  # noqa: E402
from test_app import closed_port  # noqa: E402

NODE_ID = "n1"
NODE_NAME = "buildbox"
NARROW = 300

# The rectangles of a window and of its title bar's parts, in page pixels.
RECTS = """(() => {
  const win = document.querySelector(arguments[0]);
  if (!win) return null;
  const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.right]; };
  const bar = win.querySelector('.term-titlebar');
  return {
    window: box(win),
    buttons: [...win.querySelectorAll('.term-ctrl, .term-close')].map((b) => [b.className, ...box(b)]),
    overflow: bar.scrollWidth - bar.clientWidth,
    readOnly: !!win.querySelector('.term-readonly'),
    stats: win.querySelectorAll('.term-stat').length,
  };
})()"""


class TitleBars(AppWithProject):
    prefix = "quarn-titles-"
    shots = "titles"

    @classmethod
    def before_start(cls):
        # A configured node that cannot be reached: a relay on a closed port.
        data = os.path.join(cls.home, ".quarn")
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "nodes.json"), "w") as f:
            json.dump({"version": 1, "nodes": [{
                "id": NODE_ID, "name": NODE_NAME, "kind": "remote", "endpointId": "ab" * 32,
                "relayUrl": f"https://127.0.0.1:{closed_port()}/", "insecureRelay": True}]}, f)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        s = cls.s
        cls.remote = s.ok("new_uuid_v7")
        cls.narrow = s.ok("new_uuid_v7")
        cls.use_feathers([
            {"id": cls.remote, "kind": "term", "name": "on the node", "nodeId": NODE_ID, "z": 1,
             "rect": {"x": 16, "y": 16, "width": 520, "height": 300}},
            {"id": cls.narrow, "kind": "term", "name": "a terminal with a long name", "z": 2,
             "rect": {"x": 16, "y": 340, "width": NARROW, "height": 200}}],
            "document.querySelectorAll('.term-window').length === 2")

    def window_of(self, uuid):
        return f'.term-window[data-feather-id="{uuid}"]'

    def test_a_terminal_restored_on_a_node_shows_the_nodes_name(self):
        # Its title bar names the node from the feather's first moment; the
        # node cannot be reached, so the window soon shows it down.
        win = json.dumps(self.window_of(self.remote))
        shown = self.s.wait_for(f"""(() => {{
          const name = document.querySelector({win})?.querySelector('.term-node-name');
          if (!name?.textContent) return null;
          return {{ name: name.textContent, tip: name.title,
                    icon: document.querySelector({win}).querySelector('.term-node-icon').title }};
        }})()""")
        self.screenshot("remote-restored")
        self.assertEqual(shown["name"], NODE_NAME, shown)
        for tip in (shown["tip"], shown["icon"]):
            self.assertTrue(tip.startswith(f"Runs on {NODE_NAME}"), shown)

    def test_b_a_narrow_terminal_driven_elsewhere_keeps_its_buttons_inside(self):
        s = self.s
        win = self.window_of(self.narrow)
        s.wait_for(f"{RECTS.replace('arguments[0]', json.dumps(win))}?.stats === 3", 30)
        # Another client of the daemon takes the session's write role.
        with DaemonProbe(self.home) as probe:
            probe.take_write(self.narrow)
            s.wait_for(f"{RECTS.replace('arguments[0]', json.dumps(win))}?.readOnly", 20)
            rects = s.value(RECTS, win)
            self.screenshot("narrow-read-only")
        left, right = rects["window"]
        self.assertLessEqual(right - left, NARROW + 1, rects)
        self.assertEqual(len(rects["buttons"]), 4, rects)
        for name, b_left, b_right in rects["buttons"]:
            self.assertGreaterEqual(b_left, left, (name, rects))
            self.assertLessEqual(b_right, right, (name, rects))
        self.assertLessEqual(rects["overflow"], 0, rects)


if __name__ == "__main__":
    unittest.main()
