// The one road for a failure the page drops on purpose. Each caller names
// why the failure may be dropped; the test build writes every dropped failure
// to the console with that reason, so a test can tell a failure dropped by
// design from one that was lost.

// Vite sets the mode; the browser tests run the build made with `--mode test`.
const TEST_BUILD = import.meta.env.MODE === 'test';

// A failure's text as it came: commands fail with their text, the rest with an error.
export const failureText = (err: unknown) => (err instanceof Error ? err.message : String(err));

function dropped(why: string, err: unknown): void {
  if (TEST_BUILD) console.warn(`failure ignored (${why}): ${failureText(err)}`);
}

// Answers once the promise has settled; a failure answers `fallback`.
export function ignoreFailure(promise: Promise<unknown>, why: string): Promise<void>;
export function ignoreFailure<T, F>(promise: Promise<T>, why: string, fallback: F): Promise<T | F>;
export function ignoreFailure<T, F>(promise: Promise<T>, why: string, fallback?: F): Promise<T | F | undefined> {
  return promise.catch((err: unknown) => {
    dropped(why, err);
    return fallback;
  });
}
