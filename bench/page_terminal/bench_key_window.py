#!/usr/bin/env python3
"""Keystroke to glyph in the real application under Xvfb, against an
xterm beside it in the same run: a key pressed on the X keyboard (XTest)
until the echoed glyph shows on the X screen (XGetImage of the cursor's
row, read over and over). Both terminals run `cat` on a cooked
pseudo-terminal, so the echo is the tty's; blocks of keys alternate between
the two, and each block ends with Ctrl+U, which the tty echoes as erasing
the line. The keys of a block come at random gaps of 40 to 120 ms, so they
fall on every phase of a frame.

    xvfb-run -a -s "-screen 0 1920x1080x24" python3 bench/page_terminal/bench_key_window.py \\
        build/default/src/quarn [--runs 3] [--blocks 8] [--keys 20] \\
        [--helper build/default/bench/key_glyph/bench_key_glyph] [--stages]

--stages also prints, for the application, the median time from the X key
press to each stage the page sees (its keydown, the pty_write call, the
echo's delivery and its end, the change of its rows, the frame after
that), on the wall clock of both; it adds WebDriver calls between keys.

The screen side is bench/key_glyph/ (built with the project). Needs
WebKitWebDriver (QUARN_WEBDRIVER, default from PATH), xdotool and xterm.
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_bench as W  # noqa: E402

CURSOR_RGB = (0x52, 0x8b, 0xff)
# A glyph pixel is at least half text colour over the background (the
# cursor's colour is far below this in red).
MIN_RED = 110
MORE_PIXELS = 3
KEY = "m"
KEY_TIMEOUT_MS = 5000

# --stages: the page notes, on the wall clock, when it took each key, sent
# it (pty_write, by the main view's message handler or by the scheme), was
# handed the echo, was done with that delivery (the emulator parses the
# first write after a key at once), changed its rows, and began the frame
# after that; a stage's time is counted from the X key press.
STAGES = ("keydown", "pty_write", "echo", "echo taken", "rows", "next frame")
STAGE_HOOK = """
const st = (window.__stages = {at: {}});
const now = () => performance.timeOrigin + performance.now();
const note = (name) => { if (!(name in st.at)) st.at[name] = now(); };
document.addEventListener('keydown', () => note('keydown'), true);
const fetched = window.fetch.bind(window);
window.fetch = (url, init) => {
  if (String(url).endsWith('/pty_write')) note('pty_write');
  return fetched(url, init);
};
const handler = window.webkit?.messageHandlers?.quarn;
if (handler) {
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (text) => {
    if (String(text).includes('"cmd":"pty_write"')) note('pty_write');
    return post(text);
  };
}
const hooks = window.__QUARN__;
const deliver = hooks.channel.bind(hooks);
hooks.channel = (id, messages) => {
  const echo = messages.some((m) => m.u);
  if (echo) note('echo');
  deliver(id, messages);
  if (echo) note('echo taken');
};
new MutationObserver(() => {
  note('rows');
  requestAnimationFrame(() => note('next frame'));
}).observe(document.querySelector('.xterm-rows'), {childList: true, subtree: true, characterData: true});
return null;
"""


class Helper:
    """The screen side: one request a line, one answer a line."""

    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def ask(self, *words):
        self.proc.stdin.write(" ".join(str(w) for w in words) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline().strip()
        if not line or line.startswith("error"):
            raise RuntimeError(f"bench_key_glyph answered {line!r} to {words}")
        return line

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


class Target:
    """One terminal on screen: its X window and the band of its cursor's
    row where the typed glyphs show."""

    def __init__(self, name, window, helper, geometry, keys):
        self.name = name
        self.window = window
        self.helper = helper
        self.samples = []
        self.stages = []
        self.missed = 0
        helper.ask("focus", window)
        x, y, w, h = geometry
        answer = helper.ask("find", *CURSOR_RGB, x, y, w, h, 10000)
        if not answer.startswith("at "):
            raise RuntimeError(f"no cursor found in the {name} window")
        cx, cy, cw, ch = map(int, answer.split()[1:])
        self.band = (cx, cy, cw * (keys + 2), ch)

    def count(self):
        return int(self.helper.ask("count", *self.band, MIN_RED).split()[1])

    def block(self, keys, page=None):
        """`page`: the WebDriver session whose stages are read after each key."""
        self.helper.ask("focus", self.window)
        time.sleep(0.3)
        empty = self.count()
        for _ in range(keys):
            if page:
                page.run("window.__stages.at = {}; return null;")
            time.sleep(random.uniform(0.04, 0.12))
            pressed = time.time() * 1000
            answer = self.helper.ask("press", KEY, *self.band, MIN_RED, MORE_PIXELS, KEY_TIMEOUT_MS)
            if answer.startswith("ms "):
                self.samples.append(float(answer.split()[1]))
                if page:
                    time.sleep(0.1)
                    at = page.value("window.__stages.at")
                    self.stages.append({k: v - pressed for k, v in at.items()})
            else:
                self.missed += 1
        self.helper.ask("key", "ctrl+u")
        if self.helper.ask("wait", *self.band, MIN_RED, empty, 10000) != "ok":
            raise RuntimeError(f"the {self.name} line was not erased")


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def figures(name, samples):
    if not samples:
        raise RuntimeError(f"no key's glyph showed in the {name} window")
    return {"median": statistics.median(samples), "p90": percentile(samples, 90), "max": max(samples)}


def one_run(args, helper_path):
    app = W.AppWindow("quarn-bench-keys-")
    xterm = None
    helper = Helper(helper_path)
    try:
        app.show_project()
        [term] = app.open_terminals(1)
        term.run("cat")
        term.wait_for(lambda ls: bool(ls) and ls[-1].split()[-1:] == ["cat"], timeout=30, what="cat to run")
        term.focus()
        xterm = W.Xterm("exec cat", W_XTERM_X, 40)
        targets = [Target("application", app.window, helper, app.geometry(), args.keys),
                   Target("xterm", xterm.window, helper, xterm.geometry(), args.keys)]
        if args.stages:
            app.s.run(STAGE_HOOK)
        for _ in range(args.blocks):
            for t in targets:
                t.block(args.keys, app.s if args.stages and t.name == "application" else None)
        result = {t.name: (figures(t.name, t.samples), t.missed) for t in targets}
        if args.stages:
            stages = targets[0].stages
            result["stages"] = {k: statistics.median(s[k] for s in stages if k in s)
                                for k in STAGES if any(k in s for s in stages)}
        return result
    finally:
        helper.close()
        if xterm:
            xterm.close()
        app.close()


W_XTERM_X = 1260


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--blocks", type=int, default=8)
    parser.add_argument("--keys", type=int, default=20)
    parser.add_argument("--helper")
    parser.add_argument("--stages", action="store_true",
                        help="also time the page's stages of each key (adds WebDriver calls between keys)")
    args = parser.parse_args()
    W.use_app(args.app)
    build = os.path.dirname(os.path.dirname(os.path.abspath(args.app)))
    helper = args.helper or os.path.join(build, "bench", "key_glyph", "bench_key_glyph")
    print(f"keystroke to glyph, real window beside xterm: {args.runs} run(s) of {args.blocks} blocks"
          f" of {args.keys} keys each; ms")
    print("run  application median/p90/max   xterm median/p90/max   missed")
    runs = []
    for run in range(args.runs):
        r = one_run(args, helper)
        runs.append(r)
        a, x = r["application"][0], r["xterm"][0]
        print(f"{run + 1:3d}  {a['median']:8.1f} {a['p90']:6.1f} {a['max']:6.1f}"
              f"      {x['median']:8.1f} {x['p90']:6.1f} {x['max']:6.1f}"
              f"      {r['application'][1]}/{r['xterm'][1]}")
        if "stages" in r:
            print("     stages after the press, median ms: "
                  + ", ".join(f"{k} {v:.1f}" for k, v in r["stages"].items()))
    for name in ("application", "xterm"):
        print(f"{name:>11}: " + ", ".join(f"{k} {W.spread([r[name][0][k] for r in runs], '{:.1f}')}"
                                          for k in ("median", "p90", "max")))
    print("application - xterm: median "
          + W.spread([r["application"][0]["median"] - r["xterm"][0]["median"] for r in runs], "{:.1f}") + " ms")
    print("application / xterm: median "
          + W.spread([r["application"][0]["median"] / r["xterm"][0]["median"] for r in runs], "{:.1f}"))
    median = statistics.median(r["application"][0]["median"] for r in runs)
    p90 = statistics.median(r["application"][0]["p90"] for r in runs)
    print(f"goals: application median <= 10 ms ({median / 10:.2f} x the limit), "
          f"p90 <= 17 ms ({p90 / 17:.2f} x the limit)")
    print("load average:", " ".join(f"{x:.1f}" for x in os.getloadavg()))
    missed = sum(r[name][1] for r in runs for name in ("application", "xterm"))
    if missed:
        sys.exit(f"{missed} of {2 * args.runs * args.blocks * args.keys} keys showed no glyph within "
                 f"{KEY_TIMEOUT_MS} ms: the figures are of fewer keys than asked")


if __name__ == "__main__":
    main()
