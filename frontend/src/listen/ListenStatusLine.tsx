// The line under the current Listen answer: waiting for a question, answering one, finishing the
// answer a stop left, or the error.
import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import { StatusSweepLabel } from "../components/StatusSweepLabel";

export type ListenVoiceStatus = "listening" | "questionDetected";

// An answer a stop left is still being made.
export function finishingAnswerText(t: TFunction): string {
  return `${t("prompter.voice.finishingAnswer")}\u2026`;
}

export function ListenStatusLine({ status, error }: { status: ListenVoiceStatus; error?: string | null }) {
  const { t } = useTranslation();
  const showsError = status === "listening" && Boolean(error);
  const line = showsError
    ? (error as string)
    : status === "questionDetected"
      ? `${t("prompter.voice.questionDetected")}\u2026`
      : `${t("prompter.voice.listeningInlineStatus")}\u2026`;
  return (
    <div className={`workspace-note-listening-status${showsError ? " is-error" : ""}`} aria-live="polite" role={showsError ? "alert" : "status"}>
      {/* An error line has no sweep; one that comes back gets a new one. */}
      <StatusSweepLabel text={line} sweeps={!showsError} />
    </div>
  );
}
