// The one routine through which views call the core: it times each call for diagnostics.
import { bridge, type InvokeArgs, type InvokeOptions } from "./api";

// Called with (name, duration) after a success and (name, duration, error) after a failure.
export type CommandRecorder = (name: string, durationMs: number, ...error: [] | [unknown]) => void;

let recorder: CommandRecorder | undefined;

export function setCommandRecorder(next: CommandRecorder | undefined): void {
  recorder = next;
}

function record(name: string, durationMs: number, ...error: [] | [unknown]): void {
  try {
    recorder?.(name, durationMs, ...error);
  } catch (exception) {
    console.warn("Could not record command diagnostics", exception);
  }
}

export async function invokeCommand<T = unknown>(
  name: string,
  args?: InvokeArgs,
  options?: InvokeOptions,
): Promise<T> {
  if (!recorder) return bridge().invoke<T>(name, args, options);
  const started = performance.now();
  let result: T;
  try {
    result = await bridge().invoke<T>(name, args, options);
  } catch (error) {
    record(name, performance.now() - started, error);
    throw error;
  }
  record(name, performance.now() - started);
  return result;
}
