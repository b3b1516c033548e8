// What a finished capture writes into the sessions: a new section of the target note, or a new note.
import { taskRendering, tasksToMarkdown, type CaptureTask } from "../answers/questions";
import type { QuizAnswer, SessionsMutation, StoredSession } from "../sessions/model";
import { appendCaptureSection, createCaptureSession } from "../sessions/records";
import type { CaptureResult } from "./controller";

export interface CommitPlan {
  mutation: SessionsMutation | null;
  selectId: string | null;
  // The note text grew in place: the note view reveals the new section.
  revealed: boolean;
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
): CommitPlan {
  const text = captureText(batch, recognizedText);
  const kind = batch.captureKind ?? "screen";
  const usable = target && (!target.ownerUserId || target.ownerUserId === userId) ? target : undefined;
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
