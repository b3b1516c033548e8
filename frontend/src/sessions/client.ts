// The workspace's copy of the sessions: changed at once on the page, sent to the core as batches of
// mutations (debounced, one request at a time, retried with back-off), and kept in step with the
// core's events without ever undoing a change the core has not stored yet. A change whose request
// the core cannot even read is held on the page (shown, not resent) until a newer change replaces it,
// so that it never blocks what comes after it.
import { saveWhenLeaving } from "../bridge/exit-saves";
import type { BridgeEvent, UnlistenFn } from "../bridge/api";
import { listenWhileLive } from "../bridge/live-listen";
import { isUnreadableRequestRefusal } from "../bridge/well-formed";
import {
  applySessionsMutation,
  initialSessionsState,
  mergeSessionsState,
  withoutDeletedSessions,
} from "./model";
import type { SessionsMutation, SessionsState, StoredSession } from "../records/sessions";
import type { CommandArgs, CommandInvoker } from "../bridge/commands";

export const sessionsSaveDelayMs = 120;
export const firstRetryDelayMs = 1000;
export const longestRetryDelayMs = 30000;

export interface SessionsDeps {
  invoke: CommandInvoker;
  listen<T>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn>;
  // Told about every mutation the core refused for good and that was therefore dropped.
  onRefused?(mutation: SessionsMutation, error: unknown): void;
}

// What the user is told when a change stays on the page unsaved.
export function unsavedChangeMessage(error: unknown): string {
  return `A change could not be saved and stays only on this page until you change it again: ${errorText(error)}`;
}

export interface SessionsSnapshot {
  state: SessionsState;
  isLoaded: boolean;
  error: string | null;
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// A refusal that sending the same mutations again can never turn into a success: the command's
// arguments were rejected, a selection names a session the core does not know, or a change names a
// session or project of another account than the one signed in (the core refuses its whole batch,
// so resending it would keep every later change from being saved). Storage failures (a full notes
// folder, an unreadable file, a store still loading) may pass later and are retried instead, so
// that nothing is dropped for them.
export function isPermanentSessionsRefusal(error: unknown): boolean {
  const text = errorText(error);
  return text.startsWith("invalid args ") || text === "Unknown session" || text === "ACCOUNT_CHANGED";
}

function isSessionsState(value: unknown): value is SessionsState {
  return (
    value !== null &&
    typeof value === "object" &&
    Array.isArray((value as SessionsState).sessions) &&
    (value as SessionsState).sessions.every((session) => session && typeof session.id === "string")
  );
}

export class SessionsClient {
  private snapshot: SessionsSnapshot = { state: initialSessionsState(), isLoaded: false, error: null };
  private readonly listeners = new Set<() => void>();
  private unlisteners: UnlistenFn[] = [];
  private initialised = false;
  private queue: SessionsMutation[] = [];
  private inFlight: SessionsMutation[] = [];
  // Changes the core could not read: kept on top of its state, never sent again as they are.
  private held: SessionsMutation[] = [];
  private heldError: string | null = null;
  private request: Promise<void> | undefined;
  // The core's events heard while the stored state was being loaded: they are newer than the loaded
  // state and are applied on top of it again when it arrives.
  private duringLoad: ((state: SessionsState) => SessionsState)[] | null = null;
  private deletion: Promise<void> | undefined;
  private debounceTimer: ReturnType<typeof setTimeout> | undefined;
  private retryTimer: ReturnType<typeof setTimeout> | undefined;
  private retryDelayMs = firstRetryDelayMs;
  private unmounted = false;
  private generation = 0;
  private stopLeavingSaves: (() => void) | undefined;

  constructor(private readonly deps: SessionsDeps) {}

  getSnapshot = (): SessionsSnapshot => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSession = (id: string): StoredSession | undefined => this.snapshot.state.sessions.find((session) => session.id === id);

  getSessions = (): StoredSession[] => this.snapshot.state.sessions;

  private publish(next: Partial<SessionsSnapshot>): void {
    const merged = { ...this.snapshot, ...next };
    if (
      merged.state === this.snapshot.state &&
      merged.isLoaded === this.snapshot.isLoaded &&
      merged.error === this.snapshot.error
    ) {
      return;
    }
    this.snapshot = merged;
    for (const listener of [...this.listeners]) listener();
  }

  // A state from the core, with the page's unsent and unconfirmed changes applied on top again.
  private take(incoming: SessionsState): void {
    let overlaid = incoming;
    for (const mutation of [...this.held, ...this.inFlight, ...this.queue]) {
      overlaid = applySessionsMutation(overlaid, mutation);
    }
    this.publish({ state: mergeSessionsState(this.snapshot.state, overlaid) });
  }

  // An event of the core: applied now, and kept to be applied again over a load still under way.
  private heard(change: (state: SessionsState) => SessionsState): void {
    this.duringLoad?.push(change);
    this.take(change(this.snapshot.state));
  }

  async start(): Promise<void> {
    this.unmounted = false;
    const generation = ++this.generation;
    const live = () => !this.unmounted && this.generation === generation;
    this.stopLeavingSaves?.();
    this.stopLeavingSaves = saveWhenLeaving(() => this.flush());
    const subscribe = <T>(event: string, handler: (payload: T) => void) =>
      listenWhileLive<T>(
        (name, h) => this.deps.listen(name, h),
        event,
        live,
        handler,
        (unlisten) => this.unlisteners.push(unlisten),
        (error: unknown) => console.error("Could not listen for Tolvek sessions", error),
      );
    await Promise.all([
      subscribe<unknown>("sessions-changed", (payload) => {
        if (isSessionsState(payload)) this.heard(() => payload);
      }),
      subscribe<unknown>("sessions-mutated", (payload) => {
        if (!Array.isArray(payload)) return;
        this.heard((state) => {
          let folded = state;
          for (const mutation of payload as SessionsMutation[]) {
            if (mutation && typeof mutation === "object") folded = applySessionsMutation(folded, mutation);
          }
          return folded;
        });
      }),
      subscribe<unknown>("sessions-selected", (payload) => {
        if (typeof payload === "string") {
          this.heard((state) => applySessionsMutation(state, { type: "selectSession", sessionId: payload }));
        }
      }),
    ]);
    if (!live()) return;
    this.duringLoad = [];
    try {
      // Checked before it is taken, as every state the page hears.
      const loaded: unknown = await this.deps.invoke("initialize_sessions_state", { state: this.snapshot.state });
      if (!live()) return;
      this.initialised = true;
      this.publish({ error: null });
      const meanwhile = this.duringLoad ?? [];
      this.duringLoad = null;
      if (isSessionsState(loaded)) this.take(meanwhile.reduce((state, change) => change(state), loaded));
    } catch (error) {
      this.duringLoad = null;
      if (!live()) return;
      this.publish({ error: errorText(error) });
      console.error("Could not load Tolvek sessions", error);
    }
    this.publish({ isLoaded: true });
  }

  mutateSessions = (mutation: SessionsMutation): void => {
    if (mutation.type === "deleteSessions") throw new Error("Sessions are deleted through deleteSessions");
    const replaced =
      mutation.type === "updateSession"
        ? this.queue.findIndex((queued) => queued.type === "updateSession" && queued.session.id === mutation.session.id)
        : -1;
    if (replaced >= 0) this.queue[replaced] = mutation;
    else this.queue.push(mutation);
    // A newer whole session replaces the held one, which is then no longer kept apart.
    if (mutation.type === "updateSession") {
      this.held = this.held.filter((held) => !(held.type === "updateSession" && held.session.id === mutation.session.id));
    }
    this.publish({ state: mergeSessionsState(this.snapshot.state, applySessionsMutation(this.snapshot.state, mutation)) });
    this.restartDebounce();
  };

  private restartDebounce(): void {
    this.cancelDebounce();
    this.debounceTimer = setTimeout(() => {
      this.debounceTimer = undefined;
      this.flush().catch(() => undefined);
    }, sessionsSaveDelayMs);
  }

  private cancelDebounce(): void {
    if (this.debounceTimer !== undefined) clearTimeout(this.debounceTimer);
    this.debounceTimer = undefined;
  }

  private send(batch: SessionsMutation[]): Promise<unknown> {
    if (this.initialised && batch.every((mutation) => mutation.type === "selectSession")) {
      const last = batch[batch.length - 1] as { sessionId: string };
      return this.deps.invoke("select_active_session", { sessionId: last.sessionId });
    }
    const args: CommandArgs<"apply_sessions_mutations"> = { mutations: batch };
    if (!this.initialised) args.initialState = this.snapshot.state;
    return this.deps.invoke("apply_sessions_mutations", args);
  }

  // The notice of held changes outlasts later successes, so that the user sees it.
  private settledError(): string | null {
    return this.held.length > 0 ? this.heldError : null;
  }

  private stored(result: unknown): void {
    this.retryDelayMs = firstRetryDelayMs;
    this.publish({ error: this.settledError() });
    if (isSessionsState(result)) this.take(result);
  }

  // A failure that may pass: the unsent rest goes back in front of the queue and is retried later.
  private keepForRetry(unsent: SessionsMutation[], error: unknown): void {
    this.inFlight = [];
    this.queue = [...unsent, ...this.queue];
    this.publish({ error: errorText(error) });
    console.error("Could not save Tolvek sessions", error);
    if (this.retryTimer === undefined && !this.unmounted) {
      const delay = this.retryDelayMs;
      this.retryDelayMs = Math.min(this.retryDelayMs * 2, longestRetryDelayMs);
      this.retryTimer = setTimeout(() => {
        this.retryTimer = undefined;
        this.flush().catch(() => undefined);
      }, delay);
    }
  }

  private drop(mutation: SessionsMutation, error: unknown): void {
    console.error("Could not save Tolvek sessions; a change was refused and dropped", error);
    this.publish({ error: errorText(error) });
    try {
      this.deps.onRefused?.(mutation, error);
    } catch (notifyError) {
      console.error("Could not report a refused session change", notifyError);
    }
  }

  private hold(mutation: SessionsMutation, error: unknown): void {
    console.error("Could not save Tolvek sessions; the core could not read a change, which stays on the page", error);
    if (mutation.type === "updateSession") {
      this.held = this.held.filter((held) => !(held.type === "updateSession" && held.session.id === mutation.session.id));
    }
    this.held.push(mutation);
    this.heldError = unsavedChangeMessage(error);
    this.publish({ error: this.heldError });
  }

  // Dropped when refused for good, held on the page when the core could not read it.
  private refuse(mutation: SessionsMutation, error: unknown): void {
    if (isUnreadableRequestRefusal(error)) this.hold(mutation, error);
    else this.drop(mutation, error);
  }

  // A batch refused for good (or unreadable to the core): each of its mutations is sent once on its
  // own, so that only the refused ones stay behind and everything queued behind them still reaches
  // the core.
  private async sendOneByOne(batch: SessionsMutation[], refusal: unknown): Promise<void> {
    let firstRefusal: unknown = refusal;
    if (batch.length === 1) {
      this.inFlight = [];
      this.refuse(batch[0], refusal);
    } else {
      firstRefusal = undefined;
      for (let index = 0; index < batch.length; index += 1) {
        this.inFlight = batch.slice(index);
        try {
          this.stored(await this.send([batch[index]]));
        } catch (error) {
          if (!isPermanentSessionsRefusal(error) && !isUnreadableRequestRefusal(error)) {
            this.keepForRetry(batch.slice(index), error);
            throw error;
          }
          firstRefusal ??= error;
          this.refuse(batch[index], error);
        }
      }
      this.inFlight = [];
    }
    // What was queued meanwhile must not wait for another change to be sent.
    if (this.queue.length > 0 && this.debounceTimer === undefined && !this.unmounted) this.restartDebounce();
    if (firstRefusal !== undefined) throw firstRefusal;
  }

  private sendBatch(): Promise<void> {
    if (this.request) return this.request;
    const batch = this.queue;
    this.queue = [];
    this.inFlight = batch;
    const run = (async () => {
      try {
        const result = await this.send(batch);
        this.inFlight = [];
        this.stored(result);
      } catch (error) {
        if (isPermanentSessionsRefusal(error) || isUnreadableRequestRefusal(error)) {
          await this.sendOneByOne(batch, error);
          return;
        }
        this.keepForRetry(batch, error);
        throw error;
      }
    })();
    const request = run.finally(() => {
      if (this.request === request) this.request = undefined;
    });
    this.request = request;
    return request;
  }

  flushSessionsMutations = async (): Promise<void> => {
    this.cancelDebounce();
    while (this.deletion || this.request || this.queue.length > 0) {
      if (this.deletion && !this.request) {
        await this.deletion.catch(() => undefined);
        continue;
      }
      await (this.request ?? this.sendBatch());
    }
  };

  flush = this.flushSessionsMutations;

  deleteSessions = async (sessionIds: string[]): Promise<void> => {
    this.cancelDebounce();
    const previous = this.deletion;
    const run = (async () => {
      await previous?.catch(() => undefined);
      while (this.request) await this.request.catch(() => undefined);
      const args: CommandArgs<"apply_sessions_mutations"> = { mutations: [{ type: "deleteSessions", sessionIds }] };
      if (!this.initialised) args.initialState = this.snapshot.state;
      const result = await this.deps.invoke("apply_sessions_mutations", args);
      this.queue = withoutDeletedSessions(this.queue, sessionIds);
      this.held = withoutDeletedSessions(this.held, sessionIds);
      this.publish({ error: this.settledError() });
      if (isSessionsState(result)) this.take(result);
    })();
    // No batch starts while a deletion waits or runs.
    const deletion = run.finally(() => {
      if (this.deletion === deletion) this.deletion = undefined;
    });
    this.deletion = deletion;
    try {
      await deletion;
    } finally {
      if (this.queue.length > 0) this.flush().catch(() => undefined);
    }
  };

  end(): void {
    for (const unlisten of this.unlisteners) unlisten();
    this.unlisteners = [];
    this.stopLeavingSaves?.();
    this.stopLeavingSaves = undefined;
    const last = this.flush();
    this.unmounted = true;
    if (this.retryTimer !== undefined) clearTimeout(this.retryTimer);
    this.retryTimer = undefined;
    last.catch(() => undefined);
  }
}
