// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/api";
import { createPermissionsMemory } from "../../onboarding/usePermissions";
import { FakeBridge } from "../../test/fake-bridge";
import { PermissionsSection } from "./PermissionsSection";

afterEach(() => cleanup());

type States = { screen: string; systemAudio: string };

// A core whose permission answers the test changes as it goes; every check and request is logged.
// With `hold`, each check waits until the test calls `answerHeld`.
function core(initial: States, request: (permission: string) => unknown = () => null) {
  const state = { answer: initial as States | Error, hold: false };
  const held: (() => void)[] = [];
  const bridge = new FakeBridge({
    onboarding_permissions: async () => {
      if (state.hold) await new Promise<void>((resolve) => held.push(resolve));
      if (state.answer instanceof Error) throw state.answer.message;
      return state.answer;
    },
    onboarding_request_permission: async (args) => request((args as { permission: string }).permission),
  });
  setBridge(bridge);
  const checks = () => bridge.calls.filter((c) => c.command === "onboarding_permissions").length;
  const answerHeld = () => held.splice(0).forEach((resolve) => resolve());
  return { state, bridge, checks, answerHeld };
}

const row = (kind: string) => document.querySelector(`.onboarding-permission[data-permission="${kind}"]`) as HTMLElement;

describe("the Settings permissions section", () => {
  it("shows each permission's state, asks again with Allow and shows the core's refusal", async () => {
    const refusal = "No sound settings program is installed: install pavucontrol or your desktop's sound settings";
    const { state, bridge, checks } = core({ screen: "granted", systemAudio: "unknown" }, () => {
      throw refusal;
    });
    render(<PermissionsSection memory={createPermissionsMemory()} />);
    expect(screen.getByRole("heading", { name: "onboarding.permissionsLabel" })).toBeTruthy();
    // Nothing known yet: spinners, no button to press.
    expect(within(row("screen")).getByRole("status", { name: "common.loading" })).toBeTruthy();
    await waitFor(() => expect(within(row("screen")).getByRole("img", { name: "onboarding.allowed" })).toBeTruthy());
    const allow = within(row("systemAudio")).getByRole("button", { name: "onboarding.allow" });
    expect(screen.queryByRole("alert")).toBeNull();

    await act(async () => fireEvent.click(allow));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(refusal));
    expect(bridge.calls.filter((c) => c.command === "onboarding_request_permission").map((c) => c.args)).toEqual([
      { permission: "systemAudio" },
    ]);
    expect(checks()).toBe(2);

    // A check that fails behind it leaves the refusal shown: the request's error comes first.
    state.answer = new Error("Could not reach the sound server");
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    await waitFor(() => expect(checks()).toBe(3));
    expect(screen.getByRole("alert").textContent).toBe(refusal);
  });

  it("checks again when the window gains focus while a permission is missing, and not once all are granted", async () => {
    const { state, checks } = core({ screen: "unknown", systemAudio: "granted" });
    render(<PermissionsSection memory={createPermissionsMemory()} />);
    await waitFor(() => expect(within(row("screen")).getByRole("button", { name: "onboarding.allow" })).toBeTruthy());
    expect(checks()).toBe(1);

    // The user installed the missing language data elsewhere and comes back.
    state.answer = { screen: "granted", systemAudio: "granted" };
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    await waitFor(() => expect(within(row("screen")).getByRole("img", { name: "onboarding.allowed" })).toBeTruthy());
    expect(checks()).toBe(2);

    // Everything granted: switching windows takes no more screen probes.
    for (let i = 0; i < 3; i += 1) {
      await act(async () => {
        window.dispatchEvent(new Event("focus"));
      });
    }
    expect(checks()).toBe(2);
  });

  // The App tab's panel is remade each time the tab is chosen; the screen check must not follow it.
  it.each([
    ["after the first check answered", false],
    ["while the first check still runs", true],
  ])("shown again in the same window %s, checks nothing more", async (_when, early) => {
    const { state, checks, answerHeld } = core({ screen: "granted", systemAudio: "unknown" });
    const memory = createPermissionsMemory();
    state.hold = early;
    const first = render(<PermissionsSection memory={memory} />);
    if (!early) await waitFor(() => expect(within(row("screen")).getByRole("img", { name: "onboarding.allowed" })).toBeTruthy());
    first.unmount();

    render(<PermissionsSection memory={memory} />);
    state.hold = false;
    answerHeld();
    await waitFor(() => expect(within(row("screen")).getByRole("img", { name: "onboarding.allowed" })).toBeTruthy());
    expect(within(row("systemAudio")).getByRole("button", { name: "onboarding.allow" })).toBeTruthy();
    expect(checks()).toBe(1);

    // Still missing one: coming back to the window checks, and the next showing takes that answer.
    state.answer = { screen: "granted", systemAudio: "granted" };
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    await waitFor(() => expect(within(row("systemAudio")).getByRole("img", { name: "onboarding.allowed" })).toBeTruthy());
    cleanup();
    render(<PermissionsSection memory={memory} />);
    expect(within(row("systemAudio")).getByRole("img", { name: "onboarding.allowed" })).toBeTruthy();
    expect(checks()).toBe(2);
  });

  it("shows a failed first check as the section's alert", async () => {
    const { state } = core({ screen: "unknown", systemAudio: "unknown" });
    state.answer = new Error("The capture thread could not start");
    render(<PermissionsSection memory={createPermissionsMemory()} />);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("The capture thread could not start"));
    // Nothing is known: Allow stays disabled until a check answers.
    for (const kind of ["screen", "systemAudio"])
      expect((within(row(kind)).getByRole("button", { name: "onboarding.allow" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
