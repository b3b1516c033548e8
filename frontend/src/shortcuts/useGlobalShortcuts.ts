// The main window's global shortcuts: registered whenever the shortcuts section changes, with the
// failures published to every window (the Settings window shows them beside each action).
import { useEffect, useMemo, useRef, useState } from "react";
import { bridge } from "../bridge/api";
import { createShortcutRegistrar, shortcutsKey, type RegistrationFailure, type ShortcutRegistrar } from "./registration";
import { isShortcutTaken, registerGlobalShortcut, unregisterAllGlobalShortcuts } from "./service";

export const shortcutStatusEvent = "shortcut-registration-status";
export const shortcutStatusRequestEvent = "shortcut-registration-status-requested";

let pageRegistrar: ShortcutRegistrar | undefined;

function registrar(): ShortcutRegistrar {
  pageRegistrar ??= createShortcutRegistrar({
    register: registerGlobalShortcut,
    unregisterAll: unregisterAllGlobalShortcuts,
    isTaken: isShortcutTaken,
  });
  return pageRegistrar;
}

function publish(status: RegistrationFailure[]) {
  bridge()
    .emit(shortcutStatusEvent, status)
    .catch((error: unknown) => console.error("Could not publish shortcut registration status", error));
}

export function useGlobalShortcuts(
  shortcuts: Record<string, unknown>,
  handlers: Partial<Record<string, () => void>>,
  onReassign: (spares: Record<string, string>) => void,
  platform: string,
): RegistrationFailure[] {
  const [status, setStatus] = useState<RegistrationFailure[]>([]);
  const latest = useRef({ handlers, onReassign });
  latest.current = { handlers, onReassign };
  const key = shortcutsKey(shortcuts);
  const section = useMemo(() => Object.fromEntries(JSON.parse(key) as [string, unknown][]), [key]);

  useEffect(() => {
    const run = { current: true };
    const queue = registrar();
    queue
      .schedule({ shortcuts: section, platform, run, press: (action) => latest.current.handlers[action]?.() })
      .then((outcome) => {
        if (!outcome || !run.current) return;
        const spares = Object.entries(outcome.reassigned).filter((entry): entry is [string, string] => typeof entry[1] === "string");
        if (spares.length > 0) latest.current.onReassign(Object.fromEntries(spares));
        setStatus(outcome.failures);
        publish(outcome.failures);
      })
      .catch((error: unknown) => console.error("Could not register global shortcuts", error));
    return () => {
      run.current = false;
      void queue.release();
    };
  }, [section, platform]);

  // The Settings window asks for the last status when it opens.
  useEffect(() => {
    let live = true;
    let off: (() => void) | undefined;
    bridge()
      .listen(shortcutStatusRequestEvent, (event) => {
        if (live && event.source === "settings") publish(registrar().status());
      })
      .then((remove) => (live ? (off = remove) : remove()))
      .catch((error: unknown) => console.error("Could not follow shortcut status requests", error));
    return () => {
      live = false;
      off?.();
    };
  }, []);

  return status;
}

export function resetShortcutRegistrarForTests(): void {
  pageRegistrar = undefined;
}
