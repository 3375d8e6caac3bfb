// A copy between two folders of this machine, made by the file plugin in the
// engine's own steps: open the source and read its first chunk, make the
// partial file and write the chunk (one call); each further chunk read and
// written (one call each, a cancel tested before each); at the end, with a
// last test, the partial file closed and put in the target's place. A file
// of one folder copied after another places the one before it in the call
// that opens it, so a folder of small files costs one call a file.
import { fs } from '@bridge';
import { CHUNK_SIZE, PARTIAL_SUFFIX } from './sides';
import { SourceUnreadable } from './failures';
import { ignoreFailure } from '../../util/ignore_failure';

export interface CopySteps {
  // Throws the cancel, when one was asked for.
  checkCancel(): void;
  // `n` more bytes of `source` were written.
  copied(n: number, source: string): void;
}

const CLEANUP = 'a clean-up step after a failed copy ignores its own failure';

interface Waiting {
  job: number;
  partial: string;
}

export class HereCopies {
  // A file read to its end whose partial file is not yet in its place: the
  // next file's open places it, or `place` does.
  private waiting: Waiting | null = null;

  constructor(private readonly steps: CopySteps) {}

  // Copies `source` to `target` through "<target>.quarnpart". With `later`
  // the file, read to its end, waits to be placed by the next copy or by
  // `place`; otherwise it is placed before this answers.
  async copyFile(source: string, target: string, later: boolean): Promise<void> {
    const before = this.waiting;
    this.waiting = null;
    const partial = target + PARTIAL_SUFFIX;
    let job: number | null = null;
    try {
      this.steps.checkCancel();
      const first = await fs.copyOpen(source, target, CHUNK_SIZE, before?.job);
      if (first.sourceError !== undefined) throw new SourceUnreadable(first.sourceError);
      job = first.job!;
      if (first.copied > 0) this.steps.copied(first.copied, source);
      let end = first.end;
      while (!end) {
        this.steps.checkCancel();
        const next = await fs.copyChunk(job, CHUNK_SIZE);
        if (next.sourceError !== undefined) {
          job = null;
          throw new SourceUnreadable(next.sourceError);
        }
        if (next.copied > 0) this.steps.copied(next.copied, source);
        end = next.end;
      }
      if (later) {
        this.waiting = { job, partial };
        return;
      }
      this.steps.checkCancel();
      await fs.copyPlace(job);
    } catch (err) {
      // A copy the plugin ended itself is gone already; each step ignores
      // its own failure.
      if (before) await this.drop(before);
      if (job !== null) await ignoreFailure(fs.close(job), CLEANUP);
      await ignoreFailure(fs.remove(partial), CLEANUP);
      throw err;
    }
  }

  // Places the file that waits, after a last test for a cancel.
  async place(): Promise<void> {
    const waiting = this.waiting;
    if (!waiting) return;
    this.waiting = null;
    try {
      this.steps.checkCancel();
      await fs.copyPlace(waiting.job);
    } catch (err) {
      await this.drop(waiting);
      throw err;
    }
  }

  // Ends a file that waits without placing it, as a failed copy ends.
  async abandon(): Promise<void> {
    const waiting = this.waiting;
    this.waiting = null;
    if (waiting) await this.drop(waiting);
  }

  private async drop(waiting: Waiting): Promise<void> {
    await ignoreFailure(fs.close(waiting.job), CLEANUP);
    await ignoreFailure(fs.remove(waiting.partial), CLEANUP);
  }
}
