import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { commandInvoker, FakeBridge } from "../test/fake-bridge";
import { SettingsStateController, type SettingsDeps } from "./controller";
import type { SettingsState, StoredSettings } from "../records/settings";
import { defaultSettingsState, diffSettings, type SectionName } from "./model";

interface Pending {
  args: unknown;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

// A core whose saves wait until the test answers them.
function setup(platform = "linux") {
  const bridge = new FakeBridge();
  let revision = 3;
  const stored: SettingsState = defaultSettingsState(platform);
  const saves: Pending[] = [];
  bridge.handlers = {
    load_settings_state: () => ({ ...structuredClone(stored), revision }),
    save_settings_state: (args) => new Promise((resolve, reject) => saves.push({ args, resolve, reject })),
    reset_settings_state: () => ({ ...defaultSettingsState(platform), revision: ++revision }),
  };
  const answer = (index = 0) => {
    const save = saves[index];
    const patch = (save.args as { patch: Record<string, Record<string, unknown>> }).patch;
    for (const [section, fields] of Object.entries(patch)) Object.assign(stored[section as SectionName], fields);
    save.resolve({ ...structuredClone(stored), revision: ++revision });
  };
  const deps: SettingsDeps = {
    invoke: commandInvoker((command, args) => bridge.invoke(command, args)),
    listen: (event, handler) => bridge.listen(event, handler),
    emit: (event, payload) => bridge.emit(event, payload),
    platform: async () => platform,
    newId: () => "self",
  };
  const controller = new SettingsStateController(deps);
  return { bridge, controller, saves, answer, stored, revisionNow: () => revision };
}

const set =
  (section: string, field: string, value: string | number | boolean | null) =>
  (current: SettingsState): SettingsState => ({
    ...current,
    [section]: { ...current[section as SectionName], [field]: value },
  });

const flushMicrotasks = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("settings-state controller", () => {
  it("loads the core's record and keeps the Linux default shortcuts until then", async () => {
    const { controller } = setup("linux");
    expect(controller.getSnapshot().isLoaded).toBe(false);
    await controller.start();
    const snapshot = controller.getSnapshot();
    expect(snapshot.isLoaded).toBe(true);
    expect(snapshot.settings.shortcuts.toggleWindow).toBe("Alt+Super+A");
    expect(defaultSettingsState("macos").shortcuts.voiceAssistant).toBe("Alt+CommandOrControl+L");
  });

  it("previews every change and saves a burst as one patch 100 ms after the last change", async () => {
    const { bridge, controller, saves } = setup();
    await controller.start();
    controller.update(set("application", "theme", "dark"));
    await vi.advanceTimersByTimeAsync(60);
    controller.update(set("application", "language", "de"));
    await vi.advanceTimersByTimeAsync(60);
    controller.update(set("focusMode", "transparency", 50));
    expect(controller.getSnapshot().settings.focusMode.transparency).toBe(50);
    await vi.advanceTimersByTimeAsync(99);
    expect(saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves.map((s) => s.args)).toEqual([
      { patch: { application: { theme: "dark", language: "de" }, focusMode: { transparency: 50 } } },
    ]);
    const previews = bridge.emitted.filter((e) => e.event === "settings-preview-changed");
    expect(previews.map((p) => (p.payload as { patch: unknown }).patch)).toEqual([
      { application: { theme: "dark" } },
      { application: { language: "de" } },
      { focusMode: { transparency: 50 } },
    ]);
    expect((previews[0].payload as { sourceId: string }).sourceId).toBe("self");
  });

  it("sends a change made during a save in a second save right after the first", async () => {
    const { controller, saves, answer } = setup();
    await controller.start();
    controller.update(set("application", "theme", "dark"));
    const flushing = controller.flush();
    await flushMicrotasks();
    controller.update(set("prompter", "workspacePinned", true));
    expect(controller.getSnapshot().settings.prompter.workspacePinned).toBe(true);
    answer(0);
    await flushMicrotasks();
    expect(saves).toHaveLength(2);
    answer(1);
    await flushing;
    expect(saves[1].args).toEqual({ patch: { prompter: { workspacePinned: true } } });
    expect(controller.getSnapshot().settings.prompter.workspacePinned).toBe(true);
    expect(controller.getSnapshot().settings.application.theme).toBe("dark");
  });

  it("ignores an updater that returns the same object; an equal copy previews an empty patch and saves nothing", async () => {
    const { bridge, controller, saves } = setup();
    await controller.start();
    controller.update((current) => current);
    controller.update((current) => structuredClone(current));
    await vi.advanceTimersByTimeAsync(200);
    const previews = bridge.emitted.filter((e) => e.event === "settings-preview-changed");
    expect(previews.map((p) => (p.payload as { patch: unknown }).patch)).toEqual([{}]);
    expect(saves).toHaveLength(0);
  });

  it("keeps a rejected change pending and sends it again with the next change; discard returns to confirmed", async () => {
    const { bridge, controller, saves } = setup();
    await controller.start();
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    controller.update(set("focusMode", "transparency", 95));
    const flushing = controller.flush();
    await flushMicrotasks();
    saves[0].reject("invalid Focus Mode transparency");
    await expect(flushing).rejects.toBe("invalid Focus Mode transparency");
    expect(controller.getSnapshot().settings.focusMode.transparency).toBe(95);

    controller.update(set("application", "theme", "light"));
    await vi.advanceTimersByTimeAsync(100);
    expect(saves[1].args).toEqual({ patch: { focusMode: { transparency: 95 }, application: { theme: "light" } } });
    saves[1].reject("invalid Focus Mode transparency");
    await flushMicrotasks();
    expect(errors).toHaveBeenCalledWith("Could not save Tolvek settings", "invalid Focus Mode transparency");

    bridge.emitted.length = 0;
    controller.discard();
    await flushMicrotasks();
    expect(controller.getSnapshot().settings.focusMode.transparency).toBe(30);
    expect(bridge.emitted.map((e) => (e.payload as { patch: unknown }).patch)).toEqual([
      { focusMode: { transparency: 30 }, application: { theme: "system" } },
    ]);
    await controller.flush();
    expect(saves).toHaveLength(2);
    errors.mockRestore();
  });

  it("holds a field the core cannot read, tells the user, and stores the others and every later change", async () => {
    const { bridge, controller, stored } = setup();
    const unreadable = "IPC call refused: the request body is not valid JSON: unexpected end of hex escape at line 1 column 50";
    const sent: unknown[] = [];
    let revision = 10;
    bridge.handlers.save_settings_state = (args) => {
      sent.push(structuredClone(args));
      if (/\\u[dD][89a-fA-F]/.test(JSON.stringify(args))) throw unreadable;
      const patch = (args as { patch: Record<string, Record<string, unknown>> }).patch;
      for (const [section, fields] of Object.entries(patch)) Object.assign(stored[section as SectionName], fields);
      return { ...structuredClone(stored), revision: ++revision };
    };
    await controller.start();
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    controller.update(set("shortcuts", "toggleWindow", "Alt+\uD83D"));
    controller.update(set("application", "theme", "dark"));
    await controller.flush();
    expect(sent).toHaveLength(3);  // the pair, then each field once on its own
    expect(stored.application.theme).toBe("dark");
    expect(stored.shortcuts.toggleWindow).toBe("Alt+Super+A");
    expect(controller.getSnapshot().settings.shortcuts.toggleWindow).toBe("Alt+\uD83D");
    expect(controller.getSnapshot().saveError).toContain(unreadable);

    // Never sent again by itself, and later changes go without it.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sent).toHaveLength(3);
    controller.update(set("application", "language", "de"));
    await controller.flush();
    expect(sent[3]).toEqual({ patch: { application: { language: "de" } } });
    expect(stored.application.language).toBe("de");
    expect(controller.getSnapshot().settings.shortcuts.toggleWindow).toBe("Alt+\uD83D");

    // Changing the held field again sends its new value and clears the notice.
    controller.update(set("shortcuts", "toggleWindow", "Alt+Super+W"));
    expect(controller.getSnapshot().saveError).toBeNull();
    await controller.flush();
    expect(stored.shortcuts.toggleWindow).toBe("Alt+Super+W");
    expect(sent).toHaveLength(5);
    errors.mockRestore();
  });

  it("accepts only records at or above the last revision but always re-lays pending changes", async () => {
    const { bridge, controller, stored } = setup();
    await controller.start();
    controller.update(set("application", "language", "fr"));
    bridge.deliver("settings-changed", { ...structuredClone(stored), application: { ...stored.application, theme: "dark" }, revision: 1 });
    expect(controller.getSnapshot().settings.application.theme).toBe("system");
    expect(controller.getSnapshot().settings.application.language).toBe("fr");
    bridge.deliver("settings-changed", { ...structuredClone(stored), application: { ...stored.application, theme: "dark", language: "ja" }, revision: 9 });
    expect(controller.getSnapshot().settings.application.theme).toBe("dark");
    expect(controller.getSnapshot().settings.application.language).toBe("fr");
  });

  it("lays another window's preview under its own pending changes and ignores its own previews", async () => {
    const { bridge, controller } = setup();
    await controller.start();
    controller.update(set("application", "theme", "light"));
    const other = set("application", "theme", "dark")(set("application", "language", "ko")(defaultSettingsState()));
    bridge.deliver("settings-preview-changed", { settings: other, patch: { application: { theme: "dark", language: "ko" } }, sourceId: "other" });
    expect(controller.getSnapshot().settings.application).toMatchObject({ theme: "light", language: "ko" });
    bridge.deliver("settings-preview-changed", { settings: other, patch: { application: { language: "it" } }, sourceId: "self" });
    expect(controller.getSnapshot().settings.application.language).toBe("ko");
  });

  it("flushes unsent changes before a reset and raises the reset revision on the reset event", async () => {
    const { bridge, controller, saves, answer } = setup();
    await controller.start();
    controller.update(set("application", "theme", "dark"));
    const resetting = controller.reset();
    await flushMicrotasks();
    expect(bridge.commands().filter((c) => c !== "load_settings_state")).toEqual(["save_settings_state"]);
    answer(0);
    await resetting;
    expect(bridge.commands().at(-1)).toBe("reset_settings_state");
    expect(saves).toHaveLength(1);
    expect(controller.getSnapshot().settings.application.theme).toBe("system");
    bridge.deliver("settings-reset", { ...defaultSettingsState(), revision: 100 });
    expect(controller.getSnapshot().resetRevision).toBe(1);
  });

  it("falls back to the defaults when loading fails and flushes a pending change when it ends", async () => {
    const { bridge, controller, saves } = setup();
    bridge.handlers.load_settings_state = () => Promise.reject("disk on fire");
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await controller.start();
    expect(controller.getSnapshot().isLoaded).toBe(true);
    expect(errors).toHaveBeenCalledWith("Could not load Tolvek settings", "disk on fire");
    controller.update(set("prompter", "workspaceWidth", 900));
    controller.end();
    await flushMicrotasks();
    expect(saves.map((s) => s.args)).toEqual([{ patch: { prompter: { workspaceWidth: 900 } } }]);
    expect(bridge.listenerCount("settings-changed")).toBe(0);
    errors.mockRestore();
  });
});

describe("diffSettings", () => {
  it("compares field values by same-value equality", () => {
    const a = { s: { nan: Number.NaN, zero: 0, same: "x" } };
    const b = { s: { nan: Number.NaN, zero: -0, same: "x" } };
    expect(diffSettings(a, b)).toEqual({ s: { zero: -0 } });
  });
});

export type { StoredSettings };

describe("a window without a discard path", () => {
  it("drops a change refused twice and stores the newer ones", async () => {
    const { bridge, saves, answer } = setup();
    const controller = new SettingsStateController(
      {
        invoke: commandInvoker((command, args) => bridge.invoke(command, args)),
        listen: (event, handler) => bridge.listen(event, handler),
        emit: (event, payload) => bridge.emit(event, payload),
        platform: async () => "linux",
        newId: () => "self",
      },
      { dropRepeatedlyRefused: true },
    );
    await controller.start();
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    controller.update(set("focusMode", "width", 99999));
    let flushing = controller.flush();
    await flushMicrotasks();
    saves[0].reject("invalid Focus Mode window geometry");
    await expect(flushing).rejects.toBe("invalid Focus Mode window geometry");
    expect(controller.getSnapshot().settings.focusMode.width).toBe(99999);

    controller.update(set("prompter", "workspacePinned", true));
    flushing = controller.flush();
    await flushMicrotasks();
    expect(saves[1].args).toEqual({ patch: { focusMode: { width: 99999 }, prompter: { workspacePinned: true } } });
    saves[1].reject("invalid Focus Mode window geometry");
    await expect(flushing).rejects.toBe("invalid Focus Mode window geometry");
    expect(controller.getSnapshot().settings.focusMode.width).toBe(560);
    expect(controller.getSnapshot().settings.prompter.workspacePinned).toBe(true);

    // The change that rode along is sent again on its own, without waiting for another change.
    await vi.advanceTimersByTimeAsync(100);
    expect(saves[2].args).toEqual({ patch: { prompter: { workspacePinned: true } } });
    answer(2);
    await flushMicrotasks();
    expect(controller.getSnapshot().settings.prompter.workspacePinned).toBe(true);
    expect(saves).toHaveLength(3);
    errors.mockRestore();
  });
});
