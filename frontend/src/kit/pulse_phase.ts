// The busy dots pulse in held steps (style/busy_pulse.css). A dot's
// animation begins when the dot is shown, so dots shown at other moments
// would step at other moments and the page would paint a frame for each of
// them; begun at the document timeline's origin, all of them step in the
// same frame however many show.
const DOTS = '.wing-tab-busy, .session-dot:not([hidden])';

export function alignPulses(within: ParentNode): void {
  for (const dot of within.querySelectorAll(DOTS)) {
    for (const animation of dot.getAnimations()) if (animation.startTime !== 0) animation.startTime = 0;
  }
}
