// The line under the current Listen answer: waiting for a question, answering one, or the error.
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { restSweepWhileHidden } from "./sweep-rest";

export type ListenVoiceStatus = "listening" | "questionDetected";

export function ListenStatusLine({ status, error }: { status: ListenVoiceStatus; error?: string | null }) {
  const { t } = useTranslation();
  const showsError = status === "listening" && Boolean(error);
  const line = showsError
    ? (error as string)
    : status === "questionDetected"
      ? `${t("prompter.voice.questionDetected")}\u2026`
      : `${t("prompter.voice.listeningInlineStatus")}\u2026`;
  // An error line has no sweep; one that comes back gets a new one.
  const label = useRef<HTMLSpanElement>(null);
  useEffect(() => (label.current ? restSweepWhileHidden(label.current) : undefined), [showsError]);
  return (
    <div className={`workspace-note-listening-status${showsError ? " is-error" : ""}`} aria-live="polite" role={showsError ? "alert" : "status"}>
      <span ref={label} className="workspace-analysis-status-label" data-label={line}>
        {line}
      </span>
    </div>
  );
}
