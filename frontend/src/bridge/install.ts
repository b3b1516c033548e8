// Puts the desktop bridge in place before anything calls the core. The desktop shell's client
// installs itself when its module is evaluated; a page opened outside the shell (the browser tests)
// may instead carry a bridge object that a script set up before the entry script ran.
import { bridge, setBridge, type Bridge } from "./api";

declare global {
  interface Window {
    __tolvekPageBridge?: Bridge;
  }
}

// Eager, and empty when the client is absent, so this module never fails to build. The client may
// install itself when evaluated, or export `installClientBridge()` or a bridge object as `clientBridge`.
const clientModules = import.meta.glob<Record<string, unknown>>("./client.ts", { eager: true });

function isBridge(value: unknown): value is Bridge {
  return (
    typeof value === "object" &&
    value !== null &&
    typeof (value as Bridge).invoke === "function" &&
    typeof (value as Bridge).listen === "function"
  );
}

function installFromClient(): void {
  const client = clientModules["./client.ts"];
  if (!client) return;
  if (typeof client.installClientBridge === "function") (client.installClientBridge as () => void)();
  else if (isBridge(client.clientBridge)) setBridge(client.clientBridge);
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
  if (!hasBridge()) installFromClient();
  if (hasBridge()) return;
  const provided = typeof window === "undefined" ? undefined : window.__tolvekPageBridge;
  if (provided) setBridge(provided);
}
