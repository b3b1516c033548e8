// What a finished capture writes into the sessions: a new section of the target note, or a new note.
import { taskRendering, tasksToMarkdown } from "../answers/questions";
import type { CaptureResult, CaptureTask } from "../records/capture";
import type { QuizAnswer, SessionsMutation, StoredSession } from "../records/sessions";
import { appendCaptureSection, createCaptureSession } from "../sessions/records";

export interface CommitPlan {
  mutation: SessionsMutation | null;
  selectId: string | null;
  // The note text grew in place: the note view reveals the new section.
  revealed: boolean;
  // A cloud answer is acknowledged once its note is saved; a refused one stays pending.
  acknowledge?: string | null;
  error?: string | null;
}

// The note that already holds this cloud action's answer, if any.
export function noteWithCloudAction(sessions: readonly StoredSession[], actionId: string): StoredSession | undefined {
  return sessions.find((session) => session.cloudActionIds?.includes(actionId));
}

export function captureText(batch: CaptureResult, recognizedText: string | null): string {
  return batch.tasks.length > 0 ? tasksToMarkdown(batch.tasks) : (recognizedText ?? "").trim();
}

export function planCaptureCommit(
  batch: CaptureResult,
  recognizedText: string | null,
  target: StoredSession | undefined,
  userId: string | null,
  projectId: string,
  now: string = new Date().toISOString(),
  allSessions: readonly StoredSession[] = [],
): CommitPlan {
  const text = captureText(batch, recognizedText);
  const kind = batch.captureKind ?? "screen";
  const usable = target && (!target.ownerUserId || target.ownerUserId === userId) ? target : undefined;
  const action = batch.cloudAction;
  if (action) {
    if (noteWithCloudAction(allSessions, action.id)) return { mutation: null, selectId: null, revealed: false, acknowledge: action.id };
    if (usable && text) {
      if (usable.ownerUserId && usable.ownerUserId !== action.owner) return { mutation: null, selectId: null, revealed: false, error: "ACCOUNT_CHANGED" };
      const questions = batch.tasks.map((task: CaptureTask) => taskRendering.taskQuestionText(task));
      const quizzes = batch.tasks.map((task) => task.quiz).filter((quiz): quiz is QuizAnswer => Boolean(quiz));
      let next = appendCaptureSection(usable, text, now, batch.analysisSource ?? null, kind, questions, quizzes);
      if (!(usable.text ?? "").trim() && batch.noteTitle && !(usable.title ?? "").trim()) next = { ...next, title: batch.noteTitle.replace(/\s+/g, " ").trim() };
      next = { ...next, readOnly: true, cloudActionIds: [...(usable.cloudActionIds ?? []), action.id], ownerUserId: action.owner };
      return { mutation: { type: "updateSession", session: next }, selectId: usable.id, revealed: false, acknowledge: action.id };
    }
    if (usable) return { mutation: null, selectId: usable.id, revealed: false, acknowledge: action.id };
    const created = createCaptureSession(batch.tasks, batch.noteTitle ?? "", recognizedText ?? "", batch.analysisSource ?? null, kind, taskRendering);
    const session = { ...created, id: action.id, contextId: projectId, cloudActionIds: [action.id], ownerUserId: action.owner };
    return { mutation: { type: "createSession", session }, selectId: session.id, revealed: false, acknowledge: action.id };
  }
  if (usable && text) {
    const questions = batch.tasks.map((task: CaptureTask) => taskRendering.taskQuestionText(task));
    const quizzes = batch.tasks.map((task) => task.quiz).filter((quiz): quiz is QuizAnswer => Boolean(quiz));
    let next = appendCaptureSection(usable, text, now, batch.analysisSource ?? null, kind, questions, quizzes);
    if (!(usable.text ?? "").trim() && batch.noteTitle && !(usable.title ?? "").trim()) next = { ...next, title: batch.noteTitle.replace(/\s+/g, " ").trim() };
    return { mutation: { type: "updateSession", session: { ...next, readOnly: true } }, selectId: usable.id, revealed: true };
  }
  if (usable) return { mutation: null, selectId: usable.id, revealed: false };
  const session = createCaptureSession(batch.tasks, batch.noteTitle ?? "", recognizedText ?? "", batch.analysisSource ?? null, kind, taskRendering);
  return { mutation: { type: "createSession", session: { ...session, contextId: projectId } }, selectId: session.id, revealed: false };
}
