// The demo's part of the workspace while it is entered: the preparing view until the questions are
// in, then the current question's recording and, below the note, what the question allows next.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { localizeCommandError } from "../bridge/errors";
import { AppButton } from "../components/AppButton";
import { ListenDemoPreparingView } from "./ListenDemoPreparingView";
import type { ListenDemo } from "./useListenDemo";
import "./listen-demo.css";

// The recordings come with the prepared demo, never from a path of the page.
export function recordingSource(audioBase64: string): string {
  return `data:audio/wav;base64,${audioBase64}`;
}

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
  return (
    <>
      <audio
        key={demo.selected.id}
        ref={demo.audioRef}
        className="listen-demo-audio"
        src={recordingSource(demo.selected.audio_base64)}
        preload="auto"
        onEnded={() => void demo.ended()}
      />
      {rowShown && (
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
      )}
    </>
  );
}
