// Reads the capture-result JSON while it is still being written and returns the tasks found so
// far, so that the preview shows questions and the growing answer before the result is complete.
import type { QuizAnswer } from "../records/sessions";

export interface PreviewTask {
  question: string;
  answer: string;
  quiz?: QuizAnswer;
}

export function isQuizAnswer(value: unknown): value is QuizAnswer {
  if (!value || typeof value !== "object") return false;
  const { options, selectedOptionIds } = value as { options?: unknown; selectedOptionIds?: unknown };
  if (!Array.isArray(options) || options.length < 2) return false;
  const wellFormed = options.every(
    (option) =>
      !!option &&
      typeof option === "object" &&
      typeof (option as { id?: unknown }).id === "string" &&
      typeof (option as { text?: unknown }).text === "string" &&
      (option as { id: string }).id.trim() !== "" &&
      (option as { text: string }).text.trim() !== "",
  );
  return wellFormed && Array.isArray(selectedOptionIds) && selectedOptionIds.every((id) => typeof id === "string");
}

// The text of a JSON string that has not been closed yet, up to its last whole character.
export function decodePartialJsonString(arrived: string): string {
  let body = arrived;
  if (body.endsWith("\\") && !/(?:^|[^\\])(?:\\\\)+$/.test(body)) body = body.slice(0, -1);
  const unicode = /\\u[0-9a-fA-F]{0,3}$/.exec(body);
  if (unicode && !/(?:^|[^\\])(?:\\\\)+u[0-9a-fA-F]{0,3}$/.test(body.slice(0, unicode.index + unicode[0].length))) {
    body = body.slice(0, unicode.index);
  }
  try {
    let text = JSON.parse(`${body}"`) as string;
    const last = text.charCodeAt(text.length - 1);
    if (last >= 0xd800 && last <= 0xdbff) text = text.slice(0, -1);
    return text;
  } catch {
    return "";
  }
}

interface Frame {
  type: "object" | "array";
  path: string;
  start: number;
  key: string | null;
  task?: PreviewTask;
}

export class StreamingTaskParser {
  parse(text: string): PreviewTask[] {
    try {
      return this.read(text);
    } catch {
      return [];
    }
  }

  private read(text: string): PreviewTask[] {
    const stack: Frame[] = [];
    const tasks: PreviewTask[] = [];
    let status: string | null = null;
    let i = 0;
    const innerTask = () => {
      for (let s = stack.length - 1; s >= 0; s -= 1) if (stack[s].task) return stack[s].task;
      return undefined;
    };
    const childPath = (top: Frame | undefined) => {
      if (!top) return "";
      const segment = top.type === "array" ? "*" : (top.key ?? "");
      return top.path ? `${top.path}.${segment}` : segment;
    };
    outer: while (i < text.length) {
      const ch = text[i];
      if (/\s|:|,/.test(ch)) {
        i += 1;
        continue;
      }
      const top = stack[stack.length - 1];
      if (ch === "{" || ch === "[") {
        const path = childPath(top);
        const frame: Frame = { type: ch === "{" ? "object" : "array", path, start: i, key: null };
        if (frame.type === "object" && path === "tasks.*") {
          frame.task = { question: "", answer: "" };
          tasks.push(frame.task);
        }
        if (top?.type === "object") top.key = null;
        stack.push(frame);
        i += 1;
        continue;
      }
      if (ch === "}" || ch === "]") {
        const closed = stack.pop();
        if (closed && closed.type === "object" && closed.path === "tasks.*.quiz") {
          try {
            const quiz: unknown = JSON.parse(text.slice(closed.start, i + 1));
            const task = innerTask();
            if (task && isQuizAnswer(quiz)) task.quiz = quiz;
          } catch {
            // A quiz that does not parse is left out.
          }
        }
        i += 1;
        continue;
      }
      if (ch === '"') {
        let j = i + 1;
        while (j < text.length) {
          if (text[j] === "\\") j += 2;
          else if (text[j] === '"') break;
          else j += 1;
        }
        if (j >= text.length) {
          if (top?.type === "object" && top.key === "answer" && top.task) top.task.answer = decodePartialJsonString(text.slice(i));
          break outer;
        }
        const value = JSON.parse(text.slice(i, j + 1)) as string;
        i = j + 1;
        if (top?.type === "object") {
          if (top.key === null) {
            top.key = value;
          } else {
            if (top.key === "status" && stack.length === 1) status = value;
            if (top.task && top.key === "question") top.task.question = value.trim();
            if (top.task && top.key === "answer") top.task.answer = value.trim();
            top.key = null;
          }
        }
        continue;
      }
      const literal = /^(?:-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?|true|false|null)/.exec(text.slice(i, i + 64));
      if (!literal || i + literal[0].length >= text.length) break;
      if (top?.type === "object") top.key = null;
      i += literal[0].length;
    }
    if (status !== "ok") return [];
    return tasks.filter((task) => task.question !== "");
  }
}
