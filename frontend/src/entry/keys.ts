// Keeps the web view's own browser functions (reload, find, zoom, print, developer tools, history)
// out of the windows, and the close shortcut.
import { bridge } from "../bridge/api";

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  repeat?: boolean;
}

const alwaysBlocked = new Set(["F3", "F5", "F7", "F12", "BrowserBack", "BrowserForward"]);
const primaryCodes = new Set(["KeyP", "KeyF", "KeyG", "Digit0", "Minus", "Equal", "Numpad0", "NumpadAdd", "NumpadSubtract"]);
const primaryKeys = new Set(["p", "f", "g", "0", "-", "=", "+"]);

export function isApplePlatform(nav: { platform?: string; userAgent?: string } = navigator): boolean {
  const text = nav.platform || nav.userAgent || "";
  return /mac|iphone|ipad|ipod/i.test(text);
}

export function isBlockedBrowserKey(event: KeyLike, apple: boolean = isApplePlatform()): boolean {
  const key = event.key.toLowerCase();
  if (alwaysBlocked.has(event.key)) return true;
  if ((event.ctrlKey || event.metaKey) && key === "r") return true;
  const primary = apple ? event.metaKey : event.ctrlKey;
  if (primary && !event.altKey && (primaryCodes.has(event.code ?? "") || primaryKeys.has(key))) return true;
  if ((event.ctrlKey || event.metaKey) && event.altKey && key === "i") return true;
  if (event.ctrlKey && event.shiftKey && key === "i") return true;
  if (
    event.altKey &&
    !event.ctrlKey &&
    !event.metaKey &&
    !event.shiftKey &&
    (event.key === "ArrowLeft" || event.key === "ArrowRight") &&
    !apple
  ) {
    return true;
  }
  return false;
}

export function blockBrowserShortcuts(target: Window = window): () => void {
  const prevent = (event: Event) => event.preventDefault();
  const onKey = (event: KeyboardEvent) => {
    if (isBlockedBrowserKey(event)) event.preventDefault();
  };
  target.addEventListener("contextmenu", prevent);
  target.addEventListener("dragover", prevent);
  target.addEventListener("drop", prevent);
  target.addEventListener("keydown", onKey, true);
  return () => {
    target.removeEventListener("contextmenu", prevent);
    target.removeEventListener("dragover", prevent);
    target.removeEventListener("drop", prevent);
    target.removeEventListener("keydown", onKey, true);
  };
}

export function isCloseWindowKey(event: KeyLike): boolean {
  return (
    event.metaKey && !event.ctrlKey && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "w" && !event.repeat
  );
}

export function closeCurrentWindow(): Promise<void> {
  return Promise.resolve().then(() => bridge().invoke<void>("plugin:window|close", { label: bridge().windowLabel }));
}

export function installCloseWindowShortcut(target: Window = window): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (!isCloseWindowKey(event)) return;
    event.preventDefault();
    closeCurrentWindow().catch((error: unknown) => console.error("Could not close window", error));
  };
  target.addEventListener("keydown", onKey, true);
  return () => target.removeEventListener("keydown", onKey, true);
}
