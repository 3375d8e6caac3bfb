// The two failures a transfer tells apart from the rest: a cancel, and a
// source that could not be read (left out of a folder, alone the transfer's
// failure with its own text).

export class TransferAborted extends Error {
  constructor() {
    super('Transfer cancelled');
    this.name = 'TransferAborted';
  }
}

export class SourceUnreadable extends Error {
  constructor(cause: unknown) {
    super(cause instanceof Error ? cause.message : String(cause));
  }
}

export const fromSource = <T>(step: Promise<T>): Promise<T> =>
  step.catch((err) => {
    throw err instanceof TransferAborted ? err : new SourceUnreadable(err);
  });
