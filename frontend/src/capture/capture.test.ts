import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CaptureController, notConfiguredError, type CaptureDeps, type ProgressMessage } from "./controller";
import { buildSessionHistory, truncateCharacters } from "./history";
import { replaceRegeneratedAnswer, sectionQuestions } from "./regeneration";
import { decodePartialJsonString, StreamingTaskParser } from "./stream-parser";
import { planCaptureCommit } from "./commit";
import type { StoredSession } from "../records/sessions";

describe("streamed answer parser", () => {
  const parser = new StreamingTaskParser();
  const full = JSON.stringify({
    status: "ok",
    tasks: [{ id: "1", question: " What is 2+2? ", answer: "It is 4 \u00e9", quiz: { options: [{ id: "A", text: "3" }, { id: "B", text: "4" }], selectedOptionIds: ["B"] } }],
    noteTitle: "Sums",
  });

  it("shows tasks only after status ok, and the answer as it grows", () => {
    expect(parser.parse('{"tasks":[{"question":"Q","answer":"A"}]')).toEqual([]);
    const cut = full.indexOf("It is 4") + 5;
    expect(parser.parse(full.slice(0, cut))).toEqual([{ question: "What is 2+2?", answer: "It is" }]);
    expect(parser.parse(full)).toEqual([
      { question: "What is 2+2?", answer: "It is 4 \u00e9", quiz: { options: [{ id: "A", text: "3" }, { id: "B", text: "4" }], selectedOptionIds: ["B"] } },
    ]);
  });

  it("leaves out empty questions and quizzes with fewer than two options", () => {
    const text = JSON.stringify({ status: "ok", tasks: [{ question: "", answer: "x" }, { question: "Q", answer: "a", quiz: { options: [{ id: "A", text: "1" }], selectedOptionIds: [] } }] });
    expect(parser.parse(text)).toEqual([{ question: "Q", answer: "a" }]);
  });

  it.each([
    ['"abc\\', "abc"],
    ['"ab\\u00', "ab"],
    ['"ab\\u00e9', "ab\u00e9"],
    ['"x\\ud83d', "x"],
    ['"x\\ud83d\\ude00', "x\u{1f600}"],
  ])("decodes the partial string %s", (arrived, expected) => {
    expect(decodePartialJsonString(arrived)).toBe(expected);
  });
});

describe("session history", () => {
  it("sends the newest four complete turns within the budgets", () => {
    const pairs = [1, 2, 3, 4, 5].map((n) => `**Question ${n}**\nAnswer ${n}`).join("\n\n");
    const turns = buildSessionHistory({ text: `${pairs}\n\n**Unanswered**\n` });
    expect(turns.map((turn) => turn.question)).toEqual(["Question 2", "Question 3", "Question 4", "Question 5"]);
    const long = buildSessionHistory({ text: `**${"q".repeat(600)}**\nanswer` });
    expect(Array.from(long[0].question)).toHaveLength(500);
    expect(long[0].question.endsWith("…")).toBe(true);
    expect(buildSessionHistory(null)).toEqual([]);
    expect(truncateCharacters("😀😀😀", 2)).toBe("😀…");
  });
});

describe("capture controller", () => {
  let deps: CaptureDeps & { calls: [string, unknown][] };
  let progress: ((message: ProgressMessage) => void) | undefined;
  let answer: { resolve: (value: unknown) => void; reject: (error: unknown) => void };
  let clock = 0;
  const status = { cloudConfigured: false, apiKeyConfigured: true };
  const result = { status: "ok", tasks: [{ question: "Q", answer: "A" }], noteTitle: "T", summary: "", analysisSource: null };

  beforeEach(() => {
    vi.useFakeTimers();
    clock = 0;
    progress = undefined;
    const calls: [string, unknown][] = [];
    deps = {
      calls,
      invoke: (async (command: string, args?: Record<string, unknown>) => {
        calls.push([command, args]);
        if (command === "autopilot_status") return status;
        if (command === "autopilot_prepare") return null;
        if (command === "autopilot_capture_content") return { captureId: "c1", captureMs: 5, recognizedText: "text", textBlockCount: 1, postCaptureMs: 1, ocrMs: 1 };
        if (command === "autopilot_answer_capture") return new Promise<unknown>((resolve, reject) => (answer = { resolve, reject }));
        return null;
      }) as CaptureDeps["invoke"],
      createChannel: ((onmessage: (message: ProgressMessage) => void) => {
        progress = onmessage;
        return { id: 1, onmessage };
      }) as CaptureDeps["createChannel"],
      listen: async () => () => undefined,
      nextFrame: async () => undefined,
      now: () => clock,
      track: vi.fn(),
      log: vi.fn(),
    };
  });
  afterEach(() => vi.useRealTimers());

  async function started() {
    const controller = new CaptureController(deps);
    controller.mount();
    await vi.waitFor(() => expect(controller.getSnapshot().configurationLoaded).toBe(true));
    controller.setEngaged(true);
    expect(controller.getSnapshot().phase).toBe("ready");
    const run = controller.capture("p1", "selection", [{ question: "q", answer: "a" }]);
    await vi.waitFor(() => expect(progress).toBeDefined());
    return { controller, run };
  }

  it("captures, streams a throttled preview and holds the answer", async () => {
    const { controller, run } = await started();
    expect(controller.getSnapshot().phase).toBe("thinking");
    progress!({ text: "", reset: true });
    progress!({ text: '{"status":"ok","tasks":[{"question":"Q","answer":"par' });
    expect(controller.getSnapshot().previewTasks).toEqual([]);
    clock = 60;
    vi.advanceTimersByTime(60);
    expect(controller.getSnapshot().previewTasks).toEqual([{ question: "Q", answer: "par" }]);
    progress!({ text: "tial", reset: false });
    expect(controller.getSnapshot().previewTasks[0].answer).toBe("par");
    answer.resolve(result);
    await run;
    const state = controller.getSnapshot();
    expect(state).toMatchObject({ phase: "answered", revision: 1, captureOperationActive: false });
    expect(state.batch).toMatchObject({ captureKind: "select", noteTitle: "T" });
    const sent = deps.calls.find(([command]) => command === "autopilot_answer_capture")![1] as Record<string, unknown>;
    expect(sent).toMatchObject({ captureId: "c1", projectId: "p1", sessionHistory: [{ question: "q", answer: "a" }] });
    expect(deps.calls.filter(([command]) => command === "autopilot_capture_content")).toEqual([["autopilot_capture_content", { captureMode: "selection", captureWindow: "main" }]]);
  });

  it("prepares a project once, again after every change, and never leaves a finished preparation standing", async () => {
    const controller = new CaptureController(deps);
    const prepared = () => deps.calls.filter(([command]) => command === "autopilot_prepare").length;
    await controller.prepareProjectContext("p1");
    await controller.prepareProjectContext("p1");
    expect(prepared()).toBe(1);
    controller.schedulePrepareProjectContext("p1");
    await vi.waitFor(() => expect(prepared()).toBe(2));
    // A change while nothing runs, after a call that found nothing to do, still prepares again.
    await controller.prepareProjectContext("p1");
    controller.schedulePrepareProjectContext("p1");
    await vi.waitFor(() => expect(prepared()).toBe(3));
    // Changes during a running preparation are picked up by one more round.
    controller.schedulePrepareProjectContext("p1");
    controller.schedulePrepareProjectContext("p1");
    await controller.prepareProjectContext("p1");
    expect(prepared()).toBe(5);
  });

  it("refuses a second capture while one runs", async () => {
    const { controller } = await started();
    await controller.capture("p1", "screenInstant", []);
    expect(deps.calls.filter(([command]) => command === "autopilot_capture_content")).toHaveLength(1);
  });

  it("cancels at once and ignores the late answer", async () => {
    const { controller, run } = await started();
    controller.cancelAnalysis();
    expect(controller.getSnapshot()).toMatchObject({ phase: "ready", captureOperationActive: false, cancellationRevision: 1, previewTasks: [] });
    expect(deps.calls.some(([command]) => command === "autopilot_cancel_analysis")).toBe(true);
    progress!({ text: '{"status":"ok","tasks":[{"question":"late"', reset: true });
    answer.resolve(result);
    await run;
    expect(controller.getSnapshot()).toMatchObject({ phase: "ready", batch: null, previewTasks: [] });
  });

  it.each([
    ["Screen capture was cancelled", "ready", 1],
    ["CAPTURE_IN_PROGRESS", "error", 0],
  ])("ends a failure %s in %s", async (error, phase, cancellations) => {
    const { controller, run } = await started();
    answer.reject(error);
    await run;
    expect(controller.getSnapshot()).toMatchObject({ phase, error, cancellationRevision: cancellations });
  });

  it("treats text_only as empty and needs_recapture as its summary's error", async () => {
    const first = await started();
    const { controller } = first;
    let { run } = first;
    answer.resolve({ ...result, status: "text_only" });
    await run;
    expect(controller.getSnapshot()).toMatchObject({ phase: "ready", noContentReturnRevision: 1, batch: null });
    progress = undefined;
    run = controller.capture("p1", "selection", []);
    await vi.waitFor(() => expect(progress).toBeDefined());
    answer.resolve({ ...result, status: "needs_recapture", summary: "Nothing readable" });
    await run;
    expect(controller.getSnapshot()).toMatchObject({ phase: "error", error: "Nothing readable" });
  });

  it("reports a missing route when neither key nor platform is configured", async () => {
    status.apiKeyConfigured = false;
    const controller = new CaptureController(deps);
    controller.mount();
    await vi.waitFor(() => expect(controller.getSnapshot().configurationLoaded).toBe(true));
    controller.setEngaged(true);
    expect(controller.getSnapshot()).toMatchObject({ phase: "error", error: notConfiguredError });
    status.apiKeyConfigured = true;
  });
});

describe("commit and regeneration", () => {
  const batch = { status: "ok", tasks: [{ question: "Q?", answer: "A." }], noteTitle: "Title", summary: "", analysisSource: { provider: "p", model: "m" }, captureKind: "select" as const };
  const note: StoredSession = { id: "n1", title: "", text: "", updatedAt: "t" };

  it("appends to the target note, or creates a note when there is none", () => {
    const plan = planCaptureCommit(batch, "raw", note, null, "ctx", "2026-01-01T00:00:00.000Z");
    expect(plan.mutation).toMatchObject({ type: "updateSession", session: { id: "n1", text: "**Q?**\n\nA.", title: "Title", captureSessionKinds: ["select"], captureSessionQuestions: [["Q?"]] } });
    const fresh = planCaptureCommit(batch, "raw", undefined, null, "ctx");
    expect(fresh.mutation).toMatchObject({ type: "createSession", session: { contextId: "ctx", title: "Title", text: "**Q?**\n\nA." } });
    const foreign = planCaptureCommit(batch, "raw", { ...note, ownerUserId: "someone" }, "me", "ctx");
    expect(foreign.mutation?.type).toBe("createSession");
  });

  it("replaces only the regenerated section and moves the later offsets", () => {
    const text = "**One**\na\n\n**Two**\nb\n\n**Three**\nc";
    const session: StoredSession = { ...note, text, captureSessionStarts: [0, 11, 22], readOnly: true };
    expect(sectionQuestions(session, 1)).toEqual(["Two"]);
    const next = replaceRegeneratedAnswer(session, 1, "**Two**\nlonger answer", { tasks: [{ question: "Two", answer: "longer answer" }] }, "now");
    expect(next.text).toBe("**One**\na\n\n**Two**\nlonger answer\n\n**Three**\nc");
    expect(next.captureSessionStarts).toEqual([0, 11, 22 + "longer answer".length - 1]);
    const last = replaceRegeneratedAnswer(session, 2, "**Three**\nnew", { tasks: [] }, "now");
    expect(last.text.endsWith("**Three**\nnew")).toBe(true);
  });
});
