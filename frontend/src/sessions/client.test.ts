import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { commandInvoker, FakeBridge } from "../test/fake-bridge";
import { SessionsClient, isPermanentSessionsRefusal } from "./client";
import { applySessionsMutation, initialSessionsState } from "./model";
import type { SessionsMutation, SessionsState, StoredSession } from "../records/sessions";

const session = (id: string, extra: Partial<StoredSession> = {}): StoredSession => ({
  id,
  title: id,
  text: "",
  updatedAt: "2026-12-01T10:00:00.000Z",
  ...extra,
});

type Answer = (args: Record<string, unknown>) => unknown;

// A core that stores sessions like the real one, and whose answers a test can replace one call at
// a time (a thrown value fails the call).
function setup(initial: StoredSession[] = [session("A"), session("B"), session("C")]) {
  const bridge = new FakeBridge();
  let stored: SessionsState = { ...initialSessionsState(), sessions: initial, activeSessionId: initial[0]?.id ?? null };
  const scripted: Answer[] = [];
  const apply = (args: Record<string, unknown>) => {
    for (const mutation of args.mutations as SessionsMutation[]) stored = applySessionsMutation(stored, mutation);
    return structuredClone(stored);
  };
  const next = (fallback: Answer) => (args: unknown) => (scripted.shift() ?? fallback)(args as Record<string, unknown>);
  bridge.handlers = {
    initialize_sessions_state: next(() => structuredClone(stored)),
    apply_sessions_mutations: next(apply),
    select_active_session: next((args) => {
      stored = applySessionsMutation(stored, { type: "selectSession", sessionId: args.sessionId as string });
      return null;
    }),
  };
  const refused: SessionsMutation[] = [];
  const client = new SessionsClient({
    invoke: commandInvoker((command, args) => bridge.invoke(command, args)),
    listen: (event, handler) => bridge.listen(event, handler),
    onRefused: (mutation) => refused.push(mutation),
  });
  const saves = () =>
    bridge.calls
      .filter((call) => call.command === "apply_sessions_mutations" || call.command === "select_active_session")
      .map((call) => [call.command, call.args] as const);
  const fail = (error: unknown) => () => {
    throw error;
  };
  return { bridge, client, scripted, saves, refused, fail, stored: () => stored };
}

const titles = (client: SessionsClient) => client.getSnapshot().state.sessions.map((s) => s.title);

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.useFakeTimers();
  errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  errors.mockRestore();
});

describe("sessions client: queue and batches", () => {
  it("coalesces updates of one session and keeps the order of other mutations", async () => {
    const { client, saves } = setup();
    await client.start();
    client.mutateSessions({ type: "selectSession", sessionId: "B" });
    client.mutateSessions({ type: "updateSession", session: session("B", { text: "first" }) });
    await vi.advanceTimersByTimeAsync(100);
    client.mutateSessions({ type: "updateSession", session: session("B", { text: "second" }) });
    expect(client.getSession("B")?.text).toBe("second");
    await vi.advanceTimersByTimeAsync(119);
    expect(saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves()).toEqual([
      [
        "apply_sessions_mutations",
        {
          mutations: [
            { type: "selectSession", sessionId: "B" },
            { type: "updateSession", session: session("B", { text: "second" }) },
          ],
        },
      ],
    ]);
  });

  it("sends a batch of selections alone as the last selection once initialised, and with the state before", async () => {
    const ready = setup();
    await ready.client.start();
    for (const id of ["B", "C", "A"]) ready.client.mutateSessions({ type: "selectSession", sessionId: id });
    await ready.client.flushSessionsMutations();
    expect(ready.saves()).toEqual([["select_active_session", { sessionId: "A" }]]);

    const cold = setup();
    cold.scripted.push(cold.fail("Sessions storage is busy"));
    await cold.client.start();
    expect(cold.client.getSnapshot()).toMatchObject({ isLoaded: true, error: "Sessions storage is busy" });
    cold.client.mutateSessions({ type: "createSession", session: session("N") });
    cold.client.mutateSessions({ type: "selectSession", sessionId: "N" });
    await cold.client.flushSessionsMutations();
    const [[command, args]] = cold.saves();
    expect(command).toBe("apply_sessions_mutations");
    expect((args as { initialState: SessionsState }).initialState.sessions.map((s) => s.id)).toEqual(["N"]);
  });

  it("shows a queued rename over a state the core sends meanwhile", async () => {
    const { client, bridge } = setup();
    await client.start();
    client.mutateSessions({ type: "renameSession", sessionId: "B", title: "Renamed", updatedAt: "t" });
    bridge.deliver("sessions-changed", { ...initialSessionsState(), sessions: [session("C"), session("B"), session("A")] });
    expect(titles(client)).toEqual(["C", "Renamed", "A"]);
    bridge.deliver("sessions-selected", "C");
    expect(client.getSnapshot().state.activeSessionId).toBe("C");
    const before = client.getSnapshot().state;
    bridge.deliver("sessions-mutated", [{ type: "renameSession", sessionId: "B", title: "Renamed", updatedAt: "t" }]);
    expect(client.getSnapshot().state).toBe(before);
  });
});

describe("sessions client: start", () => {
  it("keeps what the core reported while the stored state was still on its way", async () => {
    const { client, bridge, scripted, stored } = setup([session("A")]);
    // The answer to the load is the state as the core read it; before it arrives, a session is
    // created and another selected, and the core says so.
    let answer: (value: unknown) => void = () => undefined;
    const asOfLoad = structuredClone(stored());
    scripted.push(() => new Promise((resolve) => (answer = resolve)));
    const started = client.start();
    await vi.waitFor(() => expect(bridge.calls.some((call) => call.command === "initialize_sessions_state")).toBe(true));
    bridge.deliver("sessions-mutated", [{ type: "createSession", session: session("N") }]);
    bridge.deliver("sessions-selected", "N");
    answer(asOfLoad);
    await started;
    expect(client.getSnapshot().state.sessions.map((s) => s.id).sort()).toEqual(["A", "N"]);
    expect(client.getSnapshot().state.activeSessionId).toBe("N");
    expect(client.getSnapshot().isLoaded).toBe(true);
  });
});

describe("sessions client: failures", () => {
  it("retries a failing save after 1 s, 2 s and 4 s, and starts at 1 s again after a success", async () => {
    const { client, scripted, saves, fail } = setup();
    await client.start();
    scripted.push(fail("disk full"), fail("disk full"), fail("disk full"));
    client.mutateSessions({ type: "renameSession", sessionId: "A", title: "x", updatedAt: "t" });
    await vi.advanceTimersByTimeAsync(120);
    expect(saves()).toHaveLength(1);
    expect(client.getSnapshot().error).toBe("disk full");
    expect(titles(client)[0]).toBe("x");
    const retryTimes = [];
    let elapsed = 0;
    while (saves().length < 4) {
      await vi.advanceTimersByTimeAsync(100);
      elapsed += 100;
      if (saves().length > retryTimes.length + 1) retryTimes.push(elapsed);
    }
    expect(retryTimes).toEqual([1000, 3000, 7000]);
    expect(client.getSnapshot().error).toBeNull();
    expect(errors).toHaveBeenCalledWith("Could not save Tolvek sessions", "disk full");

    scripted.push(fail("disk full"));
    client.mutateSessions({ type: "renameSession", sessionId: "A", title: "y", updatedAt: "t" });
    await vi.advanceTimersByTimeAsync(120);
    await vi.advanceTimersByTimeAsync(999);
    expect(saves()).toHaveLength(5);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves()).toHaveLength(6);
  });

  it("resends a batch refused for good one mutation at a time, drops the refused one and goes on", async () => {
    const { client, scripted, saves, refused, fail, stored } = setup();
    await client.start();
    const bad = session("B", { text: 7 as unknown as string });
    const refusal = "invalid args `mutations` for command `apply_sessions_mutations`: bad text";
    client.mutateSessions({ type: "renameSession", sessionId: "A", title: "kept", updatedAt: "t" });
    client.mutateSessions({ type: "updateSession", session: bad });
    client.mutateSessions({ type: "renameSession", sessionId: "C", title: "also kept", updatedAt: "t" });
    scripted.push(fail(refusal), (args) => args, fail(refusal));
    await expect(client.flushSessionsMutations()).rejects.toBe(refusal);
    expect(saves().map(([, args]) => (args as { mutations: SessionsMutation[] }).mutations.length)).toEqual([3, 1, 1, 1]);
    expect(refused).toEqual([{ type: "updateSession", session: bad }]);
    expect(stored().sessions.map((s) => s.title)).toEqual(["A", "B", "also kept"]);
    expect(scripted).toEqual([]);

    // Nothing is retried for the refused change; the next change is sent on its own.
    await vi.advanceTimersByTimeAsync(60000);
    expect(saves()).toHaveLength(4);
    client.mutateSessions({ type: "renameSession", sessionId: "B", title: "later", updatedAt: "t" });
    await client.flushSessionsMutations();
    expect(stored().sessions.map((s) => s.title)).toEqual(["A", "later", "also kept"]);
  });

  it("sends what was queued behind a refused single change without waiting for another change", async () => {
    const { client, scripted, saves, refused, stored } = setup();
    await client.start();
    let refuse!: (error: unknown) => void;
    scripted.push(() => new Promise((_, reject) => (refuse = reject)));
    client.mutateSessions({ type: "selectSession", sessionId: "Z" });
    await vi.advanceTimersByTimeAsync(120);
    client.mutateSessions({ type: "renameSession", sessionId: "A", title: "queued", updatedAt: "t" });
    await vi.advanceTimersByTimeAsync(120);
    refuse("Unknown session");
    await vi.advanceTimersByTimeAsync(120);
    expect(refused).toEqual([{ type: "selectSession", sessionId: "Z" }]);
    expect(saves()).toHaveLength(2);
    expect(stored().sessions[0].title).toBe("queued");
  });

  it("keeps the rest of a one-by-one resend for retry when a transient failure interrupts it", async () => {
    const { client, scripted, saves, refused, fail, stored } = setup();
    await client.start();
    client.mutateSessions({ type: "renameSession", sessionId: "A", title: "a", updatedAt: "t" });
    client.mutateSessions({ type: "renameSession", sessionId: "B", title: "b", updatedAt: "t" });
    scripted.push(fail("invalid args `mutations` for command `apply_sessions_mutations`: x"), (args) => args, fail("disk full"));
    await expect(client.flushSessionsMutations()).rejects.toBe("disk full");
    expect(refused).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves()).toHaveLength(4);
    expect(stored().sessions.map((s) => s.title)).toEqual(["A", "b", "C"]);
  });

  // The core's strict reader refuses a whole request that holds half a surrogate pair.
  it("holds a change the core cannot read on the page, tells the user, and saves everything after it", async () => {
    const { bridge, client, saves, refused, stored } = setup();
    const unreadable = "IPC call refused: the request body is not valid JSON: unexpected end of hex escape at line 1 column 80";
    const apply = bridge.handlers.apply_sessions_mutations;
    bridge.handlers.apply_sessions_mutations = (args) => {
      if (/\\u[dD][89a-fA-F]/.test(JSON.stringify(args))) throw unreadable;
      return apply(args);
    };
    await client.start();
    const half = session("B", { text: "note \uD83D" });
    client.mutateSessions({ type: "updateSession", session: half });
    client.mutateSessions({ type: "renameSession", sessionId: "A", title: "typed after", updatedAt: "t" });
    await expect(client.flushSessionsMutations()).rejects.toBe(unreadable);
    expect(stored().sessions.map((s) => s.title)).toEqual(["typed after", "B", "C"]);
    expect(client.getSnapshot().error).toContain(unreadable);
    expect(client.getSnapshot().error).toMatch(/stays only on this page/);
    expect(refused).toEqual([]);  // not dropped: held

    // Not sent again by itself, whatever the time; later changes still reach the core.
    const sent = saves().length;
    await vi.advanceTimersByTimeAsync(120_000);
    expect(saves()).toHaveLength(sent);
    client.mutateSessions({ type: "renameSession", sessionId: "C", title: "later", updatedAt: "t" });
    await client.flushSessionsMutations();
    expect(saves()).toHaveLength(sent + 1);
    expect(stored().sessions.map((s) => s.title)).toEqual(["typed after", "B", "later"]);
    expect(client.getSnapshot().error).toMatch(/stays only on this page/);

    // The text stays on the page over the core's state, until a newer version of it is saved.
    bridge.deliver("sessions-changed", structuredClone(stored()));
    expect(client.getSession("B")?.text).toBe("note \uD83D");
    client.mutateSessions({ type: "updateSession", session: session("B", { text: "note \uFFFD fixed" }) });
    await client.flushSessionsMutations();
    expect(stored().sessions[1].text).toBe("note \uFFFD fixed");
    expect(client.getSnapshot().error).toBeNull();
  });

  // The core refuses a whole batch that names a note of another account than the one signed in.
  it("drops a change the core refuses for another account, shows it once, and saves every other change", async () => {
    const { bridge, client, saves, refused, stored } = setup([session("A"), session("B"), session("theirs")]);
    const apply = bridge.handlers.apply_sessions_mutations;
    const namesTheirs = (args: unknown) => JSON.stringify((args as { mutations: unknown }).mutations).includes('"theirs"');
    bridge.handlers.apply_sessions_mutations = (args) => {
      if (namesTheirs(args)) throw "ACCOUNT_CHANGED";
      return apply(args);
    };
    const shown: (string | null)[] = [];
    client.subscribe(() => {
      const { error } = client.getSnapshot();
      if (error !== shown[shown.length - 1]) shown.push(error);
    });
    await client.start();
    const typed: SessionsMutation = { type: "updateSession", session: session("theirs", { text: "typed" }) };
    client.mutateSessions(typed);
    client.mutateSessions({ type: "updateSession", session: session("B", { text: "own edit" }) });
    await vi.advanceTimersByTimeAsync(120);
    client.mutateSessions({ type: "renameSession", sessionId: "A", title: "later", updatedAt: "t" });
    await vi.advanceTimersByTimeAsync(120_000);

    expect(stored().sessions.map((s) => [s.title, s.text])).toEqual([
      ["later", ""],
      ["B", "own edit"],
      ["theirs", ""],
    ]);
    expect(refused).toEqual([typed]);
    expect(shown.filter((error) => error === "ACCOUNT_CHANGED")).toHaveLength(1);
    // Sent in its batch and once alone, never again.
    expect(saves().filter(([, args]) => namesTheirs(args))).toHaveLength(2);
  });

  it.each([
    ["invalid args `sessionId` for command `select_active_session`: command select_active_session missing required key sessionId", true],
    ["Unknown session", true],
    ["Sessions storage is not initialized", false],
    ["Local notes have reached the 64 MiB limit. Export and delete older sessions to save more notes.", false],
    ["ACCOUNT_DELETED", false],
    ["ACCOUNT_CHANGED", true],
  ])("classifies %s as permanent: %s", (error, permanent) => {
    expect(isPermanentSessionsRefusal(error)).toBe(permanent);
  });
});

describe("sessions client: deleting", () => {
  it("waits for the save in flight, then drops queued changes of the deleted sessions once confirmed", async () => {
    const { client, scripted, saves, stored } = setup();
    await client.start();
    let finishSave!: () => void;
    scripted.push((args) => new Promise((resolve) => (finishSave = () => resolve(args))));
    client.mutateSessions({ type: "renameSession", sessionId: "C", title: "c", updatedAt: "t" });
    await vi.advanceTimersByTimeAsync(120);
    client.mutateSessions({ type: "updateSession", session: session("B", { text: "late" }) });
    const deletion = client.deleteSessions(["B"]);
    await vi.advanceTimersByTimeAsync(500);
    expect(saves()).toHaveLength(1);
    finishSave();
    await deletion;
    await client.flushSessionsMutations();
    expect(saves().map(([, args]) => (args as { mutations: SessionsMutation[] }).mutations.map((m) => m.type))).toEqual([
      ["renameSession"],
      ["deleteSessions"],
    ]);
    expect(client.getSessions().map((s) => s.id)).toEqual(["A", "C"]);
    expect(stored().sessions.map((s) => s.id)).toEqual(["A", "C"]);
  });

  it("leaves the state and the queue as they were when the deletion fails", async () => {
    const { client, scripted, fail } = setup();
    await client.start();
    client.mutateSessions({ type: "updateSession", session: session("B", { text: "kept" }) });
    scripted.push(fail("Stop Listen before deleting the session"));
    await expect(client.deleteSessions(["B"])).rejects.toBe("Stop Listen before deleting the session");
    expect(client.getSession("B")?.text).toBe("kept");
    await client.flushSessionsMutations();
    expect(client.getSession("B")?.text).toBe("kept");
  });
});

describe("sessions client: answers that hand over unchanged sessions as the same objects", () => {
  it("ends each change with the state a fresh load builds, keeping the objects of unchanged sessions", async () => {
    const { bridge, client, stored } = setup([session("A", { text: "a" }), session("B", { text: "b" }), session("C")]);
    // As the bridge puts an answer in pieces together: a session the answer before had, unchanged,
    // is that answer's very object.
    let answered = new Map<string, { text: string; value: StoredSession }>();
    const asPieced = (state: SessionsState): SessionsState => {
      const next = new Map<string, { text: string; value: StoredSession }>();
      const sessions = state.sessions.map((s) => {
        const text = JSON.stringify(s);
        const before = answered.get(s.id);
        const value = before && before.text === text ? before.value : (JSON.parse(text) as StoredSession);
        next.set(s.id, { text, value });
        return value;
      });
      answered = next;
      return { ...(JSON.parse(JSON.stringify(state)) as SessionsState), sessions };
    };
    const applyAsCore = bridge.handlers.apply_sessions_mutations;
    bridge.handlers.apply_sessions_mutations = async (args: unknown) => asPieced((await applyAsCore(args)) as SessionsState);
    await client.start();
    const steps: SessionsMutation[] = [
      { type: "updateSession", session: session("B", { text: "b changed" }) },
      { type: "renameSession", sessionId: "C", title: "renamed", updatedAt: "2026-12-02T00:00:00.000Z" },
      { type: "createSession", session: session("D", { text: "d" }) },
      { type: "reorderSessions", sessionIds: ["C", "A"] },
      { type: "selectSession", sessionId: "A" },
      { type: "updateSession", session: session("A", { text: "a", title: "A again" }) },
    ];
    for (const mutation of steps) {
      const before = new Map(client.getSnapshot().state.sessions.map((s) => [s.id, s]));
      const core = stored();
      const unchanged = core.sessions.filter((s) => before.has(s.id)).map((s) => s.id);
      client.mutateSessions(mutation);
      await client.flush();
      const fresh = setup(structuredClone(stored().sessions));
      await fresh.client.start();
      expect(client.getSnapshot().state.sessions).toEqual(fresh.client.getSnapshot().state.sessions);
      expect(client.getSnapshot().state.activeSessionId).toEqual(stored().activeSessionId);
      const after = client.getSnapshot().state.sessions;
      for (const id of unchanged) {
        const now = after.find((s) => s.id === id)!;
        if (JSON.stringify(now) === JSON.stringify(before.get(id))) expect(now).toBe(before.get(id));
      }
    }
    await deleteAndCompare(client, stored);
  });
});

async function deleteAndCompare(client: SessionsClient, stored: () => SessionsState) {
  const kept = client.getSnapshot().state.sessions.find((s) => s.id === "A")!;
  await client.deleteSessions(["B"]);
  expect(client.getSnapshot().state.sessions.map((s) => s.id)).toEqual(stored().sessions.map((s) => s.id));
  expect(client.getSnapshot().state.sessions.find((s) => s.id === "A")).toBe(kept);
}
