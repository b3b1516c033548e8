// The demo's part of the workspace while it is entered: the preparing view until the questions are
// in, then, below the note, what the current question allows next. The question's recording is
// ListenDemoRecording, kept apart so that it does not move with the note.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { localizeCommandError } from "../bridge/errors";
import { AppButton } from "../components/AppButton";
import { ListenDemoPreparingView } from "./ListenDemoPreparingView";
import type { ListenDemo } from "./useListenDemo";
import "./listen-demo.css";

export function ListenDemoControls({ demo, badge }: { demo: ListenDemo; badge: ReactNode }) {
  const { t } = useTranslation();
  if (!demo.started) return null;
  if (!demo.selected) {
    return (
      <ListenDemoPreparingView
        badge={badge}
        preparing={demo.preparing}
        error={demo.error}
        limitReached={demo.limitReached}
        onStart={() => void demo.start()}
      />
    );
  }
  const message = demo.error ?? demo.sessionError;
  const retryShown = demo.sessionError !== null || (demo.error !== null && !demo.playbackBlocked);
  const rowShown = demo.canAdvance || message !== null || demo.playbackBlocked;
  if (!rowShown) return null;
  return (
    <div className="listen-demo-session">
      {message !== null && <p role="alert">{localizeCommandError(message, t)}</p>}
      {demo.canAdvance && (
        <AppButton variant="primary" onClick={() => void demo.nextQuestion()}>
          {t("listenDemo.nextQuestion")}
        </AppButton>
      )}
      {retryShown && (
        <AppButton disabled={demo.retrying || demo.limitReached} onClick={() => void demo.retry()}>
          {t("listenDemo.retryQuestion")}
        </AppButton>
      )}
      {demo.playbackBlocked && (
        <AppButton variant="primary" onClick={() => void demo.play()}>
          {t("listenDemo.play")}
        </AppButton>
      )}
    </div>
  );
}
