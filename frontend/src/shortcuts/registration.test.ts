import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { normalizeShortcut } from "./accelerators";
import { createShortcutRegistrar, runRegistration, shortcutsKey, type ShortcutService } from "./registration";

// The core's key grab as the page sees it: combinations held by other programs fail with the taken
// text, malformed ones with another text; it keeps the handlers of what it holds.
class FakeGrabs implements ShortcutService {
  held = new Map<string, (state: string) => void>();
  calls: string[] = [];
  constructor(
    public takenElsewhere: string[] = [],
    public unregisterFails = false,
  ) {}
  async register(accelerator: string, onMessage: (state: string) => void) {
    this.calls.push(`register ${accelerator}`);
    const key = normalizeShortcut(accelerator, "linux");
    if (accelerator.includes("Bogus")) throw "invalid shortcut `Alt+Bogus`: unknown key `bogus`";
    if (this.takenElsewhere.some((taken) => normalizeShortcut(taken, "linux") === key) || this.held.has(key)) {
      throw `HotKey already registered: ${accelerator}`;
    }
    this.held.set(key, onMessage);
  }
  async unregisterAll() {
    this.calls.push("unregisterAll");
    if (this.unregisterFails) throw "no display";
    this.held.clear();
  }
  isTaken(error: unknown) {
    return String(error).includes("HotKey already registered");
  }
  send(accelerator: string, state: string) {
    this.held.get(normalizeShortcut(accelerator, "linux"))?.(state);
  }
}

const defaults = {
  toggleFocusMode: "Alt+Super+O",
  toggleWindow: "Alt+Super+A",
  pinTolvek: "Alt+Super+P",
  autopilotCapture: "Alt+Super+S",
  autopilotScreenCapture: "Alt+Super+C",
  voiceAssistant: "Alt+Super+V",
};

const run = (service: FakeGrabs, shortcuts: Record<string, unknown>, firstRun = true, platform = "linux", press: (action: string) => void = () => {}) =>
  runRegistration({ shortcuts, platform, firstRun, run: { current: true }, service, press });

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe("a registration run", () => {
  it.each([
    {
      name: "the same combination twice fails for the later action in key order, in any spelling",
      shortcuts: { ...defaults, toggleFocusMode: "super+alt+O", autopilotCapture: "Alt+Super+O" },
      taken: [],
      failures: [{ action: "toggleFocusMode", shortcut: "super+alt+O", reason: "conflict" }],
      reassigned: {},
    },
    {
      name: "a default taken at start-up moves to the first free spare that no action is configured with",
      shortcuts: { ...defaults, pinTolvek: "Alt+Super+E" },
      taken: ["Alt+Super+S", "Alt+Super+I"],
      failures: [],
      reassigned: { autopilotCapture: "Alt+Super+J" },
    },
    {
      name: "a combination the user chose is reported, never moved",
      shortcuts: { ...defaults, autopilotCapture: "Control+Alt+K" },
      taken: ["Control+Alt+K"],
      failures: [{ action: "autopilotCapture", shortcut: "Control+Alt+K", reason: "conflict" }],
      reassigned: {},
    },
    {
      name: "a cleared action is neither registered nor reported, and a malformed one is unavailable",
      shortcuts: { ...defaults, voiceAssistant: null, pinTolvek: "", toggleWindow: "Alt+Bogus" },
      taken: [],
      failures: [{ action: "toggleWindow", shortcut: "Alt+Bogus", reason: "unavailable" }],
      reassigned: {},
    },
  ])("$name", async ({ shortcuts, taken, failures, reassigned }) => {
    const grabs = new FakeGrabs(taken);
    const outcome = await run(grabs, shortcuts);
    expect(outcome.failures).toEqual(failures);
    expect(outcome.reassigned).toEqual(reassigned);
    expect(grabs.calls[0]).toBe("unregisterAll");
    // Every action that has a combination holds one unless it failed.
    const configured = Object.values(shortcuts).filter((value) => typeof value === "string" && value !== "").length;
    expect(grabs.held.size).toBe(configured - failures.length);
  });

  it("uses spares only on the first run and only where the defaults are the Alt+Super set", async () => {
    const later = await run(new FakeGrabs(["Alt+Super+S"]), defaults, false);
    expect(later).toEqual({ failures: [{ action: "autopilotCapture", shortcut: "Alt+Super+S", reason: "conflict" }], reassigned: {} });
    const mac = await run(new FakeGrabs(["Alt+Super+S"]), defaults, true, "macos");
    expect(mac.reassigned).toEqual({});
    expect(mac.failures).toHaveLength(1);
  });

  it("gives up on spares at the first error that is not a taken combination", async () => {
    const grabs = new FakeGrabs(["Alt+Super+S"]);
    const register = grabs.register.bind(grabs);
    grabs.register = async (accelerator, onMessage) => {
      if (accelerator === "Alt+Super+E") throw "the key is not on this keyboard";
      return register(accelerator, onMessage);
    };
    const outcome = await run(grabs, defaults);
    expect(outcome.failures).toEqual([{ action: "autopilotCapture", shortcut: "Alt+Super+S", reason: "conflict" }]);
    expect(grabs.calls).not.toContain("register Alt+Super+I");
  });

  it("reports everything unavailable and registers nothing when the old grabs cannot be dropped", async () => {
    const grabs = new FakeGrabs([], true);
    const outcome = await run(grabs, { pinTolvek: "Alt+Super+P", toggleWindow: null });
    expect(outcome.failures).toEqual([{ action: "pinTolvek", shortcut: "Alt+Super+P", reason: "unavailable" }]);
    expect(grabs.calls).toEqual(["unregisterAll"]);
  });

  it("acts on presses only, and only while its run is current", async () => {
    const grabs = new FakeGrabs();
    const pressed: string[] = [];
    const current = { current: true };
    await runRegistration({ shortcuts: defaults, platform: "linux", firstRun: true, run: current, service: grabs, press: (a) => pressed.push(a) });
    grabs.send("Alt+Super+P", "Pressed");
    grabs.send("Alt+Super+P", "Released");
    grabs.send("Alt+Super+O", "Pressed");
    current.current = false;
    grabs.send("Alt+Super+P", "Pressed");
    expect(pressed).toEqual(["pinTolvek", "toggleFocusMode"]);
  });
});

describe("the registrar", () => {
  it("runs one thing at a time in order, and a superseded run registers and publishes nothing more", async () => {
    const grabs = new FakeGrabs(["Alt+Super+S"]);
    let releaseFirst!: () => void;
    const gate = new Promise<void>((resolve) => (releaseFirst = resolve));
    const register = grabs.register.bind(grabs);
    grabs.register = async (accelerator, onMessage) => {
      if (accelerator === "Alt+Super+C" && !waited) {
        waited = true;
        grabs.calls.push("waiting");
        await gate;
      }
      return register(accelerator, onMessage);
    };
    let waited = false;
    const registrar = createShortcutRegistrar(grabs);
    const first = { current: true };
    const firstDone = registrar.schedule({ shortcuts: defaults, platform: "linux", run: first, press: () => {} });
    await vi.waitFor(() => expect(grabs.calls).toContain("waiting"));
    // The section changes while the first run waits on the core.
    first.current = false;
    void registrar.release();
    const second = registrar.schedule({ shortcuts: { ...defaults, pinTolvek: "Alt+Super+Y" }, platform: "linux", run: { current: true }, press: () => {} });
    expect(grabs.calls.filter((call) => call === "unregisterAll")).toHaveLength(1);
    releaseFirst();
    expect(await firstDone).toBeNull();
    const outcome = await second;
    // The first run never completed, so the second may still use spares.
    expect(outcome?.reassigned).toEqual({ autopilotCapture: "Alt+Super+E" });
    expect(registrar.status()).toEqual([]);
    const calls = grabs.calls;
    const secondStart = calls.lastIndexOf("unregisterAll");
    expect(calls.slice(0, secondStart)).toEqual(["unregisterAll", "register Alt+Super+S", "register Alt+Super+E", "waiting", "register Alt+Super+C", "unregisterAll"]);
    expect(calls.slice(secondStart + 1)).not.toContain("register Alt+Super+P");
    expect([...grabs.held.keys()]).toContain("Alt+Super+Y");
  });

  it("keys the section by its content, whatever the order of its fields", () => {
    expect(shortcutsKey({ b: "X", a: null })).toBe(shortcutsKey({ a: null, b: "X" }));
    expect(shortcutsKey({ a: "X" })).not.toBe(shortcutsKey({ a: "Y" }));
  });
});
