// The answers of a section one by one: each block runs from a question to the next question (or
// the end of the section). Listen sections show and regenerate their answers by these blocks.
import { formatQuestionText } from "../answers/questions";

export interface AnswerBlock {
  // Offsets into the section text; `end` is where the next block begins or the end of the text.
  start: number;
  end: number;
  question: string;
  // The text between the question and `end`, trimmed.
  answer: string;
  // The whole block, trimmed.
  text: string;
}

interface Range {
  start: number;
  end: number;
}

// Fenced code: a line that begins with three or more backticks or tildes opens a fence, a line of
// the same character with a run at least as long closes it; an unclosed fence runs to the end.
function codeRanges(text: string): Range[] {
  const ranges: Range[] = [];
  let open: { char: string; length: number; start: number } | null = null;
  let at = 0;
  for (const line of text.split("\n")) {
    const run = /^(`{3,}|~{3,})/.exec(line);
    if (open) {
      if (run && run[1][0] === open.char && run[1].length >= open.length && line.slice(run[1].length).trim() === "") {
        ranges.push({ start: open.start, end: at + line.length });
        open = null;
      }
    } else if (run) {
      open = { char: run[1][0], length: run[1].length, start: at };
    }
    at += line.length + 1;
  }
  if (open) ranges.push({ start: open.start, end: text.length });
  return ranges;
}

const inside = (ranges: Range[], offset: number) => ranges.some((range) => offset >= range.start && offset < range.end);

function findOutsideCode(text: string, needle: string, from: number, ranges: Range[]): number {
  if (!needle) return -1;
  let at = text.indexOf(needle, from);
  while (at >= 0 && inside(ranges, at)) at = text.indexOf(needle, at + 1);
  return at;
}

function finish(text: string, opened: { start: number; questionEnd: number; question: string }[]): AnswerBlock[] {
  return opened.map((block, i) => {
    const end = i + 1 < opened.length ? opened[i + 1].start : text.length;
    return {
      start: block.start,
      end,
      question: block.question,
      answer: text.slice(block.questionEnd, end).trim(),
      text: text.slice(block.start, end).trim(),
    };
  });
}

export function answerBlocks(text: string, knownQuestions: readonly string[] = []): AnswerBlock[] {
  const ranges = codeRanges(text);
  const opened: { start: number; questionEnd: number; question: string }[] = [];
  if (knownQuestions.length > 0) {
    let from = 0;
    for (const question of knownQuestions) {
      const written = formatQuestionText(question);
      let needle = written;
      let at = findOutsideCode(text, needle, from, ranges);
      if (at < 0) {
        needle = `**${question.trim().replace(/\*/g, "\u2217")}**`;
        at = findOutsideCode(text, needle, from, ranges);
      }
      if (at < 0) continue;
      opened.push({ start: at, questionEnd: at + needle.length, question });
      from = at + needle.length;
    }
    return finish(text, opened);
  }
  let at = 0;
  let previousEnd = -1;
  for (const line of text.split("\n")) {
    const trimmed = line.trim();
    if (trimmed.length >= 4 && trimmed.startsWith("**") && trimmed.endsWith("**") && !inside(ranges, at)) {
      const question = trimmed.slice(2, -2).trim();
      const last = opened[opened.length - 1];
      // A question line right below the previous one continues that question.
      if (last && previousEnd >= 0 && at === previousEnd + 1) {
        last.question = `${last.question}\n${question}`;
        last.questionEnd = at + line.length;
      } else if (question) {
        opened.push({ start: at, questionEnd: at + line.length, question });
      }
      previousEnd = at + line.length;
    } else {
      previousEnd = -1;
    }
    at += line.length + 1;
  }
  return finish(text, opened);
}
