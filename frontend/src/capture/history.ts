// The recent questions and answers of a note, read from its bold question lines and cut to the
// budget of a request, so that the model knows what was asked before.
import type { SessionHistoryTurn } from "../records/capture";

const maxTurns = 4;
const budgetChars = 2400;
const questionChars = 500;
const answerChars = 1000;

export function parseNoteQuestionAnswers(text: string): SessionHistoryTurn[] {
  const pairs: { question: string; answer: string[] }[] = [];
  for (const line of text.replace(/\r\n?/g, "\n").split("\n")) {
    const trimmed = line.trim();
    if (trimmed.length >= 4 && trimmed.startsWith("**") && trimmed.endsWith("**")) {
      pairs.push({ question: trimmed.slice(2, -2).trim(), answer: [] });
    } else if (pairs.length > 0) pairs[pairs.length - 1].answer.push(line);
  }
  return pairs
    .map((pair) => ({ question: pair.question, answer: pair.answer.join("\n").trim() }))
    .filter((pair) => pair.question !== "" && pair.answer !== "");
}

export function truncateCharacters(text: string, limit: number): string {
  const trimmed = text.trim();
  const chars = Array.from(trimmed);
  if (chars.length <= limit) return trimmed;
  if (limit <= 1) return chars.slice(0, Math.max(0, limit)).join("");
  return `${chars.slice(0, limit - 1).join("").trimEnd()}…`;
}

const length = (text: string) => Array.from(text).length;

export function buildSessionHistory(note: { text?: string } | null | undefined): SessionHistoryTurn[] {
  if (!note) return [];
  const pairs = parseNoteQuestionAnswers(note.text ?? "");
  const turns: SessionHistoryTurn[] = [];
  let budget = budgetChars;
  for (let i = pairs.length - 1; i >= 0 && turns.length < maxTurns && budget >= 2; i -= 1) {
    const question = truncateCharacters(pairs[i].question, Math.min(questionChars, budget - 1));
    const answer = truncateCharacters(pairs[i].answer, Math.min(answerChars, budget - length(question)));
    if (!question || !answer) break;
    turns.unshift({ question, answer });
    budget -= length(question) + length(answer);
  }
  return turns;
}
