import { describe, expect, it } from "vitest";
import {
  applySessionsMutation,
  initialSessionsState,
  mergeSessionsState,
  sessionsDeepEqual,
  sharingEqualParts,
  withoutDeletedSessions,
} from "./model";
import type { SessionsMutation, SessionsState, StoredSession } from "../records/sessions";

const session = (id: string, extra: Partial<StoredSession> = {}): StoredSession => ({
  id,
  title: id,
  text: "",
  updatedAt: "2026-12-01T10:00:00.000Z",
  ...extra,
});

const stateOf = (ids: string[], active: string | null = null): SessionsState => ({
  ...initialSessionsState(),
  sessions: ids.map((id) => session(id)),
  activeSessionId: active,
});

const order = (state: SessionsState) => state.sessions.map((s) => s.id).join("");

describe("applySessionsMutation", () => {
  it.each<[string, string[], string | null, SessionsMutation, string, string | null]>([
    ["reorder of a subset keeps unlisted slots", ["A", "B", "C"], null, { type: "reorderSessions", sessionIds: ["C", "A"] }, "CBA", null],
    ["reorder with a repeated id", ["A", "B", "C"], null, { type: "reorderSessions", sessionIds: ["A", "A", "B"] }, "ABC", null],
    ["reorder with an unknown id", ["A", "B", "C"], null, { type: "reorderSessions", sessionIds: ["C", "X"] }, "ABC", null],
    ["delete third of five moves to the fourth", ["A", "B", "C", "D", "E"], "C", { type: "deleteSessions", sessionIds: ["C"] }, "ABDE", "D"],
    ["delete the last moves to the new last", ["A", "B", "C"], "C", { type: "deleteSessions", sessionIds: ["C"] }, "AB", "B"],
    ["delete all leaves none", ["A", "B"], "A", { type: "deleteSessions", sessionIds: ["A", "B"] }, "", null],
    ["delete of another keeps the active", ["A", "B", "C"], "A", { type: "deleteSessions", sessionIds: ["B"] }, "AC", "A"],
    ["create goes first and is active", ["A"], "A", { type: "createSession", session: session("N") }, "NA", "N"],
    ["create of an existing id changes nothing", ["A", "B"], "A", { type: "createSession", session: session("B", { title: "x" }) }, "AB", "A"],
    ["select of an unknown id changes nothing", ["A"], "A", { type: "selectSession", sessionId: "Z" }, "A", "A"],
    ["select", ["A", "B"], "A", { type: "selectSession", sessionId: "B" }, "AB", "B"],
  ])("%s", (_name, ids, active, mutation, expectedOrder, expectedActive) => {
    const before = stateOf(ids, active);
    const after = applySessionsMutation(before, mutation);
    expect(order(after)).toBe(expectedOrder);
    expect(after.activeSessionId).toBe(expectedActive);
    expect(order(before)).toBe(ids.join(""));
  });

  it("renames and updates in place and ignores unknown ids; each kind is idempotent", () => {
    const before = stateOf(["A", "B"]);
    const renamed = applySessionsMutation(before, { type: "renameSession", sessionId: "B", title: "New", updatedAt: "t" });
    expect(renamed.sessions[1]).toMatchObject({ title: "New", updatedAt: "t" });
    expect(renamed.sessions[0]).toBe(before.sessions[0]);
    expect(applySessionsMutation(before, { type: "updateSession", session: session("Z") })).toBe(before);
    const mutations: SessionsMutation[] = [
      { type: "createSession", session: session("N") },
      { type: "updateSession", session: session("A", { text: "x" }) },
      { type: "reorderSessions", sessionIds: ["B", "A"] },
      { type: "deleteSessions", sessionIds: ["B"] },
    ];
    for (const mutation of mutations) {
      const once = applySessionsMutation(before, mutation);
      expect(applySessionsMutation(once, mutation)).toEqual(once);
    }
  });
});

describe("mergeSessionsState", () => {
  it("keeps the current objects when nothing changed and only replaces changed sessions", () => {
    const current = stateOf(["A", "B"], "A");
    expect(mergeSessionsState(current, structuredClone(current))).toBe(current);
    const incoming = structuredClone(current);
    incoming.sessions[1].text = "changed";
    const merged = mergeSessionsState(current, incoming);
    expect(merged).not.toBe(current);
    expect(merged.sessions[0]).toBe(current.sessions[0]);
    expect(merged.sessions[1].text).toBe("changed");
    const selected = mergeSessionsState(current, { ...structuredClone(current), activeSessionId: "B" });
    expect(selected.activeSessionId).toBe("B");
    expect(selected.sessions).toBe(current.sessions);
  });

  it("keeps the unchanged parts of a changed session as the page's own objects", () => {
    const note = session("A", {
      text: "**One?**\n\nYes.\n\n**Two?**\n\nNo.",
      revision: 3,
      captureSessionStarts: [0, 16],
      captureSessionQuestions: [["One?"], ["Two?"]],
      captureSessionSources: [{ provider: "openai", model: "gpt" }, null],
    });
    const current: SessionsState = { ...initialSessionsState(), sessions: [note, session("B")] };
    // As the core answers: every object anew, the revision counted up and one section's questions changed.
    const incoming = structuredClone(current);
    incoming.sessions[0].revision = 4;
    incoming.sessions[0].captureSessionQuestions![1] = ["Two?", "Three?"];
    const merged = mergeSessionsState(current, incoming).sessions[0];
    expect(merged).toEqual(incoming.sessions[0]);
    expect(merged).not.toBe(note);
    expect(merged.captureSessionQuestions![0]).toBe(note.captureSessionQuestions![0]);
    expect(merged.captureSessionQuestions![1]).toEqual(["Two?", "Three?"]);
    expect(merged.captureSessionStarts).toBe(note.captureSessionStarts);
    expect(merged.captureSessionSources).toBe(note.captureSessionSources);
    // The same answer heard again gives the same merged session.
    expect(mergeSessionsState(current, incoming).sessions[0]).toBe(merged);
  });

  it.each<[string, unknown, unknown, boolean]>([
    ["an undefined field and a missing one", { a: 1, b: undefined }, { a: 1 }, true],
    ["a missing field and an undefined one", { a: 1 }, { a: 1, b: undefined }, true],
    ["a field less", { a: 1, b: 2 }, { a: 1 }, false],
    ["a list made shorter", [1, 2], [1], false],
    ["a list and an object", [], {}, false],
    ["null and an object", { a: null }, { a: {} }, false],
  ])("shares %s only when equal", (_name, previous, next, equal) => {
    const shared = sharingEqualParts(previous, structuredClone(next));
    expect(shared === previous).toBe(equal);
    expect(sessionsDeepEqual(shared, next)).toBe(true);
  });

  it("treats undefined fields as absent and lists by length and order", () => {
    expect(sessionsDeepEqual({ a: 1, b: undefined }, { a: 1 })).toBe(true);
    expect(sessionsDeepEqual([1, 2], [2, 1])).toBe(false);
    expect(sessionsDeepEqual({ a: null }, { a: {} })).toBe(false);
    expect(sessionsDeepEqual([], {})).toBe(false);
  });
});

describe("withoutDeletedSessions", () => {
  it("drops what names a deleted session and trims reorders", () => {
    const queue: SessionsMutation[] = [
      { type: "updateSession", session: session("B") },
      { type: "createSession", session: session("C") },
      { type: "selectSession", sessionId: "B" },
      { type: "renameSession", sessionId: "A", title: "a", updatedAt: "t" },
      { type: "reorderSessions", sessionIds: ["B", "A", "C"] },
      { type: "deleteSessions", sessionIds: ["B"] },
    ];
    expect(withoutDeletedSessions(queue, ["B", "C"])).toEqual([
      { type: "renameSession", sessionId: "A", title: "a", updatedAt: "t" },
      { type: "reorderSessions", sessionIds: ["A"] },
      { type: "deleteSessions", sessionIds: ["B"] },
    ]);
  });
});
