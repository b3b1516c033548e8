// The pending-capture block under the note: the mode badge, the streamed preview of questions and
// answers, and the status line of the capture.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { closeOpenFence, repairCodeFences, splitCodeSegments } from "../../answers/fences";
import { CodeBlock } from "../../answers/CodeBlock";
import { MarkdownDocument } from "../../answers/MarkdownDocument";
import { formatQuestionText, quizChoiceLines, stripQuizChoices } from "../../answers/questions";
import type { PreviewTask } from "../../capture/stream-parser";
import { StatusSweepLabel } from "../../components/StatusSweepLabel";

export type AnalysisStatusKind = "waiting" | "analyzing" | null;

export function AnalysisStatus({ status }: { status: AnalysisStatusKind }) {
  const { t } = useTranslation();
  if (!status) return null;
  const label = status === "waiting" ? t("prompter.chrome.waitingForSlot") : t("prompter.chrome.captureAnalyzingBadge");
  return (
    <div className="workspace-analysis-status" role="status" aria-live="polite">
      <StatusSweepLabel text={label} />
    </div>
  );
}

export function StreamingAnswer({ text }: { text: string }) {
  const segments = splitCodeSegments(closeOpenFence(repairCodeFences(text)));
  return (
    <div className="workspace-capture-preview-answer">
      {segments.map((segment, index) =>
        segment.kind === "code" ? (
          <CodeBlock key={index} code={segment.text} language={segment.language} highlight={false} />
        ) : (
          <MarkdownDocument key={index} text={segment.text} className="workspace-note-document workspace-streaming-document" />
        ),
      )}
    </div>
  );
}

const collapseChars = 360;
const collapseLines = 4;

export function CapturedTextPreview({ text }: { text: string }) {
  const { t } = useTranslation();
  const long = text.length > collapseChars || text.split("\n").length > collapseLines;
  const [collapsed, setCollapsed] = useState(long);
  return (
    <div className="workspace-capture-preview" data-selectable-text="">
      <p className={["workspace-capture-preview-text", collapsed ? "is-collapsed" : ""].filter(Boolean).join(" ")}>{text}</p>
      {long && (
        <button type="button" className="workspace-capture-preview-toggle" aria-expanded={!collapsed} onClick={() => setCollapsed((value) => !value)}>
          {collapsed ? t("prompter.autopilot.showCapturedText") : t("prompter.autopilot.hideCapturedText")}
        </button>
      )}
    </div>
  );
}

export function CapturePreview({ text, tasks }: { text: string | null; tasks: PreviewTask[] }) {
  if (tasks.length > 0) {
    return (
      <div className="workspace-capture-preview" data-selectable-text="">
        {tasks.map((task, index) => {
          const question = task.quiz ? stripQuizChoices(task.question, task.quiz) : task.question;
          let markdown = formatQuestionText(question);
          if (task.quiz) markdown += `\n\n${quizChoiceLines(task.quiz).map((line) => `- ${line}`).join("\n")}`;
          return (
            <div key={index} className="workspace-capture-preview-task">
              <MarkdownDocument text={markdown} className="workspace-capture-preview-text" formatQuestions quizzes={task.quiz ? [task.quiz] : []} />
              {task.answer.trim() !== "" && <StreamingAnswer text={task.answer} />}
            </div>
          );
        })}
      </div>
    );
  }
  if (text && text.trim()) return <CapturedTextPreview text={text.trim()} />;
  return null;
}

export function PendingCapture(props: { kind: "select" | "screen"; text: string | null; tasks: PreviewTask[]; status: AnalysisStatusKind; divider: boolean }) {
  const { t } = useTranslation();
  const title = props.kind === "select" ? t("prompter.autopilot.captureTitle") : t("prompter.autopilot.screenCaptureTitle");
  return (
    <>
      {props.divider && <hr className="workspace-note-pending-divider" />}
      <div className="workspace-note-pending-capture">
        <span className={`workspace-note-mode is-${props.kind}`}>{props.kind === "select" ? t("prompter.chrome.aiBadge") : t("prompter.chrome.screenBadge")}</span>
        <CapturePreview text={props.text} tasks={props.tasks} />
        {props.status ? (
          <AnalysisStatus status={props.status} />
        ) : (
          <div className="workspace-analysis-status" role="status" aria-live="polite">
            <StatusSweepLabel text={`${title}…`} />
          </div>
        )}
      </div>
    </>
  );
}
