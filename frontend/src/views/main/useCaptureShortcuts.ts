// The capture shortcuts of the workspace window: system-wide key grabs through the core, so that a
// capture starts whichever window has the focus. Re-registered whenever the accelerators change.
import { useEffect, useRef } from "react";
import { bridge } from "../../bridge/api";
import type { SettingsState } from "../../records/settings";

interface ShortcutMessage {
  shortcut?: string;
  state?: string;
}

export function useCaptureShortcuts(settings: SettingsState, handlers: { area: () => void; screen: () => void }) {
  const latest = useRef(handlers);
  latest.current = handlers;
  const area = settings.shortcuts.autopilotCapture;
  const screen = settings.shortcuts.autopilotScreenCapture;
  useEffect(() => {
    let live = true;
    const wanted: [unknown, () => void][] = [
      [area, () => latest.current.area()],
      [screen, () => latest.current.screen()],
    ];
    const register = async () => {
      const api = bridge();
      await api.invoke("plugin:global-shortcut|unregister_all");
      for (const [accelerator, run] of wanted) {
        if (typeof accelerator !== "string" || !accelerator || !live) continue;
        const handler = api.createChannel<ShortcutMessage>((message) => {
          if (live && message?.state === "Pressed") run();
        });
        await api
          .invoke("plugin:global-shortcut|register", { shortcuts: [accelerator], handler })
          .catch((error: unknown) => console.error("Could not register the capture shortcut", error));
      }
    };
    register().catch((error: unknown) => console.error("Could not register the capture shortcuts", error));
    return () => {
      live = false;
    };
  }, [area, screen]);
}
