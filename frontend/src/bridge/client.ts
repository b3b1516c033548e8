// The desktop bridge over the framework's ipc:// scheme: commands are POSTed to
// ipc://localhost/<command> with the per-launch key that the core gives our own pages; channel
// messages and events come back through window.__TOLVEK_BRIDGE__, which the core calls.
import type {
  Bridge,
  BridgeEvent,
  ChannelLike,
  InvokeArgs,
  InvokeOptions,
  Json,
  UnlistenFn,
} from "./api";
import { setBridge } from "./api";
import { appExitRequestedEvent } from "./exit-saves";
import { stringifyWellFormed } from "./well-formed";
import { windowCloseRequestedEvent } from "./window-events";

// Subscriptions the core must know of, because it acts differently while a page listens.
const coreObservedEvents: ReadonlySet<string> = new Set([windowCloseRequestedEvent, appExitRequestedEvent]);

// What the core injects into our own top-level pages before any script runs.
interface IpcInfo {
  readonly key: string;
  readonly label: string;
}

// What the core calls to deliver messages to the page.
export interface BridgeReceiver {
  channel(id: number, message: unknown): void;
  event(event: BridgeEvent): void;
  // The installed bridge itself, for the desktop end-to-end tests that drive the page.
  readonly bridge?: Bridge;
}

declare global {
  interface Window {
    __TOLVEK_IPC__?: IpcInfo;
    __TOLVEK_BRIDGE__?: BridgeReceiver;
  }
}

const CHANNEL_PREFIX = "__CHANNEL__:";

export class Channel<T = unknown> implements ChannelLike<T> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(id: number, onmessage?: (message: T) => void) {
    this.id = id;
    this.onmessage = onmessage ?? (() => {});
  }

  // A channel passed as an argument travels as "__CHANNEL__:<id>".
  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}

function isBytes(args: unknown): args is Uint8Array | ArrayBuffer {
  return args instanceof Uint8Array || args instanceof ArrayBuffer;
}

// The channels among a command's arguments, at any depth.
function channelsIn(value: unknown, found: Channel<unknown>[] = []): Channel<unknown>[] {
  if (value instanceof Channel) found.push(value);
  else if (Array.isArray(value)) for (const item of value) channelsIn(item, found);
  else if (value !== null && typeof value === "object") for (const item of Object.values(value)) channelsIn(item, found);
  return found;
}

async function errorOf(response: Response): Promise<unknown> {
  const text = await response.text();
  try {
    return JSON.parse(text) as Json;
  } catch {
    return text;
  }
}

// An answer in pieces: the largest array of the answer (the sessions of a state) with the elements
// that the page already holds left out as null. Each element has a tag that names its text for good;
// the page lists the tags it holds with each call of a command that answered in pieces before.
export const piecedJsonType = "application/vnd.tolvek.pieced+json";
export const heldPiecesHeader = "Tolvek-Held-Pieces";

interface PiecedBody {
  key: string;
  tags: number[];
  held: number[];
  value: Record<string, unknown>;
}

// The whole answer, with the very values held for the pieces left out; the pieces it is made of
// become the ones held. A piece the page does not hold (which the core never leaves out) fails the
// call and drops every held piece, so that the next answer comes whole.
function assemblePieced(text: string, held: ReadonlyMap<number, unknown>): { value: unknown; pieces: Map<number, unknown> } {
  const body = JSON.parse(text) as PiecedBody;
  const list = body.value[body.key];
  if (!Array.isArray(list) || list.length !== body.tags.length) throw "The core answered with damaged pieces";
  for (const position of body.held) {
    const tag = body.tags[position];
    if (!held.has(tag)) throw "The core answered with a piece this page does not hold";
    list[position] = held.get(tag);
  }
  const pieces = new Map<number, unknown>();
  body.tags.forEach((tag, index) => pieces.set(tag, list[index]));
  return { value: body.value, pieces };
}

export function createIpcBridge(info: IpcInfo, fetcher: typeof fetch = fetch.bind(globalThis)): Bridge & BridgeReceiver {
  // The pieces of the latest answer in pieces, by tag, and the commands that answer in pieces. A call
  // keeps the map it listed: an answer of an earlier call that arrives later cannot take away a
  // piece this call was told it holds.
  let heldPieces = new Map<number, unknown>();
  const piecedCommands = new Set<string>();
  // Each channel and listener takes the messages of its own type; the maps hold them untyped.
  const channels = new Map<number, Channel<unknown>>();
  const listeners = new Map<string, Map<number, (event: BridgeEvent<unknown>) => void>>();
  let nextChannel = 1;
  let nextListener = 1;
  const subscriptionChannel = new Channel(nextChannel++);
  channels.set(subscriptionChannel.id, subscriptionChannel);
  // Shortcut handlers outlive the registering call: the core sends on them until the shortcuts are
  // unregistered.
  const shortcutChannels = new Set<number>();

  // A channel passed to a command streams that command's progress, so it ends when the command has
  // answered (or failed); later messages for its id are dropped with it. The subscription channel and
  // shortcut handlers are the exceptions.
  const settleChannels = (command: string, passed: readonly Channel<unknown>[], answered: boolean) => {
    if (command === "plugin:global-shortcut|register") {
      // Some shortcuts of a failed call may have been registered before the one that failed.
      for (const channel of passed) shortcutChannels.add(channel.id);
      return;
    }
    if (command === "plugin:global-shortcut|unregister_all" && answered) {
      for (const id of shortcutChannels) channels.delete(id);
      shortcutChannels.clear();
    }
    for (const channel of passed) if (channel !== subscriptionChannel) channels.delete(channel.id);
  };

  const invoke = async <T>(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> => {
    const passed = isBytes(args) ? [] : channelsIn(args);
    let answered = false;
    try {
      const result = await send<T>(command, args, options);
      answered = true;
      return result;
    } finally {
      settleChannels(command, passed, answered);
    }
  };

  const send = async <T>(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> => {
    const headers: Record<string, string> = { ...(options?.headers ?? {}), "Tolvek-Invoke-Key": info.key };
    const held = piecedCommands.has(command) ? heldPieces : new Map<number, unknown>();
    if (held.size > 0) headers[heldPiecesHeader] = [...held.keys()].join(",");
    let body: BodyInit;
    if (isBytes(args)) {
      headers["Content-Type"] = "application/octet-stream";
      body = args instanceof Uint8Array ? (args as Uint8Array<ArrayBuffer>) : args;
    } else {
      headers["Content-Type"] = "application/json";
      body = stringifyWellFormed(args ?? {});
    }
    let response: Response;
    try {
      response = await fetcher(`ipc://localhost/${encodeURIComponent(command)}`, { method: "POST", headers, body });
    } catch (error) {
      throw `IPC call ${command} could not be delivered: ${String(error)}`;
    }
    if (!response.ok) throw await errorOf(response);
    // A command that hands over a file answers with its raw bytes.
    if ((response.headers.get("Content-Type") ?? "").startsWith("application/octet-stream")) {
      return new Uint8Array(await response.arrayBuffer()) as T;
    }
    const text = await response.text();
    if ((response.headers.get("Content-Type") ?? "").startsWith(piecedJsonType)) {
      let assembled: { value: unknown; pieces: Map<number, unknown> };
      try {
        assembled = assemblePieced(text, held);
      } catch (error) {
        heldPieces = new Map();
        throw error;
      }
      heldPieces = assembled.pieces;
      piecedCommands.add(command);
      return assembled.value as T;
    }
    return (text.length ? JSON.parse(text) : null) as T;
  };

  return {
    windowLabel: info.label,
    invoke,
    createChannel<T>(onmessage?: (message: T) => void): ChannelLike<T> {
      const channel = new Channel<T>(nextChannel++, onmessage);
      channels.set(channel.id, channel as Channel<unknown>);
      return channel;
    },
    async listen<T>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn> {
      const id = nextListener++;
      let forEvent = listeners.get(event);
      if (!forEvent) listeners.set(event, (forEvent = new Map()));
      forEvent.set(id, handler as (event: BridgeEvent<unknown>) => void);
      // The core is told of subscriptions to the events it acts on (a page that listens to its
      // window's close request closes the window itself; one that listens to the exit request is
      // waited for). Events still arrive through event() below,
      // so the subscription's own channel stays silent; other subscriptions stay in the page, where
      // a core copy would only be a second, ignored delivery of every event. Without the core's
      // record the listener works all the same.
      let coreId: number | undefined;
      if (coreObservedEvents.has(event)) {
        try {
          coreId = await invoke<number>("plugin:event|listen", { event, handler: subscriptionChannel });
        } catch {
          coreId = undefined;
        }
      }
      return () => {
        listeners.get(event)?.delete(id);
        if (coreId !== undefined)
          invoke("plugin:event|unlisten", { event, eventId: coreId }).catch(() => undefined);
      };
    },
    async emit(event: string, payload?: unknown): Promise<void> {
      await invoke("plugin:event|emit", { event, payload: (payload ?? null) as Json });
    },
    async emitTo(target: string, event: string, payload?: unknown): Promise<void> {
      await invoke("plugin:event|emit_to", { target, event, payload: (payload ?? null) as Json });
    },
    channel(id: number, message: unknown): void {
      channels.get(id)?.onmessage(message);
    },
    event(event: BridgeEvent): void {
      for (const handler of [...(listeners.get(event.event)?.values() ?? [])]) {
        try {
          handler(event);
        } catch (error) {
          console.error("Could not handle event", event.event, error);
        }
      }
    },
  };
}

// Window operations on the current window (or the window with the given label).
export function currentWindow(bridge: Bridge, label?: string) {
  const call = <T>(operation: string, args: Record<string, Json> = {}) =>
    bridge.invoke<T>(`plugin:window|${operation}`, label ? { ...args, label } : args);
  return {
    label: label ?? bridge.windowLabel,
    show: () => call<null>("show"),
    hide: () => call<null>("hide"),
    setFocus: () => call<null>("set_focus"),
    close: () => call<null>("close"),
    destroy: () => call<null>("destroy"),
    center: () => call<null>("center"),
    title: () => call<string>("title"),
    setTitle: (value: string) => call<null>("set_title", { value }),
    isVisible: () => call<boolean>("is_visible"),
    isFocused: () => call<boolean>("is_focused"),
    innerSize: () => call<{ width: number; height: number }>("inner_size"),
    outerSize: () => call<{ width: number; height: number }>("outer_size"),
    setSize: (width: number, height: number) => call<null>("set_size", { width, height }),
    outerPosition: () => call<{ x: number; y: number }>("outer_position"),
    setPosition: (x: number, y: number) => call<null>("set_position", { x, y }),
    scaleFactor: () => call<number>("scale_factor"),
    theme: () => call<"light" | "dark">("theme"),
    setAlwaysOnTop: (value: boolean) => call<null>("set_always_on_top", { value }),
    isAlwaysOnTop: () => call<boolean>("is_always_on_top"),
    setSkipTaskbar: (value: boolean) => call<null>("set_skip_taskbar", { value }),
    setDecorations: (value: boolean) => call<null>("set_decorations", { value }),
    setResizable: (value: boolean) => call<null>("set_resizable", { value }),
    currentMonitor: () => call<Json>("current_monitor"),
    availableMonitors: () => call<Json[]>("available_monitors"),
  };
}

// Installs the bridge when the page runs inside the program; a page elsewhere (tests, a browser)
// keeps whatever bridge was set.
export function installIpcBridge(): Bridge | undefined {
  const info = typeof window !== "undefined" ? window.__TOLVEK_IPC__ : undefined;
  if (!info) return undefined;
  const bridge = createIpcBridge(info);
  Object.defineProperty(window, "__TOLVEK_BRIDGE__", {
    value: Object.freeze({ channel: bridge.channel, event: bridge.event, bridge }),
    enumerable: false,
  });
  setBridge(bridge);
  return bridge;
}
