import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { commandInvoker, FakeBridge } from "../test/fake-bridge";
import { coreVoiceStatus } from "../test/listen-workspace";
import type { CoreVoiceStatus, VoiceAnswer } from "../records/listen";
import { VoiceAssistant } from "./voice-assistant";

const idle = coreVoiceStatus({ cloudConfigured: true });
const listening = (extra: Partial<CoreVoiceStatus> = {}): CoreVoiceStatus => ({
  ...idle,
  active: true,
  phase: "listening",
  sessionId: "L1",
  listenLimit: { minutes: 60, remainingMs: 3_600_000 },
  ...extra,
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

const answer = (id: string, extra: Partial<VoiceAnswer> = {}): VoiceAnswer => ({
  projectId: "P",
  owner: "user-1",
  sessionId: "L1",
  recognizedText: `question ${id}`,
  demoScenarioId: null,
  batch: { status: "ok", captureId: id, noteTitle: "T", summary: "", analysisSource: null, tasks: [{ question: `question ${id}`, answer: "yes" }] },
  ...extra,
});

function setup(options: { status?: CoreVoiceStatus; signIn?: (signal: AbortSignal) => Promise<string>; pending?: Record<string, VoiceAnswer[]> } = {}) {
  const bridge = new FakeBridge();
  const tracked: Record<string, unknown>[] = [];
  const logs: string[] = [];
  let user = "user-1";
  bridge.handlers = {
    voice_status: () => options.status ?? idle,
    voice_start: () => listening(),
    voice_stop: () => idle,
    voice_finish_current_answer: () => idle,
    account_me: () => ({ profile: { user_id: user } }),
    cloud_voice_pending: (args) => options.pending?.[(args as { owner: string }).owner] ?? [],
    cloud_voice_acknowledge: () => null,
  };
  const assistant = new VoiceAssistant({
    invoke: commandInvoker((command, args) => bridge.invoke(command, args)),
    listen: (event, handler) => bridge.listen(event, handler),
    requireSignedIn: options.signIn ?? (async () => user),
    knownUserId: () => null,
    track: (event, properties) => event === "mode_operation" && tracked.push(properties),
    log: (message) => logs.push(message),
    now: () => Date.now(),
  });
  assistant.mount();
  const phases = () => tracked.map((entry) => entry.phase);
  return { bridge, assistant, tracked, phases, logs, setUser: (id: string) => (user = id) };
}

const settle = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse("2026-12-01T10:00:00Z"));
});
afterEach(() => vi.useRealTimers());

describe("taking a status in", () => {
  it.each([
    ["an active status with time left", listening({ listenLimit: { minutes: 60, remainingMs: 90_000 } }), Date.parse("2026-12-01T10:01:30Z")],
    ["a negative time left counts as none left", listening({ listenLimit: { minutes: 60, remainingMs: -5 } }), Date.parse("2026-12-01T10:00:00Z")],
    ["an inactive status", { ...idle, listenLimit: { minutes: 60, remainingMs: 90_000 } }, null],
    ["an active status without a limit", listening({ listenLimit: null }), null],
  ])("sets the deadline from %s", async (_name, status, deadline) => {
    const { bridge, assistant } = setup();
    await settle();
    bridge.deliver("voice-status-changed", status);
    expect(assistant.getState().status.listenDeadlineAtMs).toBe(deadline);
    expect(assistant.getState().configurationLoaded).toBe(true);
  });

  it.each([
    ["keeps the held deadline for a time left that moved by less than a second", 90_000 - 400, 1000, Date.parse("2026-12-01T10:01:30Z")],
    ["takes a deadline a second or more away", 90_000 + 1000, 0, Date.parse("2026-12-01T10:01:31Z")],
  ])("%s", async (_name, remainingMs, laterMs, deadline) => {
    const { bridge, assistant } = setup();
    await settle();
    bridge.deliver("voice-status-changed", listening({ listenLimit: { minutes: 60, remainingMs: 90_000 } }));
    vi.advanceTimersByTime(laterMs);
    bridge.deliver("voice-status-changed", listening({ phase: "answering", transcript: "Why?", listenLimit: { minutes: 60, remainingMs } }));
    expect(assistant.getState().status.phase).toBe("answering");
    expect(assistant.getState().status.listenDeadlineAtMs).toBe(deadline);
  });

  it("leaves the page in phase error when voice_status fails, and the next start works", async () => {
    const { bridge, assistant } = setup();
    bridge.handlers.voice_status = () => {
      throw "broken";
    };
    assistant.unmount();
    const again = new VoiceAssistant({
      invoke: commandInvoker((command, args) => bridge.invoke(command, args)),
      listen: (event, handler) => bridge.listen(event, handler),
      requireSignedIn: async () => "user-1",
      knownUserId: () => "user-1",
      track: () => undefined,
      log: () => undefined,
      now: () => Date.now(),
    });
    again.mount();
    await settle();
    expect(again.getState()).toMatchObject({ configurationLoaded: true, status: { phase: "error", error: "broken" } });
    await again.start("P", []);
    expect(again.getState().status).toMatchObject({ phase: "listening", active: true, error: null });
  });

  it("clears the streamed answer when the phase leaves answering", async () => {
    const { bridge, assistant } = setup();
    await settle();
    await assistant.start("P", []);
    bridge.deliver("voice-status-changed", listening({ phase: "answering", transcript: "why?" }));
    bridge.deliver("voice-answer-progress", { sessionId: "L1", noteTitle: "N", text: "because" });
    expect(assistant.getProgress()?.text).toBe("because");
    bridge.deliver("voice-answer-progress", { sessionId: "other", noteTitle: "N", text: "wrong run" });
    expect(assistant.getProgress()?.text).toBe("because");
    bridge.deliver("voice-status-changed", listening());
    expect(assistant.getProgress()).toBeNull();
  });
});

describe("start and stop", () => {
  it("shows the stopped state at once and ignores a late listening status until voice_stop returns", async () => {
    const { bridge, assistant, phases } = setup();
    await settle();
    await assistant.start("P", []);
    const stopped = deferred<CoreVoiceStatus>();
    bridge.handlers.voice_stop = () => stopped.promise;
    const stopping = assistant.stop();
    expect(assistant.getState().status).toMatchObject({ active: false, phase: "idle", sessionId: null });
    bridge.deliver("voice-status-changed", listening());
    expect(assistant.getState().status.active).toBe(false);
    stopped.resolve(idle);
    await stopping;
    expect(phases()).toEqual(["started", "stop_requested", "succeeded"]);
    bridge.deliver("voice-status-changed", listening({ sessionId: "L2" }));
    expect(assistant.getState().status.sessionId).toBe("L2");
  });

  it("a stop during the sign-in wait ends the start as cancelled, without an error, and never calls voice_start", async () => {
    const { bridge, assistant, phases } = setup({
      signIn: (signal) => new Promise((_, reject) => signal.addEventListener("abort", () => reject("LOGIN_CANCELLED"))),
    });
    await settle();
    const starting = assistant.start("P", []);
    await settle();
    expect(assistant.getState().status.phase).toBe("connecting");
    await assistant.stop();
    await starting;
    expect(bridge.commands()).not.toContain("voice_start");
    expect(assistant.getState().status).toMatchObject({ phase: "idle", error: null });
    expect(phases()).toEqual(["started", "stop_requested", "cancelled"]);
  });

  it("a dismissed sign-in ends in idle without an error", async () => {
    const { assistant, phases } = setup({ signIn: async () => Promise.reject("LOGIN_CANCELLED") });
    await settle();
    await assistant.start("P", []);
    expect(assistant.getState().status).toMatchObject({ phase: "idle", error: null, active: false });
    expect(phases()).toEqual(["started", "cancelled"]);
  });

  it("does not take in a voice_start result that arrives after the stop", async () => {
    const { bridge, assistant } = setup();
    await settle();
    const started = deferred<CoreVoiceStatus>();
    bridge.handlers.voice_start = () => started.promise;
    const stopped = deferred<CoreVoiceStatus>();
    bridge.handlers.voice_stop = () => stopped.promise;
    const starting = assistant.start("P", []);
    await settle();
    const stopping = assistant.stop();
    started.resolve(listening());
    await starting;
    expect(assistant.getState().status.active).toBe(false);
    // The start has ended, but the stop has not: the stopped run's late status stays out.
    bridge.deliver("voice-status-changed", listening());
    expect(assistant.getState().status.active).toBe(false);
    stopped.resolve(idle);
    await stopping;
    expect(assistant.getState().status.phase).toBe("idle");
  });

  it("a start that finds a stop running waits for it, and gives up when another stop came meanwhile", async () => {
    const { bridge, assistant } = setup();
    await settle();
    await assistant.start("P", []);
    const stopped = deferred<CoreVoiceStatus>();
    bridge.handlers.voice_stop = () => stopped.promise;
    void assistant.stop();
    const restart = assistant.start("P", []);
    await settle();
    expect(assistant.getState().status.phase).toBe("connecting");
    void assistant.stop();
    stopped.resolve(idle);
    await restart;
    expect(bridge.commands().filter((command) => command === "voice_start")).toHaveLength(1);

    bridge.handlers.voice_stop = () => idle;
    await assistant.start("P", []);
    expect(bridge.commands().filter((command) => command === "voice_start")).toHaveLength(2);
  });

  it.each([
    ["LISTEN_ALREADY_ACTIVE", "failed"],
    ["AUTH_REQUIRED", "failed"],
  ])("a voice_start failure %s becomes the status error and ends the operation %s", async (code, outcome) => {
    const { bridge, assistant, phases } = setup();
    await settle();
    bridge.handlers.voice_start = () => {
      throw code;
    };
    await assistant.start("P", []);
    expect(assistant.getState().status).toMatchObject({ active: false, phase: "error", error: code, sessionId: null });
    expect(phases()).toEqual(["started", outcome]);
  });

  it("sends the demo scenario only for a demo start, and records its mode", async () => {
    const { bridge, assistant, tracked } = setup();
    await settle();
    await assistant.start("P", [{ question: "q", answer: "a" }], "scenario-1");
    await assistant.stop();
    await assistant.start("P", []);
    const starts = bridge.calls.filter((call) => call.command === "voice_start").map((call) => call.args);
    expect(starts).toEqual([
      { owner: "user-1", projectId: "P", sessionHistory: [{ question: "q", answer: "a" }], demoScenarioId: "scenario-1" },
      { owner: "user-1", projectId: "P", sessionHistory: [] },
    ]);
    expect(tracked[0]).toMatchObject({ mode: "listen_demo", phase: "started" });
  });

  it("without the cloud the owner is null and nobody is asked to sign in", async () => {
    const signIn = vi.fn(async () => "user-1");
    const { bridge, assistant } = setup({ status: { ...idle, cloudConfigured: false }, signIn });
    await settle();
    await assistant.start("P", []);
    expect(signIn).not.toHaveBeenCalled();
    expect(bridge.calls.find((call) => call.command === "voice_start")?.args).toMatchObject({ owner: null });
  });

  it("finishing keeps the question while answering and lets the core end the session", async () => {
    const { bridge, assistant, phases } = setup();
    await settle();
    await assistant.start("P", []);
    bridge.deliver("voice-status-changed", listening({ phase: "answering", transcript: "why?" }));
    const finished = deferred<CoreVoiceStatus>();
    bridge.handlers.voice_finish_current_answer = () => finished.promise;
    const finishing = assistant.finishCurrentAnswer();
    expect(assistant.getState().status).toMatchObject({ active: false, phase: "answering", sessionId: "L1", transcript: "why?" });
    finished.resolve(listening({ active: false, phase: "answering" }));
    await finishing;
    expect(phases()).toEqual(["started", "stop_requested", "succeeded"]);
  });

  it("a status that carries an error ends the operation as failed once", async () => {
    const { bridge, assistant, phases } = setup();
    await settle();
    await assistant.start("P", []);
    bridge.deliver("voice-status-changed", { ...idle, phase: "error", error: "AUDIO_OUTPUT_UNAVAILABLE" });
    bridge.deliver("voice-status-changed", { ...idle, phase: "error", error: "LISTEN_SYSTEM_SLEEP" });
    await assistant.stop();
    expect(phases()).toEqual(["started", "failed"]);
  });
});

describe("answers", () => {
  it("queues each capture id once, files in order and moves on only after the acknowledgement", async () => {
    const { bridge, assistant } = setup();
    await settle();
    await assistant.start("P", []);
    bridge.deliver("voice-status-changed", listening({ phase: "answering", transcript: "question a" }));
    bridge.deliver("voice-answer", answer("a"));
    bridge.deliver("voice-answer", answer("b"));
    bridge.deliver("voice-answer", answer("a"));
    expect(assistant.getState()).toMatchObject({ revision: 1, answeredQuestion: "question a" });
    expect(assistant.getState().answer?.batch).toMatchObject({ captureId: "a", cloudAction: { id: "a", owner: "user-1" } });
    expect(assistant.queuedAnswers().map((queued) => queued.batch.captureId)).toEqual(["a", "b"]);

    bridge.handlers.cloud_voice_acknowledge = () => {
      throw "CLOUD_RESULT_NOT_SAVED";
    };
    await expect(assistant.acknowledgeAnswer("a")).rejects.toBe("CLOUD_RESULT_NOT_SAVED");
    expect(assistant.getState().answer?.batch.captureId).toBe("a");

    bridge.handlers.cloud_voice_acknowledge = () => null;
    await assistant.acknowledgeAnswer("a");
    expect(assistant.getState()).toMatchObject({ revision: 2, answer: { batch: { captureId: "b" } } });
    expect(bridge.calls.filter((call) => call.command === "cloud_voice_acknowledge").at(-1)?.args).toEqual({ owner: "user-1", id: "a" });
  });

  it.each([
    ["another Listen session", answer("x", { sessionId: "L0" })],
    ["another user", answer("x", { owner: "user-2" })],
  ])("drops a live answer of %s", async (_name, dropped) => {
    const { bridge, assistant } = setup();
    await settle();
    await assistant.start("P", []);
    bridge.deliver("voice-answer", dropped);
    expect(assistant.getState().answer).toBeNull();
  });

  it("drops late answers of a stopped run; the kept ones arrive with the next start", async () => {
    const kept = { ...answer("late"), recordingStartedAt: "2026-12-01T09:00:00Z" };
    const pending: Record<string, VoiceAnswer[]> = {};
    const { bridge, assistant } = setup({ pending });
    await settle();
    await assistant.start("P", []);
    await assistant.stop();
    bridge.deliver("voice-answer", answer("late"));
    expect(assistant.getState().answer).toBeNull();
    pending["user-1"] = [kept];
    await assistant.start("P", []);
    expect(assistant.getState().answer).toMatchObject({ recovered: true, batch: { captureId: "late" } });
  });

  it("keeps a question stopped while answering as finishing, and collects its answer when the core tells it settled", async () => {
    const pending: Record<string, VoiceAnswer[]> = {};
    const { bridge, assistant } = setup({ pending });
    await settle();
    await assistant.start("P", []);
    bridge.deliver("voice-status-changed", listening({ phase: "answering", transcript: "question late" }));
    await assistant.stop();
    expect(assistant.getState().finishingAnswers).toEqual([{ sessionId: "L1", question: "question late" }]);
    expect(assistant.getState().answer).toBeNull();
    pending["user-1"] = [{ ...answer("late"), recordingStartedAt: "2026-12-01T09:00:00Z" }];
    // Another account's answer settling collects nothing.
    bridge.deliver("voice-answer-settled", { owner: "user-2", id: "late", sessionId: "L1", status: "completed" });
    await settle();
    expect(assistant.getState().answer).toBeNull();
    bridge.deliver("voice-answer-settled", { owner: "user-1", id: "late", sessionId: "L1", status: "completed" });
    await settle();
    expect(assistant.getState().answer).toMatchObject({ recovered: true, batch: { captureId: "late" } });
    expect(assistant.getState().finishingAnswers).toEqual([]);
  });

  it.each([
    ["an answer that failed on the platform is no longer awaited", listening({ phase: "answering", transcript: "q" }), false, 1],
    ["a stop while listening leaves nothing finishing", listening(), false, 0],
    ["a question already answered leaves nothing finishing", listening({ phase: "answering", transcript: "question one" }), true, 0],
    ["a demo's question ends with its run", listening({ phase: "answering", transcript: "q", demoScenarioId: "demo-1" }), false, 0],
  ])("%s", async (_name, status, answered, finishingAtStop) => {
    const { bridge, assistant } = setup();
    await settle();
    await assistant.start("P", []);
    bridge.deliver("voice-status-changed", status);
    if (answered) bridge.deliver("voice-answer", answer("one"));
    await assistant.stop();
    expect(assistant.getState().finishingAnswers).toHaveLength(finishingAtStop);
    bridge.deliver("voice-answer-settled", { owner: "user-1", id: "x", sessionId: "L1", status: "failed" });
    await settle();
    expect(assistant.getState().finishingAnswers).toEqual([]);
  });

  it("collects the kept answers per account and empties the queue on an account change", async () => {
    const pending: Record<string, VoiceAnswer[]> = {
      "user-1": [answer("one")],
      "user-2": [answer("two", { owner: "user-2", sessionId: "L9" })],
    };
    const { bridge, assistant, setUser } = setup({ pending });
    await settle();
    expect(assistant.getState().answer?.batch.captureId).toBe("one");
    setUser("user-2");
    bridge.deliver("account-changed", null);
    expect(assistant.getState().answer).toBeNull();
    await settle();
    expect(assistant.queuedAnswers().map((queued) => queued.batch.captureId)).toEqual(["two"]);
    // An answer of the previous user that arrives now is not taken.
    bridge.deliver("voice-answer", answer("stale"));
    expect(assistant.queuedAnswers()).toHaveLength(1);
  });

  it("drops kept answers requested before an account change", async () => {
    const { bridge, assistant, setUser } = setup();
    const slow = deferred<VoiceAnswer[]>();
    bridge.handlers.cloud_voice_pending = (args) => ((args as { owner: string }).owner === "user-1" ? slow.promise : []);
    await settle();
    setUser("user-2");
    bridge.deliver("account-changed", null);
    slow.resolve([answer("old")]);
    await settle();
    expect(assistant.getState().answer).toBeNull();
  });

  it("logs a failed collection unless nobody is signed in", async () => {
    const { bridge, assistant, logs } = setup();
    await settle();
    bridge.handlers.cloud_voice_pending = () => {
      throw "AUTH_REQUIRED";
    };
    bridge.deliver("account-changed", null);
    await settle();
    expect(logs).toEqual([]);
    bridge.handlers.cloud_voice_pending = () => {
      throw "ACTION_STORAGE_UNAVAILABLE";
    };
    await assistant.start("P", []);
    expect(logs).toEqual(["Voice recovery remains pending"]);
    expect(assistant.getState().status.active).toBe(true);
  });

  it("ignores everything after unmount", async () => {
    const { bridge, assistant } = setup();
    await settle();
    await assistant.start("P", []);
    assistant.unmount();
    expect(bridge.listenerCount("voice-answer")).toBe(0);
    bridge.deliver("voice-answer", answer("a"));
    expect(assistant.getState().answer).toBeNull();
  });
});

describe("the streamed answer's pace", () => {
  // An assistant answering "why?" in session L1, and what its progress listeners read each time
  // they are told (null once the streamed answer is gone).
  async function answeringAssistant() {
    const context = setup();
    await settle();
    await context.assistant.start("P", []);
    context.bridge.deliver("voice-status-changed", listening({ phase: "answering", transcript: "why?" }));
    const told: (string | null)[] = [];
    context.assistant.subscribeProgress(() => told.push(context.assistant.getProgress()?.text ?? null));
    const piece = (text: string, sessionId = "L1") => context.bridge.deliver("voice-answer-progress", { sessionId, noteTitle: "N", text });
    return { ...context, told, piece };
  }

  it("tells the first piece at once and quicker ones together as the newest, never another session's", async () => {
    const { assistant, told, piece } = await answeringAssistant();
    piece("Be");
    expect(told).toEqual(["Be"]);
    vi.advanceTimersByTime(30);
    piece("Becau");
    piece("Because of another run", "L2");
    vi.advanceTimersByTime(30);
    piece("Because");
    // Taken at once, drawn at the pace.
    expect(assistant.getProgress()?.text).toBe("Because");
    expect(told).toEqual(["Be"]);
    vi.advanceTimersByTime(39);
    expect(told).toEqual(["Be"]);
    vi.advanceTimersByTime(1);
    expect(told).toEqual(["Be", "Because"]);
    // The last piece of a burst is told once the pace allows, with nothing after it.
    piece("Because it");
    vi.advanceTimersByTime(100);
    expect(told).toEqual(["Be", "Because", "Because it"]);
    // After a pause the next piece is told at once again.
    vi.advanceTimersByTime(500);
    piece("Because it is.");
    expect(told).toEqual(["Be", "Because", "Because it", "Because it is."]);
    vi.advanceTimersByTime(1000);
    expect(told).toHaveLength(4);
  });

  it.each([
    ["a filed answer", (c: Awaited<ReturnType<typeof answeringAssistant>>) => c.bridge.deliver("voice-answer", answer("a", { recognizedText: "why?" }))],
    ["a status out of answering", (c: Awaited<ReturnType<typeof answeringAssistant>>) => c.bridge.deliver("voice-status-changed", listening())],
    ["a stop", (c: Awaited<ReturnType<typeof answeringAssistant>>) => void c.assistant.stop()],
  ])("tells %s at once and drops a piece still waiting for the pace", async (_name, end) => {
    const context = await answeringAssistant();
    context.piece("Be");
    context.piece("Because");
    end(context);
    expect(context.told).toEqual(["Be", null]);
    vi.advanceTimersByTime(1000);
    expect(context.told).toEqual(["Be", null]);
    expect(context.assistant.getProgress()).toBeNull();
  });
});
