// The workspace's side of Listen: the Listen button, tile and shortcut start and stop a run; every
// answer is filed once into the session the run is bound to and released to the core after the
// save; the end of a run, the errors, the warnings and the session limit are told once.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { classifyPermissionError, localizeCommandError } from "../../bridge/errors";
import { buildSessionHistory } from "../../capture/history";
import type { Translate } from "../../i18n/keys";
import { finishListenRecord, newListenRun, placeListenAnswer, type ListenRun } from "../../listen/filing";
import { buildListenNote } from "../../listen/listen-note";
import { listenTargetOf, readListenTargets, rememberListenTarget } from "../../listen/listen-targets";
import { windowStorage } from "../../workspace/window-storage";
import { deriveListen } from "../../listen/status";
import { useStreamedNoteTitle, type VoiceAssistantHook } from "../../listen/useVoiceAssistant";
import type { PermissionGate } from "../../onboarding/usePermissionGate";
import type { SettingsState } from "../../records/settings";
import type { StoredSession } from "../../records/sessions";
import { retryWithBackoff } from "../../sessions/records";
import type { SessionsStateHook } from "../../sessions/useSessionsState";
import { showWorkspaceError } from "../../workspace/errors";
import { workspaceNotices } from "../../workspace/notices";
import { visibleSessions } from "../../workspace/session-list";

export const fiveMinutesMs = 300_000;
const silentWarningMs = 12_000;
const limitNoticeMs = 5000;

export interface WorkspaceListenOptions {
  // The workspace's one Listen hook (the demo reads it too).
  voice: VoiceAssistantHook;
  sessions: SessionsStateHook;
  current: StoredSession | undefined;
  show: (id: string | null) => void;
  contextId: string;
  userId: string | null;
  captureBusy: boolean;
  capturePreparing: boolean;
  regenerationBusy: boolean;
  saveContextFirst: (projectId: string) => Promise<boolean>;
  gate?: PermissionGate;
  settings: SettingsState;
  updateSettings: (updater: (current: SettingsState) => SettingsState) => void;
  t: Translate;
  // The demo, while it runs, takes the Listen button over (it is built beside this).
  demoRunning?: boolean;
  onDemoCancel?: () => void;
  demoExitDialogOpen?: boolean;
}

export function useWorkspaceListen(options: WorkspaceListenOptions) {
  const { sessions, show, t } = options;
  // The sessions client's functions are stable; the hook's object is new on every render.
  const { mutateSessions, getSessions, flushSessionsMutations, isLoaded } = sessions;
  const voice = options.voice;
  const assistant = voice.assistant;
  const { status, answer, revision, answeredQuestion } = voice.state;
  const derived = deriveListen(status, answeredQuestion);
  const [run, setRunState] = useState<ListenRun>(() => newListenRun());
  const runRef = useRef(run);
  const setRun = useCallback((next: ListenRun) => {
    runRef.current = next;
    setRunState(next);
  }, []);
  const [disclosureOpen, setDisclosureOpen] = useState(false);
  const [analysisRevision, setAnalysisRevision] = useState(0);
  const live = useRef(options);
  live.current = options;
  const derivedRef = useRef(derived);
  derivedRef.current = derived;

  const answerFiled = answer !== null && revision <= run.appliedRevision;
  const listenScreen =
    derived.engaged &&
    !options.captureBusy &&
    !options.capturePreparing &&
    (!options.current || (run.binding !== null && options.current.id === run.binding.noteId));

  // ---- starting

  const startListen = useCallback(
    async (demoScenarioId?: string): Promise<void> => {
      const now = live.current;
      if (now.captureBusy || now.regenerationBusy || derivedRef.current.finishing) return;
      const permissions = now.gate;
      if (!demoScenarioId && permissions && !permissions.allowed("systemAudio")) {
        permissions.check("systemAudio", () => void startListen());
        return;
      }
      const target = runRef.current.targetSession;
      const contextId = target?.contextId ?? now.contextId;
      if (!(await now.saveContextFirst(contextId))) return;
      const shown = target ? (now.sessions.getSession(target.id) ?? target) : null;
      now.show(shown?.id ?? null);
      const demoIndex = demoScenarioId && shown ? (shown.captureSessionKinds ?? []).lastIndexOf("listen_demo") : -1;
      setRun(
        newListenRun({
          startedAtMs: Date.now(),
          targetSession: shown,
          binding: shown ? { contextId, noteId: shown.id, sessionId: "pending" } : null,
          captureIndex: demoIndex >= 0 ? demoIndex : null,
          contextId,
          demo: Boolean(demoScenarioId),
          appliedRevision: runRef.current.appliedRevision,
          // An answer an earlier stop left finishing is filed while this run goes on: beside it, the
          // run does not read "No questions detected".
          questionDetected: assistant.getState().finishingAnswers.length > 0,
        }),
      );
      await assistant.start(contextId, buildSessionHistory(shown), demoScenarioId);
    },
    [assistant, setRun],
  );

  const toggleListen = useCallback(() => {
    const now = live.current;
    if (now.demoExitDialogOpen) return;
    if (now.demoRunning) {
      now.onDemoCancel?.();
      return;
    }
    if (derivedRef.current.engaged) {
      workspaceNotices.hide("listen");
      void assistant.stop();
      return;
    }
    if (now.captureBusy || now.regenerationBusy || derivedRef.current.finishing) return;
    setRun({ ...runRef.current, targetSession: now.current ?? null });
    if (now.settings.application.voiceCloudDisclosureAccepted === true) void startListen();
    else setDisclosureOpen(true);
  }, [assistant, startListen, setRun]);

  const startDemoScenario = useCallback(
    (scenarioId: string, sameSession: boolean) => {
      setRun({ ...runRef.current, targetSession: sameSession ? runRef.current.targetSession : null });
      return startListen(scenarioId);
    },
    [startListen, setRun],
  );

  const confirmDisclosure = useCallback(() => {
    live.current.updateSettings((s) =>
      s.application.voiceCloudDisclosureAccepted === true ? s : { ...s, application: { ...s.application, voiceCloudDisclosureAccepted: true } },
    );
    setDisclosureOpen(false);
    void startListen();
  }, [startListen]);

  // ---- filing the answers

  useEffect(() => {
    if (!answer || revision <= runRef.current.appliedRevision || !isLoaded) return;
    const file = () => {
      const current = runRef.current;
      if (revision <= current.appliedRevision) return;
      const placement = placeListenAnswer(answer, current, {
        sessions: getSessions(),
        userId: live.current.userId,
        currentContextId: live.current.contextId,
        nowMs: Date.now(),
        targetOf: (sessionId) => listenTargetOf(windowStorage(), sessionId)?.noteId,
      });
      let next: ListenRun = { ...current, appliedRevision: revision };
      if (placement.live) {
        next = { ...next, binding: placement.live.binding, captureIndex: placement.live.captureIndex, targetSession: placement.live.session };
      }
      setRun(next);
      if (placement.mutation) mutateSessions(placement.mutation);
      if (placement.mutation && placement.live && (status.active || Boolean(answer.demoScenarioId))) {
        if (!live.current.current) live.current.show(placement.live.session.id);
        setAnalysisRevision((value) => value + 1);
      }
    };
    // Filed in a task of its own: the answer's arrival has just redrawn the note, and filing draws
    // it again and saves it; both in the one task made a long one, which stalls the waveform.
    const timer = setTimeout(file, 0);
    return () => clearTimeout(timer);
  }, [answer, revision, isLoaded, getSessions, mutateSessions, status.active, setRun]);

  // The answer is released to the core once the session that holds it is saved.
  const releasing = answerFiled ? (answer?.batch.captureId ?? null) : null;
  useEffect(() => {
    if (!releasing) return;
    const loop = retryWithBackoff(
      async () => {
        await flushSessionsMutations();
        await assistant.acknowledgeAnswer(releasing);
      },
      (error) => showWorkspaceError(error, t("prompter.autopilot.errorBody"), t),
    );
    return () => loop.cancel();
  }, [releasing, revision, flushSessionsMutations, assistant, t]);

  // ---- the end of a run

  useEffect(() => {
    if (derived.listening && !runRef.current.listened) setRun({ ...runRef.current, listened: true });
  }, [derived.listening, setRun]);
  useEffect(() => {
    if (derived.questionDetected && !runRef.current.questionDetected) setRun({ ...runRef.current, questionDetected: true });
  }, [derived.questionDetected, setRun]);
  // Where this run's answers go, kept for an answer that a stop or a quit leaves to finish.
  const heardSessionId = derived.questionDetected ? status.sessionId : null;
  useEffect(() => {
    const binding = runRef.current.binding;
    if (!heardSessionId || !binding || runRef.current.demo) return;
    rememberListenTarget(windowStorage(), { sessionId: heardSessionId, noteId: binding.noteId });
  }, [heardSessionId]);

  const sawEngaged = useRef(false);
  const ending = useRef(false);
  useEffect(() => {
    if (derived.engaged) {
      sawEngaged.current = true;
      ending.current = false;
      return;
    }
    if (!sawEngaged.current) return;
    if (!ending.current) {
      ending.current = true;
      setRun({ ...runRef.current, endedAtMs: Date.now() });
      return;
    }
    if (derived.finishing || (answer !== null && !answerFiled) || !isLoaded) return;
    sawEngaged.current = false;
    ending.current = false;
    const ended = runRef.current;
    const seenTarget = ended.targetSession
      ? visibleSessions(getSessions(), live.current.userId).find((session) => session.id === ended.targetSession!.id)
      : undefined;
    const result = finishListenRecord(ended, {
      noQuestionsText: t("prompter.voice.noQuestionsDetected"),
      emptySessionTitle: t("prompter.voice.emptySessionTitle"),
      seenTarget,
    });
    if (result.mutation) mutateSessions(result.mutation);
    setRun({
      ...ended,
      targetSession: result.targetSession ?? ended.targetSession,
      captureIndex: result.captureIndex ?? ended.captureIndex,
      stoppedBySessionSwitch: false,
    });
    if (result.show) show(result.show);
    workspaceNotices.hide("listen");
    if (!ended.stoppedBySessionSwitch && !ended.demo && status.phase !== "error") {
      const message = status.stopReason === "silence" ? t("prompter.voice.silenceStoppedNotice") : t("prompter.voice.stoppedNotice");
      workspaceNotices.show("listen", { content: { type: "message", message } });
    }
  }, [derived.engaged, derived.finishing, answer, answerFiled, run.endedAtMs, isLoaded, getSessions, mutateSessions, status.phase, status.stopReason, show, t, setRun]);

  // ---- errors, each text once while the phase stays "error"

  const shownError = useRef<string | null>(null);
  const sleepShown = useRef(false);
  useEffect(() => {
    if (status.phase !== "error") {
      shownError.current = null;
      if (sleepShown.current) {
        sleepShown.current = false;
        workspaceNotices.hide("session");
      }
      return;
    }
    const error = status.error;
    if (!error || error === shownError.current || runRef.current.demo) return;
    shownError.current = error;
    const permission = classifyPermissionError(error);
    if (permission && live.current.gate) {
      live.current.gate.offer(permission);
      return;
    }
    if (error === "LISTEN_SYSTEM_SLEEP") {
      sleepShown.current = true;
      workspaceNotices.show("session", {
        tone: "error",
        persistent: true,
        content: { type: "message", message: localizeCommandError(error, t) },
        action: { label: t("listen.closeNotice"), onClick: () => workspaceNotices.hide("session") },
      });
      return;
    }
    showWorkspaceError(error, t("prompter.autopilot.errorBody"), t);
  }, [status.phase, status.error, t]);

  // ---- the silent-audio warning, once until Listen is inactive again

  const warned = useRef(false);
  useEffect(() => {
    if (!status.active) {
      warned.current = false;
      workspaceNotices.hide("listenWarning");
      return;
    }
    if (status.warning !== "SYSTEM_AUDIO_SILENT") {
      workspaceNotices.hide("listenWarning");
      return;
    }
    if (warned.current) return;
    warned.current = true;
    workspaceNotices.show("listenWarning", { durationMs: silentWarningMs, content: { type: "message", message: t("prompter.voice.systemAudioSilent") } });
  }, [status.active, status.warning, t]);

  // ---- five minutes before the session limit, once per Listen session (never in the demo)

  const limitWarned = useRef(new Set<string>());
  useEffect(() => {
    const sessionId = status.sessionId;
    const deadline = status.listenDeadlineAtMs;
    if (!status.active || run.demo || !sessionId || deadline === null || limitWarned.current.has(sessionId)) return;
    const left = deadline - Date.now();
    if (left <= 0) return;
    const timer = setTimeout(() => {
      limitWarned.current.add(sessionId);
      workspaceNotices.show("listen", { durationMs: limitNoticeMs, content: { type: "message", message: t("prompter.voice.sessionLimitSoon") } });
    }, Math.max(0, left - fiveMinutesMs));
    return () => clearTimeout(timer);
  }, [status, run.demo, t]);

  // ---- Escape stops Listen when no capture has it

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
      if (!derivedRef.current.engaged || live.current.captureBusy) return;
      const open = '[role="dialog"], [role="alertdialog"], [role="menu"]';
      if ((event.target as Element | null)?.closest?.(open) || document.querySelector(open)) return;
      event.preventDefault();
      workspaceNotices.hide("listen");
      void assistant.stop();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [assistant]);

  // ---- other actions of the workspace

  // Choosing another session while Listen runs leaves Listen; true when it did.
  const leaveForSession = useCallback(
    (id: string): boolean => {
      const now = live.current;
      if (!derivedRef.current.engaged || now.demoRunning || now.current?.id === id) return false;
      setRun({ ...runRef.current, stoppedBySessionSwitch: true });
      workspaceNotices.hide("listen");
      workspaceNotices.show("session", { content: { type: "message", message: t("prompter.voice.stoppedOnSessionChange") } });
      if (assistant.getState().status.phase === "answering") void assistant.finishCurrentAnswer();
      else void assistant.stop();
      return true;
    },
    [assistant, setRun, t],
  );

  const stop = useCallback(() => assistant.stop(), [assistant]);

  // A regenerated answer changed the note the run holds a copy of: the copy follows.
  const replaceHeldNote = useCallback(
    (session: StoredSession) => {
      if (runRef.current.targetSession?.id === session.id) setRun({ ...runRef.current, targetSession: session });
    },
    [setRun],
  );

  // The note of the Listen screen. The streamed pieces are added by the note itself (ListenNote).
  const unfiledAnswer = answer && !answerFiled ? answer : null;
  const base = run.binding ? visibleSessions(sessions.state.sessions, options.userId).find((s) => s.id === run.binding!.noteId) : undefined;
  const titles = useMemo(
    () => ({ connecting: t("prompter.voice.connectingTitle"), answering: t("prompter.voice.questionDetected"), listening: t("prompter.voice.listeningTitle") }),
    [t],
  );
  // A note that held no text takes the streamed answer's title, as the answer written later will.
  const titleFromStream = listenScreen && derived.questionDetected && !unfiledAnswer && !base?.text?.trim();
  const streamedTitle = useStreamedNoteTitle(assistant, titleFromStream);
  const builtNote = listenScreen
    ? buildListenNote({
        base,
        status,
        questionDetected: derived.questionDetected,
        unfiledAnswer,
        progress: null,
        captureIndex: run.captureIndex,
        contextId: options.contextId,
        titles,
      })
    : null;
  const screenNote =
    builtNote && streamedTitle !== null ? { ...builtNote, title: streamedTitle } : builtNote;

  // The questions whose answers a stop left to finish, where their answers will go: the shown
  // session, or (no session shown) the new session they will make.
  const finishingAnswers = voice.state.finishingAnswers;
  const shownId = options.current?.id ?? null;
  const finishingHere = useMemo(() => {
    if (finishingAnswers.length === 0) return finishingAnswers;
    const targets = readListenTargets(windowStorage());
    return finishingAnswers.filter((finishing) => (targets.find((t) => t.sessionId === finishing.sessionId)?.noteId ?? null) === shownId);
  }, [finishingAnswers, shownId]);

  return {
    voice,
    status,
    derived,
    finishingHere,
    run,
    listenScreen,
    screenNote,
    base,
    unfiledAnswer,
    titles,
    answerFiled,
    analysisRevision,
    disclosureOpen,
    confirmDisclosure,
    cancelDisclosure: () => setDisclosureOpen(false),
    toggleListen,
    startListen,
    startDemoScenario,
    leaveForSession,
    stop,
    replaceHeldNote,
    errorText: status.error ? localizeCommandError(status.error, t) : null,
    boundNoteId: run.binding?.noteId ?? null,
  };
}

export type WorkspaceListen = ReturnType<typeof useWorkspaceListen>;
