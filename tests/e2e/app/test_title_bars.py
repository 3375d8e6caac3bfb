"""Feather title bars in the real application under Xvfb: a terminal
restored on a configured node is named as the node is.

Screenshots (titles-*.png) stay in the working folder to be looked at.
"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_with_project import AppWithProject  # noqa: E402
from test_app import closed_port  # noqa: E402

NODE_ID = "n1"
NODE_NAME = "buildbox"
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
        try:
            wing = s.ok("config_load_quarn", {"id": cls.project})["wings"][0]["id"]
            cls.remote = s.ok("new_uuid_v7")
            s.ok("config_save_wing", {"id": cls.project, "wingId": wing, "feathers": [
                {"id": cls.remote, "kind": "term", "name": "on the node", "nodeId": NODE_ID, "z": 1,
                 "rect": {"x": 16, "y": 16, "width": 520, "height": 300}}]})
            s.run("window.__old = true; location.reload(); return null;")
            s.wait_for("!window.__old && document.readyState === 'complete' && !document.getElementById('splash')"
                       " && document.querySelectorAll('.term-window').length === 1", 60)
        except BaseException:
            cls.tearDownClass()
            raise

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


if __name__ == "__main__":
    unittest.main()
