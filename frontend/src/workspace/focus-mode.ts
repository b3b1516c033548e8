// Focus Mode's frame exchange and its fades. Entering sends the Focus frame and gets back the
// workspace frame it left; leaving sends the workspace frame and gets back the Focus frame, so each
// mode's frame is stored in its own fields and never in the other's.
import type { WindowGeometry } from "../records/contract.generated";
import type { FocusModeSettings, SettingsState } from "../records/settings";
import type { TranslationKey } from "../i18n/keys";
import { usesWindowsLayout } from "./layout";

export const focusFadeOutMs = 140;
export const focusFadeInMs = 200;
export const nativeFadeWaitMs = 250;

export type SentGeometry = FocusModeSettings | WindowGeometry;

export function geometryToSend(settings: SettingsState, entering: boolean): SentGeometry {
  if (entering) return { ...settings.focusMode };
  const prompter = settings.prompter;
  return {
    width: prompter.workspaceWidth,
    height: prompter.workspaceHeight,
    positionX: prompter.workspacePositionX ?? null,
    positionY: prompter.workspacePositionY ?? null,
  };
}

// The answer is the frame of the mode just left.
export function withLeftFrame(settings: SettingsState, entering: boolean, frame: WindowGeometry): SettingsState {
  if (entering) {
    return {
      ...settings,
      prompter: {
        ...settings.prompter,
        workspaceWidth: frame.width,
        workspaceHeight: frame.height,
        workspacePositionX: frame.positionX,
        workspacePositionY: frame.positionY,
      },
    };
  }
  return {
    ...settings,
    focusMode: { ...settings.focusMode, width: frame.width, height: frame.height, positionX: frame.positionX, positionY: frame.positionY },
  };
}

export function focusModeErrorKey(error: unknown): TranslationKey {
  const text = error instanceof Error ? error.message : String(error ?? "");
  return text.includes("Exit full screen") ? "focusMode.fullscreenError" : "focusMode.error";
}

// The popover's blur row exists only where the system can blur behind the window. Linux takes the
// Windows branch: it has no backdrop.
export function focusBlurAvailable(platform: string, windowsBackdrop: boolean): boolean {
  return !usesWindowsLayout(platform) || windowsBackdrop;
}

export function prefersReducedMotion(): boolean {
  return window.matchMedia?.("(prefers-reduced-motion: reduce)").matches === true;
}

export const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

// Fades the surface to visible or hidden. Where the core can fade the window itself it is asked
// first, and given a short while to answer; otherwise, or when it declines, the page animates the
// surface and keeps the end value as an inline style.
export async function fadeSurface(options: {
  surface: HTMLElement;
  visible: boolean;
  durationMs: number;
  native: ((durationMs: number, visible: boolean) => Promise<unknown>) | null;
}): Promise<void> {
  const { surface, visible, durationMs } = options;
  if (options.native) {
    const answer = await Promise.race([
      options.native(durationMs, visible).then(
        (value) => value === true,
        () => false,
      ),
      new Promise<boolean>((resolve) => setTimeout(() => resolve(false), nativeFadeWaitMs)),
    ]);
    if (answer) {
      await new Promise((resolve) => setTimeout(resolve, durationMs));
      return;
    }
  }
  const from = visible ? "0" : "1";
  const to = visible ? "1" : "0";
  if (typeof surface.animate === "function") {
    const animation = surface.animate([{ opacity: from }, { opacity: to }], {
      duration: durationMs,
      easing: visible ? "ease-out" : "ease-in",
      fill: "forwards",
    });
    await animation.finished.catch(() => undefined);
    surface.style.opacity = to;
    animation.cancel();
  } else {
    surface.style.opacity = to;
  }
}
