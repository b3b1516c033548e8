import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { StoredSession } from "../records/sessions";
import {
  addListenSection,
  appendCaptureSection,
  appendToCaptureSection,
  bindRecordingIds,
  createCaptureSession,
  latestSession,
  retryWithBackoff,
  setCaptureDuration,
  withSessionContext,
} from "./records";
import { splitCaptureSections } from "../workspace/session-list";

const rendering = {
  tasksToMarkdown: (tasks: { q: string; a: string; quiz?: boolean }[]) => tasks.map((t) => `**${t.q}**\n${t.a}`).join("\n\n"),
  taskQuestionText: (task: { q: string }) => task.q,
  taskQuiz: (task: { quiz?: boolean }) => (task.quiz ? { options: [], selectedOptionIds: ["a"] } : null),
};

const texts = (session: StoredSession) => splitCaptureSections(session).map((section) => section.text);

describe("capture history", () => {
  it("builds a session section by section, keeping every offset on its own text", () => {
    const first = createCaptureSession([{ q: "Q1", a: "A1", quiz: true }, { q: "Q2", a: "A2" }], "  Title \n of   note ", "", null, "select", rendering);
    expect(first).toMatchObject({ title: "Title of note", readOnly: true, captureSessionKinds: ["select"], captureSessionQuestions: [["Q1", "Q2"]] });
    expect(first.captureSessionQuizzes).toEqual([[{ options: [], selectedOptionIds: ["a"] }]]);
    const blankEnd = { ...first, text: `${first.text}\n\n\n  ` };
    const second = appendCaptureSection(blankEnd, "Second", "2026-12-01T10:00:00.000Z", null, "screen", ["Q3"]);
    expect(second.text.endsWith("A2\n\nSecond")).toBe(true);
    expect(second.captureSessionQuestions).toEqual([["Q1", "Q2"], ["Q3"]]);
    expect(second.captureSessionQuizzes).toEqual(first.captureSessionQuizzes);
    const grown = appendToCaptureSection(second, "more", 0);
    expect(texts(grown)).toEqual([`${first.text}\n\nmore`, "Second"]);
    expect(appendToCaptureSection(second, "x", 5)).toBe(second);
    expect(texts(first)).toEqual([first.text]);
    expect(createCaptureSession([], "t", "  fallback  ", null, undefined, rendering).text).toBe("fallback");
  });

  it("files Listen answers into the last section or a new one with their durations", () => {
    const base: StoredSession = { id: "s", title: "", text: "", updatedAt: "t" };
    const one = addListenSection(base, "Answer one", "2026-12-01T10:00:00.000Z", "2026-12-01T10:00:05.000Z", null, false);
    expect(one).toMatchObject({ text: "Answer one", captureSessionStarts: [0], captureSessionKinds: ["listen"], captureSessionDurationsMs: [5000] });
    const two = addListenSection(one, "Answer two", "2026-12-01T10:00:00.000Z", "2026-12-01T10:00:09.000Z", null, true);
    expect(two).toMatchObject({ text: "Answer one\n\nAnswer two", captureSessionDurationsMs: [9000], updatedAt: "2026-12-01T10:00:09.000Z" });
    expect(setCaptureDuration(two, 0, 9000.2)).toBe(two);
    expect(setCaptureDuration(two, 0, -4).captureSessionDurationsMs).toEqual([0]);
    expect(setCaptureDuration(two, 3, 1)).toBe(two);
  });

  it("binds recording ids, adding to a replayed demo's list without duplicates", () => {
    const two: StoredSession = { id: "s", title: "", text: "a\n\nb", updatedAt: "t", captureSessionStarts: [0, 3], captureSessionKinds: ["listen", "listen"] };
    const bound = bindRecordingIds(two, 1, "L1", "2026-12-01T09:00:00.000Z");
    expect(bound.captureSessionRecordingIds).toEqual([null, "L1"]);
    expect(bound.captureSessionTimestamps?.[1]).toBe("2026-12-01T09:00:00.000Z");
    const demo = bindRecordingIds(bindRecordingIds(bound, 1, "L2", null, "demo-1"), 1, "L2", null, "demo-1");
    expect(demo.captureSessionRecordingIds).toEqual([null, ["L1", "L2"]]);
    expect(demo.captureSessionKinds).toEqual(["listen", "listen_demo"]);
  });

  it("picks the latest session by any of its times, the earlier on a tie, and fills a missing creation time", () => {
    const s = (id: string, updatedAt: string, stamps: string[] = []): StoredSession => ({ id, title: "", text: "", updatedAt, captureSessionTimestamps: stamps });
    expect(latestSession([s("a", "2026-01-02T00:00:00.000Z"), s("b", "bad", ["2026-01-03T00:00:00.000Z"]), s("c", "2026-01-03T00:00:00.000Z")])?.id).toBe("b");
    expect(latestSession([s("x", "bad"), s("y", "bad")])?.id).toBe("x");
    expect(withSessionContext(s("a", "u"), "ctx")).toMatchObject({ contextId: "ctx", createdAt: "u" });
  });
});

describe("retryWithBackoff", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("retries after 1, 2 and 4 s, reports only the first failure, and stops when cancelled", async () => {
    const attempts: number[] = [];
    const reported: unknown[] = [];
    let left = 3;
    const retry = retryWithBackoff(async () => {
      attempts.push(Date.now());
      if (left-- > 0) throw new Error(`fail ${left}`);
    }, (error) => reported.push(error));
    await vi.advanceTimersByTimeAsync(7000);
    await expect(retry.done).resolves.toBe(true);
    expect(attempts.map((time) => time - attempts[0])).toEqual([0, 1000, 3000, 7000]);
    expect(reported).toHaveLength(1);

    const forever = retryWithBackoff(() => Promise.reject(new Error("no")), () => undefined);
    await vi.advanceTimersByTimeAsync(500);
    forever.cancel();
    await expect(forever.done).resolves.toBe(false);
  });
});
