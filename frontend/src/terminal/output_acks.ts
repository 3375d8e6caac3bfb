// Tells the native side how much of one binding's output the emulator has
// parsed: after every ACK_STEP bytes, and once it has parsed all it was
// given. The native side pauses a session that outruns the emulator and
// catches it up later, so a flood never queues without bound.
import { ptyCommands } from '../commands';

export const ACK_STEP = 128 * 1024;

export class OutputAcks {
  private parsed = 0;
  private reported = 0;

  constructor(private readonly channel: unknown) {}

  add(bytes: number, idle: boolean): void {
    this.parsed += bytes;
    if (this.parsed - this.reported < ACK_STEP && !(idle && this.parsed > this.reported)) return;
    this.reported = this.parsed;
    // A lost report is made good by the next one: each carries the total.
    void ptyCommands.outputParsed(this.channel, this.parsed).catch(() => {});
  }
}
