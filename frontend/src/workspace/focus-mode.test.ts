import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultSettingsState } from "../settings/model";
import { fadeSurface, focusBlurAvailable, focusModeErrorKey, geometryToSend, nativeFadeWaitMs, withLeftFrame } from "./focus-mode";

describe("the frame exchange", () => {
  const settings = defaultSettingsState("linux");
  settings.prompter = { ...settings.prompter, workspaceWidth: 1200, workspaceHeight: 700, workspacePositionX: 40, workspacePositionY: 60 };
  settings.focusMode = { ...settings.focusMode, width: 560, height: 440, positionX: null, positionY: null };

  it("sends the Focus frame (with its other fields) to enter and the workspace frame to leave", () => {
    expect(geometryToSend(settings, true)).toEqual(settings.focusMode);
    expect(geometryToSend(settings, false)).toEqual({ width: 1200, height: 700, positionX: 40, positionY: 60 });
  });

  it("stores the frame that was left in the fields of the mode that was left, and only there", () => {
    const entered = withLeftFrame(settings, true, { width: 1210, height: 710, positionX: 41, positionY: 61 });
    expect(entered.prompter).toMatchObject({ workspaceWidth: 1210, workspaceHeight: 710, workspacePositionX: 41, workspacePositionY: 61 });
    expect(entered.focusMode).toEqual(settings.focusMode);
    const left = withLeftFrame(settings, false, { width: 600, height: 450, positionX: 900, positionY: 20 });
    expect(left.focusMode).toEqual({ ...settings.focusMode, width: 600, height: 450, positionX: 900, positionY: 20 });
    expect(left.prompter).toEqual(settings.prompter);
  });

  it.each([
    ["Exit full screen before entering Focus Mode", "focusMode.fullscreenError"],
    [new Error("Exit full screen first"), "focusMode.fullscreenError"],
    ["No monitor is available", "focusMode.error"],
    [undefined, "focusMode.error"],
  ])("tells %s as %s", (error, key) => {
    expect(focusModeErrorKey(error)).toBe(key);
  });

  it("offers background blur only where the system draws one", () => {
    expect(focusBlurAvailable("linux", false)).toBe(false);
    expect(focusBlurAvailable("windows", true)).toBe(true);
    expect(focusBlurAvailable("macos", false)).toBe(true);
  });
});

describe("fading the surface", () => {
  afterEach(() => vi.useRealTimers());

  const surface = () => {
    const animations: { keyframes: unknown; options: unknown; cancelled: boolean }[] = [];
    const element = {
      style: { opacity: "" } as { opacity: string },
      animate(keyframes: unknown, options: unknown) {
        const record = { keyframes, options, cancelled: false };
        animations.push(record);
        return { finished: Promise.resolve(), cancel: () => (record.cancelled = true) };
      },
    };
    return { element: element as unknown as HTMLElement, animations };
  };

  it("lets the core fade when it says it did, and waits the duration", async () => {
    vi.useFakeTimers();
    const { element, animations } = surface();
    let done = false;
    const fade = fadeSurface({ surface: element, visible: false, durationMs: 140, native: async () => true }).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(139);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await fade;
    expect(animations).toEqual([]);
  });

  it.each([
    ["declines", () => Promise.resolve(false)],
    ["fails", () => Promise.reject(new Error("main window only"))],
    ["does not answer in time", () => new Promise<boolean>(() => undefined)],
  ])("animates the page itself when the core %s, keeping the end value", async (_name, native) => {
    vi.useFakeTimers();
    const { element, animations } = surface();
    const fade = fadeSurface({ surface: element, visible: true, durationMs: 200, native });
    await vi.advanceTimersByTimeAsync(nativeFadeWaitMs);
    await fade;
    expect(animations).toHaveLength(1);
    expect(animations[0].keyframes).toEqual([{ opacity: "0" }, { opacity: "1" }]);
    expect(animations[0].options).toMatchObject({ duration: 200, easing: "ease-out" });
    expect(animations[0].cancelled).toBe(true);
    expect(element.style.opacity).toBe("1");
  });

  it("never asks the core where there is no native fade", async () => {
    const { element, animations } = surface();
    await fadeSurface({ surface: element, visible: false, durationMs: 140, native: null });
    expect(animations[0].options).toMatchObject({ easing: "ease-in" });
    expect(element.style.opacity).toBe("0");
  });
});
