// @vitest-environment happy-dom
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Scenario } from "../records/contract.generated";
import { commandInvoker } from "../test/fake-bridge";
import { deriveListenDemo, type DemoDerivationInput } from "./derive";
import type { DemoListen, DemoListenStatus, ListenDemoPort } from "./port";
import { useDemoExitGuard } from "./useDemoExitGuard";
import { useListenDemo } from "./useListenDemo";

afterEach(cleanup);

const idle: DemoListenStatus = { active: false, phase: "idle", sessionId: null, error: null, demoScenarioId: null };
const scenario = (id: string): Scenario => ({ id, question: `Question ${id}?`, audio_base64: "UklGRg==" });
const three = [scenario("s1"), scenario("s2"), scenario("s3")];

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

// Just enough of an audio element: play() answers as the test says.
function fakeAudio(play: () => Promise<void> = () => Promise.resolve()) {
  return { play: vi.fn(play), pause: vi.fn() };
}

type Handlers = Record<string, (args: Record<string, unknown> | undefined) => unknown>;

// The hook with a faked port: `log` records every command and port call in order; `listen(...)`
// changes what the Listen hook holds, as its events would.
function setup(options: { handlers?: Handlers; owner?: string | null; saved?: boolean } = {}) {
  const log: string[] = [];
  const handlers: Handlers = {
    voice_demo_catalog: () => ({ can_start: true }),
    voice_demo_prepare: () => ({ scenarios: three }),
    voice_demo_cancel: () => null,
    voice_demo_play: () => null,
    ...options.handlers,
  };
  const invoke = commandInvoker(async (command, args) => {
    log.push(command);
    return handlers[command](args);
  });
  let listen: DemoListen = {
    state: { status: idle, answer: null },
    demoAnswer: null,
    stop: vi.fn(async () => void log.push("stop")),
  };
  let workspace: ListenDemoPort["workspace"] = {
    owner: options.owner === undefined ? "user-1" : options.owner,
    contextId: "ctx-1",
    saveContext: vi.fn(async (id: string) => {
      log.push(`save ${id}`);
      return options.saved ?? true;
    }),
    startDemoScenario: vi.fn(async (id: string, same: boolean) => void log.push(`startDemoScenario ${id} ${same}`)),
  };
  const hook = renderHook((port: ListenDemoPort) => useListenDemo(port, { invoke }), { initialProps: { listen, workspace } });
  const rerender = () => hook.rerender({ listen, workspace });
  return {
    log,
    handlers,
    hook,
    get demo() {
      return hook.result.current;
    },
    get workspace() {
      return workspace;
    },
    listen(change: { status?: Partial<DemoListenStatus>; answer?: unknown; demoAnswer?: string | null }) {
      listen = {
        ...listen,
        state: { status: { ...listen.state.status, ...change.status }, answer: "answer" in change ? change.answer : listen.state.answer },
        demoAnswer: change.demoAnswer === undefined ? listen.demoAnswer : { demoScenarioId: change.demoAnswer },
      };
      act(rerender);
    },
    setWorkspace(change: Partial<ListenDemoPort["workspace"]>) {
      workspace = { ...workspace, ...change };
      act(rerender);
    },
    attach(audio: ReturnType<typeof fakeAudio>) {
      act(() => hook.result.current.audioRef(audio as unknown as HTMLAudioElement));
    },
  };
}

async function startedDemo(options: Parameters<typeof setup>[0] = {}) {
  const t = setup(options);
  await act(() => t.demo.start());
  return t;
}

// The Listen session of a question is listening, then hears the recording, answers and ends.
function listening(t: ReturnType<typeof setup>, id: string, sessionId: string) {
  t.listen({ status: { active: true, phase: "listening", sessionId, demoScenarioId: id, error: null } });
}
function answeredAndFiled(t: ReturnType<typeof setup>, id: string) {
  t.listen({ status: { active: false, phase: "idle", sessionId: null }, answer: null, demoAnswer: id });
}

describe("the demo's derived values", () => {
  const base: DemoDerivationInput = {
    started: true,
    scenarioIds: ["s1", "s2"],
    index: 0,
    error: null,
    listen: { state: { status: idle, answer: null }, demoAnswer: { demoScenarioId: "s1" } },
  };
  const withStatus = (status: Partial<DemoListenStatus>, rest: Partial<DemoDerivationInput> = {}): DemoDerivationInput => ({
    ...base,
    ...rest,
    listen: { ...base.listen, ...rest.listen, state: { ...base.listen.state, ...rest.listen?.state, status: { ...idle, ...status } } },
  });

  it.each<[string, DemoDerivationInput, { answered: boolean; finished: boolean; canAdvance: boolean; running: boolean }]>([
    ["answer filed, session ended, not last", base, { answered: true, finished: false, canAdvance: true, running: true }],
    ["answer filed on the last question", { ...base, index: 1, listen: { ...base.listen, demoAnswer: { demoScenarioId: "s2" } } }, { answered: true, finished: true, canAdvance: false, running: false }],
    ["session still active", withStatus({ active: true, phase: "answering" }), { answered: false, finished: false, canAdvance: false, running: true }],
    ["answer still being filed", { ...base, listen: { ...base.listen, state: { status: idle, answer: { id: "a" } } } }, { answered: false, finished: false, canAdvance: false, running: true }],
    ["last answer was another question's", { ...base, listen: { ...base.listen, demoAnswer: { demoScenarioId: "s0" } } }, { answered: false, finished: false, canAdvance: false, running: true }],
    ["no answer yet", { ...base, listen: { ...base.listen, demoAnswer: null } }, { answered: false, finished: false, canAdvance: false, running: true }],
    ["no question selected", { ...base, scenarioIds: [] }, { answered: false, finished: false, canAdvance: false, running: true }],
    ["not entered", { ...base, started: false, listen: { ...base.listen, demoAnswer: null } }, { answered: false, finished: false, canAdvance: false, running: false }],
  ])("%s", (_case, input, expected) => {
    expect(deriveListenDemo(input)).toMatchObject(expected);
  });

  it.each<[string, DemoDerivationInput, boolean, string | null]>([
    ["retry limit of the session", withStatus({ phase: "error", error: "DEMO_RETRY_LIMIT", demoScenarioId: "s1" }), true, "DEMO_RETRY_LIMIT"],
    ["demos used up, as the page's own error", { ...base, error: "DEMO_EXHAUSTED" }, true, null],
    ["session limit of another question", withStatus({ phase: "error", error: "DEMO_EXHAUSTED", demoScenarioId: "s2" }), true, null],
    ["a limit in the status with no question selected", withStatus({ phase: "error", error: "DEMO_RETRY_LIMIT" }, { scenarioIds: [] }), false, null],
    ["input limit is no retry limit", withStatus({ phase: "error", error: "DEMO_INPUT_LIMIT", demoScenarioId: "s1" }), false, "DEMO_INPUT_LIMIT"],
    ["an error outside the error phase", withStatus({ phase: "listening", error: "NETWORK_UNAVAILABLE", demoScenarioId: "s1" }), false, null],
  ])("%s", (_case, input, limitReached, sessionError) => {
    const derived = deriveListenDemo(input);
    expect(derived.limitReached).toBe(limitReached);
    expect(derived.sessionError).toBe(sessionError);
  });
});

describe("starting the demo", () => {
  it("checks the catalogue, saves the context, prepares and starts the first question in a new session", async () => {
    const t = await startedDemo();
    expect(t.log).toEqual(["voice_demo_catalog", "save ctx-1", "voice_demo_prepare", "startDemoScenario s1 false"]);
    expect(t.demo).toMatchObject({ started: true, preparing: false, notice: null, selected: three[0], running: true });
  });

  it.each<[string, Parameters<typeof setup>[0], string | null, string[]]>([
    ["demos used up", { handlers: { voice_demo_catalog: () => ({ can_start: false }) } }, "DEMO_EXHAUSTED", ["voice_demo_catalog"]],
    ["a catalogue without the flag", { handlers: { voice_demo_catalog: () => ({ can_start: "yes" }) } }, "DEMO_EXHAUSTED", ["voice_demo_catalog"]],
    ["a failed catalogue", { handlers: { voice_demo_catalog: () => Promise.reject("NETWORK_UNAVAILABLE") } }, "NETWORK_UNAVAILABLE", ["voice_demo_catalog"]],
    ["a failed preparation", { handlers: { voice_demo_prepare: () => Promise.reject(new Error("platform said no")) } }, "platform said no", ["voice_demo_catalog", "save ctx-1", "voice_demo_prepare"]],
    ["a preparation without questions", { handlers: { voice_demo_prepare: () => ({ scenarios: [] }) } }, "DEMO_SCENARIO_UNAVAILABLE", ["voice_demo_catalog", "save ctx-1", "voice_demo_prepare"]],
    ["a context that could not be saved", { saved: false }, null, ["voice_demo_catalog", "save ctx-1"]],
  ])("ends at %s", async (_case, options, notice, log) => {
    const t = await startedDemo(options);
    expect(t.log).toEqual(log);
    expect(t.demo).toMatchObject({ started: false, preparing: false, notice, selected: null, running: false });
    if (notice) {
      act(() => t.demo.closeNotice());
      expect(t.demo.notice).toBeNull();
    }
  });

  it("does nothing without an owner, and one start at a time", async () => {
    const nobody = await startedDemo({ owner: null });
    expect(nobody.log).toEqual([]);

    const catalog = deferred<unknown>();
    const t = setup({ handlers: { voice_demo_catalog: () => catalog.promise } });
    let first!: Promise<void>;
    act(() => void (first = t.demo.start()));
    expect(t.demo).toMatchObject({ preparing: true, started: false });
    await act(() => t.demo.start());
    catalog.resolve({ can_start: true });
    await act(() => first);
    expect(t.log.filter((entry) => entry === "voice_demo_catalog")).toHaveLength(1);
    expect(t.demo.started).toBe(true);
  });
});

describe("cancelling", () => {
  it("while preparing returns to nothing, and the late preparation starts nothing", async () => {
    const prepared = deferred<unknown>();
    const t = setup({ handlers: { voice_demo_prepare: () => prepared.promise } });
    let starting!: Promise<void>;
    act(() => void (starting = t.demo.start()));
    await waitFor(() => expect(t.log).toContain("voice_demo_prepare"));
    expect(t.demo).toMatchObject({ started: true, preparing: true });

    await act(() => t.demo.cancel());
    expect(t.demo).toMatchObject({ started: false, preparing: false, selected: null });
    expect(t.log.slice(-2)).toEqual(["voice_demo_cancel", "stop"]);

    prepared.resolve({ scenarios: three });
    await act(() => starting);
    expect(t.workspace.startDemoScenario).not.toHaveBeenCalled();
    expect(t.demo).toMatchObject({ started: false, preparing: false, selected: null, notice: null });
  });

  it("while the catalogue is asked drops its answer, and a late failure shows nothing", async () => {
    const catalog = deferred<unknown>();
    const t = setup({ handlers: { voice_demo_catalog: () => catalog.promise } });
    let starting!: Promise<void>;
    act(() => void (starting = t.demo.start()));
    await act(() => t.demo.cancel());
    catalog.reject("NETWORK_UNAVAILABLE");
    await act(() => starting);
    expect(t.demo).toMatchObject({ started: false, notice: null, preparing: false });
    expect(t.workspace.saveContext).not.toHaveBeenCalled();
  });

  it("stops Listen even when the core could not drop the demo, and reports that failure", async () => {
    const t = await startedDemo({ handlers: { voice_demo_cancel: () => Promise.reject("DEMO_NOT_READY") } });
    await act(() => expect(t.demo.cancel()).rejects.toBe("DEMO_NOT_READY"));
    expect(t.log.slice(-2)).toEqual(["voice_demo_cancel", "stop"]);
    expect(t.demo.started).toBe(false);
    // Leaving the workspace does not wait for the core: a failure there is only logged.
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    t.hook.unmount();
    await waitFor(() => expect(logged).toHaveBeenCalledWith("Could not drop the prepared demo", "DEMO_NOT_READY"));
    expect(t.log.slice(-4)).toEqual(["voice_demo_cancel", "stop", "voice_demo_cancel", "stop"]);
    logged.mockRestore();
  });

  it("pauses the recording", async () => {
    const t = await startedDemo();
    const audio = fakeAudio();
    t.attach(audio);
    await act(() => t.demo.cancel());
    expect(audio.pause).toHaveBeenCalled();
  });
});

describe("a question's recording", () => {
  it("plays once per Listen session of the selected question, and again for a retried one", async () => {
    const t = await startedDemo();
    const audio = fakeAudio();
    t.attach(audio);
    t.listen({ status: { phase: "connecting", demoScenarioId: "s1" } });
    t.listen({ status: { active: true, phase: "listening", sessionId: "L1", demoScenarioId: "s0" } });
    expect(audio.play).not.toHaveBeenCalled();

    listening(t, "s1", "L1");
    await waitFor(() => expect(audio.play).toHaveBeenCalledTimes(1));
    // The same status sent again, and the answering that follows, play nothing more.
    listening(t, "s1", "L1");
    t.listen({ status: { phase: "answering" } });
    listening(t, "s1", "L1");
    expect(audio.play).toHaveBeenCalledTimes(1);

    t.listen({ status: { active: false, phase: "error", error: "DEMO_INPUT_LIMIT", sessionId: null } });
    expect(audio.pause).toHaveBeenCalled();
    expect(t.demo.sessionError).toBe("DEMO_INPUT_LIMIT");
    await act(() => t.demo.retry());
    expect(t.log.at(-1)).toBe("startDemoScenario s1 true");
    listening(t, "s1", "L2");
    await waitFor(() => expect(audio.play).toHaveBeenCalledTimes(2));
  });

  it("waits for its audio element when the session listens first", async () => {
    const t = await startedDemo();
    listening(t, "s1", "L1");
    const audio = fakeAudio();
    t.attach(audio);
    await waitFor(() => expect(audio.play).toHaveBeenCalledTimes(1));
  });

  it("that the page may not start shows the refusal and plays when asked", async () => {
    const t = await startedDemo();
    let refuse = true;
    const audio = fakeAudio(() => (refuse ? Promise.reject(new DOMException("play() needs a user gesture", "NotAllowedError")) : Promise.resolve()));
    t.attach(audio);
    listening(t, "s1", "L1");
    await waitFor(() => expect(t.demo.playbackBlocked).toBe(true));
    expect(t.demo.error).toBe("play() needs a user gesture");
    refuse = false;
    await act(() => t.demo.play());
    expect(t.demo).toMatchObject({ playbackBlocked: false, error: null });
    expect(audio.play).toHaveBeenCalledTimes(2);
  });

  it("interrupted by the page itself is no refusal", async () => {
    const t = await startedDemo();
    const audio = fakeAudio(() => Promise.reject(new DOMException("The play() request was interrupted by a call to pause().", "AbortError")));
    t.attach(audio);
    listening(t, "s1", "L1");
    await waitFor(() => expect(audio.play).toHaveBeenCalled());
    await act(async () => undefined);
    expect(t.demo).toMatchObject({ playbackBlocked: false, error: null });
  });

  it("once played is handed to the running session, and only to it", async () => {
    const t = await startedDemo({ handlers: { voice_demo_play: (args) => (args?.sessionId === "L2" ? Promise.reject("DEMO_NOT_ACTIVE") : null) } });
    const played: unknown[] = [];
    const play = t.handlers.voice_demo_play;
    t.handlers.voice_demo_play = (args) => (played.push(args), play(args));
    listening(t, "s1", "L1");
    await act(() => t.demo.ended());
    expect(played).toEqual([{ sessionId: "L1" }]);

    t.listen({ status: { active: false, phase: "idle", sessionId: null } });
    await act(() => t.demo.ended());
    expect(played).toHaveLength(1);

    listening(t, "s1", "L2");
    await act(() => t.demo.ended());
    expect(t.demo.error).toBe("DEMO_NOT_ACTIVE");
  });
});

describe("next question", () => {
  it("is taken once the answer is filed and the session ended, once per question, in the same session", async () => {
    const t = await startedDemo();
    listening(t, "s1", "L1");
    t.listen({ status: { phase: "answering" }, answer: { id: "a1" }, demoAnswer: "s1" });
    expect(t.demo.canAdvance).toBe(false);
    await act(() => t.demo.nextQuestion());
    t.listen({ status: { active: false, phase: "idle", sessionId: null } });
    // Filed, not yet acknowledged.
    expect(t.demo.canAdvance).toBe(false);
    t.listen({ answer: null });
    expect(t.demo.canAdvance).toBe(true);

    await act(async () => {
      await Promise.all([t.demo.nextQuestion(), t.demo.nextQuestion()]);
    });
    expect(t.workspace.startDemoScenario).toHaveBeenCalledTimes(2);
    expect(t.log.at(-1)).toBe("startDemoScenario s2 true");
    expect(t.demo.selected?.id).toBe("s2");
    expect(t.demo.canAdvance).toBe(false);

    listening(t, "s2", "L2");
    answeredAndFiled(t, "s2");
    await act(() => t.demo.nextQuestion());
    listening(t, "s3", "L3");
    answeredAndFiled(t, "s3");
    expect(t.demo).toMatchObject({ finished: true, canAdvance: false, running: false, started: true });
    await act(() => t.demo.nextQuestion());
    expect(t.workspace.startDemoScenario).toHaveBeenCalledTimes(3);
  });

  it("stays over after the last answer, also while a Listen run of the user's own follows, until it is entered again", async () => {
    const t = await startedDemo({ handlers: { voice_demo_prepare: () => ({ scenarios: [scenario("s1")] }) } });
    listening(t, "s1", "L1");
    answeredAndFiled(t, "s1");
    expect(t.demo).toMatchObject({ finished: true, running: false });

    // The user's own Listen run: its status no longer reads as the demo's answered question.
    t.listen({ status: { active: true, phase: "listening", sessionId: "L9", demoScenarioId: null } });
    expect(t.demo).toMatchObject({ finished: true, running: false, canAdvance: false });
    t.listen({ status: { active: false, phase: "idle", sessionId: null } });

    // Entered again: the new run's start clears Listen's last demo answer.
    await act(() => t.demo.start());
    t.listen({ demoAnswer: null });
    expect(t.demo).toMatchObject({ started: true, finished: false, running: true });
  });

  it("that fails shows the failure, unless the demo was left meanwhile", async () => {
    const t = await startedDemo();
    answeredAndFiled(t, "s1");
    t.setWorkspace({ startDemoScenario: () => Promise.reject("LISTEN_ALREADY_ACTIVE") });
    await act(() => t.demo.nextQuestion());
    expect(t.demo.error).toBe("LISTEN_ALREADY_ACTIVE");

    const t2 = await startedDemo();
    answeredAndFiled(t2, "s1");
    const failing = deferred<void>();
    t2.setWorkspace({ startDemoScenario: () => failing.promise });
    let next!: Promise<void>;
    act(() => void (next = t2.demo.nextQuestion()));
    await act(() => t2.demo.cancel());
    failing.reject("LISTEN_ALREADY_ACTIVE");
    await act(() => next);
    expect(t2.demo.error).toBeNull();
  });
});

describe("retrying a question", () => {
  it("starts the question again once at a time, and not at the limit", async () => {
    const t = await startedDemo();
    t.listen({ status: { phase: "error", error: "NETWORK_UNAVAILABLE", demoScenarioId: "s1" } });
    const held = deferred<void>();
    t.setWorkspace({ startDemoScenario: vi.fn(() => held.promise) });
    let first!: Promise<void>;
    act(() => void (first = t.demo.retry()));
    expect(t.demo.retrying).toBe(true);
    await act(() => t.demo.retry());
    held.resolve();
    await act(() => first);
    expect(t.workspace.startDemoScenario).toHaveBeenCalledTimes(1);
    expect(t.workspace.startDemoScenario).toHaveBeenCalledWith("s1", true);
    expect(t.demo.retrying).toBe(false);

    t.listen({ status: { phase: "error", error: "DEMO_RETRY_LIMIT", demoScenarioId: "s1" } });
    expect(t.demo.limitReached).toBe(true);
    await act(() => t.demo.retry());
    expect(t.workspace.startDemoScenario).toHaveBeenCalledTimes(1);
  });

  it("that fails shows why", async () => {
    const t = await startedDemo();
    t.setWorkspace({ startDemoScenario: () => Promise.reject(new Error("could not start")) });
    await act(() => t.demo.retry());
    expect(t.demo).toMatchObject({ error: "could not start", retrying: false });
  });
});

describe("another owner, another context or unmounting", () => {
  it.each<[string, (t: ReturnType<typeof setup>) => void]>([
    ["a new context", (t) => t.setWorkspace({ contextId: "ctx-2" })],
    ["another owner", (t) => t.setWorkspace({ owner: "user-2" })],
    ["unmounting", (t) => t.hook.unmount()],
  ])("%s ends the demo and drops what was in flight", async (_case, change) => {
    const prepared = deferred<unknown>();
    const t = setup({ handlers: { voice_demo_prepare: () => prepared.promise } });
    let starting!: Promise<void>;
    act(() => void (starting = t.demo.start()));
    await waitFor(() => expect(t.log).toContain("voice_demo_prepare"));
    change(t);
    expect(t.log.slice(-2)).toEqual(["voice_demo_cancel", "stop"]);
    prepared.resolve({ scenarios: three });
    await act(() => starting);
    expect(t.workspace.startDemoScenario).not.toHaveBeenCalled();
    // An unmounted hook shows nothing any more; a mounted one is back at the start.
    if (_case !== "unmounting") expect(t.demo).toMatchObject({ started: false, preparing: false, selected: null });
  });

  it("stops Listen even when no demo runs, and not before anything changes", () => {
    const t = setup();
    t.listen({ status: { active: true, phase: "listening", sessionId: "L9" } });
    expect(t.log).toEqual([]);
    t.setWorkspace({ contextId: "ctx-2" });
    expect(t.log).toEqual(["voice_demo_cancel", "stop"]);
  });
});

describe("the exit guard", () => {
  function guardSetup(running: boolean) {
    const log: string[] = [];
    const cancel = vi.fn(async () => void log.push("cancel"));
    const hook = renderHook(() => useDemoExitGuard(running, cancel));
    return {
      log,
      cancel,
      get guard() {
        return hook.result.current;
      },
    };
  }

  it("lets an action through at once while no demo runs", () => {
    const t = guardSetup(false);
    act(() => t.guard.request(() => t.log.push("settings")));
    expect(t.log).toEqual(["settings"]);
    expect(t.guard.open).toBe(false);
  });

  it("asks while the demo runs: continuing leaves everything, quitting cancels and then acts", async () => {
    const t = guardSetup(true);
    act(() => t.guard.request(() => t.log.push("settings")));
    expect(t.guard.open).toBe(true);
    // A second way out while one waits is ignored.
    act(() => t.guard.request(() => t.log.push("quit")));
    act(() => t.guard.dismiss());
    expect(t.guard.open).toBe(false);
    expect(t.log).toEqual([]);

    act(() => t.guard.request(() => t.log.push("new session")));
    await act(() => t.guard.confirm());
    expect(t.log).toEqual(["cancel", "new session"]);
    expect(t.guard).toMatchObject({ open: false, busy: false, error: null });
    // Nothing waits any more.
    await act(() => t.guard.confirm());
    expect(t.cancel).toHaveBeenCalledTimes(1);
  });

  it("keeps the dialog with the error when quitting fails, busy meanwhile, and can try again", async () => {
    const log: string[] = [];
    const held = deferred<void>();
    let attempt = 0;
    const cancel = vi.fn(() => (++attempt === 1 ? held.promise : Promise.resolve()));
    const guard = renderHook(() => useDemoExitGuard(true, cancel));
    act(() => guard.result.current.request(() => log.push("settings")));
    let confirming!: Promise<void>;
    act(() => void (confirming = guard.result.current.confirm()));
    expect(guard.result.current.busy).toBe(true);
    // Neither a second confirmation nor a dismissal interrupts it.
    await act(() => guard.result.current.confirm());
    act(() => guard.result.current.dismiss());
    held.reject(new Error("DEMO_NOT_READY"));
    await act(() => confirming);
    expect(guard.result.current).toMatchObject({ open: true, busy: false, error: "DEMO_NOT_READY" });
    expect(log).toEqual([]);

    await act(() => guard.result.current.confirm());
    expect(log).toEqual(["settings"]);
    expect(guard.result.current).toMatchObject({ open: false, error: null });
  });
});
