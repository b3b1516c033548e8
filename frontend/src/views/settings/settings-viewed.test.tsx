// @vitest-environment happy-dom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../../bridge/api";
import { FakeBridge } from "../../test/fake-bridge";
import { SettingsApp } from "./SettingsApp";

const tracked: unknown[][] = [];
vi.mock("../../diagnostics/analytics", () => ({ trackEvent: (...args: unknown[]) => tracked.push(args) }));

function setVisibility(state: DocumentVisibilityState) {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

afterEach(() => {
  cleanup();
  setVisibility("visible");
  tracked.length = 0;
});

// What the view asks for as it opens, answered with nothing in particular.
const quietCore = Object.fromEntries(
  ["load_settings_state", "app_status", "debug_backend_status", "get_launch_at_login", "present_auxiliary_window",
    "reveal_auxiliary_window", "plugin:window|set_title"].map((name) => [name, () => null]),
);

const viewed = () => tracked.filter(([event]) => event === "settings_viewed");

describe("Settings counted as viewed", () => {
  it("only once a window made ahead, hidden, is shown; at once when it opens shown", async () => {
    for (const [hidden, expected] of [
      [true, [] as unknown[][]],
      [false, [["settings_viewed", { tab: "application" }]]],
    ] as const) {
      setVisibility(hidden ? "hidden" : "visible");
      setBridge(new FakeBridge(quietCore, "settings"));
      render(<SettingsApp />);
      await act(async () => {
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
      expect(viewed()).toEqual(expected);
      if (hidden) {
        await act(async () => setVisibility("visible"));
        expect(viewed()).toEqual([["settings_viewed", { tab: "application" }]]);
      }
      cleanup();
      tracked.length = 0;
    }
  });
});
