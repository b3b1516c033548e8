// Answers a view needs before its first paint, asked for as the document starts instead of once the
// view has rendered (its effects run only after the first layout, tens of milliseconds later). Each
// answer is taken once: a later call asks the core again, so nothing stale is handed out twice.
import type { CommandAnswer, CommandName } from "../bridge/commands";
import { invokeCommand } from "../bridge/invoke";
import type { ViewName } from "./view";

type ReadAheadCommand = "load_settings_state" | "app_status" | "debug_backend_status";

const firstPaintCommands: Partial<Record<ViewName, readonly ReadAheadCommand[]>> = {
  settings: ["load_settings_state", "app_status", "debug_backend_status"],
};

const early = new Map<CommandName, Promise<unknown>>();

export function readAhead(view: ViewName): void {
  for (const name of firstPaintCommands[view] ?? []) {
    const answer = invokeCommand(name);
    // A failure is the caller's to see when it takes the answer; unhandled until then.
    answer.catch(() => undefined);
    early.set(name, answer);
  }
}

// The answer read ahead for the command, once; else a call made now.
export function takeOrInvoke<C extends ReadAheadCommand>(name: C): Promise<CommandAnswer<C>> {
  const answer = early.get(name) as Promise<CommandAnswer<C>> | undefined;
  if (!answer) return (invokeCommand as (command: C) => Promise<CommandAnswer<C>>)(name);
  early.delete(name);
  return answer;
}
