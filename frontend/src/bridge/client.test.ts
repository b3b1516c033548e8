import { describe, expect, it } from "vitest";
import { createIpcBridge, currentWindow, heldPiecesHeader, piecedJsonType } from "./client";

interface Sent {
  url: string;
  method?: string;
  headers: Record<string, string>;
  body: unknown;
}

function fakeCore(answer: (sent: Sent) => { status: number; body: BodyInit; type?: string }) {
  const sent: Sent[] = [];
  const fetcher = (async (url: string, init: RequestInit) => {
    const entry: Sent = { url, method: init.method, headers: init.headers as Record<string, string>, body: init.body };
    sent.push(entry);
    const { status, body, type } = answer(entry);
    return new Response(body, { status, headers: { "Content-Type": type ?? "application/json" } });
  }) as unknown as typeof fetch;
  return { sent, bridge: createIpcBridge({ key: "k".repeat(64), label: "main" }, fetcher) };
}

// What the core sends for a state whose sessions carry the given tags, to a page holding `held`.
function piecedBody(state: { sessions: unknown[] } & Record<string, unknown>, tags: number[], held: Set<number>): string {
  const positions: number[] = [];
  const sessions = state.sessions.map((session, index) => {
    if (!held.has(tags[index])) return session;
    positions.push(index);
    return null;
  });
  return JSON.stringify({ key: "sessions", tags, held: positions, value: { ...state, sessions } });
}

function heldTags(sent: Sent): Set<number> {
  const header = sent.headers[heldPiecesHeader];
  return new Set(header ? header.split(",").map(Number) : []);
}

describe("answers in pieces", () => {
  const session = (id: string, text: string) => ({ id, text, captureSessionStarts: [0], ownerUserId: null as string | null });
  const answers = [
    { state: { activeSessionId: "a", sessions: [session("a", "1"), session("b", "2"), session("c", "3")] }, tags: [1, 2, 3] },
    // b changed (new tag), c removed, d created, order changed.
    { state: { activeSessionId: "d", sessions: [session("d", "4"), session("b", "2!"), session("a", "1")] }, tags: [5, 4, 1] },
    { state: { activeSessionId: "a", sessions: [session("a", "1"), session("d", "4")] }, tags: [1, 5] },
  ];

  it("equal the whole state, with the held sessions as the very objects of the answer before", async () => {
    let next = 0;
    const { sent, bridge } = fakeCore((entry) => {
      const { state, tags } = answers[next++];
      return { status: 200, body: piecedBody(state, tags, heldTags(entry)), type: piecedJsonType };
    });
    type State = (typeof answers)[number]["state"];
    const got: State[] = [];
    for (const { state } of answers) {
      const answer = await bridge.invoke<State>("apply_sessions_mutations", { mutations: [] });
      expect(answer).toEqual(state);
      expect(Object.keys(answer)).toEqual(Object.keys(state));
      got.push(answer);
    }
    // a kept its tag throughout, d from the second answer on; b changed and is a new object.
    expect(got[1].sessions[2]).toBe(got[0].sessions[0]);
    expect(got[1].sessions[1]).not.toBe(got[0].sessions[1]);
    expect(got[2].sessions[0]).toBe(got[0].sessions[0]);
    expect(got[2].sessions[1]).toBe(got[1].sessions[0]);
    // The first call knew of no pieces; later ones list exactly the tags of the answer before.
    expect(sent[0].headers[heldPiecesHeader]).toBeUndefined();
    expect([...heldTags(sent[1])].sort()).toEqual([1, 2, 3]);
    expect([...heldTags(sent[2])].sort()).toEqual([1, 4, 5]);
    // Other commands are not told of the pieces.
    await bridge.invoke("other").catch(() => undefined);
    expect(sent[3].headers[heldPiecesHeader]).toBeUndefined();
  });

  it("are put together from the pieces held when the call was sent, whatever answered meanwhile", async () => {
    const resolvers: (() => void)[] = [];
    let next = 0;
    // The third answer keeps none of the pieces the second one leaves out.
    const inFlight = [
      answers[0],
      { state: { activeSessionId: "b", sessions: [session("b", "2"), session("c", "3")] }, tags: [2, 3] },
      { state: { activeSessionId: "a", sessions: [session("a", "1")] }, tags: [1] },
    ];
    const { bridge } = createDeferredCore();
    function createDeferredCore() {
      const fetcher = (async (_url: string, init: RequestInit) => {
        const headers = init.headers as Record<string, string>;
        const { state, tags } = inFlight[next++];
        const body = piecedBody(state, tags, heldTags({ url: "", headers, body: init.body }));
        await new Promise<void>((resolve) => resolvers.push(resolve));
        return new Response(body, { status: 200, headers: { "Content-Type": piecedJsonType } });
      }) as unknown as typeof fetch;
      return { bridge: createIpcBridge({ key: "k".repeat(64), label: "main" }, fetcher) };
    }
    const first = bridge.invoke("apply_sessions_mutations", {});
    await Promise.resolve();
    resolvers.shift()!();
    await expect(first).resolves.toEqual(inFlight[0].state);
    // Two calls in flight, both holding the first answer's pieces; the later one answers first.
    const second = bridge.invoke("apply_sessions_mutations", {});
    const third = bridge.invoke("apply_sessions_mutations", {});
    await new Promise((resolve) => setTimeout(resolve, 0));
    resolvers[1]();
    await expect(third).resolves.toEqual(inFlight[2].state);
    resolvers[0]();
    await expect(second).resolves.toEqual(inFlight[1].state);
  });

  it("that name a piece the page does not hold fail, and the next answer comes whole", async () => {
    const { sent, bridge } = fakeCore((entry) => {
      const held = sent.length === 2 ? new Set([1, 9]) : heldTags(entry);
      const { state, tags } = sent.length === 2 ? { state: answers[0].state, tags: [1, 9, 3] } : answers[0];
      return { status: 200, body: piecedBody(state, tags, held), type: piecedJsonType };
    });
    await expect(bridge.invoke("apply_sessions_mutations", {})).resolves.toEqual(answers[0].state);
    await expect(bridge.invoke("apply_sessions_mutations", {})).rejects.toBe(
      "The core answered with a piece this page does not hold",
    );
    await expect(bridge.invoke("apply_sessions_mutations", {})).resolves.toEqual(answers[0].state);
    expect(heldTags(sent[1])).toEqual(new Set([1, 2, 3]));
    expect(sent[2].headers[heldPiecesHeader]).toBeUndefined();
  });
});

describe("ipc bridge client", () => {
  it("posts JSON arguments with the key and resolves with the result", async () => {
    const { sent, bridge } = fakeCore(() => ({ status: 200, body: '{"ok":true}' }));
    const channel = bridge.createChannel();
    await expect(bridge.invoke("plugin:window|title", { projectId: "p", onProgress: channel })).resolves.toEqual({
      ok: true,
    });
    expect(sent[0].url).toBe("ipc://localhost/plugin%3Awindow%7Ctitle");
    expect(sent[0].method).toBe("POST");
    expect(sent[0].headers["Tolvek-Invoke-Key"]).toBe("k".repeat(64));
    expect(sent[0].headers["Content-Type"]).toBe("application/json");
    expect(JSON.parse(sent[0].body as string)).toEqual({ projectId: "p", onProgress: `__CHANNEL__:${channel.id}` });
  });

  it("sends lone surrogates as U+FFFD, in keys and values, and leaves everything else as it was", async () => {
    const { sent, bridge } = fakeCore(() => ({ status: 200, body: "null" }));
    const args = {
      cut: "half an emoji \uD83D",
      low: "\uDE00 first",
      pair: "whole \uD83D\uDE00",
      reversed: "\uDE00\uD83D",
      literal: "\\ud800 is only text",
      nested: [{ ["key \uDBFF"]: ["\uD800"] }],
    };
    await bridge.invoke("apply_sessions_mutations", args);
    const body = sent[0].body as string;
    expect(body).not.toMatch(/(?<!\\)(?:\\\\)*\\u[dD][89a-fA-F]/);
    expect(JSON.parse(body)).toEqual({
      cut: "half an emoji \uFFFD",
      low: "\uFFFD first",
      pair: "whole \uD83D\uDE00",
      reversed: "\uFFFD\uFFFD",
      literal: "\\ud800 is only text",
      nested: [{ ["key \uFFFD"]: ["\uFFFD"] }],
    });
    // Well-formed arguments are sent exactly as JSON.stringify writes them.
    await bridge.invoke("x", { a: "plain ✓ \uD83D\uDE00" });
    expect(sent[1].body).toBe(JSON.stringify({ a: "plain ✓ \uD83D\uDE00" }));
  });

  it("sends raw bytes with the caller's headers", async () => {
    const { sent, bridge } = fakeCore(() => ({ status: 200, body: "null" }));
    const bytes = new Uint8Array([1, 2, 3]);
    await bridge.invoke("project_context_add_material", bytes, { headers: { "x-file-name": "a%20b.pdf" } });
    expect(sent[0].headers["Content-Type"]).toBe("application/octet-stream");
    expect(sent[0].headers["x-file-name"]).toBe("a%20b.pdf");
    expect(sent[0].body).toBe(bytes);
  });

  it("resolves a raw binary answer with its bytes, not as JSON", async () => {
    const bytes = new Uint8Array([0x25, 0x50, 0x44, 0x46, 0x00, 0xff]);
    const { bridge } = fakeCore(() => ({ status: 200, body: bytes, type: "application/octet-stream" }));
    const answer = await bridge.invoke<Uint8Array>("context_file_read", { id: "f" });
    expect(answer).toBeInstanceOf(Uint8Array);
    expect(Array.from(answer)).toEqual(Array.from(bytes));
    // An answer labelled as JSON is still read as JSON.
    const mislabelled = fakeCore(() => ({ status: 200, body: "[1,2]" }));
    await expect(mislabelled.bridge.invoke("context_file_read", { id: "f" })).resolves.toEqual([1, 2]);
  });

  it("rejects with the core's error value unchanged", async () => {
    const { bridge } = fakeCore(() => ({ status: 400, body: '"CAPTURE_IN_PROGRESS"' }));
    await expect(bridge.invoke("autopilot_capture")).rejects.toBe("CAPTURE_IN_PROGRESS");
    const refused = fakeCore(() => ({ status: 403, body: '"IPC call refused: the call carries no valid key"' }));
    await expect(refused.bridge.invoke("x")).rejects.toBe("IPC call refused: the call carries no valid key");
  });

  it("delivers channel messages in order and events to their listeners until removed", async () => {
    const { sent, bridge } = fakeCore(() => ({ status: 200, body: "null" }));
    const seen: unknown[] = [];
    const channel = bridge.createChannel((m) => seen.push(m));
    for (let i = 0; i < 5; i++) bridge.channel(channel.id, i);
    bridge.channel(channel.id + 100, "elsewhere");
    expect(seen).toEqual([0, 1, 2, 3, 4]);

    const events: unknown[] = [];
    const unlisten = await bridge.listen("ping", (e) => events.push(e.payload));
    bridge.event({ event: "ping", source: "core", id: 1, payload: 1 });
    bridge.event({ event: "other", source: "core", id: 2, payload: 2 });
    unlisten();
    bridge.event({ event: "ping", source: "core", id: 3, payload: 3 });
    expect(events).toEqual([1]);

    await bridge.emit("hello", { a: 1 });
    await bridge.emitTo("settings", "hello", 2);
    expect(sent.map((s) => [s.url, JSON.parse(s.body as string)])).toEqual([
      ["ipc://localhost/plugin%3Aevent%7Cemit", { event: "hello", payload: { a: 1 } }],
      ["ipc://localhost/plugin%3Aevent%7Cemit_to", { target: "settings", event: "hello", payload: 2 }],
    ]);
  });

  it("records each subscription with the core and removes it with the listener", async () => {
    const { sent, bridge } = fakeCore((s) => ({ status: 200, body: s.url.endsWith("listen") ? "41" : "null" }));
    const seen: unknown[] = [];
    const unlisten = await bridge.listen("window-close-requested", (e) => seen.push(e.payload));
    const listened = JSON.parse(sent[0].body as string);
    expect(sent[0].url).toBe("ipc://localhost/plugin%3Aevent%7Clisten");
    expect(listened.event).toBe("window-close-requested");
    expect(listened.handler).toMatch(/^__CHANNEL__:\d+$/);
    // The core's copy on the subscription's channel is not a second delivery.
    bridge.channel(Number(listened.handler.split(":")[1]), { event: "window-close-requested", payload: 1 });
    bridge.event({ event: "window-close-requested", source: "core", id: 1, payload: 2 });
    expect(seen).toEqual([2]);
    unlisten();
    await Promise.resolve();
    expect(sent.map((s) => [s.url, JSON.parse(s.body as string)]).slice(1)).toEqual([
      ["ipc://localhost/plugin%3Aevent%7Cunlisten", { event: "window-close-requested", eventId: 41 }],
    ]);
  });

  it("keeps other subscriptions in the page", async () => {
    const { sent, bridge } = fakeCore(() => ({ status: 200, body: "7" }));
    const seen: unknown[] = [];
    const unlisten = await bridge.listen("sessions-mutated", (e) => seen.push(e.payload));
    bridge.event({ event: "sessions-mutated", source: "core", id: 1, payload: 1 });
    unlisten();
    expect(seen).toEqual([1]);
    expect(sent).toHaveLength(0);
  });

  it("keeps a listener working when the core refuses to record it", async () => {
    const { sent, bridge } = fakeCore(() => ({ status: 400, body: '"refused"' }));
    const seen: unknown[] = [];
    const unlisten = await bridge.listen("window-close-requested", (e) => seen.push(e.payload));
    bridge.event({ event: "window-close-requested", source: "core", id: 1, payload: 1 });
    unlisten();
    expect(seen).toEqual([1]);
    expect(sent).toHaveLength(1);
  });

  describe("channels that end", () => {
    // A core whose answers wait until the test gives them, so that messages can arrive meanwhile.
    function heldCore() {
      const calls: { command: string; answer: (status: number, body?: string) => void; fail: () => void }[] = [];
      const fetcher = ((url: string) =>
        new Promise<Response>((resolve, reject) => {
          calls.push({
            command: decodeURIComponent(url.slice("ipc://localhost/".length)),
            answer: (status, body = "null") => resolve(new Response(body, { status, headers: { "Content-Type": "application/json" } })),
            fail: () => reject(new TypeError("connection lost")),
          });
        })) as unknown as typeof fetch;
      return { calls, bridge: createIpcBridge({ key: "k".repeat(64), label: "main" }, fetcher) };
    }

    it.each([
      ["answers", (call: { answer: (status: number) => void }) => call.answer(200)],
      ["fails", (call: { answer: (status: number, body?: string) => void }) => call.answer(400, '"CAPTURE_IN_PROGRESS"')],
      ["cannot be delivered", (call: { fail: () => void }) => call.fail()],
    ])("drops a progress channel once its command %s", async (_, settle) => {
      const { calls, bridge } = heldCore();
      const seen: unknown[] = [];
      const progress = bridge.createChannel((m) => seen.push(m));
      const nested = bridge.createChannel((m) => seen.push(`nested ${String(m)}`));
      const pending = bridge.invoke("autopilot_answer_capture", { captureId: "c", onProgress: progress, more: [{ nested }] });
      bridge.channel(progress.id, "streamed");
      bridge.channel(nested.id, 1);
      settle(calls[0]);
      await pending.catch(() => undefined);
      bridge.channel(progress.id, "late");
      bridge.channel(nested.id, 2);
      expect(seen).toEqual(["streamed", "nested 1"]);
    });

    it("keeps a shortcut handler, even of a failed registration, until the shortcuts are unregistered", async () => {
      const { calls, bridge } = heldCore();
      const pressed: string[] = [];
      const first = bridge.createChannel<string>((m) => pressed.push(`first ${m}`));
      const second = bridge.createChannel<string>((m) => pressed.push(`second ${m}`));
      const registered = bridge.invoke("plugin:global-shortcut|register", { shortcuts: ["Alt+Super+S"], handler: first });
      calls[0].answer(200);
      await registered;
      const refused = bridge.invoke("plugin:global-shortcut|register", { shortcuts: ["Alt+Super+C", "Bad"], handler: second });
      calls[1].answer(400, '"shortcut `Bad` is not valid"');
      await refused.catch(() => undefined);
      bridge.channel(first.id, "Pressed");
      bridge.channel(second.id, "Pressed");
      const unregistered = bridge.invoke("plugin:global-shortcut|unregister_all");
      calls[2].answer(200);
      await unregistered;
      bridge.channel(first.id, "again");
      bridge.channel(second.id, "again");
      expect(pressed).toEqual(["first Pressed", "second Pressed"]);
    });
  });

  it("addresses window operations to the current window or a named one", async () => {
    const { sent, bridge } = fakeCore(() => ({ status: 200, body: "null" }));
    await currentWindow(bridge).setSize(800, 520);
    await currentWindow(bridge, "about").hide();
    expect(sent[0].url).toBe("ipc://localhost/plugin%3Awindow%7Cset_size");
    expect(JSON.parse(sent[0].body as string)).toEqual({ width: 800, height: 520 });
    expect(JSON.parse(sent[1].body as string)).toEqual({ label: "about" });
    expect(currentWindow(bridge).label).toBe("main");
  });
});
