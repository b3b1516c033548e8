// A bridge for unit tests: scripted command handlers, a call log and events delivered in-process.
import type { Bridge, BridgeEvent, ChannelLike } from "../bridge/api";
import type { CommandInvoker } from "../bridge/commands";

// A fake of the core's commands for a controller under test: the answers are the test's to get right.
export function commandInvoker(call: (command: string, args?: Record<string, unknown>) => unknown): CommandInvoker {
  return (async (command: string, args?: Record<string, unknown>) => call(command, args)) as CommandInvoker;
}

export type Handler = (args: unknown) => unknown;

export class FakeBridge implements Bridge {
  readonly calls: { command: string; args: unknown }[] = [];
  readonly emitted: { event: string; payload: unknown; target?: string }[] = [];
  private readonly listeners = new Map<string, Set<(event: BridgeEvent<unknown>) => void>>();
  private nextId = 1;

  constructor(
    public handlers: Record<string, Handler> = {},
    readonly windowLabel = "main",
  ) {}

  async invoke<T>(command: string, args?: unknown): Promise<T> {
    this.calls.push({ command, args });
    const handler = this.handlers[command];
    if (!handler) throw `Unknown command ${command}`;
    return (await handler(args)) as T;
  }

  createChannel<T>(onmessage?: (message: T) => void): ChannelLike<T> {
    return { id: this.nextId++, onmessage: onmessage ?? (() => undefined) };
  }

  async listen<T>(event: string, handler: (event: BridgeEvent<T>) => void) {
    const set = this.listeners.get(event) ?? new Set();
    this.listeners.set(event, set);
    const wrapped = handler as (event: BridgeEvent<unknown>) => void;
    set.add(wrapped);
    return () => {
      set.delete(wrapped);
    };
  }

  async emit(event: string, payload?: unknown): Promise<void> {
    this.emitted.push({ event, payload });
  }

  async emitTo(target: string, event: string, payload?: unknown): Promise<void> {
    this.emitted.push({ event, payload, target });
  }

  // Delivers an event to this page's listeners, as the core would.
  deliver(event: string, payload: unknown, source = "core"): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler({ event, source, id: this.nextId++, payload });
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  commands(): string[] {
    return this.calls.map((call) => call.command);
  }
}
