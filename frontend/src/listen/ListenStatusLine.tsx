// The line under the current Listen answer: waiting for a question, answering one, or the error.
import { useTranslation } from "react-i18next";
import { StatusSweepLabel } from "../components/StatusSweepLabel";

export type ListenVoiceStatus = "listening" | "questionDetected";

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
