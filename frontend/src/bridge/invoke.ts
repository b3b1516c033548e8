// The one routine through which views call the core: it times each call for diagnostics.
import { bridge, type InvokeArgs, type InvokeOptions } from "./api";
import type { CommandAnswer, CommandName, CommandParams } from "./commands";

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

// Calls one of the core's commands (see commands.ts for their arguments and answers).
export async function invokeCommand<C extends CommandName>(name: C, ...params: CommandParams<C>): Promise<CommandAnswer<C>> {
  const [args, options] = params as [InvokeArgs | undefined, InvokeOptions | undefined];
  if (!recorder) return bridge().invoke<CommandAnswer<C>>(name, args, options);
  const started = performance.now();
  let result: CommandAnswer<C>;
  try {
    result = await bridge().invoke<CommandAnswer<C>>(name, args, options);
  } catch (error) {
    record(name, performance.now() - started, error);
    throw error;
  }
  record(name, performance.now() - started);
  return result;
}

// The same call without the diagnostics record: for the calls that feed diagnostics themselves (a
// record of each would report on the reporting).
export function invokeUnrecorded<C extends CommandName>(name: C, ...params: CommandParams<C>): Promise<CommandAnswer<C>> {
  const [args, options] = params as [InvokeArgs | undefined, InvokeOptions | undefined];
  return bridge().invoke<CommandAnswer<C>>(name, args, options);
}
