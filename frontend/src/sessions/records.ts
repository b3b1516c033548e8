// Operations that build and extend a session's capture history. Each returns a new record and
// leaves the one it was given unchanged. Section starts are offsets in UTF-16 code units, which is
// what string lengths count here.
import type { CaptureKind, QuizAnswer, StoredAnalysisSource, StoredSession } from "../records/sessions";

// How capture tasks become note text and question texts; the answer renderer provides it.
export interface TaskRendering<Task> {
  tasksToMarkdown: (tasks: Task[]) => string;
  taskQuestionText: (task: Task) => string;
  taskQuiz: (task: Task) => QuizAnswer | null | undefined;
}

const nowIso = () => new Date().toISOString();

function sectionCount(session: StoredSession): number {
  return session.captureSessionStarts?.length ?? 0;
}

function padded<T>(list: (T | null)[] | undefined, length: number): (T | null)[] {
  const out = [...(list ?? [])];
  while (out.length < length) out.push(null);
  return out;
}

export function durationBetween(start: string, end: string): number {
  const length = Date.parse(end) - Date.parse(start);
  return Number.isFinite(length) ? Math.max(0, length) : 0;
}

function oneSection(kind: CaptureKind, source: StoredAnalysisSource | null, timestamp: string, durationMs: number | null) {
  return {
    captureSessionStarts: [0],
    captureSessionTimestamps: [timestamp],
    captureSessionDurationsMs: [durationMs],
    captureSessionKinds: [kind],
    captureSessionSources: [source],
  };
}

export function createCaptureSession<Task>(
  tasks: Task[],
  noteTitle: string,
  fallbackText: string,
  source: StoredAnalysisSource | null,
  kind: CaptureKind = "capture",
  rendering: TaskRendering<Task>,
): StoredSession {
  const now = nowIso();
  const quizzes = tasks.map(rendering.taskQuiz).filter((quiz): quiz is QuizAnswer => Boolean(quiz));
  return {
    id: crypto.randomUUID(),
    title: noteTitle.replace(/\s+/g, " ").trim(),
    text: tasks.length > 0 ? rendering.tasksToMarkdown(tasks) : fallbackText.trim(),
    updatedAt: now,
    readOnly: true,
    ...oneSection(kind, source, now, null),
    captureSessionQuestions: [tasks.map(rendering.taskQuestionText)],
    captureSessionQuizzes: [quizzes],
  };
}

export function createListenSession(
  text: string,
  title: string,
  source: StoredAnalysisSource | null,
  start: string,
  end: string,
): StoredSession {
  return {
    id: crypto.randomUUID(),
    title: title.replace(/\s+/g, " ").trim(),
    text: text.trim(),
    updatedAt: end,
    readOnly: true,
    ...oneSection("listen", source, start, durationBetween(start, end)),
  };
}

export function appendCaptureSection(
  session: StoredSession,
  sectionText: string,
  time: string,
  source: StoredAnalysisSource | null,
  kind: CaptureKind = "capture",
  questions?: string[] | null,
  quizzes?: QuizAnswer[] | null,
): StoredSession {
  // Only the end is trimmed: the earlier sections' offsets must stay where they are.
  const kept = (session.text ?? "").trimEnd();
  const prefix = kept.length > 0 ? `${kept}\n\n` : "";
  const count = sectionCount(session);
  const next: StoredSession = {
    ...session,
    text: prefix + sectionText,
    updatedAt: time,
    captureSessionStarts: [...(session.captureSessionStarts ?? []), prefix.length],
    captureSessionTimestamps: [...padded(session.captureSessionTimestamps, count), time] as string[],
    captureSessionDurationsMs: [...padded(session.captureSessionDurationsMs, count), null],
    captureSessionKinds: [...padded(session.captureSessionKinds, count), kind] as CaptureKind[],
    captureSessionSources: [...padded(session.captureSessionSources, count), source],
  };
  if (questions) next.captureSessionQuestions = [...padded(session.captureSessionQuestions, count), questions];
  if (quizzes) next.captureSessionQuizzes = [...padded(session.captureSessionQuizzes, count), quizzes];
  return next;
}

export function appendToCaptureSection(session: StoredSession, addition: string, index: number): StoredSession {
  const starts = session.captureSessionStarts ?? [];
  if (!Number.isInteger(index) || index < 0 || index >= starts.length) return session;
  const text = session.text ?? "";
  const end = index + 1 < starts.length ? starts[index + 1] : text.length;
  const own = text.slice(starts[index], end).trimEnd();
  const at = starts[index] + own.length;
  const inserted = (own.length > 0 ? "\n\n" : "") + addition;
  return {
    ...session,
    text: text.slice(0, at) + inserted + text.slice(at),
    captureSessionStarts: starts.map((start, i) => (i > index ? start + inserted.length : start)),
  };
}

export function setCaptureDuration(session: StoredSession, index: number, milliseconds: number): StoredSession {
  const count = sectionCount(session);
  if (!Number.isInteger(index) || index < 0 || index >= count) return session;
  const value = Math.max(0, Math.round(milliseconds));
  const durations = padded(session.captureSessionDurationsMs, count);
  if (durations[index] === value) return session;
  durations[index] = value;
  return { ...session, captureSessionDurationsMs: durations };
}

export function addListenSection(
  session: StoredSession,
  text: string,
  start: string,
  end: string,
  source: StoredAnalysisSource | null,
  target: number | boolean,
): StoredSession {
  const duration = durationBetween(start, end);
  const count = sectionCount(session);
  const index = target === true ? count - 1 : typeof target === "number" ? target : -1;
  let next: StoredSession;
  if (index >= 0 && index < count) {
    next = appendToCaptureSection(setCaptureDuration(session, index, duration), text, index);
  } else {
    next = appendCaptureSection(session, text, start, source, "listen");
    next = setCaptureDuration(next, count, duration);
  }
  return { ...next, updatedAt: end };
}

export function bindRecordingIds(
  session: StoredSession,
  index: number,
  listenSessionId: string,
  recordingStart?: string | null,
  demoScenarioId?: string | null,
): StoredSession {
  const count = sectionCount(session);
  if (!Number.isInteger(index) || index < 0 || index >= count) return session;
  const recordings = padded(session.captureSessionRecordingIds, count);
  const next: StoredSession = { ...session };
  const existing = recordings[index];
  const adding = Boolean(demoScenarioId) && existing !== null && existing !== undefined;
  if (demoScenarioId) {
    const kinds = padded(session.captureSessionKinds, count) as CaptureKind[];
    kinds[index] = "listen_demo";
    next.captureSessionKinds = kinds;
  }
  if (adding) {
    const ids = Array.isArray(existing) ? [...existing] : [existing as string];
    if (!ids.includes(listenSessionId)) ids.push(listenSessionId);
    recordings[index] = ids;
  } else {
    recordings[index] = listenSessionId;
    if (recordingStart) {
      const timestamps = padded(session.captureSessionTimestamps, count) as string[];
      timestamps[index] = recordingStart;
      const durations = padded(session.captureSessionDurationsMs, count);
      durations[index] = null;
      next.captureSessionTimestamps = timestamps;
      next.captureSessionDurationsMs = durations;
    }
  }
  next.captureSessionRecordingIds = recordings;
  return next;
}

export function withSessionContext(session: StoredSession, contextId: string): StoredSession {
  return { ...session, contextId, createdAt: session.createdAt ?? session.updatedAt };
}

export function sessionLatestTime(session: StoredSession): number {
  const stamps = session.captureSessionTimestamps ?? [];
  const times = [session.updatedAt, session.createdAt, stamps[stamps.length - 1]]
    .map((value) => (typeof value === "string" ? Date.parse(value) : Number.NaN))
    .filter(Number.isFinite);
  return times.length > 0 ? Math.max(...times) : Number.NEGATIVE_INFINITY;
}

export function latestSession(sessions: StoredSession[]): StoredSession | undefined {
  let best: StoredSession | undefined;
  let bestTime = Number.NEGATIVE_INFINITY;
  for (const session of sessions) {
    const time = sessionLatestTime(session);
    if (!best || time > bestTime) {
      best = session;
      bestTime = time;
    }
  }
  return best;
}

export const retryFirstDelayMs = 1000;
export const retryLongestDelayMs = 30000;

// Runs a task until it succeeds or is cancelled: 1 s after a failure, doubling up to 30 s. Only the
// first failure is reported.
export function retryWithBackoff(task: () => Promise<unknown>, onFirstError: (error: unknown) => void): { cancel: () => void; done: Promise<boolean> } {
  let cancelled = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let wake: (() => void) | undefined;
  const done = (async () => {
    let delay = retryFirstDelayMs;
    let reported = false;
    while (!cancelled) {
      try {
        await task();
        return !cancelled;
      } catch (error) {
        if (cancelled) return false;
        if (!reported) {
          reported = true;
          try {
            onFirstError(error);
          } catch (reportError) {
            console.error("Could not report a failed retry", reportError);
          }
        }
      }
      await new Promise<void>((resolve) => {
        wake = resolve;
        timer = setTimeout(resolve, delay);
      });
      delay = Math.min(delay * 2, retryLongestDelayMs);
    }
    return false;
  })();
  return {
    cancel: () => {
      cancelled = true;
      clearTimeout(timer);
      wake?.();
    },
    done,
  };
}
