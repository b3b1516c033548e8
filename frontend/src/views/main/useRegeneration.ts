// Regenerating the answer of a capture section, on the platform or with the user's own provider
// key: one at a time; the new answer replaces the section only if the section still reads as it
// did when asked.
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
  replaceRegeneratedAnswer,
  sectionQuestions,
  sectionRange,
} from "../../capture/regeneration";
import { trackEvent } from "../../diagnostics/analytics";
import { askPlatformToRegenerate } from "../../capture/cloud-regeneration";
import type { StoredSession } from "../../records/sessions";
import type { SessionsStateHook } from "../../sessions/useSessionsState";
import { showWorkspaceError } from "../../workspace/errors";

export function useRegeneration(options: { sessions: SessionsStateHook; userId: string | null; captureBusy: boolean; cloudConfigured?: boolean; t: Translate }) {
  const { sessions, userId, captureBusy, cloudConfigured = false, t } = options;
  const [target, setTarget] = useState<{ noteId: string; sectionIndex: number } | null>(null);
  const running = useRef(false);

  const regenerate = useCallback(
    async (note: StoredSession, sectionIndex: number) => {
      if (running.current || captureBusy) return;
      if (note.ownerUserId && note.ownerUserId !== userId) return;
      trackEvent("workspace_action", { action: "regenerate" });
      running.current = true;
      setTarget({ noteId: note.id, sectionIndex });
      let settleResult: () => void = () => undefined;
      try {
        const range = sectionRange(note, sectionIndex);
        const questions = sectionQuestions(note, sectionIndex);
        if (!range || questions.length === 0) throw new Error(invalidRegenerationQuestions);
        const request = {
          projectId: note.contextId ?? "",
          questions,
          sessionHistory: buildSessionHistory({ text: (note.text ?? "").slice(0, range.start) }),
        };
        let answer: CaptureResult;
        if (cloudConfigured) {
          const asked = await askPlatformToRegenerate(note, sectionIndex, request);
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
        const nowRange = now ? sectionRange(now, sectionIndex) : null;
        // The note changed while the answer was made: the new answer is dropped.
        if (!now || !nowRange || nowRange.original !== range.original) {
          settleResult();
          return;
        }
        const actionId = answer.cloudAction?.id;
        if (!actionId || !now.cloudActionIds?.includes(actionId)) {
          const { text, tasks } = regeneratedMarkdown(questions, answer.tasks);
          const replaced = replaceRegeneratedAnswer(now, sectionIndex, text, { tasks, analysisSource: answer.analysisSource });
          const session = actionId ? { ...replaced, cloudActionIds: [...(replaced.cloudActionIds ?? []), actionId] } : replaced;
          sessions.mutateSessions({ type: "updateSession", session });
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
