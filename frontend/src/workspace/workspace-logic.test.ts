import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { autoCollapsePanes, isPersistableSize, paneModes, type CollapseState } from "./layout";
import { createNoticeStore } from "./notices";
import {
  contextsReplacedByNewSession,
  contextsToDiscard,
  createDurationFormatter,
  createNoteTimeFormatter,
  nextMultiSelection,
  readSessionContextId,
  reorderSessionIds,
  sessionContextKey,
  splitCaptureSections,
} from "./session-list";
import type { StoredSession } from "../records/sessions";

describe("pane modes and automatic collapse", () => {
  it.each([
    // W, sidebar open, context open, expected sidebar, expected context
    [1280, true, true, "docked", "docked"],
    [900, true, true, "overlay", "overlay"],
    [900, true, false, "docked", "overlay"],
  ] as const)("W %i, sessions %s, context %s", (w, sidebarOpen, contextOpen, sidebar, context) => {
    expect(paneModes({ windowWidth: w, sidebarWidth: 256, contextWidth: 304, sidebarOpen, contextOpen })).toEqual({
      sidebar,
      context,
    });
  });

  const open: CollapseState = { sidebarOpen: true, contextOpen: true, sidebarAutoCollapsed: false, contextAutoCollapsed: false };
  const resize = (widths: number[], start: CollapseState) =>
    widths.map((w) => (start = autoCollapsePanes(w, start, 256, 304)));

  it("closes the context first and reopens it only once there is room, never a pane closed by hand", () => {
    const [at900, at1000, at1020] = resize([900, 1000, 1020], open);
    expect(at900).toMatchObject({ contextOpen: false, sidebarOpen: true, contextAutoCollapsed: true });
    expect(at1000.contextOpen).toBe(false);
    expect(at1020).toMatchObject({ contextOpen: true, contextAutoCollapsed: false });
    const [, , byHand] = resize([900, 1000, 2000], { ...open, contextOpen: false });
    expect(byHand.contextOpen).toBe(false);
  });

  it("closes the sessions pane below 320 px of note and reopens it at 360", () => {
    const only = { ...open, contextOpen: false };
    const [at560, at615, at616] = resize([560, 615, 616], only);
    expect(at560).toMatchObject({ sidebarOpen: false, sidebarAutoCollapsed: true });
    expect(at615.sidebarOpen).toBe(false);
    expect(at616).toMatchObject({ sidebarOpen: true, sidebarAutoCollapsed: false });
  });

  it.each([
    [800, 520, "linux", true],
    [799, 600, "linux", false],
    [700, 450, "macos", true],
    [Number.NaN, 600, "macos", false],
    [0, 600, "macos", false],
  ])("a size of %d x %d on %s may be stored: %s", (w, h, platform, stored) => {
    expect(isPersistableSize(w, h, platform)).toBe(stored);
  });
});

describe("workspace notices", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("brings back a persistent notice after a short one ends, and a pause keeps the time left", async () => {
    const notices = createNoticeStore();
    const seen: (string | null)[] = [];
    notices.subscribe(() => seen.push(notices.snapshot()?.kind ?? null));
    notices.show("offline", { persistent: true, content: { type: "message", message: "Offline" } });
    notices.show("session", { content: { type: "message", message: "Saved" } });
    const short = notices.snapshot()!;
    await vi.advanceTimersByTimeAsync(1000);
    notices.pause(short.id);
    await vi.advanceTimersByTimeAsync(10000);
    expect(notices.snapshot()?.kind).toBe("session");
    notices.resume(short.id);
    await vi.advanceTimersByTimeAsync(2199);
    expect(notices.snapshot()?.exiting).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(notices.snapshot()?.exiting).toBe(true);
    await vi.advanceTimersByTimeAsync(180);
    expect(notices.snapshot()).toMatchObject({ kind: "offline", persistent: true, exiting: false });
    // A persistent notice has no timer and leaves only through hide().
    await vi.advanceTimersByTimeAsync(60000);
    expect(notices.snapshot()?.kind).toBe("offline");
    notices.hide("offline");
    await vi.advanceTimersByTimeAsync(180);
    expect(notices.snapshot()).toBeNull();
    expect(seen.at(-1)).toBeNull();
  });

  it("updates the visible notice in place and restarts its time", async () => {
    const notices = createNoticeStore();
    notices.show("update", { content: { type: "message", message: "Checking" }, tone: "error" });
    const id = notices.snapshot()!.id;
    await vi.advanceTimersByTimeAsync(3000);
    notices.update("update", { content: { type: "message", message: "Ready" }, durationMs: 500 });
    expect(notices.snapshot()).toMatchObject({ id, tone: "error", content: { message: "Ready" } });
    await vi.advanceTimersByTimeAsync(500);
    expect(notices.snapshot()?.exiting).toBe(true);
    notices.update("shortcuts", { content: { type: "message", message: "new" } });
    expect(notices.snapshot()).toMatchObject({ kind: "shortcuts", durationMs: 3200 });
  });
});

describe("session list", () => {
  it.each([
    ["A", "C", "after", ["B", "C", "A"]],
    ["A", "B", "before", null],
    ["C", "A", "before", ["C", "A", "B"]],
    ["B", "B", "after", null],
    ["X", "A", "after", null],
  ] as const)("dragging %s %s %s", (dragged, target, place, expected) => {
    expect(reorderSessionIds(["A", "B", "C"], dragged, target, place)).toEqual(expected);
  });

  it("extends a selection with Shift from the anchor and toggles with Ctrl", () => {
    const order = ["A", "B", "C", "D"];
    const range = nextMultiSelection(order, null, { id: "D", shift: true, toggle: false }, "B", null);
    expect([...range!.ids].sort()).toEqual(["B", "C", "D"]);
    expect(range!.anchor).toBe("B");
    const toggled = nextMultiSelection(order, range, { id: "C", shift: false, toggle: true }, "B", null);
    expect([...toggled!.ids].sort()).toEqual(["B", "D"]);
    expect(toggled!.anchor).toBe("C");
    expect(nextMultiSelection(order, toggled, { id: "A", shift: false, toggle: false }, "B", null)).toBeNull();
    const single = nextMultiSelection(order, null, { id: "A", shift: false, toggle: true }, "A", null);
    expect(single).toBeNull();
  });

  it("splits a note into its sections at the stored offsets", () => {
    const session: StoredSession = {
      id: "s",
      title: "",
      text: "First answer\n\n\nSecond answer  ",
      updatedAt: "t",
      captureSessionStarts: [0, 14],
      captureSessionKinds: ["select", "listen"],
      captureSessionDurationsMs: [null, 65000],
      captureSessionTimestamps: ["2026-12-01T09:00:00.000Z", "2026-12-01T09:05:00.000Z"],
    };
    expect(splitCaptureSections(session).map((s) => [s.key, s.text, s.kind, s.durationMs])).toEqual([
      ["s:capture-0", "First answer", "select", null],
      ["s:capture-14", "Second answer", "listen", 65000],
    ]);
  });

  it("discards only contexts that no remaining session uses and never the current one", () => {
    const s = (id: string, contextId: string) => ({ id, title: "", text: "", updatedAt: "t", contextId });
    expect(
      contextsToDiscard([s("A", "p1"), s("B", "p1"), s("C", "p2"), s("D", "now")], [s("E", "p2")], "now"),
    ).toEqual(["p1"]);
  });

  it("a new session leaves behind its source and the earlier draft, unless a session still uses them", () => {
    const s = (id: string, contextId: string) => ({ id, title: "", text: "", updatedAt: "t", contextId });
    const cases: [string, string, string[]][] = [
      // nothing shown: the draft is the source
      ["draft", "draft", ["draft"]],
      // a session was shown: its context stays, the draft it replaced goes
      ["shown", "draft", ["draft"]],
      // the draft already holds a session (its first capture), so it stays too
      ["shown", "used", []],
    ];
    for (const [source, previous, expected] of cases) {
      expect(contextsReplacedByNewSession(source, previous, "new", [s("A", "shown"), s("B", "used")])).toEqual(expected);
    }
  });

  it("writes today and yesterday with the short time, older times in full, and durations in units", () => {
    const now = () => new Date(2026, 11, 15, 12, 0);
    const format = createNoteTimeFormatter("en", { locale: "en-GB", hour12: false }, now);
    expect(format(new Date(2026, 11, 14, 9, 0).toISOString())).toBe("Yesterday, 09:00");
    expect(format(new Date(2026, 11, 15, 0, 0).toISOString())).toBe("Today, 00:00");
    expect(format(new Date(2026, 11, 13, 23, 59).toISOString())).toBe("13 December 2026 at 23:59");
    const duration = createDurationFormatter("en");
    expect(duration(65000)).toBe("1 min 5 sec");
    expect(duration(400)).toBe("1 sec");
    expect(duration(3600000)).toBe("1 hr");
  });

  it("makes each unit's number format once for all the durations it writes", () => {
    const Real = Intl.NumberFormat;
    const made = vi.spyOn(Intl, "NumberFormat").mockImplementation(function (...args: ConstructorParameters<typeof Real>) {
      return new Real(...args);
    } as typeof Real);
    try {
      const duration = createDurationFormatter("en");
      const written = [3_725_000, 3_725_000, 61_000, 5_000].map(duration);
      expect(written).toEqual(["1 hr 2 min 5 sec", "1 hr 2 min 5 sec", "1 min 1 sec", "5 sec"]);
      expect(made).toHaveBeenCalledTimes(3);
    } finally {
      made.mockRestore();
    }
  });
});

describe("draft context per account", () => {
  function memoryStorage(initial: Record<string, string> = {}) {
    const items = new Map(Object.entries(initial));
    return {
      items,
      getItem: (key: string) => items.get(key) ?? null,
      setItem: (key: string, value: string) => void items.set(key, value),
      removeItem: (key: string) => void items.delete(key),
    };
  }

  it("gives each account its own draft context, kept across reads, and never another's", () => {
    const storage = memoryStorage();
    const a = readSessionContextId(storage, "user-a");
    expect(a).toMatch(/^session-[0-9a-f-]{36}$/);
    const b = readSessionContextId(storage, "user-b");
    expect(b).not.toBe(a);
    expect(readSessionContextId(storage, "user-a")).toBe(a);
    expect(readSessionContextId(storage, "user-b")).toBe(b);
  });

  it("drops the older shared draft context unread: it may be another account's", () => {
    const storage = memoryStorage({ [sessionContextKey]: "session-left-by-someone" });
    expect(readSessionContextId(storage, "user-b")).not.toBe("session-left-by-someone");
    expect(storage.items.has(sessionContextKey)).toBe(false);
  });

  it("still gives a context when storage refuses", () => {
    const refusing = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("denied");
      },
      removeItem: () => {
        throw new Error("denied");
      },
    };
    expect(readSessionContextId(refusing, "user-a")).toMatch(/^session-/);
  });
});
