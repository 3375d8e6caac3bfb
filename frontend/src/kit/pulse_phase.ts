// The busy dots pulse (style/pulses.css). A dot's animation begins when the
// dot is shown, so dots shown at other moments would pulse out of step;
// begun at the document timeline's origin, all of them pulse as one.
const DOTS = '.wing-tab-busy, .session-dot:not([hidden])';

export function alignPulses(within: ParentNode): void {
  for (const dot of within.querySelectorAll(DOTS)) {
    // A pulse held while the user types (kit/pulse_rest.ts) goes on in this
    // phase when it is let go; setting its start would let it go now.
    for (const animation of dot.getAnimations()) {
      if (animation.playState === 'running' && animation.startTime !== 0) animation.startTime = 0;
    }
  }
}
