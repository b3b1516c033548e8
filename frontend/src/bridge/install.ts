// Puts the desktop bridge in place before anything calls the core. The desktop shell's client
// installs itself when its module is evaluated; a page opened outside the shell (the browser tests)
// may instead carry a bridge object that a script set up before the entry script ran.
import { bridge, setBridge, type Bridge } from "./api";

declare global {
  interface Window {
    __tolvekPageBridge?: Bridge;
  }
}

// Eager, and empty when the client is absent, so this module never fails to build.
import.meta.glob("./client.ts", { eager: true });

function hasBridge(): boolean {
  try {
    bridge();
    return true;
  } catch {
    return false;
  }
}

export function installBridge(): void {
  if (hasBridge()) return;
  const provided = typeof window === "undefined" ? undefined : window.__tolvekPageBridge;
  if (provided) setBridge(provided);
}
