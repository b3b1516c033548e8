// The page's reporting rules, kept apart from the crash-report vendor so they can be tested alone:
// command records, expected errors, de-duplication, the rate limit and the event hooks.
import { scrubDiagnostics } from "./scrub";
import { expectedCommandErrors } from "./categories";
import type { TelemetrySnapshot } from "../records/contract.generated";

// What an event takes from the core's telemetry snapshot.
export type SnapshotParts = Partial<Pick<TelemetrySnapshot, "user" | "breadcrumbs">> & { contexts?: object };

export interface CommandRecord {
  command: string;
  durationMs: number;
  outcome: "ok" | "error";
}

export interface ReportSink {
  addBreadcrumb(breadcrumb: { category: string; level: "info" | "error"; data: CommandRecord }): void;
  captureException(error: unknown, context: { tags: Record<string, string>; extra: Record<string, unknown> }): void;
}

export const consoleDuplicateWindowMs = 10_000;
// Identical command failures (same command, same text) are reported at most once in this period:
// a page that retries every minute while offline must not queue a report per attempt.
export const identicalCommandErrorIntervalMs = 600_000;
export const reportedActionLimit = 1000;

export class ReportingState {
  private readonly recent = new Map<string, number>();
  private readonly lastCommandReport = new Map<string, number>();
  private readonly reportedActions = new Set<string>();

  constructor(private readonly now: () => number = () => Date.now()) {}

  rememberMessage(text: string): void {
    const now = this.now();
    for (const [message, at] of this.recent) {
      if (now - at > consoleDuplicateWindowMs) this.recent.delete(message);
    }
    this.recent.delete(text);
    this.recent.set(text, now);
  }

  isRecentMessage(text: string): boolean {
    const at = this.recent.get(text);
    return at !== undefined && this.now() - at <= consoleDuplicateWindowMs;
  }

  shouldReportCommandError(command: string, text: string): boolean {
    const key = `${command}\u0000${text}`;
    const now = this.now();
    const last = this.lastCommandReport.get(key);
    if (last !== undefined && now - last < identicalCommandErrorIntervalMs) return false;
    this.lastCommandReport.set(key, now);
    return true;
  }

  // True when the action id is new; the oldest id is forgotten once the limit is reached.
  claimAction(actionId: string): boolean {
    if (this.reportedActions.has(actionId)) return false;
    if (this.reportedActions.size >= reportedActionLimit) {
      const oldest = this.reportedActions.values().next().value;
      if (oldest !== undefined) this.reportedActions.delete(oldest);
    }
    this.reportedActions.add(actionId);
    return true;
  }
}

export function buildCommandRecord(name: string, durationMs: number, hasError: boolean): CommandRecord {
  return { command: name, durationMs: Math.round(durationMs), outcome: hasError ? "error" : "ok" };
}

export function makeCommandRecorder(state: ReportingState, sink: ReportSink) {
  return (name: string, durationMs: number, ...rest: [] | [unknown]): void => {
    const failed = rest.length > 0;
    const record = buildCommandRecord(name, durationMs, failed);
    sink.addBreadcrumb({ category: "native.command", level: failed ? "error" : "info", data: record });
    if (!failed) return;
    const error = rest[0];
    if (typeof error === "string" && expectedCommandErrors.has(error)) return;
    if (typeof error === "string") {
      state.rememberMessage(error);
      if (!state.shouldReportCommandError(name, error)) return;
    }
    const reported =
      error instanceof Error
        ? error
        : new Error(typeof error === "string" ? error : JSON.stringify(scrubDiagnostics(error)) ?? String(error));
    sink.captureException(reported, { tags: { operation: name }, extra: { ...record } });
  };
}

export interface ReportEvent {
  logger?: string;
  extra?: Record<string, unknown>;
  user?: unknown;
  contexts?: Record<string, unknown>;
  breadcrumbs?: unknown[];
  [other: string]: unknown;
}

export function isConsoleDuplicate(state: ReportingState, event: ReportEvent): boolean {
  if (event.logger !== "console") return false;
  const args = event.extra?.arguments;
  return Array.isArray(args) && args.some((arg) => typeof arg === "string" && state.isRecentMessage(arg));
}

export function makeBeforeSend(state: ReportingState, snapshot: () => Promise<SnapshotParts>) {
  return async <E extends ReportEvent>(event: E): Promise<E | null> => {
    if (isConsoleDuplicate(state, event)) return null;
    let current: SnapshotParts;
    try {
      current = await snapshot();
    } catch {
      return null;
    }
    const merged: E = {
      ...event,
      user: current.user,
      contexts: { ...(event.contexts ?? {}), ...(current.contexts ?? {}) },
      breadcrumbs: current.breadcrumbs ?? [],
    };
    return scrubDiagnostics(merged);
  };
}

export function isCommandTransportUrl(url: unknown): boolean {
  if (typeof url !== "string") return false;
  const lower = url.toLowerCase();
  return lower.startsWith("ipc:") || /^https?:\/\/ipc\.localhost(?=[/:?#]|$)/.test(lower);
}
