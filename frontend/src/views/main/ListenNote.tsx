// The note of the Listen screen. It is drawn with the question being answered as a bold line; the
// answer streamed for it is read by that one block (ListenLiveAnswer), so a streamed piece redraws
// neither the workspace nor this note.
import { useMemo, useRef, type ReactNode } from "react";
import { buildListenNote } from "../../listen/listen-note";
import { ListenLiveContext, type ListenLiveValue } from "../../listen/ListenLiveAnswer";
import { NoteView } from "./NoteView";
import type { WorkspaceListen } from "./useWorkspaceListen";
import type { RegenerationTarget } from "./useRegeneration";

export function ListenNote(props: {
  listen: WorkspaceListen;
  contextId: string;
  demoActive: boolean;
  onEdit: (text: string) => void;
  regenerationBusy: boolean;
  regenerating: RegenerationTarget | null;
  onRegenerate: (sectionIndex: number, questionIndex?: number) => void;
  after?: ReactNode;
}) {
  const { listen } = props;
  const { status, derived, run } = listen;
  const { base, unfiledAnswer, titles } = listen;
  const { phase, sessionId, transcript, demoScenarioId } = status;
  const { questionDetected } = derived;
  const { captureIndex } = run;
  // The same note while what it is built from stays the same: the workspace redraws this view for
  // many reasons, and a new note object would split its sections, draw every section's footer and
  // watch its size again, all over the whole long note.
  const note = useMemo(
    () =>
      buildListenNote({
        base,
        status,
        questionDetected,
        unfiledAnswer,
        progress: null,
        captureIndex,
        contextId: props.contextId,
        titles,
      }),
    // The status counts only by the fields the note is built from: the core sends it anew often.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [base, phase, sessionId, transcript, demoScenarioId, questionDetected, unfiledAnswer, captureIndex, props.contextId, titles],
  );
  const streamed = useRef(false);
  const assistant = listen.voice.assistant;
  const live = useMemo<ListenLiveValue>(() => ({ source: assistant, sessionId: status.sessionId, streamed }), [assistant, status.sessionId]);
  const error = status.error ? listen.errorText : null;
  return (
    <ListenLiveContext.Provider value={live}>
      {/* Not keyed by the note: the placeholder replaced by the session of the first answer is the
          same view (its following goes on, the demo's recording below it stays the same element). */}
      <NoteView
        session={note}
        onEdit={props.onEdit}
        analysisRevision={listen.analysisRevision}
        regenerationBusy={props.regenerationBusy}
        regeneratingIndex={props.regenerating?.sectionIndex ?? null}
        regeneratingQuestionIndex={props.regenerating?.questionIndex ?? null}
        onRegenerate={props.onRegenerate}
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
    </ListenLiveContext.Provider>
  );
}
