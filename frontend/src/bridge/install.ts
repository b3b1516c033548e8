// Puts the desktop bridge in place before anything calls the core: the IPC client inside the
// program; a page opened outside it (the browser tests) may instead carry a bridge object that a
// script set up before the entry script ran.
import { bridge, setBridge, type Bridge } from "./api";
import { installIpcBridge } from "./client";

declare global {
  interface Window {
    __tolvekPageBridge?: Bridge;
  }
}


function hasBridge(): boolean {
  try {
    bridge();
    return true;
  } catch {
    return false;
  }
}

export function installBridge(): void {
  // Inside the program the core's key script has run before any page script: the IPC client wins.
  if (!hasBridge()) installIpcBridge();
  if (hasBridge()) return;
  const provided = typeof window === "undefined" ? undefined : window.__tolvekPageBridge;
  if (provided) setBridge(provided);
}
