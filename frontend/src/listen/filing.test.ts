import { describe, expect, it } from "vitest";
import type { VoiceAnswer } from "../records/listen";
import type { StoredSession } from "../records/sessions";
import { splitCaptureSections } from "../workspace/session-list";
import { finishListenRecord, newListenRun, placeListenAnswer, type ListenRun } from "./filing";

const start = Date.parse("2026-12-01T10:00:00Z");
const now = start + 60_000;

const answer = (id: string, extra: Partial<VoiceAnswer> = {}): VoiceAnswer => ({
  projectId: "P",
  owner: "user-1",
  sessionId: "L1",
  recognizedText: `Question ${id}?`,
  demoScenarioId: null,
  batch: {
    status: "ok",
    captureId: id,
    noteTitle: `Title ${id}`,
    summary: "",
    analysisSource: { provider: "p", model: "m" },
    tasks: [{ question: `Question ${id}?`, answer: `Answer ${id}.` }],
    cloudAction: { id, owner: "user-1" },
  },
  ...extra,
});

const note = (extra: Partial<StoredSession> = {}): StoredSession => ({
  id: "N",
  title: "Interview",
  text: "**Earlier?**\n\nEarlier answer.",
  updatedAt: "2026-12-01T09:00:00.000Z",
  readOnly: true,
  contextId: "C",
  captureSessionStarts: [0],
  captureSessionTimestamps: ["2026-12-01T09:00:00.000Z"],
  captureSessionDurationsMs: [null],
  captureSessionKinds: ["screen"],
  captureSessionSources: [null],
  ...extra,
});

const context = (sessions: StoredSession[]) => ({ sessions, userId: "user-1", currentContextId: "current", nowMs: now });

// Files answers one after the other the way the workspace does: each result is stored and binds
// the run for the next one.
function fileAll(answers: VoiceAnswer[], run: ListenRun, sessions: StoredSession[]) {
  let stored = [...sessions];
  let current = run;
  for (const next of answers) {
    const placed = placeListenAnswer(next, current, context(stored));
    const mutation = placed.mutation;
    if (mutation?.type === "createSession") stored = [mutation.session, ...stored];
    if (mutation?.type === "updateSession") stored = stored.map((s) => (s.id === mutation.session.id ? mutation.session : s));
    if (placed.live) current = { ...current, binding: placed.live.binding, captureIndex: placed.live.captureIndex, targetSession: placed.live.session };
  }
  return { stored, run: current };
}

describe("filing Listen answers", () => {
  it("puts a run's answers into one new listen section of the shown session, in order", () => {
    const target = note();
    const run = newListenRun({ startedAtMs: start, targetSession: target, binding: { contextId: "C", noteId: "N", sessionId: "pending" }, contextId: "C" });
    const { stored, run: after } = fileAll([answer("a"), answer("b")], run, [target]);
    const filed = stored[0];
    const sections = splitCaptureSections(filed);
    expect(sections.map((s) => s.kind)).toEqual(["screen", "listen"]);
    expect(sections[1].text).toBe("**Question a?**\n\nAnswer a.\n\n**Question b?**\n\nAnswer b.");
    expect(sections[1].durationMs).toBe(60_000);
    expect(filed.captureSessionQuestions?.[1]).toEqual(["Question a?", "Question b?"]);
    expect(filed.captureSessionRecordingIds?.[1]).toBe("L1");
    expect(filed.cloudActionIds).toEqual(["a", "b"]);
    expect(after.binding).toEqual({ contextId: "C", noteId: "N", sessionId: "L1" });
    expect(after.captureIndex).toBe(1);
  });

  it("with no session shown, creates one titled by the answer, named by the cloud action, in the answer's project", () => {
    const run = newListenRun({ startedAtMs: start, contextId: "C" });
    const placed = placeListenAnswer(answer("a"), run, context([]));
    expect(placed.mutation?.type).toBe("createSession");
    const created = (placed.mutation as { session: StoredSession }).session;
    expect(created).toMatchObject({ id: "a", title: "Title a", contextId: "P", ownerUserId: "user-1", cloudActionIds: ["a"] });
    expect(placed.live).toMatchObject({ binding: { noteId: "a", sessionId: "L1" }, captureIndex: 0 });
    const second = fileAll([answer("a"), answer("b")], run, []).stored;
    expect(second).toHaveLength(1);
    expect(splitCaptureSections(second[0]).map((s) => s.kind)).toEqual(["listen"]);
  });

  it("an answer a session already lists is not filed again; a live one binds to the section that heard it", () => {
    const filed = fileAll([answer("a")], newListenRun({ startedAtMs: start, contextId: "C" }), []).stored;
    expect(placeListenAnswer({ ...answer("a"), recovered: true }, newListenRun(), context(filed))).toEqual({});
    const live = placeListenAnswer(answer("a"), newListenRun(), context(filed));
    expect(live.mutation).toBeUndefined();
    expect(live.live).toMatchObject({ binding: { noteId: "a", sessionId: "L1" }, captureIndex: 0 });
  });

  it("a kept answer goes into the section of the session that heard it, keeping the section's duration", () => {
    const heard = note({
      text: "**Earlier?**\n\nEarlier answer.",
      captureSessionKinds: ["listen"],
      captureSessionDurationsMs: [42_000],
      captureSessionRecordingIds: ["L1"],
      captureSessionQuestions: [["Earlier?"]],
    });
    const placed = placeListenAnswer({ ...answer("k"), recovered: true, recordingStartedAt: "2026-12-01T09:00:00.000Z" }, newListenRun(), context([heard]));
    expect(placed.live).toBeUndefined();
    const session = (placed.mutation as { session: StoredSession }).session;
    expect(splitCaptureSections(session)).toHaveLength(1);
    expect(session.text).toBe("**Earlier?**\n\nEarlier answer.\n\n**Question k?**\n\nAnswer k.");
    expect(session.captureSessionDurationsMs).toEqual([42_000]);
    expect(session.captureSessionQuestions?.[0]).toEqual(["Earlier?", "Question k?"]);
    expect(session.cloudActionIds).toEqual(["k"]);
  });

  it.each([
    ["no session heard it", [] as StoredSession[]],
    ["the session that heard it belongs to another user", [note({ ownerUserId: "user-2", captureSessionRecordingIds: ["L1"] })]],
  ])("a kept answer gets a session of its own when %s", (_name, sessions) => {
    const placed = placeListenAnswer({ ...answer("k"), recovered: true, recordingStartedAt: "2026-12-01T09:00:00.000Z" }, newListenRun(), context(sessions));
    expect(placed.mutation).toMatchObject({ type: "createSession", session: { id: "k", contextId: "P" } });
    expect(placed.live).toBeUndefined();
  });

  it("a kept answer of a run that filed nothing yet opens a section in the session the run was filing into, where the run's next one follows", () => {
    const target = note();
    const targetOf = (sessionId: string) => (sessionId === "L1" ? "N" : undefined);
    const kept = (id: string) => ({ ...answer(id), recovered: true, recordingStartedAt: "2026-12-01T09:30:00.000Z" });
    const first = placeListenAnswer(kept("k"), newListenRun(), { ...context([target]), targetOf });
    expect(first.mutation?.type).toBe("updateSession");
    const filed = (first.mutation as { session: StoredSession }).session;
    expect(filed.id).toBe("N");
    expect(splitCaptureSections(filed)).toHaveLength(2);
    expect(filed.text).toBe("**Earlier?**\n\nEarlier answer.\n\n**Question k?**\n\nAnswer k.");
    expect(filed.captureSessionKinds).toEqual(["screen", "listen"]);
    expect(filed.captureSessionRecordingIds?.[1]).toBe("L1");
    expect(filed.cloudActionIds).toEqual(["k"]);
    const second = placeListenAnswer(kept("m"), newListenRun(), { ...context([filed]), targetOf });
    const after = (second.mutation as { session: StoredSession }).session;
    expect(splitCaptureSections(after)).toHaveLength(2);
    expect(after.captureSessionQuestions?.[1]).toEqual(["Question k?", "Question m?"]);
    // Another user's note is no place for it: it gets a session of its own.
    const foreign = placeListenAnswer(kept("k"), newListenRun(), { ...context([note({ ownerUserId: "user-2" })]), targetOf });
    expect(foreign.mutation).toMatchObject({ type: "createSession", session: { id: "k" } });
  });

  it("an answer without text files nothing", () => {
    const empty = answer("e");
    empty.batch = { ...empty.batch, tasks: [] };
    expect(placeListenAnswer(empty, newListenRun(), context([]))).toEqual({});
  });
});

describe("the end of a run", () => {
  const texts = { noQuestionsText: "No questions detected", emptySessionTitle: "Empty Listen Session" };

  it.each([
    ["the shown session", note(), "updateSession", ["screen", "listen"]],
    ["no session", undefined, "createSession", ["listen"]],
  ])("without answers adds a No questions detected section to %s", (_name, target, type, kinds) => {
    const run = newListenRun({ startedAtMs: start, endedAtMs: now, targetSession: target ?? null, contextId: "C", listened: true });
    const end = finishListenRecord(run, { ...texts, seenTarget: target });
    expect(end.mutation?.type).toBe(type);
    const session = end.targetSession!;
    const sections = splitCaptureSections(session);
    expect(sections.map((s) => s.kind)).toEqual(kinds);
    expect(sections.at(-1)).toMatchObject({ text: "No questions detected", durationMs: 60_000 });
    if (!target) expect(session).toMatchObject({ title: "Empty Listen Session", contextId: "C" });
    expect(end.captureIndex).toBe(sections.length - 1);
    expect(end.show).toBe(session.id);
  });

  it("a run ended by a session switch files its empty section without showing it", () => {
    const switched = finishListenRecord(newListenRun({ startedAtMs: start, endedAtMs: now, contextId: "C", stoppedBySessionSwitch: true, listened: true }), {
      ...texts,
      seenTarget: undefined,
    });
    expect(switched.mutation?.type).toBe("createSession");
    expect(switched.show).toBeUndefined();
  });

  it.each([
    ["a demo run", { demo: true, listened: true }],
    ["a start that failed or was stopped before Listen was active", { listened: false }],
    ["a run stopped while its detected question was answered", { listened: true, questionDetected: true }],
  ])("%s files nothing", (_name, fields) => {
    const run = newListenRun({ startedAtMs: start, endedAtMs: now, contextId: "C", ...fields });
    expect(finishListenRecord(run, { ...texts, seenTarget: note() })).toEqual({});
  });

  it("sets the answered section's duration to the run's length", () => {
    const target = note({ captureSessionKinds: ["listen"], captureSessionDurationsMs: [1000] });
    const end = finishListenRecord(newListenRun({ startedAtMs: start, endedAtMs: start + 90_000, targetSession: target, captureIndex: 0, contextId: "C" }), {
      ...texts,
      seenTarget: target,
    });
    expect(end.mutation?.type).toBe("updateSession");
    expect(end.targetSession?.captureSessionDurationsMs).toEqual([90_000]);
  });
});
