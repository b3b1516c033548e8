// @vitest-environment happy-dom
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// What happened, in order: the view's renders and the start of the crash-report client.
const events: string[] = [];
let viewFails = false;

vi.mock("../views/main/App", () => ({
  App: () => {
    events.push("view rendered");
    if (viewFails) throw new Error("render failed");
    return <p>workspace</p>;
  },
}));
vi.mock("../diagnostics/crash", () => ({
  initDiagnostics: async () => {
    events.push("diagnostics started");
    return null;
  },
}));
// The page turns idle when the test says so, once the start has asked.
let becomeIdle: (() => void) | undefined;
vi.mock("../diagnostics/analytics", () => ({
  trackEvent: () => undefined,
  trackWindowOpened: () => undefined,
  whenIdle: () =>
    new Promise<void>((resolve) => {
      becomeIdle = () => {
        events.push("idle");
        resolve();
      };
    }),
  workspaceRestoreSources: ["second_launch", "tray", "dock"],
}));
vi.mock("../bridge/api", () => ({ bridge: () => ({ listen: async () => () => undefined }) }));
vi.mock("../bridge/exit-saves", () => ({ installExitSaves: async () => undefined }));
vi.mock("../bridge/present", () => ({
  markStartup: () => undefined,
  presentWorkspaceWindow: async () => undefined,
  setFirstWorkspacePresentationListener: () => undefined,
  usePresentWindow: () => undefined,
  waitUntilShown: async () => undefined,
}));
vi.mock("../i18n/translations", () => ({ initTranslations: async () => undefined }));
vi.mock("../theme/theme", () => ({ initTheme: async () => undefined }));

const { startFrontEnd } = await import("./start");

beforeEach(() => {
  events.length = 0;
  becomeIdle = undefined;
  document.body.innerHTML = '<div id="root"></div>';
});
afterEach(() => cleanup());

describe("startFrontEnd", () => {
  it.each([
    { name: "a view that renders", fails: false },
    { name: "a view whose render fails", fails: true },
  ])("starts the crash-report client only once $name has rendered and the page is idle", async ({ fails }) => {
    viewFails = fails;
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    // The recovery screen's translations are not set up here.
    const warnings = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await startFrontEnd("main");
    await vi.waitFor(() => expect(events).toContain("view rendered"));
    // Rendered, but the page is not idle yet: the client waits.
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(events).not.toContain("diagnostics started");
    becomeIdle?.();
    await vi.waitFor(() => expect(events).toContain("diagnostics started"));
    expect(events.indexOf("view rendered")).toBeLessThan(events.indexOf("idle"));
    expect(events.filter((event) => event === "diagnostics started")).toHaveLength(1);
    if (!fails) expect(document.getElementById("root")?.textContent).toBe("workspace");
    errors.mockRestore();
    warnings.mockRestore();
  });

  it("starts the crash-report client when the page has no root to render into", async () => {
    document.body.innerHTML = "";
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await expect(startFrontEnd("main")).rejects.toThrow();
    await vi.waitFor(() => expect(becomeIdle).toBeDefined());
    becomeIdle?.();
    await vi.waitFor(() => expect(events).toEqual(["idle", "diagnostics started"]));
    errors.mockRestore();
  });
});
