// The Listen status the page holds, and the values the workspace derives from it.
import type { CoreVoiceStatus, ListenStatus } from "../records/listen";

export const initialListenStatus: ListenStatus = {
  active: false,
  aiConfigured: false,
  cloudConfigured: false,
  error: null,
  stopReason: null,
  warning: null,
  listenLimit: null,
  phase: "idle",
  sessionId: null,
  transcript: "",
  transcriptionBackend: "cloud",
  transcriptionConfigured: false,
  demoScenarioId: null,
  listenDeadlineAtMs: null,
};

// A status as the core sent it, with the deadline computed from the time left when it was made.
export function withDeadline(status: CoreVoiceStatus, nowMs: number): ListenStatus {
  const remaining = status.listenLimit?.remainingMs;
  const deadline = status.active && typeof remaining === "number" && Number.isFinite(remaining) ? nowMs + Math.max(0, remaining) : null;
  return { ...initialListenStatus, ...status, listenDeadlineAtMs: deadline };
}

// A status as the core sent it, with the deadline it gives unless that is within a second of the
// held one: the time left moves by however long each status took to arrive, and every new deadline
// would redraw the timer and the footer around it for a difference the timer does not show.
export function withSteadyDeadline(status: CoreVoiceStatus, nowMs: number, held: ListenStatus): ListenStatus {
  const next = withDeadline(status, nowMs);
  const kept = held.listenDeadlineAtMs;
  if (next.listenDeadlineAtMs === null || kept === null || next.sessionId !== held.sessionId || Math.abs(next.listenDeadlineAtMs - kept) >= 1000) return next;
  return { ...next, listenDeadlineAtMs: kept };
}

// What the page shows at once when it stops Listen: the configuration stays, the run is gone.
export function resetListenStatus(current: ListenStatus): ListenStatus {
  return {
    ...current,
    active: false,
    error: null,
    stopReason: null,
    warning: null,
    listenLimit: null,
    listenDeadlineAtMs: null,
    sessionId: null,
    transcript: "",
    phase: "idle",
  };
}

export interface ListenDerived {
  engaged: boolean;
  // Listen hears the computer: the session is active past its start ("connecting" is active too,
  // before anything was heard). A run that never got here files nothing at its end.
  listening: boolean;
  questionDetected: boolean;
  finishing: boolean;
}

export function deriveListen(status: ListenStatus, answeredQuestion: string | null): ListenDerived {
  const engaged = status.active || status.phase === "connecting";
  const transcript = status.transcript.trim();
  return {
    engaged,
    listening: status.active && status.phase !== "connecting",
    questionDetected: engaged && status.phase === "answering" && transcript !== "" && answeredQuestion !== status.transcript,
    finishing: !status.active && status.phase === "answering" && status.sessionId !== null,
  };
}

export function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (error !== null && typeof error === "object" && typeof (error as { code?: unknown }).code === "string") return (error as { code: string }).code;
  return String(error);
}
