// Regeneration of a capture section: the questions it answers, and the section with its new text.
import type { QuizAnswer, StoredAnalysisSource, StoredSession } from "../records/sessions";
import { splitCaptureSections } from "../workspace/session-list";
import { detectAnswerChoices, taskQuestionText, tasksToMarkdown } from "../answers/questions";
import type { CaptureTask } from "../records/capture";
import { answerBlocks } from "./answer-blocks";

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

function storedQuestions(session: StoredSession, index: number): string[] {
  const stored = session.captureSessionQuestions?.[index];
  return Array.isArray(stored) ? stored.filter((question) => typeof question === "string" && question.trim() !== "") : [];
}

export interface RegenerationRange {
  start: number;
  end: number;
  original: string;
  questions: string[];
}

// What a regeneration replaces: a whole section (its stored questions, else the bold question lines
// of its text), or one answer block of it (its one question). Offsets are into the note text. Null
// for a section or block that does not exist, or a block without an answer.
export function regenerationRange(session: StoredSession, index: number, block?: number): RegenerationRange | null {
  const section = sectionRange(session, index);
  if (!section) return null;
  if (block === undefined) return { ...section, questions: sectionQuestions(session, index) };
  const raw = (session.text ?? "").slice(section.start, section.end);
  const found = answerBlocks(raw, storedQuestions(session, index))[block];
  if (!found || !found.answer) return null;
  return { start: section.start + found.start, end: section.start + found.end, original: found.text, questions: [found.question] };
}

// The quizzes of a section after one of its answer blocks was regenerated: the block's quiz (at the
// position counted by the choice questions before it) is replaced, removed or inserted.
function blockQuizzes(session: StoredSession, index: number, block: number, tasks: CaptureTask[]): QuizAnswer[] {
  const current = [...(session.captureSessionQuizzes?.[index] ?? [])];
  const section = sectionRange(session, index)!;
  const blocks = answerBlocks((session.text ?? "").slice(section.start, section.end), storedQuestions(session, index));
  const asked = blocks[block]?.question ?? "";
  const position = blocks.slice(0, block).filter((before) => detectAnswerChoices(before.question) !== null).length;
  const fresh = tasks.map((task) => task.quiz).filter((quiz): quiz is QuizAnswer => Boolean(quiz));
  if (detectAnswerChoices(asked) !== null) current.splice(position, 1, ...fresh);
  else if (tasks[0]?.quiz) current.splice(position, 0, ...fresh);
  return current;
}

// The section's text (or one answer block of it) replaced by the regenerated answer; later
// sections' offsets move by the change in length. A whole section takes the new questions and
// quizzes; a block keeps the section's questions and changes only its own quiz. The answer time
// and source of the section are the new ones.
export function replaceRegeneratedAnswer(
  session: StoredSession,
  index: number,
  text: string,
  batch: { tasks: CaptureTask[]; analysisSource?: StoredAnalysisSource | null },
  now: string = new Date().toISOString(),
  block?: number,
): StoredSession {
  const range = regenerationRange(session, index, block);
  if (!range) return session;
  const whole = session.text ?? "";
  const replaced = text.trim() + (range.end < whole.length ? "\n\n" : "");
  const delta = replaced.length - (range.end - range.start);
  const count = session.captureSessionStarts!.length;
  const questions = padded(session.captureSessionQuestions, count);
  const quizzes = padded(session.captureSessionQuizzes, count);
  if (block === undefined) {
    questions[index] = batch.tasks.map(taskQuestionText);
    quizzes[index] = batch.tasks.map((task) => task.quiz).filter((quiz): quiz is QuizAnswer => Boolean(quiz));
  } else {
    const stored = storedQuestions(session, index);
    questions[index] = stored.length > 0 ? stored : sectionQuestions(session, index);
    quizzes[index] = blockQuizzes(session, index, block, batch.tasks);
  }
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
