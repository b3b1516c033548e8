// The workspace's side of captures: the buttons and shortcuts start one, the hook runs it, and the
// finished answer is written once into the note that was shown when the capture was asked for.
import { useCallback, useEffect, useRef, useState } from "react";
import { classifyPermissionError } from "../../bridge/errors";
import type { Translate } from "../../i18n/keys";
import { buildSessionHistory } from "../../capture/history";
import type { CaptureWindow, SessionHistoryTurn } from "../../records/capture";
import type { CaptureMode } from "../../capture/controller";
import { noteWithCloudAction, planCaptureCommit } from "../../capture/commit";
import { appendCaptureSection, createCaptureSession, latestSession, retryWithBackoff } from "../../sessions/records";
import { taskRendering, tasksToMarkdown } from "../../answers/questions";
import type { QuizAnswer, StoredSession } from "../../records/sessions";
import { useCaptureAnalysis } from "../../capture/useCaptureAnalysis";
import { flushProjectContext } from "../../context/flush";
import type { SessionsStateHook } from "../../sessions/useSessionsState";
import { showWorkspaceError } from "../../workspace/errors";
import { workspaceNotices } from "../../workspace/notices";
import type { PermissionGate } from "../../onboarding/usePermissionGate";

interface QueuedRequest {
  captureMode: CaptureMode;
  captureWindow: CaptureWindow;
  contextId: string;
  sessionHistory: SessionHistoryTurn[];
}

export function useWorkspaceCapture(options: {
  sessions: SessionsStateHook;
  current: StoredSession | undefined;
  contextId: string;
  userId: string | null;
  show: (id: string) => void;
  t: Translate;
  gate?: PermissionGate;
  // Told of each session made for a recovered answer, with the context the session took.
  onRecoveredSession?: (sessionId: string, contextId: string) => void;
}) {
  const { sessions, current, contextId, userId, show, t, gate } = options;
  const onRecoveredSession = useRef(options.onRecoveredSession);
  onRecoveredSession.current = options.onRecoveredSession;
  const [engaged, setEngaged] = useState(false);
  const { state, controller } = useCaptureAnalysis(engaged, userId);
  const [analysisRevision, setAnalysisRevision] = useState(0);
  const queued = useRef<QueuedRequest | null>(null);
  const target = useRef<{ projectId: string; noteId: string | null } | null>(null);
  const committed = useRef(0);
  const busy = (engaged && state.phase === "preparing") || state.captureOperationActive;
  const busyRef = useRef(busy);
  busyRef.current = busy;
  const live = useRef({ state, engaged, current, contextId });
  live.current = { state, engaged, current, contextId };

  // A cloud answer is acknowledged only once the note that holds it is saved; saving retries with
  // back-off for as long as the workspace lives, and only the first failure is shown.
  const acknowledging = useRef(new Map<string, { cancel: () => void }>());
  useEffect(() => {
    const running = acknowledging.current;
    return () => {
      for (const loop of running.values()) loop.cancel();
      running.clear();
    };
  }, []);
  const acknowledgeAfterSave = useCallback(
    (actionId: string) => {
      if (acknowledging.current.has(actionId)) return;
      const loop = retryWithBackoff(
        async () => {
          await sessions.flushSessionsMutations();
          controller.acknowledgeCloudResult(actionId);
        },
        (error) => showWorkspaceError(error, t("prompter.autopilot.errorBody"), t),
      );
      acknowledging.current.set(actionId, loop);
      void loop.done.finally(() => acknowledging.current.delete(actionId));
    },
    [sessions, controller, t],
  );

  const disengage = useCallback(() => {
    queued.current = null;
    target.current = null;
    setEngaged(false);
  }, []);

  const gateRef = useRef(gate);
  gateRef.current = gate;
  const requestCapture = useCallback(
    (captureMode: CaptureMode, projectId: string, note: StoredSession | undefined, captureWindow: CaptureWindow) => {
      if (busyRef.current) return;
      const { state: now, engaged: isEngaged } = live.current;
      const sessionHistory = buildSessionHistory(note);
      target.current = { projectId, noteId: note?.id ?? null };
      const request = { captureMode, captureWindow, contextId: projectId, sessionHistory };
      if (isEngaged && (now.phase === "ready" || now.phase === "answered")) {
        void controller.capture(projectId, captureMode, sessionHistory, captureWindow);
        return;
      }
      queued.current = request;
      if (isEngaged && now.phase === "error") controller.retryPreparation();
      else setEngaged(true);
    },
    [controller],
  );

  // The target is the note shown now (or the current project without a note). What the user typed
  // into that project's context is saved first, so that the capture is answered with it; one save
  // at a time, and a request while one runs is dropped.
  // Shared with Listen: false when another save runs (the request is dropped) or the save failed
  // (its error is shown).
  const flushing = useRef(false);
  const saveContextFirst = useCallback(
    async (projectId: string): Promise<boolean> => {
      if (flushing.current) return false;
      flushing.current = true;
      try {
        await flushProjectContext(projectId);
        return true;
      } catch (error) {
        console.error("Could not save the session context before analysis", error);
        showWorkspaceError(error, t("prompter.autopilot.errorBody"), t);
        return false;
      } finally {
        flushing.current = false;
      }
    },
    [t],
  );
  const startCapture = useCallback(
    async (captureMode: CaptureMode, captureWindow: CaptureWindow = "main"): Promise<void> => {
      if (busyRef.current || flushing.current) return;
      // A deferred setup asks for the screen permission before the first capture of this window.
      const permissions = gateRef.current;
      if (permissions && !permissions.allowed("screen")) {
        permissions.check("screen", () => void startCapture(captureMode, captureWindow));
        return;
      }
      const { current: note, contextId: project } = live.current;
      const projectId = note?.contextId ?? project;
      if (!(await saveContextFirst(projectId))) return;
      requestCapture(captureMode, projectId, note, captureWindow);
    },
    [requestCapture, saveContextFirst],
  );

  const startAreaCapture = useCallback((captureWindow: CaptureWindow = "main") => void startCapture("selection", captureWindow), [startCapture]);
  const startScreenCapture = useCallback(() => void startCapture("screenInstant"), [startCapture]);

  // A queued request starts as soon as the hook is ready.
  useEffect(() => {
    if (state.phase !== "ready" || !queued.current) return;
    const request = queued.current;
    queued.current = null;
    void controller.capture(request.contextId, request.captureMode, request.sessionHistory, request.captureWindow);
  }, [state.phase, controller]);

  // A cancelled or empty capture ends the engagement.
  const seenCancellation = useRef(0);
  useEffect(() => {
    if (state.cancellationRevision === 0 || state.cancellationRevision === seenCancellation.current) return;
    seenCancellation.current = state.cancellationRevision;
    disengage();
  }, [state.cancellationRevision, disengage]);

  const seenNoContent = useRef(0);
  useEffect(() => {
    if (state.noContentReturnRevision === 0 || state.noContentReturnRevision === seenNoContent.current) return;
    seenNoContent.current = state.noContentReturnRevision;
    workspaceNotices.show("session", {
      durationMs: 6000,
      content: { type: "message", message: t("prompter.autopilot.noAnalyzableContent") },
    });
  }, [state.noContentReturnRevision, t]);

  // A failure is shown once and ends the engagement; a refused permission opens its prompt instead.
  useEffect(() => {
    if (state.phase !== "error" || !engaged) return;
    const permission = classifyPermissionError(state.error);
    if (permission && gateRef.current) gateRef.current.offer(permission);
    else showWorkspaceError(state.error ?? "", t("prompter.autopilot.errorBody"), t);
    disengage();
  }, [state.phase, state.error, engaged, disengage, t]);

  // The answer is written once per revision.
  useEffect(() => {
    const batch = state.batch;
    if (state.phase !== "answered" || !batch || state.revision <= committed.current) return;
    committed.current = state.revision;
    const commitTarget = target.current;
    const note = commitTarget?.noteId ? sessions.getSession(commitTarget.noteId) : undefined;
    const plan = planCaptureCommit(batch, state.recognizedText, note, userId, commitTarget?.projectId ?? contextId, undefined, sessions.getSessions());
    if (plan.error) showWorkspaceError(plan.error, t("prompter.autopilot.errorBody"), t);
    if (plan.mutation) sessions.mutateSessions(plan.mutation);
    if (plan.acknowledge) acknowledgeAfterSave(plan.acknowledge);
    if (plan.selectId) {
      sessions.mutateSessions({ type: "selectSession", sessionId: plan.selectId });
      show(plan.selectId);
    }
    if (plan.revealed) setAnalysisRevision((value) => value + 1);
    disengage();
  }, [state.phase, state.batch, state.revision, state.recognizedText, sessions, userId, contextId, show, disengage, acknowledgeAfterSave, t]);

  // Cloud answers recovered from an earlier page life are filed once per action, after the sessions
  // have loaded: into the note that waits for a capture of that project, else its latest note, else
  // a note of their own.
  const filed = useRef(new Set<string>());
  useEffect(() => {
    if (!sessions.isLoaded || !userId) return;
    for (const { batch, projectId } of state.recoveredResults) {
      const action = batch.cloudAction;
      if (!action || action.owner !== userId || filed.current.has(action.id)) continue;
      filed.current.add(action.id);
      const all = sessions.getSessions();
      if (!noteWithCloudAction(all, action.id)) {
        const waiting = target.current?.projectId === projectId && target.current.noteId ? sessions.getSession(target.current.noteId) : undefined;
        const mine = all.filter((note) => note.contextId === projectId && (!note.ownerUserId || note.ownerUserId === userId));
        const note = waiting && (!waiting.ownerUserId || waiting.ownerUserId === userId) ? waiting : latestSession(mine);
        const text = batch.tasks.length > 0 ? tasksToMarkdown(batch.tasks) : "";
        if (note && text) {
          const questions = batch.tasks.map((task) => taskRendering.taskQuestionText(task));
          const quizzes = batch.tasks.map((task) => task.quiz).filter((quiz): quiz is QuizAnswer => Boolean(quiz));
          const next = appendCaptureSection(note, text, new Date().toISOString(), batch.analysisSource ?? null, "screen", questions, quizzes);
          sessions.mutateSessions({
            type: "updateSession",
            session: { ...next, readOnly: true, cloudActionIds: [...(note.cloudActionIds ?? []), action.id], ownerUserId: action.owner },
          });
        } else if (!note) {
          const created = createCaptureSession(batch.tasks, batch.noteTitle ?? "", "", batch.analysisSource ?? null, "screen", taskRendering);
          sessions.mutateSessions({
            type: "createSession",
            session: { ...created, id: action.id, contextId: projectId, cloudActionIds: [action.id], ownerUserId: action.owner },
          });
          onRecoveredSession.current?.(action.id, projectId);
        }
      }
      acknowledgeAfterSave(action.id);
    }
  }, [state.recoveredResults, sessions, userId, acknowledgeAfterSave]);

  // Escape in the window cancels a capture that is running, unless a dialog or menu has it.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
      if (!busyRef.current && live.current.state.phase !== "thinking") return;
      const target = event.target as Element | null;
      const open = '[role="dialog"], [role="alertdialog"], [role="menu"]';
      if (target?.closest?.(open) || document.querySelector(open)) return;
      event.preventDefault();
      controller.cancelAnalysis();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [controller]);

  // The pending block stays until the answer is written into the note: in between, the note would
  // be shorter for a moment, the view would be pulled up, and the new answer would land below it.
  const awaitingCommit = state.phase === "answered" && state.batch !== null && state.revision > committed.current;
  const pendingKind: "select" | "screen" | null = busy || awaitingCommit ? (state.captureMode === "selection" ? "select" : "screen") : null;
  const pendingNoteId = busy ? (target.current?.noteId ?? null) : null;
  return {
    state,
    controller,
    busy,
    pendingKind,
    pendingNoteId,
    analysisRevision,
    startAreaCapture,
    startScreenCapture,
    cancelAnalysis: () => controller.cancelAnalysis(),
    disengage,
    saveContextFirst,
    preparing: engaged && state.phase === "preparing",
  };
}
