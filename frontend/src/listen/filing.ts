// Where a Listen answer goes in the user's sessions, and what the end of a run leaves in them. Both
// are computed here without side effects; the workspace sends the mutation they return.
import { taskQuestionText, tasksToMarkdown } from "../answers/questions";
import { sectionQuestions } from "../capture/regeneration";
import type { VoiceAnswer } from "../records/listen";
import type { QuizAnswer, SessionsMutation, StoredSession } from "../records/sessions";
import {
  addListenSection,
  bindRecordingIds,
  createListenSession,
  setCaptureDuration,
  withSessionContext,
} from "../sessions/records";

export interface ListenBinding {
  contextId: string;
  noteId: string;
  // "pending" until the run's first answer names its Listen session.
  sessionId: string;
}

export interface ListenRun {
  startedAtMs: number;
  endedAtMs: number | null;
  targetSession: StoredSession | null;
  binding: ListenBinding | null;
  captureIndex: number | null;
  contextId: string;
  demo: boolean;
  stoppedBySessionSwitch: boolean;
  appliedRevision: number;
  // Listen got past its start in this run (it was listening or answering): a start that failed or
  // was stopped while connecting heard nothing, and leaves no "No questions detected" behind.
  listened: boolean;
  // A question was detected in this run, or an answer an earlier stop left finishing comes during
  // it: that answer may still come (a stop while it streamed hands it back later as a pending
  // answer), so the run never reads "No questions detected".
  questionDetected: boolean;
}

export function newListenRun(fields: Partial<ListenRun> = {}): ListenRun {
  return {
    startedAtMs: 0,
    endedAtMs: null,
    targetSession: null,
    binding: null,
    captureIndex: null,
    contextId: "",
    demo: false,
    stoppedBySessionSwitch: false,
    appliedRevision: 0,
    listened: false,
    questionDetected: false,
    ...fields,
  };
}

export interface Placement {
  mutation?: SessionsMutation;
  live?: { binding: ListenBinding; captureIndex: number; session: StoredSession };
}

export interface PlacementContext {
  sessions: readonly StoredSession[];
  userId: string | null;
  currentContextId: string;
  nowMs: number;
  // The note the run of a Listen session was filing into, when known.
  targetOf?: (sessionId: string) => string | undefined;
}

const iso = (ms: number) => new Date(ms).toISOString();

function recordsListenSession(session: StoredSession, sessionId: string): number {
  const ids = session.captureSessionRecordingIds ?? [];
  return ids.findIndex((entry) => entry === sessionId || (Array.isArray(entry) && entry.includes(sessionId)));
}

// The version of a note that the current user sees: another owner's note is not theirs to extend.
function usableSession(id: string, run: ListenRun, answer: VoiceAnswer, context: PlacementContext): StoredSession | undefined {
  const stored = context.sessions.find((session) => session.id === id);
  if (!stored) return undefined;
  const seen = !stored.ownerUserId || stored.ownerUserId === context.userId;
  const version = seen ? stored : run.targetSession?.id === id ? run.targetSession : undefined;
  if (!version) return undefined;
  const owner = answer.batch.cloudAction?.owner;
  if (owner && version.ownerUserId && version.ownerUserId !== owner) return undefined;
  return version;
}

function taskQuestions(answer: VoiceAnswer): string[] {
  return answer.batch.tasks.map(taskQuestionText);
}

function taskQuizzes(answer: VoiceAnswer): QuizAnswer[] {
  return answer.batch.tasks.map((task) => task.quiz).filter((quiz): quiz is QuizAnswer => Boolean(quiz));
}

function padded<T>(list: (T | null)[] | undefined, length: number): (T | null)[] {
  const out = [...(list ?? [])];
  while (out.length < length) out.push(null);
  return out;
}

// The section's questions and quizzes after an answer was added to it: the known ones first when the
// section goes on, then the answer's own.
function withSectionQuestions(before: StoredSession, after: StoredSession, index: number, answer: VoiceAnswer, keep: boolean): StoredSession {
  const count = after.captureSessionStarts?.length ?? 0;
  const questions = padded(after.captureSessionQuestions, count);
  const quizzes = padded(after.captureSessionQuizzes, count);
  const knownQuestions = keep ? sectionQuestions(before, index) : [];
  const knownQuizzes = keep ? (before.captureSessionQuizzes?.[index] ?? []) : [];
  questions[index] = [...knownQuestions, ...taskQuestions(answer)];
  quizzes[index] = [...knownQuizzes, ...taskQuizzes(answer)];
  return { ...after, captureSessionQuestions: questions, captureSessionQuizzes: quizzes };
}

function withCloudAction(session: StoredSession, answer: VoiceAnswer): StoredSession {
  const action = answer.batch.cloudAction;
  if (!action) return session;
  const ids = session.cloudActionIds ?? [];
  return { ...session, cloudActionIds: ids.includes(action.id) ? ids : [...ids, action.id], ownerUserId: action.owner };
}

function times(answer: VoiceAnswer, run: ListenRun, nowMs: number) {
  const recorded = answer.recordingStartedAt;
  return {
    start: recorded ?? iso(run.startedAtMs || nowMs),
    end: recorded ?? iso(run.endedAtMs ?? nowMs),
  };
}

// The answer as a section of the session: a new one after the others, or the run's own at `index`
// continued; with its questions, its recording and its action.
function withAnswerSection(session: StoredSession, text: string, start: string, end: string, answer: VoiceAnswer, index: number | false): StoredSession {
  const at = index === false ? (session.captureSessionStarts?.length ?? 0) : index;
  let next = addListenSection(session, text, start, end, answer.batch.analysisSource ?? null, index);
  next = withSectionQuestions(session, next, at, answer, index !== false);
  next = bindRecordingIds(next, at, answer.sessionId, answer.recordingStartedAt, answer.demoScenarioId);
  return withCloudAction(next, answer);
}

function newSession(text: string, answer: VoiceAnswer, run: ListenRun, context: PlacementContext, start: string, end: string): Placement {
  let session = createListenSession(text, answer.batch.noteTitle ?? "", answer.batch.analysisSource ?? null, start, end);
  session = bindRecordingIds(session, 0, answer.sessionId, answer.recordingStartedAt, answer.demoScenarioId);
  session = { ...session, captureSessionQuestions: [taskQuestions(answer)], captureSessionQuizzes: [taskQuizzes(answer)] };
  const action = answer.batch.cloudAction;
  if (action) session = { ...session, id: action.id, ownerUserId: action.owner, cloudActionIds: [action.id] };
  const contextId = answer.projectId || run.contextId || context.currentContextId;
  session = withSessionContext(session, contextId);
  return {
    mutation: { type: "createSession", session },
    live: answer.recovered ? undefined : { binding: { contextId, noteId: session.id, sessionId: answer.sessionId }, captureIndex: 0, session },
  };
}

// A live answer already stored (through the kept answers of an earlier page life, say) binds the run
// to the section that heard it instead of being filed again.
function bindToStored(session: StoredSession, answer: VoiceAnswer): Placement {
  const index = recordsListenSession(session, answer.sessionId);
  if (index < 0) return {};
  return {
    live: { binding: { contextId: session.contextId ?? "", noteId: session.id, sessionId: answer.sessionId }, captureIndex: index, session },
  };
}

export function placeListenAnswer(answer: VoiceAnswer, run: ListenRun, context: PlacementContext): Placement {
  const text = tasksToMarkdown(answer.batch.tasks);
  if (!text) return {};
  const action = answer.batch.cloudAction;
  const listing = action ? context.sessions.find((session) => session.cloudActionIds?.includes(action.id)) : undefined;
  if (listing) return answer.recovered ? {} : bindToStored(listing, answer);
  const { start, end } = times(answer, run, context.nowMs);

  if (answer.recovered) {
    const heard = context.sessions.find((session) => recordsListenSession(session, answer.sessionId) >= 0);
    const usable = heard ? usableSession(heard.id, run, answer, context) : undefined;
    const index = usable ? recordsListenSession(usable, answer.sessionId) : -1;
    if (!usable || index < 0) {
      // The run had filed nothing yet: its answer opens a section of its own in the session the run
      // was filing into, which the run's later answers then find.
      const targetId = heard ? undefined : context.targetOf?.(answer.sessionId);
      const target = targetId ? usableSession(targetId, run, answer, context) : undefined;
      if (!target) return newSession(text, answer, run, context, start, end);
      return { mutation: { type: "updateSession", session: withAnswerSection(target, text, start, end, answer, false) } };
    }
    const timestamp = usable.captureSessionTimestamps?.[index] ?? start;
    const kept = usable.captureSessionDurationsMs?.[index] ?? null;
    let next = addListenSection(usable, text, timestamp, end, answer.batch.analysisSource ?? null, index);
    const durations = padded(next.captureSessionDurationsMs, next.captureSessionStarts?.length ?? 0);
    durations[index] = kept;
    next = withCloudAction(withSectionQuestions(usable, { ...next, captureSessionDurationsMs: durations }, index, answer, true), answer);
    return { mutation: { type: "updateSession", session: next } };
  }

  const binding = run.binding;
  const bound = binding && (binding.sessionId === "pending" || binding.sessionId === answer.sessionId) ? usableSession(binding.noteId, run, answer, context) : undefined;
  if (binding && bound) {
    if (action && bound.cloudActionIds?.includes(action.id)) return bindToStored(bound, answer);
    const continuing = (Boolean(answer.demoScenarioId) || binding.sessionId === answer.sessionId) && run.captureIndex !== null;
    const sectionStart = continuing && answer.demoScenarioId ? (bound.captureSessionTimestamps?.[run.captureIndex!] ?? start) : start;
    const index = continuing ? run.captureIndex! : (bound.captureSessionStarts?.length ?? 0);
    const next = withAnswerSection(bound, text, sectionStart, end, answer, continuing ? index : false);
    return {
      mutation: { type: "updateSession", session: next },
      live: { binding: { ...binding, sessionId: answer.sessionId }, captureIndex: index, session: next },
    };
  }
  return newSession(text, answer, run, context, start, end);
}

export interface RunEnd {
  mutation?: SessionsMutation;
  // The run's target and section after the end was filed.
  targetSession?: StoredSession;
  captureIndex?: number;
  show?: string;
}

// What the end of a run files: "No questions detected" when no question was detected (never for
// the demo), else the final length of the run's section.
export function finishListenRecord(
  run: ListenRun,
  options: { noQuestionsText: string; emptySessionTitle: string; seenTarget: StoredSession | undefined },
): RunEnd {
  const endedAt = run.endedAtMs ?? run.startedAtMs;
  if (run.captureIndex === null) {
    if (run.demo || !run.listened || run.questionDetected) return {};
    const target = options.seenTarget;
    const contextId = target?.contextId ?? run.contextId;
    if (!contextId) return {};
    const start = iso(run.startedAtMs);
    const end = iso(endedAt);
    let session: StoredSession;
    let mutation: SessionsMutation;
    if (target) {
      session = addListenSection(target, options.noQuestionsText, start, end, null, false);
      mutation = { type: "updateSession", session };
    } else {
      session = withSessionContext(createListenSession(options.noQuestionsText, options.emptySessionTitle, null, start, end), contextId);
      mutation = { type: "createSession", session };
    }
    return {
      mutation,
      targetSession: session,
      captureIndex: (session.captureSessionStarts?.length ?? 1) - 1,
      show: run.stoppedBySessionSwitch ? undefined : session.id,
    };
  }
  const target = options.seenTarget ?? run.targetSession ?? undefined;
  if (!target) return {};
  const index = run.captureIndex;
  const from = run.demo ? Date.parse(target.captureSessionTimestamps?.[index] ?? "") : run.startedAtMs;
  const next = setCaptureDuration(target, index, endedAt - (Number.isFinite(from) ? from : run.startedAtMs));
  if (next === target) return {};
  return { mutation: { type: "updateSession", session: next }, targetSession: next };
}
