// How the tasks of a capture result become note markdown: questions in bold, answer choices as
// bulleted lines, answers with repaired code fences.
import type { QuizAnswer } from "../records/sessions";
import { closeOpenFence, repairCodeFences, splitCodeSegments, writeFence } from "./fences";
import type { CaptureTask } from "../records/capture";

export interface QuizOption {
  id: string;
  text: string;
}

export interface AnswerChoices {
  stem: string;
  choices: string[];
}

const collapse = (text: string) => text.replace(/\s+/g, " ").trim();
const letters = "ABCDEFGH";

export function quizOptions(quiz: QuizAnswer | null | undefined): QuizOption[] {
  if (!quiz || !Array.isArray(quiz.options)) return [];
  return quiz.options.filter(
    (option): option is QuizOption =>
      !!option && typeof (option as QuizOption).id === "string" && typeof (option as QuizOption).text === "string",
  );
}

export function detectAnswerChoices(text: string): AnswerChoices | null {
  const cleaned = text.replace(/[\u200b\u2060\ufeff]/g, " ");
  const marker = /(^|\s)(?:[-*]\s*)?([A-H])[.):]\s/g;
  const found: { letter: string; at: number; end: number }[] = [];
  for (let match = marker.exec(cleaned); match; match = marker.exec(cleaned)) {
    const at = match.index + match[1].length;
    found.push({ letter: match[2], at, end: match.index + match[0].length });
    marker.lastIndex = match.index + match[0].length - 1;
  }
  // The markers must run A, B, C... without gaps or repeats.
  if (found.length < 2 || found.some((entry, index) => entry.letter !== letters[index])) return null;
  const run = found;
  const stem = cleaned.slice(0, run[0].at).trim();
  if (!stem) return null;
  const choices: string[] = [];
  for (let i = 0; i < run.length; i += 1) {
    const body = cleaned.slice(run[i].end, i + 1 < run.length ? run[i + 1].at : cleaned.length).trim();
    if (!body) return null;
    choices.push(`${run[i].letter}. ${collapse(body)}`);
  }
  return { stem, choices };
}

export function quizChoiceLines(quiz: QuizAnswer | null | undefined): string[] {
  return quizOptions(quiz).map((option) => `${option.id}. ${collapse(option.text)}`);
}

export function isLetteredChoiceList(lines: string[]): boolean {
  return lines.length >= 2 && lines.every((line, index) => index < letters.length && line.startsWith(`${letters[index]}. `));
}

export function selectedChoiceIndices(quiz: QuizAnswer | null | undefined, choices: string[]): number[] {
  const options = quizOptions(quiz);
  if (!quiz || options.length !== choices.length || options.length !== quiz.options.length) return [];
  const lines = quizChoiceLines(quiz);
  if (lines.some((line, index) => line !== choices[index])) return [];
  const ids = options.map((option) => option.id);
  if (new Set(ids).size !== ids.length) return [];
  const selected = quiz.selectedOptionIds;
  if (!Array.isArray(selected) || new Set(selected).size !== selected.length) return [];
  if (selected.some((id) => !ids.includes(id))) return [];
  return selected.map((id) => ids.indexOf(id)).sort((a, b) => a - b);
}

function repeatsOption(line: string, options: QuizOption[]): boolean {
  const body = collapse(line.replace(/^\s*[-*]\s+/, ""));
  return options.some((option) => {
    const text = collapse(option.text);
    return [`${option.id}.`, `${option.id})`, `${option.id}:`, `(${option.id})`].some(
      (prefix) => body.startsWith(prefix) && collapse(body.slice(prefix.length)) === text && /\s/.test(body.charAt(prefix.length) || " "),
    );
  });
}

export function stripQuizChoices(question: string, quiz: QuizAnswer | null | undefined): string {
  const options = quizOptions(quiz);
  if (options.length === 0) return question;
  const lines = question.split("\n");
  let end = lines.length;
  let removed = false;
  while (end > 0) {
    const line = lines[end - 1];
    if (line.trim() === "" || repeatsOption(line, options)) {
      if (line.trim() !== "") removed = true;
      end -= 1;
      continue;
    }
    break;
  }
  const rest = lines.slice(0, end).join("\n").trim();
  if (removed && rest) return rest;
  const inline = detectAnswerChoices(question);
  const lines2 = quizChoiceLines(quiz);
  if (inline && inline.choices.length === lines2.length && inline.choices.every((choice, i) => choice === lines2[i])) return inline.stem;
  return question;
}

export function collapseRepeatedChoices(text: string, quizzes: QuizAnswer[]): string {
  let out = text;
  for (const quiz of quizzes) {
    const block = quizChoiceLines(quiz).map((line) => `- ${line}`).join("\n");
    if (!block) continue;
    const twice = `${block}\n\n${block}`;
    while (out.includes(twice)) out = out.replace(twice, block);
  }
  return out;
}

const isListLine = (line: string) => /^(?:[-+]\s|\d+[.)]\s)/.test(line);

// Replaces "*" outside code spans with U+2217 so that a question line is never read as emphasis.
function starsOutsideCode(line: string): string {
  return line
    .split(/(`+[^`]*`+)/)
    .map((part, index) => (index % 2 === 1 ? part : part.replace(/\*/g, "\u2217")))
    .join("");
}

export function formatQuestionText(question: string): string {
  const segments = splitCodeSegments(repairCodeFences(question.trim()));
  const written: string[] = [];
  segments.forEach((segment, segmentIndex) => {
    if (segment.kind === "code") {
      written.push(writeFence(segment.text, segment.language));
      return;
    }
    let text = segment.text;
    const choices = detectAnswerChoices(text);
    if (choices) text = `${choices.stem}\n\n${choices.choices.map((choice) => `- ${choice}`).join("\n")}`;
    const paragraphs = text.split(/\n\s*\n/);
    const out: string[] = [];
    paragraphs.forEach((paragraph, paragraphIndex) => {
      const lines: string[] = [];
      paragraph.split("\n").forEach((raw, lineIndex) => {
        let line = raw.trim().replace(/^\*\s/, "- ");
        if (!line) return;
        const numberedFirst = segmentIndex === 0 && paragraphIndex === 0 && lineIndex === 0 && /^\d+[.)]\s/.test(line);
        if (isListLine(line) && !numberedFirst) {
          lines.push(line);
          return;
        }
        line = starsOutsideCode(line);
        lines.push(`**${line}**`);
      });
      if (lines.length > 0) out.push(lines.join("\n"));
    });
    if (out.length > 0) written.push(out.join("\n\n"));
  });
  return written.join("\n\n");
}

export function taskQuestionText(task: CaptureTask): string {
  const question = (task.question ?? "").trim() || (task.title ?? "").trim();
  if (!task.quiz || quizOptions(task.quiz).length === 0) return question;
  return `${stripQuizChoices(question, task.quiz)}\n\n${quizChoiceLines(task.quiz).join("\n")}`;
}

export function taskToMarkdown(task: CaptureTask, index: number): string {
  let question = (task.question ?? "").trim() || (task.title ?? "").trim() || `Task ${index + 1}`;
  const quiz = task.quiz && quizOptions(task.quiz).length > 0 ? task.quiz : null;
  if (quiz) question = stripQuizChoices(question, quiz);
  let out = formatQuestionText(question);
  if (quiz) out += `\n\n${quizChoiceLines(quiz).map((line) => `- ${line}`).join("\n")}`;
  const answer = (task.answer ?? "").trim();
  if (answer) out += `\n\n${closeOpenFence(repairCodeFences(answer))}`;
  return out;
}

export function tasksToMarkdown(tasks: CaptureTask[]): string {
  return tasks.map(taskToMarkdown).join("\n\n");
}

export const taskRendering = {
  tasksToMarkdown,
  taskQuestionText,
  taskQuiz: (task: CaptureTask) => task.quiz ?? null,
};
