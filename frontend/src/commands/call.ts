// How a command wrapper reaches the native side. Arguments go out camelCase,
// and every optional argument that is absent is sent as null.
import { invoke } from '@bridge';

type Args = Record<string, unknown>;

export function call<T>(cmd: string, args: Args = {}): Promise<T> {
  const sent: Args = {};
  for (const [key, value] of Object.entries(args)) sent[key] = value === undefined ? null : value;
  return invoke<T>(cmd, sent);
}
