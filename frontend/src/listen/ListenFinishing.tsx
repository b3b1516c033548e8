// Where an answer was streaming when Listen stopped: its question, and that its answer is still being
// made, until the answer is filed.
import { useTranslation } from "react-i18next";
import { StatusSweepLabel } from "../components/StatusSweepLabel";
import type { FinishingVoiceAnswer } from "../records/listen";
import { finishingAnswerText } from "./ListenStatusLine";

export function ListenFinishing({ answers }: { answers: readonly FinishingVoiceAnswer[] }) {
  const { t } = useTranslation();
  if (answers.length === 0) return null;
  return (
    <div className="workspace-listen-finishing">
      {answers.map((answer) => (
        <p key={answer.sessionId} className="workspace-listen-finishing-question">
          <strong>{answer.question}</strong>
        </p>
      ))}
      <div className="workspace-note-listening-status" aria-live="polite" role="status">
        <StatusSweepLabel text={finishingAnswerText(t)} sweeps />
      </div>
    </div>
  );
}
