// Regeneration of a capture section: the questions it answers, and the section with its new text.
import type { QuizAnswer, StoredAnalysisSource, StoredSession } from "../records/sessions";
import { splitCaptureSections } from "../workspace/session-list";
import { detectAnswerChoices, taskQuestionText, tasksToMarkdown } from "../answers/questions";
import type { CaptureTask } from "../records/capture";

export const invalidRegenerationQuestions = "INVALID_REGENERATION_QUESTIONS";

export function sectionQuestions(session: StoredSession, index: number): string[] {
  const stored = session.captureSessionQuestions?.[index];
  if (Array.isArray(stored) && stored.some((question) => typeof question === "string" && question.trim() !== "")) {
    return stored.filter((question) => typeof question === "string" && question.trim() !== "");
  }
  const section = splitCaptureSections(session)[index];
  if (!section) return [];
  const questions: string[] = [];
  for (const line of section.text.replace(/\r\n?/g, "\n").split("\n")) {
    const trimmed = line.trim();
    if (trimmed.length >= 4 && trimmed.startsWith("**") && trimmed.endsWith("**")) {
      const question = trimmed.slice(2, -2).trim();
      if (question) questions.push(question);
    }
  }
  return questions;
}

// The range of a whole section: its start offset up to the next section's start.
export function sectionRange(session: StoredSession, index: number): { start: number; end: number; original: string } | null {
  const starts = session.captureSessionStarts ?? [];
  if (index < 0 || index >= starts.length) return null;
  const whole = session.text ?? "";
  const start = starts[index];
  const end = index + 1 < starts.length ? starts[index + 1] : whole.length;
  return { start, end, original: whole.slice(start, end).trim() };
}

function padded<T>(list: (T | null)[] | undefined, length: number): (T | null)[] {
  const out = [...(list ?? [])];
  while (out.length < length) out.push(null);
  return out;
}

// The section's text replaced by the regenerated answer; later sections' offsets move by the
// change in length, and the section's questions, quizzes, source and answer time are the new ones.
export function replaceRegeneratedAnswer(
  session: StoredSession,
  index: number,
  text: string,
  batch: { tasks: CaptureTask[]; analysisSource?: StoredAnalysisSource | null },
  now: string = new Date().toISOString(),
): StoredSession {
  const range = sectionRange(session, index);
  if (!range) return session;
  const whole = session.text ?? "";
  const replaced = text.trim() + (range.end < whole.length ? "\n\n" : "");
  const delta = replaced.length - (range.end - range.start);
  const count = session.captureSessionStarts!.length;
  const questions = padded(session.captureSessionQuestions, count);
  questions[index] = batch.tasks.map(taskQuestionText);
  const quizzes = padded(session.captureSessionQuizzes, count);
  quizzes[index] = batch.tasks.map((task) => task.quiz).filter((quiz): quiz is QuizAnswer => Boolean(quiz));
  const stamps = padded(session.captureSessionResponseTimestamps, count);
  stamps[index] = now;
  const sources = padded(session.captureSessionSources, count);
  sources[index] = batch.analysisSource ?? null;
  return {
    ...session,
    text: whole.slice(0, range.start) + replaced + whole.slice(range.end),
    updatedAt: now,
    captureSessionStarts: session.captureSessionStarts!.map((value, i) => (i > index ? value + delta : value)),
    captureSessionQuestions: questions,
    captureSessionQuizzes: quizzes,
    captureSessionResponseTimestamps: stamps,
    captureSessionSources: sources,
  };
}

// The regenerated tasks carry the questions that were sent, so the note keeps its wording.
export function regeneratedMarkdown(questions: string[], tasks: CaptureTask[]): { text: string; tasks: CaptureTask[] } {
  const named = tasks.map((task, i) => {
    const sent = questions[i] ?? task.question ?? "";
    if (task.quiz) return { ...task, question: detectAnswerChoices(sent)?.stem ?? task.question };
    return { ...task, question: sent };
  });
  return { text: tasksToMarkdown(named), tasks: named };
}
