// The note of the Listen screen with the answer as it streams in. Only this part follows the
// streamed pieces, so a piece redraws the note (and in it the growing answer), not the workspace.
import type { ReactNode } from "react";
import { buildListenNote } from "../../listen/listen-note";
import { useAnswerProgress } from "../../listen/useVoiceAssistant";
import { NoteView } from "./NoteView";
import type { WorkspaceListen } from "./useWorkspaceListen";

export function ListenNote(props: {
  listen: WorkspaceListen;
  contextId: string;
  demoActive: boolean;
  onEdit: (text: string) => void;
  regenerationBusy: boolean;
  after?: ReactNode;
}) {
  const { listen } = props;
  const progress = useAnswerProgress(listen.voice.assistant);
  const { status, derived, run } = listen;
  const note = buildListenNote({
    base: listen.base,
    status,
    questionDetected: derived.questionDetected,
    unfiledAnswer: listen.unfiledAnswer,
    progress,
    captureIndex: run.captureIndex,
    contextId: props.contextId,
    titles: listen.titles,
  });
  const error = status.error ? listen.errorText : null;
  return (
    <NoteView
      key={note.id}
      session={note}
      onEdit={props.onEdit}
      analysisRevision={listen.analysisRevision}
      regenerationBusy
      after={props.after}
      listen={{
        voiceStatus: derived.questionDetected ? "questionDetected" : "listening",
        voiceError: error,
        listenStartedAt: run.startedAtMs || null,
        pendingListenQuestion: derived.questionDetected ? status.transcript : null,
        listenHasCurrentBlock: run.captureIndex !== null || derived.questionDetected,
        listenDemoActive: props.demoActive,
        questionDetected: derived.questionDetected,
      }}
    />
  );
}
