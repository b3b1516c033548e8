// The page side of the desktop command bridge: the contract between the pages and the core.
// client.ts implements it over the ipc:// scheme of the desktop framework; tests install fakes
// through setBridge(). Inside the program, installIpcBridge() of client.ts sets the real bridge; the
// entry script calls it before anything else.

// A JSON value as the core sends and receives it.
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

// Arguments of a command: camelCase keys with JSON values; a Channel may stand as a value. A raw-body
// command takes the bytes themselves, with its parameters as headers in the options.
export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

// Messages the core sends on a channel reach `onmessage` in the order they were sent.
export interface ChannelLike<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
}

export interface BridgeEvent<T = unknown> {
  event: string;
  // Label of the window that emitted the event, or "core" for events of the core.
  source: string;
  // Serial number the core gave the event; it grows with every event the core sends.
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

export interface Bridge {
  // Calls a command by its snake_case name ("plugin:<name>|<command>" for framework services).
  // Resolves with the command's JSON result; rejects with its error string, unchanged.
  invoke<T = unknown>(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T>;
  // Creates a channel whose id can be passed as a command argument.
  createChannel<T = unknown>(onmessage?: (message: T) => void): ChannelLike<T>;
  // Subscribes to an event sent to this window (or to all windows); resolves with the remover.
  listen<T = unknown>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn>;
  // Sends an event to every window, or to the window with the given label.
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(target: string, event: string, payload?: unknown): Promise<void>;
  // Label of the window this page runs in ("main", "settings", "about", ...).
  readonly windowLabel: string;
}

let current: Bridge | undefined;

export function setBridge(bridge: Bridge): void {
  current = bridge;
}

export function bridge(): Bridge {
  if (!current) throw new Error("The desktop bridge is not available in this page");
  return current;
}
