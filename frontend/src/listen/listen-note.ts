// The note the Listen screen shows while a run is engaged: the bound session (or an empty
// placeholder) with the answer being filed, the streamed answer or the pending question added.
import { tasksToMarkdown } from "../answers/questions";
import type { ListenStatus, VoiceAnswer, VoiceAnswerProgress } from "../records/listen";
import type { CaptureKind, StoredSession } from "../records/sessions";
import { appendToCaptureSection } from "../sessions/records";

export const listenPlaceholderPrefix = "voice-session-";

export interface ListenNoteInput {
  base: StoredSession | undefined;
  status: ListenStatus;
  questionDetected: boolean;
  // The held answer when it is not filed yet.
  unfiledAnswer: VoiceAnswer | null;
  progress: VoiceAnswerProgress | null;
  captureIndex: number | null;
  contextId: string;
  titles: { connecting: string; answering: string; listening: string };
}

// A question as a bold line of its own; its asterisks would end the bold early.
export function boldQuestionLine(question: string): string {
  return `**${question.trim().replace(/\*/g, "\u2217")}**`;
}

function placeholder(input: ListenNoteInput): StoredSession {
  const { status, titles } = input;
  const title = status.phase === "connecting" ? titles.connecting : input.questionDetected ? titles.answering : titles.listening;
  return {
    id: `${listenPlaceholderPrefix}${status.sessionId ?? "pending"}`,
    title,
    text: "",
    updatedAt: "",
    readOnly: true,
    contextId: input.contextId,
    captureSessionStarts: [],
    captureSessionTimestamps: [],
    captureSessionDurationsMs: [],
    captureSessionKinds: [],
    captureSessionSources: [],
  };
}

function addListenText(note: StoredSession, text: string, title: string, captureIndex: number | null, demo: boolean): StoredSession {
  const count = note.captureSessionStarts?.length ?? 0;
  let next: StoredSession;
  let index: number;
  if (captureIndex !== null && captureIndex >= 0 && captureIndex < count) {
    next = appendToCaptureSection(note, text, captureIndex);
    index = captureIndex;
  } else {
    const kept = (note.text ?? "").trim();
    const prefix = kept ? `${kept}\n\n` : "";
    next = {
      ...note,
      text: prefix + text,
      captureSessionStarts: [...(note.captureSessionStarts ?? []), prefix.length],
      captureSessionTimestamps: [...(note.captureSessionTimestamps ?? []), ""],
      captureSessionDurationsMs: [...(note.captureSessionDurationsMs ?? []), null],
      captureSessionKinds: [...(note.captureSessionKinds ?? []), "listen" as CaptureKind],
      captureSessionSources: [...(note.captureSessionSources ?? []), null],
    };
    index = count;
  }
  if (!note.text?.trim()) next = { ...next, title };
  if (demo) {
    const kinds = [...(next.captureSessionKinds ?? [])];
    kinds[index] = "listen_demo";
    next = { ...next, captureSessionKinds: kinds };
  }
  return next;
}

export function buildListenNote(input: ListenNoteInput): StoredSession {
  const base = input.base ?? placeholder(input);
  const { status, unfiledAnswer, progress } = input;
  let text: string | null = null;
  let title = "";
  const answerText = unfiledAnswer ? tasksToMarkdown(unfiledAnswer.batch.tasks) : "";
  if (unfiledAnswer && answerText) {
    text = answerText;
    title = unfiledAnswer.batch.noteTitle ?? "";
  } else if (input.questionDetected) {
    if (progress && progress.sessionId === status.sessionId && progress.text.trim()) {
      text = tasksToMarkdown([{ id: "streaming-answer", question: status.transcript, answer: progress.text, title: progress.noteTitle }]);
      title = progress.noteTitle;
    } else if (status.transcript.trim()) {
      text = boldQuestionLine(status.transcript);
      title = base.title;
    }
  }
  if (text === null) return base;
  const demo = Boolean(unfiledAnswer?.demoScenarioId ?? status.demoScenarioId);
  return addListenText(base, text, title, input.captureIndex, demo);
}
