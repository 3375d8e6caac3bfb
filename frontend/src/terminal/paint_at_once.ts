// The emulator draws what it parsed on the next animation frame. Around one
// write, the first frame the emulator asks for is drawn as soon as that
// write returns instead: in the web engine a change made outside a frame's
// callbacks reaches the screen about a frame sooner, which halves the time
// from a key to its echo on screen (bench/page_terminal/bench_key_window.py).
// The emulator parses at once only its first write after a key; any other
// write is parsed on a timer and asks for its frame then, outside this, so
// a flood is drawn once a frame as before.
interface Asked {
  id: number;
  callback: FrameRequestCallback;
  done: boolean;
}

export function paintAtOnce(win: Window, write: () => void): void {
  const ownRequest = Object.prototype.hasOwnProperty.call(win, 'requestAnimationFrame');
  const ownCancel = Object.prototype.hasOwnProperty.call(win, 'cancelAnimationFrame');
  const request = win.requestAnimationFrame;
  const cancel = win.cancelAnimationFrame;
  const asked: Asked[] = [];
  win.requestAnimationFrame = (callback) => {
    if (asked.length > 0) return request.call(win, callback);
    const entry: Asked = { id: 0, callback, done: false };
    entry.id = request.call(win, (t) => {
      if (entry.done) return;
      entry.done = true;
      callback(t);
    });
    asked.push(entry);
    return entry.id;
  };
  win.cancelAnimationFrame = (id) => {
    for (const entry of asked) if (entry.id === id) entry.done = true;
    cancel.call(win, id);
  };
  try {
    write();
  } finally {
    restore(win, 'requestAnimationFrame', ownRequest, request);
    restore(win, 'cancelAnimationFrame', ownCancel, cancel);
  }
  const [entry] = asked;
  if (!entry || entry.done) return;
  entry.done = true;
  cancel.call(win, entry.id);
  entry.callback(performance.now());
}

function restore<K extends 'requestAnimationFrame' | 'cancelAnimationFrame'>(
  win: Window,
  key: K,
  own: boolean,
  value: Window[K],
): void {
  if (own) win[key] = value;
  else delete (win as Partial<Window>)[key];
}
