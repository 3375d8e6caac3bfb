"""Start-up lines against hostile values, through the real path: the page
writes each terminal's line for the shell the application names, the real
daemon hands it to that real shell, and the shell runs it.

  test_startup_lines.py SHELL   (sh, bash, dash, zsh or fish)

Every launcher-style terminal runs a program that writes its variable's
value to a file, so the value must arrive byte for byte; every hostile value
and ssh target would make a marker file if any shell read it as code. A
value or target holding a control character (typed, it would act as a key:
Ctrl+U erases the line, a line break runs it half-written) gets no line at
all: its terminal opens at a bare prompt (the notice that says why passes
in a moment, and the browser tests read it).

A shell that is not installed skips the test (exit code 77).
"""

import json
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.environ["QUARN_SHELL_DRIVER_DIR"])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_with_project import AppWithProject  # noqa: E402
from daemon_client import alive_sessions  # noqa: E402
from page_user import wait_until  # noqa: E402
from shell_driver import DriverError  # noqa: E402
from terminal_driver import Terminal  # noqa: E402

# {m} is a marker's path. Each value breaks out of one quoting or another:
# POSIX single quotes, fish's escapes inside them, substitutions of every
# shell, a line break, a trailing backslash.
VALUES = [
    "abc\\'(touch {m})\\'",
    "'; touch {m}; '",
    "'\\''; touch {m}; '",
    "$(touch {m})",
    "`touch {m}`",
    "(touch {m})",
    "a\\",
    "\\\\'; touch {m} #",
    "\"; touch {m}; \"",
    "$HOME ~ * {{a,b}} %self !! \\n \\x41",
    "",
]
# (user, host) of ssh terminals; ssh itself refuses these hosts at once.
TARGETS = [
    ("", "h'(touch {m})'"),
    ("", "h\\'(touch {m})\\'"),
    ("", "h$(touch {m})"),
    ("u\\'; touch {m}; '", "h%"),
]
# Each holds a control character: C0, DEL and C1 ones. Were any typed,
# the line would make its marker or be cut short.
CONTROL_VALUES = [
    "x\ntouch {m}\n",
    "keep\x15touch {m}",
    "a\tb; touch {m}",
    "\x1b[200~; touch {m}",
    "rub\x7fout; touch {m}",
    "c1\x9b2J; touch {m}",
    "next\u0085touch {m}",
]
CONTROL_TARGETS = [
    ("", "h\x15; touch {m}"),
    ("u\x0b", "h; touch {m}"),
]
PROGRAM = "sh -c 'printf %s \"$V\" > \"$OUT\"'"
SKIPPED = 77


class StartupLines(AppWithProject):
    prefix = "quarn-startup-"
    shots = "startup"
    shell = None

    @classmethod
    def before_start(cls):
        # A fresh home makes zsh stop at its new-user menu, whatever it is
        # handed; an empty start-up file says the user has one.
        open(os.path.join(cls.home, ".zshrc"), "w").close()

    def test_hostile_values_reach_programs_as_text(self):
        s = self.s
        self.assertEqual(s.ok("term_shell_kind"), "fish" if self.shell.endswith("fish") else "posix")
        markers = os.path.join(self.home, "markers")
        outputs = os.path.join(self.home, "outputs")
        os.makedirs(markers)
        os.makedirs(outputs)
        feathers, wanted = [], {}
        for i, value in enumerate(VALUES):
            text = value.format(m=os.path.join(markers, f"value-{i}"))
            out = os.path.join(outputs, str(i))
            wanted[out] = text
            feathers.append({"kind": "term", "name": f"value {i}", "command": PROGRAM,
                             "env": {"V": text, "OUT": out}})
        for i, (user, host) in enumerate(TARGETS):
            mark = os.path.join(markers, f"target-{i}")
            feathers.append({"kind": "ssh", "name": f"target {i}", "sshUser": user.format(m=mark),
                             "sshHost": host.format(m=mark)})
        refused = []
        for i, value in enumerate(CONTROL_VALUES):
            out = os.path.join(outputs, f"control-{i}")
            refused.append(out)
            feathers.append({"kind": "term", "name": f"control {i}", "command": PROGRAM,
                             "env": {"V": value.format(m=os.path.join(markers, f"control-{i}")), "OUT": out}})
        for i, (user, host) in enumerate(CONTROL_TARGETS):
            mark = os.path.join(markers, f"control-target-{i}")
            feathers.append({"kind": "ssh", "name": f"control {len(CONTROL_VALUES) + i}",
                             "sshUser": user.format(m=mark), "sshHost": host.format(m=mark)})
        controls = len(CONTROL_VALUES) + len(CONTROL_TARGETS)
        for i, f in enumerate(feathers):
            f.update(id=s.ok("new_uuid_v7"), z=i + 1, rect={"x": 8 * i, "y": 8 * i, "width": 320, "height": 160})
        wing = s.ok("config_load_quarn", {"id": self.project})["wings"][0]["id"]
        s.ok("config_save_wing", {"id": self.project, "wingId": wing, "feathers": feathers})
        s.run("location.reload(); return null;")
        s.wait_for("document.readyState === 'complete' && !document.getElementById('splash')", 90)

        def written():
            return all(os.path.exists(p) for p in wanted)
        # A value read as code makes its marker, or breaks its line so that
        # the program never writes.
        try:
            wait_until(lambda: written() or os.listdir(markers), 90, "every program to write its value")
        except AssertionError:
            missing = sorted(os.path.basename(p) for p in wanted if not os.path.exists(p))
            # The emulator's own rows (a window drawn off screen shows none)
            # and what the window says around them (a failed start, an end).
            around = ("const w = document.querySelectorAll('.term-window')[arguments[0]];"
                      " if (!w) return null; const c = w.cloneNode(true);"
                      " c.querySelector('.xterm')?.remove(); return c.textContent;")
            shown = {name: (Terminal(s, None, int(name)).lines(), s.run(around, int(name))) for name in missing}
            raise AssertionError(f"no value written by {missing}; their terminals show {shown}") from None
        self.assertEqual(sorted(os.listdir(markers)), [])
        # The refused ones' shells wait at their prompts, having run nothing.
        wait_until(lambda: len(alive_sessions(self.home)) == controls, 60, "every other session to end")
        self.assertEqual([p for p in refused if os.path.exists(p)], [])
        # By id: a shell may title its window itself.
        ids = [f["id"] for f in feathers if f["name"].startswith("control ")]
        closed = s.value("arguments[0].filter((id) => {"
                         " const w = document.querySelector(`[data-feather-id=\"${id}\"]`);"
                         " w?.querySelector('.term-close').click(); return !!w; }).length", ids)
        self.assertEqual(closed, controls)
        wait_until(lambda: not alive_sessions(self.home), 60, "every session to end")
        # ssh was handed each target whole, and refused it itself.
        # Each target's window shows ssh's refusal once the emulator has drawn
        # it, which a busy machine may do long after the session ended.
        targets = ("[...document.querySelectorAll('.term-window')]"
                   ".filter((w) => w.querySelector('.term-title').textContent.startsWith('target '))")
        try:
            s.wait_for(f"{targets}.filter((w) => /contains invalid characters/.test(w.textContent))"
                       f".length === {len(TARGETS)}", 90)
        except DriverError:
            shown = s.value(f"{targets}.map((w) => w.textContent)")
            raise AssertionError(f"ssh's refusal not shown in every target's window: {shown}") from None
        for path, text in wanted.items():
            with open(path, "rb") as f:
                self.assertEqual(f.read(), text.encode(), f"the value {text!r}")
        self.assertEqual(sorted(os.listdir(markers)), [])
        self.assertEqual(sorted(os.listdir(self.project_dir)), [])


if __name__ == "__main__":
    name = sys.argv[1]
    path = shutil.which(name)
    if path is None:
        print(f"{name} is not installed: skipped")
        sys.exit(SKIPPED)
    StartupLines.shell = path
    StartupLines.extra_env = {"QUARN_SHELL": path}
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(StartupLines)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
