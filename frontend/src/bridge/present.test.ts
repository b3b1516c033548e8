// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "../test/fake-bridge";
import { setBridge } from "./api";
import { presentAuxiliaryWindow, waitForAnimationFrames } from "./present";

function setVisibility(state: DocumentVisibilityState) {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

afterEach(() => setVisibility("visible"));

describe("an auxiliary window's presentation", () => {
  it("reveals itself only once it is shown: a window made ahead stays hidden after its present step", async () => {
    setVisibility("hidden");
    const bridge = new FakeBridge({ present_auxiliary_window: () => null, reveal_auxiliary_window: () => null }, "settings");
    setBridge(bridge);
    const presented = presentAuxiliaryWindow();
    await vi.waitFor(() => expect(bridge.calls.map((c) => c.command)).toEqual(["present_auxiliary_window"]));
    await waitForAnimationFrames(4);
    expect(bridge.calls.map((c) => c.command)).toEqual(["present_auxiliary_window"]);

    setVisibility("visible");
    await presented;
    expect(bridge.calls.map((c) => c.command)).toEqual(["present_auxiliary_window", "reveal_auxiliary_window"]);
  });

  it("reveals a window that is already shown without waiting for a change", async () => {
    const bridge = new FakeBridge({ present_auxiliary_window: () => null, reveal_auxiliary_window: () => null }, "about");
    setBridge(bridge);
    await presentAuxiliaryWindow();
    expect(bridge.calls.map((c) => c.command)).toEqual(["present_auxiliary_window", "reveal_auxiliary_window"]);
  });
});
