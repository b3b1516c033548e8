// The Listen demo: the core prepares a short interview from the user's context, and each question's
// recording is played aloud and then handed to a Listen run of its own, which hears, answers and
// files it like any Listen answer. This hook steps through the questions and leaves the demo.
import { useCallback, useEffect, useRef, useState } from "react";
import type { CommandInvoker } from "../bridge/commands";
import { invokeCommand } from "../bridge/invoke";
import type { Scenario } from "../records/contract.generated";
import { deriveListenDemo } from "./derive";
import type { ListenDemoPort } from "./port";
import { errorText } from "../bridge/errors";

export interface ListenDemo {
  // An error code or text for the "Demo unavailable" dialog.
  notice: string | null;
  closeNotice: () => void;
  started: boolean;
  selected: Scenario | null;
  preparing: boolean;
  error: string | null;
  sessionError: string | null;
  playbackBlocked: boolean;
  retrying: boolean;
  limitReached: boolean;
  answered: boolean;
  canAdvance: boolean;
  finished: boolean;
  running: boolean;
  start: () => Promise<void>;
  cancel: () => Promise<void>;
  nextQuestion: () => Promise<void>;
  retry: () => Promise<void>;
  play: () => Promise<void>;
  ended: () => Promise<void>;
  // For the current question's audio element.
  audioRef: (element: HTMLAudioElement | null) => void;
}

export interface ListenDemoOptions {
  invoke?: CommandInvoker;
}

// The general failure text, for a failure that carries no text of its own.
const unexplained = "PLATFORM_ERROR";

function failureText(failure: unknown): string {
  return errorText(failure) || unexplained;
}

function canStart(catalog: unknown): boolean {
  return typeof catalog === "object" && catalog !== null && (catalog as { can_start?: unknown }).can_start === true;
}

// A play() cut short by a pause or a new source: the page stopped it itself; playback was not refused.
function interrupted(failure: unknown): boolean {
  return typeof failure === "object" && failure !== null && (failure as { name?: unknown }).name === "AbortError";
}

export function useListenDemo(port: ListenDemoPort, options: ListenDemoOptions = {}): ListenDemo {
  const [notice, setNotice] = useState<string | null>(null);
  const [started, setStarted] = useState(false);
  const [scenarios, setScenarios] = useState<readonly Scenario[]>([]);
  const [index, setIndex] = useState(0);
  const [preparing, setPreparing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [playbackBlocked, setPlaybackBlocked] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const [audioElement, setAudioElement] = useState<HTMLAudioElement | null>(null);
  // The last question was answered: the demo is over until it is entered again, even when a Listen
  // run of the user's own starts afterwards (its status would no longer read as answered).
  const [completed, setCompleted] = useState(false);

  // Every start and every cancellation advances the generation; work of an older one is dropped.
  const generation = useRef(0);
  const startInFlight = useRef(false);
  const retryInFlight = useRef(false);
  // The Listen session whose recording was last started, and the question "Next question" was last
  // taken from.
  const playedSession = useRef<string | null>(null);
  const advancedFrom = useRef<string | null>(null);
  const audio = useRef<HTMLAudioElement | null>(null);

  const derived = deriveListenDemo({ started, scenarioIds: scenarios.map((s) => s.id), index, error, listen: port.listen });
  const selected = scenarios[index] ?? null;
  const finished = derived.finished || completed;
  useEffect(() => {
    if (started && derived.finished) setCompleted(true);
  }, [started, derived.finished]);
  // What the callbacks act on: the latest port and values, whenever they run.
  const live = useRef({ port, invoke: options.invoke ?? invokeCommand, derived, scenarios, index });
  live.current = { port, invoke: options.invoke ?? invokeCommand, derived, scenarios, index };

  const audioRef = useCallback((element: HTMLAudioElement | null) => {
    audio.current = element;
    setAudioElement(element);
  }, []);

  const start = useCallback(async () => {
    const { owner, contextId } = live.current.port.workspace;
    if (!owner || startInFlight.current) return;
    startInFlight.current = true;
    const own = ++generation.current;
    const current = () => generation.current === own;
    setPreparing(true);
    setCompleted(false);
    setNotice(null);
    setScenarios([]);
    setError(null);
    // A retry of an earlier generation no longer counts.
    retryInFlight.current = false;
    setRetrying(false);
    const { invoke } = live.current;
    try {
      const catalog = await invoke("voice_demo_catalog", { owner });
      if (!current()) return;
      if (!canStart(catalog)) {
        setNotice("DEMO_EXHAUSTED");
        return;
      }
      setStarted(true);
      const saved = await live.current.port.workspace.saveContext(contextId);
      if (!current()) return;
      if (!saved) {
        // The workspace has shown why; the demo just ends.
        setStarted(false);
        return;
      }
      const prepared = await invoke("voice_demo_prepare", { owner, projectId: contextId });
      if (!current()) return;
      const list = Array.isArray(prepared?.scenarios) ? prepared.scenarios : [];
      if (list.length === 0) {
        setStarted(false);
        setNotice("DEMO_SCENARIO_UNAVAILABLE");
        return;
      }
      setScenarios(list);
      setIndex(0);
      playedSession.current = null;
      advancedFrom.current = null;
      setPlaybackBlocked(false);
      await live.current.port.workspace.startDemoScenario(list[0].id, false);
    } catch (failure) {
      if (!current()) return;
      setStarted(false);
      setNotice(failureText(failure));
    } finally {
      startInFlight.current = false;
      if (current()) setPreparing(false);
    }
  }, []);

  const play = useCallback(async () => {
    const element = audio.current;
    if (!element) return;
    const own = generation.current;
    try {
      await element.play();
      if (generation.current !== own) return;
      setPlaybackBlocked(false);
      setError(null);
    } catch (failure) {
      if (generation.current !== own || interrupted(failure)) return;
      setPlaybackBlocked(true);
      setError(failureText(failure));
    }
  }, []);

  // A question's recording starts once its Listen session listens, and only once per session: the
  // same status sent again does not replay it.
  const { status } = port.listen.state;
  useEffect(() => {
    if (!started || !selected || !audioElement) return;
    if (status.demoScenarioId !== selected.id || status.phase !== "listening" || !status.sessionId) return;
    if (playedSession.current === status.sessionId) return;
    playedSession.current = status.sessionId;
    void play();
  }, [started, selected, audioElement, status.demoScenarioId, status.phase, status.sessionId, play]);

  useEffect(() => {
    if (!status.active) audio.current?.pause();
  }, [status.active]);

  // The recording has played: the running Listen session now hears the same recording.
  const ended = useCallback(async () => {
    const { derived: now, port: latest, invoke } = live.current;
    const listening = latest.listen.state.status;
    if (!now.selectedId || listening.demoScenarioId !== now.selectedId || !listening.sessionId || !listening.active) return;
    const own = generation.current;
    try {
      await invoke("voice_demo_play", { sessionId: listening.sessionId });
    } catch (failure) {
      if (generation.current === own) setError(failureText(failure));
    }
  }, []);

  const nextQuestion = useCallback(async () => {
    const { derived: now, scenarios: list, index: at, port: latest } = live.current;
    if (!now.canAdvance || !now.selectedId || advancedFrom.current === now.selectedId) return;
    const next = list[at + 1];
    if (!next) return;
    advancedFrom.current = now.selectedId;
    const own = generation.current;
    setIndex(at + 1);
    playedSession.current = null;
    // The failures of the question left behind are not the next one's.
    setError(null);
    setPlaybackBlocked(false);
    try {
      await latest.workspace.startDemoScenario(next.id, true);
    } catch (failure) {
      if (generation.current === own) setError(failureText(failure));
    }
  }, []);

  const retry = useCallback(async () => {
    const { derived: now, port: latest } = live.current;
    if (!now.selectedId || retryInFlight.current || now.limitReached) return;
    retryInFlight.current = true;
    const own = generation.current;
    setRetrying(true);
    setError(null);
    playedSession.current = null;
    try {
      await latest.workspace.startDemoScenario(now.selectedId, true);
    } catch (failure) {
      if (generation.current === own) setError(failureText(failure));
    } finally {
      if (generation.current === own) {
        retryInFlight.current = false;
        setRetrying(false);
      }
    }
  }, []);

  // Leaves the demo: the core drops the prepared demo first, then Listen stops, so that no
  // recording is fed into a session after the user left.
  const cancel = useCallback(async () => {
    generation.current += 1;
    audio.current?.pause();
    setStarted(false);
    setCompleted(false);
    setError(null);
    setScenarios([]);
    setPlaybackBlocked(false);
    retryInFlight.current = false;
    setRetrying(false);
    setPreparing(false);
    const { invoke, port: latest } = live.current;
    try {
      await invoke("voice_demo_cancel");
    } finally {
      await latest.listen.stop();
    }
  }, []);

  // Another account, another context (a new session) or the workspace going away ends the demo,
  // whether or not one runs, without waiting for the core.
  const { owner, contextId } = port.workspace;
  useEffect(
    () => () => {
      generation.current += 1;
      audio.current?.pause();
      const { invoke, port: latest } = live.current;
      invoke("voice_demo_cancel").catch((failure: unknown) => console.error("Could not drop the prepared demo", failure));
      void latest.listen.stop();
      retryInFlight.current = false;
      setStarted(false);
      setCompleted(false);
      setNotice(null);
      setScenarios([]);
      setPreparing(false);
      setRetrying(false);
      setError(null);
    },
    [owner, contextId],
  );

  const closeNotice = useCallback(() => setNotice(null), []);

  return {
    notice,
    closeNotice,
    started,
    selected,
    preparing,
    error,
    sessionError: derived.sessionError,
    playbackBlocked,
    retrying,
    limitReached: derived.limitReached,
    answered: derived.answered,
    canAdvance: derived.canAdvance && !completed,
    finished,
    running: started && !finished,
    start,
    cancel,
    nextQuestion,
    retry,
    play,
    ended,
    audioRef,
  };
}
