// Answers a view needs before its first paint, asked for as the document starts instead of once the
// view has rendered (its effects run only after the first layout, tens of milliseconds later). Each
// answer is taken once: a later call asks the core again, so nothing stale is handed out twice.
//
// The view subscribes to the changes of what it read only when it renders. A change announced before
// the early answer is taken may be newer than that answer, and the view would not hear of it: the
// document listens for those changes from the start, before asking, and one that arrives drops the
// early answer, so that the view asks the core again.
import { bridge, type UnlistenFn } from "../bridge/api";
import type { CommandAnswer, CommandName } from "../bridge/commands";
import { invokeCommand } from "../bridge/invoke";
import type { ViewName } from "./view";

type ReadAheadCommand =
  | "load_settings_state"
  | "app_status"
  | "debug_backend_status"
  | "account_cached"
  | "account_me"
  | "account_login_status"
  | "account_deletion_status";

// The workspace's first screen is chosen by the account: read as the document starts, its answers
// are in by the time the view has rendered its loading screen and asks, so the screen they choose
// follows at once instead of a round trip to the core later.
const firstPaintCommands: Partial<Record<ViewName, readonly ReadAheadCommand[]>> = {
  settings: ["load_settings_state", "app_status", "debug_backend_status"],
  main: ["account_cached", "account_me", "account_login_status", "account_deletion_status"],
};

// The events that announce a new answer to the command.
const changeEvents: Partial<Record<ReadAheadCommand, readonly string[]>> = {
  load_settings_state: ["settings-changed", "settings-reset"],
  account_cached: ["account-changed", "account-profile-changed"],
  account_me: ["account-changed", "account-profile-changed"],
  account_login_status: ["account-changed", "account-error"],
  account_deletion_status: ["account-changed"],
};

type EarlyAnswer = { answer: Promise<unknown>; unlisteners: UnlistenFn[] };

const early = new Map<CommandName, EarlyAnswer>();

function forget(name: CommandName, entry: EarlyAnswer): void {
  if (early.get(name) === entry) early.delete(name);
  for (const unlisten of entry.unlisteners.splice(0)) unlisten();
}

function listenForChanges(name: ReadAheadCommand, entry: EarlyAnswer): void {
  for (const event of changeEvents[name] ?? []) {
    bridge()
      .listen(event, () => forget(name, entry))
      .then(
        (unlisten) => (early.get(name) === entry ? entry.unlisteners.push(unlisten) : unlisten()),
        // Unheard, a change is still seen by the view's own subscription once it renders; only one
        // made meanwhile waits for the next.
        (error: unknown) => console.error(`Could not listen for ${event}`, error),
      );
  }
}

export function readAhead(view: ViewName): void {
  for (const name of firstPaintCommands[view] ?? []) {
    const entry: EarlyAnswer = { answer: Promise.resolve(), unlisteners: [] };
    early.set(name, entry);
    // Listening first: a change the answer does not hold is then heard.
    listenForChanges(name, entry);
    entry.answer = invokeCommand(name);
    // A failure is the caller's to see when it takes the answer; unhandled until then.
    entry.answer.catch(() => undefined);
  }
}

// The answer read ahead for the command, once; else a call made now.
export function takeOrInvoke<C extends ReadAheadCommand>(name: C): Promise<CommandAnswer<C>> {
  const entry = early.get(name);
  if (!entry) return (invokeCommand as (command: C) => Promise<CommandAnswer<C>>)(name);
  forget(name, entry);
  return entry.answer as Promise<CommandAnswer<C>>;
}

// The answer read ahead for the command, left for the view to take: undefined once it is taken or a
// change has dropped it.
export function peekReadAhead(name: ReadAheadCommand): Promise<unknown> | undefined {
  return early.get(name)?.answer;
}
