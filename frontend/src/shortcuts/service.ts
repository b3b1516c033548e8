// The core's system-wide key grabs, called directly as framework services: one registration per
// accelerator with a channel that hears every press and release, and one call that drops them all.
import { bridge } from "../bridge/api";

interface ShortcutMessage {
  shortcut?: string;
  state?: string;
}

export async function registerGlobalShortcut(accelerator: string, onMessage: (state: string) => void): Promise<void> {
  const api = bridge();
  const handler = api.createChannel<ShortcutMessage>((message) => {
    if (typeof message?.state === "string") onMessage(message.state);
  });
  await api.invoke("plugin:global-shortcut|register", { shortcuts: [accelerator], handler });
}

export async function unregisterAllGlobalShortcuts(): Promise<void> {
  await bridge().invoke("plugin:global-shortcut|unregister_all", {});
}

// The text the key grab fails with when another action or another program holds the combination.
export function isShortcutTaken(error: unknown): boolean {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
  return text.includes("HotKey already registered");
}
