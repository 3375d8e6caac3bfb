#!/usr/bin/env python3
"""A terminal feather's intake in the real application under Xvfb, against
the same feather fed the same bytes from memory, in the same view, at the
same size, at 80 and at 160 columns.

- real: the feather's shell runs `cat` of a file of lines of 80 through the
  real daemon, then prints a marker; time runs from the delivery that
  brings the file's first line to the page until the marker's row shows
  in the page. The file stays below the output credit's high mark (1 MiB
  unparsed), above which the native side would pause the session and skip
  what its ring no longer holds: every byte must reach the emulator for the
  figure to be an intake, and a run that delivers fewer bytes than the file
  fails.
- memory: the same lines as the pseudo-terminal hands them on (each ending
  in CR LF) and a marker, made in the page beforehand in pieces of 256 KiB,
  are handed to the page's channel hook for the feather's own channel all
  at once; time runs from the first piece until the marker's row shows.

Each width runs in a terminal of its own, its real cats first: the memory
feed's parse reports go to the native side, which counts them as that
binding's. Each side runs `--repeat` times one after another and gives
its median; MB/s are of the file's bytes (10^6 a second); the ratio is
real ÷ memory.

    xvfb-run -a -s "-screen 0 1920x1080x24" python3 bench/page_terminal/bench_intake_window.py \\
        build/default/src/quarn [--kib 768] [--repeat 8] [--runs 3] [--columns 80,160]

Needs WebKitWebDriver (QUARN_WEBDRIVER, default from PATH) and xdotool.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_bench as W  # noqa: E402

LINE_TAIL = ("0123456789abcdefghijklmnopqrstuvwxyz" * 3)[:69]
PIECE = 256 * 1024
# The newest shown terminal feather's window (the one a pair runs in).
_WIN = ("[...document.querySelectorAll('.term-window')]"
        ".filter((w) => w.querySelector('.xterm-rows') && w.getClientRects().length > 0).at(-1)")

# Counts the bytes each channel delivers (so the feather's channel is
# known) and times a marker row: armed with the feather's index among the
# shown terminals and the marker, it notes when the file's first line
# reached the page after that (or the feed began) and when a row of that
# feather first read the marker.
HOOK = """
const FIRST = '000000000 ';
const hooks = window.__QUARN__;
if (!window.__intake) {
  const deliver = hooks.channel.bind(hooks);
  const st = (window.__intake = {bytes: {}, start: 0, end: 0, marker: null, observer: null});
  const text = new TextDecoder();
  hooks.channel = (id, messages) => {
    if (st.marker && !st.start && messages.some((m) => m.u && text.decode(m.u.subarray(0, 4096)).includes(FIRST)))
      st.start = performance.now();
    for (const m of messages) if (m.u) st.bytes[id] = (st.bytes[id] || 0) + m.u.length;
    deliver(id, messages);
  };
}
return null;
"""

ARM = """
const [index, marker] = arguments;
const st = window.__intake;
const wins = [...document.querySelectorAll('.term-window')]
  .filter((w) => w.querySelector('.xterm-rows') && w.getClientRects().length > 0);
const rows = wins[index].querySelector('.xterm-rows');
st.observer?.disconnect();
Object.assign(st, {start: 0, end: 0, marker});
const seen = () => [...rows.children].some((r) => r.textContent.replaceAll('\\u00a0', ' ').trimEnd() === marker);
st.observer = new MutationObserver(() => {
  if (st.end || !seen()) return;
  st.end = performance.now();
  st.observer.disconnect();
});
st.observer.observe(rows, {childList: true, subtree: true, characterData: true});
st.bytes = {};
return null;
"""

# The same lines, made in the page before the clock starts.
FEED = """
const [id, lines, tail, piece, marker] = arguments;
const st = window.__intake;
const line = new TextEncoder().encode('000000000 ' + tail + '\\r\\n');
const end = new TextEncoder().encode(marker + '\\r\\n');
const all = new Uint8Array(lines * line.length + end.length);
for (let i = 0; i < lines; i++) {
  const at = i * line.length;
  all.set(line, at);
  for (let d = 8, n = i; d >= 0; d--, n = Math.floor(n / 10)) all[at + d] = 48 + (n % 10);
}
all.set(end, lines * line.length);
const pieces = [];
for (let at = 0; at < all.length; at += piece) pieces.push(all.slice(at, at + piece));
st.start = performance.now();
for (const u of pieces) window.__QUARN__.channel(id, [{u}]);
return pieces.length;
"""


def write_file(path, kib):
    count = (kib << 10) // 80
    with open(path, "w") as f:
        for i in range(count):
            f.write(f"{i:09d} {LINE_TAIL}\n")
    return count


def set_columns(app, term, cols, timeout=120):
    """Sizes the application's window, then maximises the feather in its
    wing anew (a maximised feather keeps the size it took), until the
    feather is `cols` wide."""
    deadline = time.monotonic() + timeout
    cell = 8.0
    while time.monotonic() < deadline:
        term.click(".term-max")
        if not app.s.value(f"{_WIN}.classList.contains('is-maximized')"):
            term.click(".term-max")
        size = stable_size(term)
        if size and size[0] == cols:
            return size
        x, y, w, h = app.geometry()
        wanted = max(400, int(w + (cols - size[0]) * cell))
        subprocess.run(["xdotool", "windowsize", str(app.window), str(wanted), str(h)], check=True)
        term.click(".term-max")  # back to the tile, maximised again above
        stable_size(term)
    raise RuntimeError(f"the terminal did not take {cols} columns: {term.size()}")


def stable_size(term, timeout=10):
    """The feather's size once two looks 0.3 s apart agree."""
    last = None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        size = term.size()
        if size and size == last:
            return size
        last = size
        time.sleep(0.3)
    return last


def wait_end(s, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        st = s.value("({start: window.__intake.start, end: window.__intake.end})")
        if st["end"]:
            return (st["end"] - st["start"]) / 1000
        time.sleep(0.2)
    raise RuntimeError("the marker did not show")


def one_pair(app, path, lines, total, cols, repeat, timeout):
    from terminal_driver import send_keys, terminal_count, wait_for_terminals  # noqa: E402
    [term] = app.open_terminals(1)
    size = set_columns(app, term, cols)
    term.run("clear")
    app.s.run(HOOK)
    index = terminal_count(app.s) - 1
    reals, channel = [], None
    for k in range(repeat):
        marker = f"intake-{k + 4200}"
        term.type(f"cat {path}; echo intake-$(({k}+4200))")
        app.s.run(ARM, index, marker)
        send_keys(app.s, "\n")
        reals.append(total / wait_end(app.s, timeout) / 1e6)
        term.wait_for_prompt(timeout=60)
        delivered = app.s.value("window.__intake.bytes")
        channel = int(max(delivered, key=lambda c: delivered[c]))
        if delivered[str(channel)] < total:
            raise RuntimeError(f"the page was handed {delivered[str(channel)]} bytes of a {total}-byte file: "
                               "output was skipped, so this is no intake")
    memories = []
    for k in range(repeat):
        marker = f"fed-{k + 4200}"
        app.s.run(ARM, index, marker)
        app.s.run(FEED, channel, lines, LINE_TAIL, PIECE, marker)
        memories.append(total / wait_end(app.s, timeout) / 1e6)
    term.run("exit")
    wait_for_terminals(app.s, index, timeout=60)
    return {"cols": cols, "rows": size[1], "real": statistics.median(reals), "memory": statistics.median(memories)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("--kib", type=int, default=768, help="the file's size; below the credit's mark of 1024")
    parser.add_argument("--repeat", type=int, default=8, help="cats of each side per run and width")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--columns", default="80,160")
    parser.add_argument("--timeout", type=float, default=900, help="hang guard for one cat, seconds")
    args = parser.parse_args()
    W.use_app(args.app)
    columns = [int(c) for c in args.columns.split(",")]
    print(f"a terminal feather's intake, real window against memory: {args.kib} KiB of lines of 80,"
          f" median of {args.repeat} of each, {args.runs} run(s) at {', '.join(map(str, columns))} columns")
    print("run  cols x rows   real MB/s   memory MB/s   real/memory")
    app = W.AppWindow("quarn-bench-intake-")
    results = {c: [] for c in columns}
    try:
        path = os.path.join(app.home, "out.txt")
        lines = write_file(path, args.kib)
        total = os.path.getsize(path)
        subprocess.run(["xdotool", "windowmove", str(app.window), "0", "0"], check=True)
        app.show_project()
        for run in range(args.runs):
            for cols in columns:
                r = one_pair(app, path, lines, total, cols, args.repeat, args.timeout)
                results[cols].append(r)
                print(f"{run + 1:3d}  {r['cols']:4d} x {r['rows']:<4d} {r['real']:10.2f} {r['memory']:12.2f}"
                      f" {r['real'] / r['memory']:12.2f}")
    finally:
        app.close()
    for cols in columns:
        rs = results[cols]
        print(f"{cols:4d} columns: real {W.spread([r['real'] for r in rs])} MB/s, memory"
              f" {W.spread([r['memory'] for r in rs])} MB/s, ratio {W.spread([r['real'] / r['memory'] for r in rs])}")
    print("goal: real/memory >= 0.9 at each width")
    print("load average:", " ".join(f"{x:.1f}" for x in os.getloadavg()))


if __name__ == "__main__":
    main()
