// Regenerating the answer of a capture section, or of one answer block of a Listen section, on the
// platform or with the user's own provider key: one at a time; the new answer replaces its range
// only if the range still reads as it did when asked.
import { errorIs } from "../../bridge/error-codes";
import { useCallback, useRef, useState } from "react";
import { bridge } from "../../bridge/api";
import type { Translate } from "../../i18n/keys";
import { invokeCommand } from "../../bridge/invoke";
import type { CaptureResult } from "../../records/capture";
import type { CaptureStreamDelta } from "../../records/contract.generated";
import { buildSessionHistory } from "../../capture/history";
import {
  invalidRegenerationQuestions,
  regeneratedMarkdown,
  regenerationRange,
  replaceRegeneratedAnswer,
} from "../../capture/regeneration";
import { trackEvent } from "../../diagnostics/analytics";
import { askPlatformToRegenerate } from "../../capture/cloud-regeneration";
import type { StoredSession } from "../../records/sessions";
import type { SessionsStateHook } from "../../sessions/useSessionsState";
import { showWorkspaceError } from "../../workspace/errors";

export interface RegenerationTarget {
  noteId: string;
  sectionIndex: number;
  // The answer block being regenerated, or null for the whole section.
  questionIndex: number | null;
}

export function useRegeneration(options: {
  sessions: SessionsStateHook;
  userId: string | null;
  captureBusy: boolean;
  cloudConfigured?: boolean;
  t: Translate;
  // Read when a regeneration is asked: true when Listen (or its demo) refuses it now; a whole
  // section is refused while Listen runs at all.
  refusedByListen?: (wholeSection: boolean) => boolean;
  // The regenerated note, for those that hold a copy of it.
  onReplaced?: (session: StoredSession) => void;
}) {
  const { sessions, userId, captureBusy, cloudConfigured = false, t } = options;
  const [target, setTarget] = useState<RegenerationTarget | null>(null);
  const running = useRef(false);
  const live = useRef(options);
  live.current = options;

  const regenerate = useCallback(
    async (note: StoredSession, sectionIndex: number, questionIndex?: number) => {
      if (running.current || captureBusy) return;
      if (live.current.refusedByListen?.(questionIndex === undefined)) return;
      if (note.ownerUserId && note.ownerUserId !== userId) return;
      trackEvent("workspace_action", { action: "regenerate" });
      running.current = true;
      setTarget({ noteId: note.id, sectionIndex, questionIndex: questionIndex ?? null });
      let settleResult: () => void = () => undefined;
      try {
        const range = regenerationRange(note, sectionIndex, questionIndex);
        const questions = range?.questions ?? [];
        if (!range || questions.length === 0) throw new Error(invalidRegenerationQuestions);
        const request = {
          projectId: note.contextId ?? "",
          questions,
          sessionHistory: buildSessionHistory({ text: (note.text ?? "").slice(0, range.start) }),
        };
        let answer: CaptureResult;
        if (cloudConfigured) {
          const asked = await askPlatformToRegenerate(note, sectionIndex, request, undefined, questionIndex);
          answer = asked.answer;
          settleResult = asked.acknowledge;
        } else {
          answer = await invokeCommand("autopilot_regenerate_answer", { ...request, onProgress: bridge().createChannel<CaptureStreamDelta>(() => undefined) });
        }
        if (!answer || answer.status !== "ok" || !Array.isArray(answer.tasks) || answer.tasks.length !== questions.length) {
          settleResult();
          throw new Error("INVALID_AI_RESULT");
        }
        const now = sessions.getSession(note.id);
        const nowRange = now ? regenerationRange(now, sectionIndex, questionIndex) : null;
        // The note changed while the answer was made: the new answer is dropped.
        if (!now || !nowRange || nowRange.original !== range.original) {
          settleResult();
          return;
        }
        const actionId = answer.cloudAction?.id;
        if (!actionId || !now.cloudActionIds?.includes(actionId)) {
          const { text, tasks } = regeneratedMarkdown(questions, answer.tasks);
          const replaced = replaceRegeneratedAnswer(now, sectionIndex, text, { tasks, analysisSource: answer.analysisSource }, undefined, questionIndex);
          const session = actionId ? { ...replaced, cloudActionIds: [...(replaced.cloudActionIds ?? []), actionId] } : replaced;
          sessions.mutateSessions({ type: "updateSession", session });
          live.current.onReplaced?.(session);
        }
        await sessions.flushSessionsMutations();
        settleResult();
      } catch (error) {
        const text = error instanceof Error ? error.message : String(error ?? "");
        if (!errorIs(text, "ACTION_CANCELLED") && !errorIs(text, "LOGIN_CANCELLED")) showWorkspaceError(error, t("prompter.autopilot.errorBody"), t);
      } finally {
        running.current = false;
        setTarget(null);
      }
    },
    [sessions, userId, captureBusy, cloudConfigured, t],
  );

  return { target, busy: target !== null, regenerate };
}
