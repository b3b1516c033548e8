// Keeps what the crash-report client would have recorded before it has loaded: the page's errors and
// unhandled rejections, console errors and failed assertions, the UI library's errors and every
// command call. The client loads only once the page is idle, seconds after the page started; it takes
// these records when it starts, in the order they happened, and reports them as if it had been there.
// Deliberately small and free of the client: it is part of the first chunks every window loads.
import type { ErrorInfo } from "react";
import { setCommandRecorder } from "../bridge/invoke";

export type EarlyRecord =
  | { kind: "error"; error: unknown; message: string }
  | { kind: "rejection"; reason: unknown }
  | { kind: "console"; level: "error" | "assert"; args: unknown[] }
  | { kind: "react"; error: unknown; info: ErrorInfo }
  | { kind: "command"; name: string; durationMs: number; error: [] | [unknown] };

export interface EarlyRecords {
  records: EarlyRecord[];
  // Records not kept because their bound was reached: the client reports how many there were.
  droppedReports: number;
  droppedBreadcrumbs: number;
}

// At most this many reports (errors, rejections, console errors, UI-library errors and failed
// commands) and this many successful command records are kept; later ones are only counted.
export const earlyReportLimit = 50;
export const earlyBreadcrumbLimit = 100;

interface Recorder extends EarlyRecords {
  reports: number;
  breadcrumbs: number;
  consoleError: typeof console.error;
  stop(): void;
}

let active: Recorder | undefined;

function keep(recorder: Recorder, record: EarlyRecord): void {
  const isReport = record.kind !== "command" || record.error.length > 0;
  if (isReport) {
    if (recorder.reports >= earlyReportLimit) {
      recorder.droppedReports += 1;
      return;
    }
    recorder.reports += 1;
  } else {
    if (recorder.breadcrumbs >= earlyBreadcrumbLimit) {
      recorder.droppedBreadcrumbs += 1;
      return;
    }
    recorder.breadcrumbs += 1;
  }
  recorder.records.push(record);
}

// Starts recording the given window's error events, the console and the command calls; a second call
// while recording does nothing.
export function installEarlyDiagnostics(target: Window = window): void {
  if (active) return;
  const con = console;
  const consoleError = con.error;
  const consoleAssert = con.assert;
  let recording = true;
  const onError = (event: ErrorEvent) => {
    if (recording) keep(recorder, { kind: "error", error: event.error, message: event.message });
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    if (recording) keep(recorder, { kind: "rejection", reason: event.reason });
  };
  const error = function (this: Console, ...args: unknown[]): void {
    if (recording) keep(recorder, { kind: "console", level: "error", args });
    consoleError.apply(this, args);
  };
  const assert = function (this: Console, condition?: boolean, ...args: unknown[]): void {
    if (recording && !condition) keep(recorder, { kind: "console", level: "assert", args });
    consoleAssert.apply(this, [condition, ...args] as Parameters<Console["assert"]>);
  };
  const recorder: Recorder = {
    records: [],
    droppedReports: 0,
    droppedBreadcrumbs: 0,
    reports: 0,
    breadcrumbs: 0,
    consoleError,
    stop() {
      recording = false;
      target.removeEventListener("error", onError);
      target.removeEventListener("unhandledrejection", onRejection);
      // Put the console back unless something wrapped it since; the wrappers stay inert then.
      if (con.error === error) con.error = consoleError;
      if (con.assert === assert) con.assert = consoleAssert;
      setCommandRecorder(undefined);
    },
  };
  target.addEventListener("error", onError);
  target.addEventListener("unhandledrejection", onRejection);
  con.error = error;
  con.assert = assert;
  setCommandRecorder((name, durationMs, ...failure) => keep(recorder, { kind: "command", name, durationMs, error: failure }));
  active = recorder;
}

// Keeps an error of the UI library's root with its component information and writes it to the
// console as before. False when nothing is recording (the client has started, or never will).
export function holdReactError(error: unknown, info: ErrorInfo): boolean {
  if (!active) return false;
  keep(active, { kind: "react", error, info });
  active.consoleError.call(console, error);
  return true;
}

// Stops recording and hands over what was kept, once: a later call has nothing. The caller puts
// its own command recorder in place afterwards.
export function takeEarlyRecords(): EarlyRecords {
  const recorder = active;
  active = undefined;
  if (!recorder) return { records: [], droppedReports: 0, droppedBreadcrumbs: 0 };
  recorder.stop();
  const { records, droppedReports, droppedBreadcrumbs } = recorder;
  return { records, droppedReports, droppedBreadcrumbs };
}
