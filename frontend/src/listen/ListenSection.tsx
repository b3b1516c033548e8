// A Listen section of the note: its badge, its answers as blocks of their own (each with its copy
// button), the status line under the current one, or the "No questions detected" line of a run that
// heard none. Blocks are memoised, and the block being answered reads the streamed pieces itself, so
// a piece redraws only the block that grows.
import { memo, useMemo } from "react";
import { useTranslation } from "react-i18next";
import { MarkdownDocument } from "../answers/MarkdownDocument";
import { detectAnswerChoices, formatQuestionText, quizChoiceLines } from "../answers/questions";
import { noQuestionsDetectedTexts } from "../i18n/languages";
import type { QuizAnswer } from "../records/sessions";
import { ListenSessionBadge, NoteModeBadge } from "./NoteModeBadge";
import { ListenStatusLine, type ListenVoiceStatus } from "./ListenStatusLine";
import { CopyButton } from "../components/CopyButton";
import { useStreamedText } from "./ListenLiveAnswer";

const emptyPhrases = new Set(Object.values(noQuestionsDetectedTexts));

export function isEmptyListenText(text: string): boolean {
  return emptyPhrases.has(text.trim());
}

export interface AnswerBlock {
  text: string;
  question: string | null;
}

// The section's text cut where each known question's bold line begins.
export function splitAnswerBlocks(text: string, questions: readonly string[]): AnswerBlock[] {
  const cuts: { at: number; question: string }[] = [];
  let from = 0;
  for (const question of questions) {
    const first = formatQuestionText(question).split("\n")[0]?.trim();
    if (!first) continue;
    let at = text.indexOf(first, from);
    while (at > 0 && text[at - 1] !== "\n") at = text.indexOf(first, at + 1);
    if (at < 0) continue;
    cuts.push({ at, question });
    from = at + first.length;
  }
  if (cuts.length === 0) return [];
  const blocks: AnswerBlock[] = [];
  if (text.slice(0, cuts[0].at).trim()) blocks.push({ text: text.slice(0, cuts[0].at).trim(), question: null });
  cuts.forEach((cut, i) => {
    const end = i + 1 < cuts.length ? cuts[i + 1].at : text.length;
    blocks.push({ text: text.slice(cut.at, end).trim(), question: cut.question });
  });
  return blocks;
}

// The quizzes whose choice lines are the question's own (all of them when it shows none).
function quizzesFor(question: string | null, quizzes: readonly QuizAnswer[]): QuizAnswer[] {
  const choices = question ? detectAnswerChoices(question)?.choices : undefined;
  if (!choices) return [...quizzes];
  return quizzes.filter((quiz) => {
    const lines = quizChoiceLines(quiz);
    return lines.length === choices.length && lines.every((line, i) => line === choices[i]);
  });
}

interface AnswerBlockProps {
  index: number;
  text: string;
  question: string | null;
  quizzes: QuizAnswer[];
  streaming: boolean;
  // The key copied last when it is this block's, else null: other blocks' copies leave it alone.
  copied: string | null;
  onCopy: (key: string, text: string) => void;
  itemKey: string;
}

// The quizzes are picked anew for every text; the same quizzes in the same order are no change.
function sameBlock(a: AnswerBlockProps, b: AnswerBlockProps): boolean {
  const keys = Object.keys(a) as (keyof AnswerBlockProps)[];
  return keys.every((key) =>
    key === "quizzes" ? a.quizzes.length === b.quizzes.length && a.quizzes.every((quiz, i) => quiz === b.quizzes[i]) : a[key] === b[key],
  );
}

const ListenAnswerBlock = memo(function ListenAnswerBlock(props: AnswerBlockProps) {
  const { t } = useTranslation();
  const questions = useMemo(() => (props.question ? [props.question] : undefined), [props.question]);
  const hasAnswer = props.question === null || props.text.trim() !== formatQuestionText(props.question).trim();
  return (
    <>
      <div className="workspace-listen-answer" data-listen-answer={props.index}>
        <MarkdownDocument
          text={props.text}
          className="workspace-note-document workspace-note-section-text"
          formatQuestions
          questions={questions}
          quizzes={props.quizzes}
          quizAnswerLabel={props.streaming ? undefined : t("prompter.chrome.aiSelectedAnswer")}
        />
      </div>
      {hasAnswer && !props.streaming && (
        <footer className="workspace-note-response-meta">
          <CopyButton itemKey={props.itemKey} text={props.text} copied={props.copied} onCopy={props.onCopy} label={t("prompter.chrome.copyQuestionAnswer")} />
        </footer>
      )}
    </>
  );
}, sameBlock);

// The block being answered: its text follows the streamed pieces on its own.
function LiveAnswerBlock(props: AnswerBlockProps & { pendingQuestion: string | null }) {
  const { pendingQuestion, ...block } = props;
  const text = useStreamedText(block.text, pendingQuestion);
  return <ListenAnswerBlock {...block} text={text} />;
}

interface SectionDocumentProps {
  text: string;
  questions: readonly string[];
  quizzes: readonly QuizAnswer[];
  marked: boolean;
}

// A Listen section without answer blocks, drawn as one document.
const SectionDocument = memo(function SectionDocument(props: SectionDocumentProps) {
  const { t } = useTranslation();
  const questions = useMemo(() => (props.questions.length > 0 ? [...props.questions] : undefined), [props.questions]);
  const quizzes = useMemo(() => [...props.quizzes], [props.quizzes]);
  return (
    <MarkdownDocument
      text={props.text}
      className="workspace-note-document workspace-note-section-text"
      formatQuestions
      questions={questions}
      quizzes={quizzes}
      quizAnswerLabel={props.marked ? t("prompter.chrome.aiSelectedAnswer") : undefined}
    />
  );
});

function LiveSectionDocument(props: SectionDocumentProps & { pendingQuestion: string | null }) {
  const { pendingQuestion, ...document } = props;
  const text = useStreamedText(document.text, pendingQuestion);
  return <SectionDocument {...document} text={text} />;
}

export interface ListenSectionProps {
  sectionKey: string;
  kind: "listen" | "listen_demo";
  text: string;
  hasSource: boolean;
  questions: readonly string[];
  quizzes: readonly QuizAnswer[];
  // The section that collects this run's answers, with the run on screen.
  current: boolean;
  listenOnScreen: boolean;
  demoActive: boolean;
  voiceStatus: ListenVoiceStatus | null;
  voiceError: string | null;
  pendingQuestion: string | null;
  questionDetected: boolean;
  last: boolean;
  copied: string | null;
  onCopy: (key: string, text: string) => void;
}

export const ListenSection = memo(function ListenSection(props: ListenSectionProps) {
  const { t } = useTranslation();
  const { current, pendingQuestion, questions } = props;
  const knownQuestions = useMemo(() => {
    if (!current || !pendingQuestion || questions.length === 0) return questions;
    return questions.includes(pendingQuestion) ? questions : [...questions, pendingQuestion];
  }, [current, pendingQuestion, questions]);
  const { quizzes } = props;
  const blocks = useMemo(
    () => splitAnswerBlocks(props.text, knownQuestions).map((block) => ({ ...block, quizzes: quizzesFor(block.question, quizzes) })),
    [props.text, knownQuestions, quizzes],
  );
  if (isEmptyListenText(props.text) && !props.hasSource) {
    return (
      <>
        <NoteModeBadge kind={props.kind} />
        <p className="workspace-note-empty-listen">{t("prompter.voice.noQuestionsDetected")}</p>
      </>
    );
  }
  const statusLine = props.current && props.voiceStatus ? <ListenStatusLine status={props.voiceStatus} error={props.voiceError} /> : null;
  const badge =
    props.current && props.listenOnScreen ? <ListenSessionBadge demo={props.demoActive} /> : <NoteModeBadge kind={props.demoActive && props.kind === "listen" ? "listen" : props.kind} />;
  const streamingLast = props.current && props.questionDetected;
  if (blocks.length === 0) {
    const document = { text: props.text, questions: knownQuestions, quizzes: props.quizzes, marked: !(props.last && props.questionDetected) };
    return (
      <>
        {badge}
        {streamingLast ? <LiveSectionDocument {...document} pendingQuestion={pendingQuestion} /> : <SectionDocument {...document} />}
        {statusLine}
      </>
    );
  }
  return (
    <>
      {badge}
      {blocks.map((block, index) => {
        const itemKey = `${props.sectionKey}:answer-${index}`;
        const streaming = streamingLast && index === blocks.length - 1;
        const blockProps: AnswerBlockProps = {
          index,
          itemKey,
          text: block.text,
          question: block.question,
          quizzes: block.quizzes,
          streaming,
          copied: props.copied === itemKey ? itemKey : null,
          onCopy: props.onCopy,
        };
        return streaming ? <LiveAnswerBlock key={index} {...blockProps} pendingQuestion={pendingQuestion} /> : <ListenAnswerBlock key={index} {...blockProps} />;
      })}
      {statusLine}
    </>
  );
});
