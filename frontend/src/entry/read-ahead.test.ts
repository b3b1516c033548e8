import { describe, expect, it } from "vitest";
import { setBridge } from "../bridge/api";
import { FakeBridge } from "../test/fake-bridge";
import { readAhead, takeOrInvoke } from "./read-ahead";

describe("answers read ahead at the document's start", () => {
  it("asks Settings' first-paint commands at once, hands each answer out once, then asks the core again", async () => {
    let revision = 0;
    const bridge = new FakeBridge({
      load_settings_state: () => ({ revision: ++revision }),
      app_status: () => ({ contentProtected: false }),
      debug_backend_status: () => null,
    }, "settings");
    setBridge(bridge);
    readAhead("about");
    expect(bridge.calls).toEqual([]);

    readAhead("settings");
    expect(bridge.calls.map((c) => c.command).sort()).toEqual(["app_status", "debug_backend_status", "load_settings_state"]);
    expect(await takeOrInvoke("load_settings_state")).toEqual({ revision: 1 });
    expect(bridge.calls).toHaveLength(3);
    // A second reader gets a fresh answer, never the first one again.
    expect(await takeOrInvoke("load_settings_state")).toEqual({ revision: 2 });
    expect(bridge.calls).toHaveLength(4);
  });

  it("hands a failed read to the view that takes it", async () => {
    setBridge(new FakeBridge({ app_status: () => Promise.reject(new Error("core gone")) }, "settings"));
    readAhead("settings");
    await expect(takeOrInvoke("app_status")).rejects.toThrow("core gone");
  });

  it("drops the early answer when a change is announced before the view takes it, and stops listening once taken", async () => {
    let revision = 0;
    const bridge = new FakeBridge({ load_settings_state: () => ({ revision: ++revision }) }, "settings");
    setBridge(bridge);
    readAhead("settings");
    await Promise.resolve();
    for (const event of ["settings-changed", "settings-reset"]) {
      // Announced while the view has not subscribed yet: its next read is a fresh one.
      bridge.deliver(event, { revision: revision + 1 });
      const taken = await takeOrInvoke("load_settings_state");
      expect(taken).toEqual({ revision });
      expect(revision).toBeGreaterThan(1);
      expect(bridge.listenerCount("settings-changed") + bridge.listenerCount("settings-reset")).toBe(0);
      readAhead("settings");
      await Promise.resolve();
    }
    // Taken with nothing announced: the early answer, and no listener left behind.
    const before = revision;
    expect(await takeOrInvoke("load_settings_state")).toEqual({ revision: before });
    expect(bridge.listenerCount("settings-changed") + bridge.listenerCount("settings-reset")).toBe(0);
  });
});
