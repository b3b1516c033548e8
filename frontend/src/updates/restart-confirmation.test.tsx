// @vitest-environment happy-dom
// The restart question and the preparation before restarting into an update.
import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { useRestartConfirmation, type RestartBlocker, type WindowDeps } from "./useRestartConfirmation";

afterEach(cleanup);

function setup(blocker: RestartBlocker, windowState: { visible: boolean; minimized: boolean } = { visible: true, minimized: false }) {
  const steps: string[] = [];
  const windowDeps: WindowDeps = {
    isVisible: async () => windowState.visible,
    isMinimized: async () => windowState.minimized,
    toggleWorkspace: async () => {
      steps.push("forward");
    },
  };
  let releaseSave!: () => void;
  const save = new Promise<void>((resolve) => (releaseSave = resolve));
  const input = {
    blocker,
    cancelAnalysis: () => steps.push("cancel analysis"),
    cancelRegeneration: () => steps.push("cancel regeneration"),
    flushes: () => {
      steps.push("flush");
      return [save.then(() => steps.push("sessions saved")), Promise.resolve().then(() => steps.push("settings saved"))];
    },
    platform: "linux",
    stopListen: async () => {
      steps.push("stop listen");
    },
  };
  const hook = renderHook((props: typeof input) => useRestartConfirmation(props, windowDeps), { initialProps: input });
  return { hook, steps, releaseSave, input };
}

describe("the restart question", () => {
  it("is not asked when nothing would be cut off", async () => {
    const { hook } = setup(null);
    await expect(hook.result.current.confirmRestart()).resolves.toBe(true);
    expect(hook.result.current.confirmation).toBeNull();
  });

  it.each([
    { answer: false, window: { visible: false, minimized: false }, forward: true },
    { answer: true, window: { visible: true, minimized: true }, forward: true },
    { answer: true, window: { visible: true, minimized: false }, forward: false },
  ])("brings a hidden or minimised workspace forward and answers the user's $answer", async ({ answer, window, forward }) => {
    const { hook, steps } = setup("listen", window);
    let asked!: Promise<boolean>;
    await act(async () => {
      asked = hook.result.current.confirmRestart();
    });
    expect(hook.result.current.confirmation?.reason).toBe("listen");
    expect(steps.includes("forward")).toBe(forward);
    act(() => hook.result.current.answerRestartConfirmation(answer));
    await expect(asked).resolves.toBe(answer);
    expect(hook.result.current.confirmation).toBeNull();
  });

  it("answers no when a newer question replaces it or the workspace goes", async () => {
    const { hook } = setup("analysis");
    let first!: Promise<boolean>;
    let second!: Promise<boolean>;
    await act(async () => {
      first = hook.result.current.confirmRestart();
    });
    await act(async () => {
      second = hook.result.current.confirmRestart();
    });
    await expect(first).resolves.toBe(false);
    expect(hook.result.current.confirmation?.reason).toBe("analysis");
    hook.unmount();
    await expect(second).resolves.toBe(false);
  });
});

describe("the preparation", () => {
  it.each([
    { blocker: "listen" as const, stops: ["stop listen"] },
    { blocker: "analysis" as const, stops: ["cancel analysis", "cancel regeneration"] },
    { blocker: null, stops: [] },
  ])("with $blocker stops what runs, then waits for every pending save", async ({ blocker, stops }) => {
    const { hook, steps, releaseSave } = setup(blocker);
    let done = false;
    const preparing = hook.result.current.prepareForRestart().then(() => (done = true));
    await act(async () => undefined);
    expect(steps).toEqual([...stops, "flush", "settings saved"]);
    expect(done).toBe(false);
    releaseSave();
    await preparing;
    expect(steps.at(-1)).toBe("sessions saved");
  });
});
