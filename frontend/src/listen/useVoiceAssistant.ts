// The workspace's Listen hook: one VoiceAssistant for the view's life, its state as React state.
// The streamed answer text is left out of the state that re-renders the workspace: the note that
// shows it subscribes to it alone (useAnswerProgress).
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { bridge } from "../bridge/api";
import { invokeCommand } from "../bridge/invoke";
import { requireSignedInAccount } from "../cloud/sign-in-gate";
import { trackEvent } from "../diagnostics/analytics";
import type { SessionHistoryTurn } from "../records/capture";
import type { VoiceAnswer, VoiceAnswerProgress } from "../records/listen";
import { VoiceAssistant, type VoiceAssistantDeps, type VoiceAssistantState } from "./voice-assistant";

export interface VoiceAssistantHook {
  state: VoiceAssistantState;
  demoAnswer: VoiceAnswer | null;
  start: (projectId: string, sessionHistory: SessionHistoryTurn[], demoScenarioId?: string | null) => Promise<void>;
  stop: () => Promise<void>;
  finishCurrentAnswer: () => Promise<void>;
  acknowledgeAnswer: (captureId: string) => Promise<void>;
  // For the parts that read the streamed answer on their own.
  assistant: VoiceAssistant;
}

export function bridgeVoiceDeps(knownUserId: () => string | null): VoiceAssistantDeps {
  return {
    invoke: invokeCommand,
    listen: (event, handler) => bridge().listen(event, handler),
    requireSignedIn: (signal) => requireSignedInAccount(signal, "session"),
    knownUserId,
    track: trackEvent,
    log: (message, error) => console.error(message, error),
    now: () => Date.now(),
  };
}

export function useVoiceAssistant(knownUserId: string | null = null): VoiceAssistantHook {
  const user = useRef(knownUserId);
  user.current = knownUserId;
  const [assistant] = useState(() => new VoiceAssistant(bridgeVoiceDeps(() => user.current)));
  useEffect(() => {
    assistant.mount();
    return () => assistant.unmount();
  }, [assistant]);
  const state = useSyncExternalStore(assistant.subscribe, assistant.getState);
  const [hook] = useState(() => ({
    start: (projectId: string, history: SessionHistoryTurn[], demoScenarioId?: string | null) => assistant.start(projectId, history, demoScenarioId),
    stop: () => assistant.stop(),
    finishCurrentAnswer: () => assistant.finishCurrentAnswer(),
    acknowledgeAnswer: (captureId: string) => assistant.acknowledgeAnswer(captureId),
  }));
  return { ...hook, state, demoAnswer: assistant.getDemoAnswer(), assistant };
}

export function useAnswerProgress(assistant: VoiceAssistant): VoiceAnswerProgress | null {
  return useSyncExternalStore(assistant.subscribeProgress, assistant.getProgress);
}

// The note title of the answer streaming for the held Listen session, or null (always null unless
// wanted). It changes once per answer at most, so the workspace that shows it is not redrawn for
// every streamed piece.
export function useStreamedNoteTitle(assistant: VoiceAssistant, wanted: boolean): string | null {
  return useSyncExternalStore(assistant.subscribeProgress, () => {
    const progress = wanted ? assistant.getProgress() : null;
    return progress && progress.sessionId === assistant.getState().status.sessionId && progress.text.trim() ? progress.noteTitle : null;
  });
}
