// The page's pulses (style/pulses.css) rest while the user types. A pulse
// follows its curve smoothly, so while one runs the engine draws a frame at
// the display's rate, and the window shows a frame no sooner than one
// display interval after the one before: a key's echo, drawn the moment it
// arrives, then waited for the pulse's next frame, about as long again as
// its whole way from the key to the page (bench/page_terminal/
// bench_key_window.py, with a program running in the terminal typed into).
// From a key until a second after the last one the pulses hold where they
// are; then they go on, in the document timeline's phase, as every dot
// pulses (kit/pulse_phase.ts).
const PULSES = new Set(['busy-pulse', 'status-pulse']);
export const PULSE_REST_MS = 1000;

function pulses(doc: Document): Animation[] {
  return doc.getAnimations().filter((a) => PULSES.has((a as CSSAnimation).animationName));
}

// For as long as the page lives. Each key holds what pulses (a dot shown
// since the last key pulses until the next), after the key went on its way:
// asking for the page's animations brings its style up to date first.
export function restPulsesWhileTyping(doc: Document): void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let holding = false;
  const hold = () => {
    holding = false;
    for (const a of pulses(doc)) if (a.playState === 'running') a.pause();
  };
  const wake = () => {
    timer = null;
    for (const a of pulses(doc)) {
      if (a.playState !== 'paused') continue;
      a.play();
      a.startTime = 0;
    }
  };
  const key = () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(wake, PULSE_REST_MS);
    if (holding) return;
    holding = true;
    setTimeout(hold, 0);
  };
  doc.defaultView?.addEventListener('keydown', key, { capture: true, passive: true });
}
