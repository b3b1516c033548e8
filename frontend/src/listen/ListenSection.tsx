// A Listen section of the note: its badge, its answers as blocks of their own (each with its copy
// button), the status line under the current one, or the "No questions detected" line of a run that
// heard none. Blocks are memoised, and the block being answered reads the streamed pieces itself, so
// a piece redraws only the block that grows.
import { memo, useMemo } from "react";
import { useTranslation } from "react-i18next";
import { MarkdownDocument } from "../answers/MarkdownDocument";
import { detectAnswerChoices, quizChoiceLines } from "../answers/questions";
import { noQuestionsDetectedTexts } from "../i18n/languages";
import type { QuizAnswer } from "../records/sessions";
import { ListenSessionBadge, NoteModeBadge } from "./NoteModeBadge";
import { ListenStatusLine, type ListenVoiceStatus } from "./ListenStatusLine";
import { CopyButton } from "../components/CopyButton";
import { ListenRegenerateButton, RegenerationBusyContext } from "./ListenRegenerateButton";
import { answerBlocks } from "../capture/answer-blocks";
import { useStreamedText } from "./ListenLiveAnswer";

const emptyPhrases = new Set(Object.values(noQuestionsDetectedTexts));
const noQuestions: string[] = [];
const noQuizzes: QuizAnswer[] = [];

export function isEmptyListenText(text: string): boolean {
  return emptyPhrases.has(text.trim());
}

// The quizzes whose choice lines are the question's own (all of them when it shows none).
function quizzesFor(question: string, quizzes: readonly QuizAnswer[]): QuizAnswer[] {
  const choices = detectAnswerChoices(question)?.choices;
  if (!choices) return [...quizzes];
  return quizzes.filter((quiz) => {
    const lines = quizChoiceLines(quiz);
    return lines.length === choices.length && lines.every((line, i) => line === choices[i]);
  });
}

interface AnswerBlockProps {
  index: number;
  text: string;
  question: string;
  hasAnswer: boolean;
  quizzes: QuizAnswer[];
  streaming: boolean;
  sectionIndex: number;
  regenerating: boolean;
  onRegenerate?: (sectionIndex: number, questionIndex: number) => void;
  // The key copied last when it is this block's, else null: other blocks' copies leave it alone.
  copied: string | null;
  onCopy: (key: string, text: string) => void;
  itemKey: string;
}

// The quizzes are picked anew for every text; the same quizzes in the same order are no change.
function sameBlock(a: AnswerBlockProps & { pendingQuestion: string | null }, b: AnswerBlockProps & { pendingQuestion: string | null }): boolean {
  const keys = Object.keys(a) as (keyof typeof a)[];
  return keys.every((key) =>
    key === "quizzes" ? a.quizzes.length === b.quizzes.length && a.quizzes.every((quiz, i) => quiz === b.quizzes[i]) : a[key] === b[key],
  );
}

// One component for the block being answered and the blocks filed: when the answer is filed, the
// block keeps its elements (the same text is not parsed and drawn anew) and only its code gets
// highlighted. Only the block being answered reads the streamed pieces.
const ListenAnswerBlock = memo(function ListenAnswerBlock(props: AnswerBlockProps & { pendingQuestion: string | null }) {
  const { t } = useTranslation();
  const questions = useMemo(() => [props.question], [props.question]);
  const { onRegenerate, sectionIndex, index } = props;
  const text = useStreamedText(props.text, props.pendingQuestion, props.streaming);
  const filed = props.hasAnswer && !props.streaming;
  return (
    <div className={filed ? "workspace-listen-answer-item is-filed" : "workspace-listen-answer-item"}>
      <div className={props.regenerating ? "workspace-listen-answer is-regenerating-answer" : "workspace-listen-answer"} data-listen-answer={props.index}>
        <MarkdownDocument
          text={text}
          className="workspace-note-document workspace-note-section-text"
          formatQuestions
          questions={questions}
          quizzes={props.quizzes}
          quizAnswerLabel={props.streaming || props.regenerating ? undefined : t("prompter.chrome.aiSelectedAnswer")}
          highlightCode={!props.streaming}
        />
      </div>
      {filed && (
        <footer className="workspace-note-response-meta">
          <CopyButton itemKey={props.itemKey} text={props.text} copied={props.copied} onCopy={props.onCopy} label={t("prompter.chrome.copyQuestionAnswer")} />
          {onRegenerate && (
            <ListenRegenerateButton regenerating={props.regenerating} onClick={() => onRegenerate(sectionIndex, index)} />
          )}
        </footer>
      )}
    </div>
  );
}, sameBlock);

interface SectionDocumentProps {
  text: string;
  questions: readonly string[];
  quizzes: readonly QuizAnswer[];
  marked: boolean;
  streaming?: boolean;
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
      highlightCode={props.streaming !== true}
    />
  );
});

function LiveSectionDocument(props: SectionDocumentProps & { pendingQuestion: string | null }) {
  const { pendingQuestion, ...document } = props;
  const text = useStreamedText(document.text, pendingQuestion, true);
  return <SectionDocument {...document} text={text} streaming />;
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
  sectionIndex: number;
  // The answer block being regenerated, if it is one of this section's.
  regeneratingBlock: number | null;
  regenerationBusy: boolean;
  onRegenerate?: (sectionIndex: number, questionIndex: number) => void;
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
    () => answerBlocks(props.text, knownQuestions).map((block) => ({ ...block, quizzes: quizzesFor(block.question, quizzes) })),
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
  const lead = props.text.slice(0, blocks[0].start).trim();
  return (
    <RegenerationBusyContext.Provider value={props.regenerationBusy}>
      {badge}
      {lead && <SectionDocument text={lead} questions={noQuestions} quizzes={noQuizzes} marked />}
      {blocks.map((block, index) => {
        const itemKey = `${props.sectionKey}:answer-${index}`;
        const streaming = streamingLast && index === blocks.length - 1;
        const blockProps: AnswerBlockProps = {
          index,
          itemKey,
          text: block.text,
          question: block.question,
          hasAnswer: block.answer !== "",
          quizzes: block.quizzes,
          streaming,
          sectionIndex: props.sectionIndex,
          regenerating: props.regeneratingBlock === index,
          onRegenerate: props.onRegenerate,
          copied: props.copied === itemKey ? itemKey : null,
          onCopy: props.onCopy,
        };
        // Only the block being answered follows the question being answered.
        return <ListenAnswerBlock key={index} {...blockProps} pendingQuestion={streaming ? pendingQuestion : null} />;
      })}
      {statusLine}
    </RegenerationBusyContext.Provider>
  );
});
