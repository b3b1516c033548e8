// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../bridge/api";
import { FakeBridge } from "../test/fake-bridge";
import { initTheme, resetThemeForTests, setThemeOverride } from "./theme";

let systemDark = false;
const mediaListeners = new Set<() => void>();

function setSystemDark(dark: boolean) {
  systemDark = dark;
  for (const listener of mediaListeners) listener();
}

function documentState() {
  const root = document.documentElement;
  return [root.classList.contains("dark"), root.getAttribute("data-theme"), root.style.colorScheme];
}

let bridge: FakeBridge;

async function start(theme: unknown) {
  resetThemeForTests();
  bridge = new FakeBridge({ load_settings_state: () => ({ application: { theme } }) });
  setBridge(bridge);
  await initTheme();
}

beforeEach(() => {
  systemDark = false;
  mediaListeners.clear();
  vi.stubGlobal("matchMedia", (query: string) => ({
    media: query,
    get matches() {
      return systemDark;
    },
    addEventListener: (_: string, listener: () => void) => mediaListeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => mediaListeners.delete(listener),
  }));
});

describe("theme runtime", () => {
  it("follows the system appearance while the setting is system", async () => {
    systemDark = true;
    await start("system");
    expect(documentState()).toEqual([true, "dark", "dark"]);
    setSystemDark(false);
    expect(documentState()).toEqual([false, "light", "light"]);
  });

  it("keeps an explicit theme when the system changes, and treats unknown values as system", async () => {
    await start("light");
    setSystemDark(true);
    expect(documentState()).toEqual([false, "light", "light"]);
    bridge.deliver("settings-preview-changed", { settings: { application: { theme: "purple" } }, patch: {}, sourceId: "x" });
    expect(documentState()).toEqual([true, "dark", "dark"]);
  });

  it("applies previews, saved changes and resets from any window", async () => {
    await start("system");
    bridge.deliver("settings-preview-changed", { settings: { application: { theme: "dark" } }, patch: {}, sourceId: "x" });
    expect(documentState()[1]).toBe("dark");
    bridge.deliver("settings-changed", { application: { theme: "light" }, revision: 2 });
    expect(documentState()[1]).toBe("light");
    bridge.deliver("settings-reset", { application: { theme: "system" }, revision: 3 });
    setSystemDark(true);
    expect(documentState()[1]).toBe("dark");
  });

  it("lets the Focus Mode override win until it is cleared", async () => {
    await start("light");
    setThemeOverride("dark");
    bridge.deliver("settings-changed", { application: { theme: "light" }, revision: 1 });
    expect(documentState()).toEqual([true, "dark", "dark"]);
    setThemeOverride(null);
    expect(documentState()).toEqual([false, "light", "light"]);
  });

  it("uses the system setting when the settings cannot be read", async () => {
    resetThemeForTests();
    systemDark = true;
    setBridge(new FakeBridge({ load_settings_state: () => Promise.reject("no store") }));
    await initTheme();
    expect(documentState()[1]).toBe("dark");
  });
});
