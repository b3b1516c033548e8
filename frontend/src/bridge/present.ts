// The presentation handshake: a window tells the core that its first frame is painted, so the core
// can show it without a blank or unthemed frame.
import { invokeCommand } from "./invoke";

export type PresentationKind = "workspace" | "auxiliary";

export const interfaceFont = '1em "Inter Variable"';

// A named moment of the window's start in the page's performance timeline (read by the start-up
// benchmarks); never fails the caller.
export function markStartup(name: string): void {
  try {
    performance.mark(`tolvek:${name}`);
  } catch {
    // A timeline without marks only loses the figure.
  }
}

export function waitForAnimationFrames(count: number): Promise<void> {
  return new Promise((resolve) => {
    let left = count;
    const step = () => {
      if (left <= 0) {
        resolve();
        return;
      }
      left -= 1;
      requestAnimationFrame(step);
    };
    step();
  });
}

// Told once the core has shown the workspace window for the first time since it started; the start
// routine sets it, so that analytics hears of it without the bridge knowing of analytics.
let onFirstWorkspacePresentation: () => void = () => undefined;

export function setFirstWorkspacePresentationListener(listener: () => void): void {
  onFirstWorkspacePresentation = listener;
}

let fontLoad: Promise<void> | undefined;

export function loadInterfaceFont(): Promise<void> {
  if (!fontLoad) {
    const fonts = typeof document === "undefined" ? undefined : document.fonts;
    fontLoad = fonts
      ? fonts.load(interfaceFont).then(
          () => undefined,
          () => undefined,
        )
      : Promise.resolve();
  }
  return fontLoad;
}

export function waitForInterfaceFont(limitMs = 300): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    void loadInterfaceFont().then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

// The present step, and the reveal step two animation frames after it was made. The core takes a
// window's calls in the order they were made, so the reveal does not wait for the present step's
// answer, which at start-up comes back tens of milliseconds after the core has taken the step.
export async function presentWorkspaceWindow(): Promise<void> {
  markStartup("present");
  const presented = invokeCommand("present_workspace_window");
  // Seen below, after the reveal.
  presented.catch(() => undefined);
  await waitForAnimationFrames(2);
  await invokeCommand("reveal_workspace_window");
  markStartup("revealed");
  const first = await presented;
  markStartup("presented");
  if (first === true) onFirstWorkspacePresentation();
}

// Resolves once the document is shown (at once when it is): a window made ahead of its request
// stays hidden after its present step until the request shows it.
export function waitUntilShown(): Promise<void> {
  if (typeof document === "undefined" || document.visibilityState !== "hidden") return Promise.resolve();
  return new Promise((resolve) => {
    const onChange = () => {
      if (document.visibilityState === "hidden") return;
      document.removeEventListener("visibilitychange", onChange);
      resolve();
    };
    document.addEventListener("visibilitychange", onChange);
  });
}

export async function presentAuxiliaryWindow(): Promise<void> {
  markStartup("ready");
  await waitForInterfaceFont();
  markStartup("present");
  await invokeCommand("present_auxiliary_window");
  markStartup("presented");
  await waitUntilShown();
  markStartup("shown");
  await waitForAnimationFrames(2);
  await invokeCommand("reveal_auxiliary_window");
  markStartup("revealed");
}
