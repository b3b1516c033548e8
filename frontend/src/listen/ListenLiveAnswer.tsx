// The answer the core is streaming for the question being answered. The note around it is drawn
// with the question alone (a bold line at the end of the current Listen section); only the parts
// below read the streamed pieces, so a piece redraws the growing answer and nothing around it: not
// the workspace, not the note, not the answers already filed.
import { createContext, useContext, useEffect, useSyncExternalStore } from "react";
import { tasksToMarkdown } from "../answers/questions";
import type { VoiceAnswerProgress } from "../records/listen";
import { boldQuestionLine } from "./listen-note";

export interface AnswerProgressSource {
  subscribeProgress: (listener: () => void) => () => void;
  getProgress: () => VoiceAnswerProgress | null;
}

export interface ListenLiveValue {
  source: AnswerProgressSource;
  // The Listen session whose pieces count (the held status's).
  sessionId: string | null;
  // Set once streamed text was shown, so the written answer is not revealed a second time.
  streamed: { current: boolean };
}

export const ListenLiveContext = createContext<ListenLiveValue | null>(null);

const noSubscription = () => () => undefined;
const noProgress = () => null;

// The text with its trailing question line replaced by the question and the answer streamed so far;
// the text as it is when nothing usable has streamed or the text does not end with that question.
export function withStreamedAnswer(text: string, question: string | null, progress: VoiceAnswerProgress | null, sessionId: string | null): string {
  if (!question || !question.trim() || !progress || progress.sessionId !== sessionId || !progress.text.trim()) return text;
  const line = boldQuestionLine(question);
  if (!text.endsWith(line)) return text;
  const streamed = tasksToMarkdown([{ id: "streaming-answer", question, answer: progress.text, title: progress.noteTitle }]);
  return text.slice(0, text.length - line.length) + streamed;
}

// The given text with the streamed answer of `question` in place of its question line. Only a
// `following` caller reads the pieces (and is redrawn by each); for others the text is as given.
export function useStreamedText(text: string, question: string | null, following = true): string {
  const live = useContext(ListenLiveContext);
  const source = following ? live?.source : undefined;
  const progress = useSyncExternalStore(source?.subscribeProgress ?? noSubscription, source?.getProgress ?? noProgress);
  const shown = withStreamedAnswer(text, question, progress, live?.sessionId ?? null);
  const grew = shown !== text;
  useEffect(() => {
    if (grew && live) live.streamed.current = true;
  }, [grew, live]);
  return shown;
}
