// The main window's global shortcuts: registered whenever the shortcuts section changes, with the
// failures published to every window (the Settings window shows them beside each action).
import { useEffect, useMemo, useRef, useState } from "react";
import { bridge } from "../bridge/api";
import { createShortcutRegistrar, shortcutsKey, type RegistrationFailure, type ShortcutRegistrar } from "./registration";
import { isShortcutTaken, registerGlobalShortcut, unregisterAllGlobalShortcuts } from "./service";

export const shortcutStatusEvent = "shortcut-registration-status";
export const shortcutStatusRequestEvent = "shortcut-registration-status-requested";
// A combination the workspace holds never reaches the Settings window as a key press: the desktop
// hands it to the grab, and the action would run instead of being recorded. So while a Settings
// recorder records (it says so with `shortcutRecordingEvent`), the next press of a held
// combination is passed to it (`shortcutRecordedEvent`, the combination as the settings hold it)
// instead of being acted on.
export const shortcutRecordingEvent = "shortcut-recording";
export const shortcutRecordedEvent = "shortcut-recorded";

let pageRegistrar: ShortcutRegistrar | undefined;
let settingsRecording = false;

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

// One press per recording is passed on: a Settings window that went away while it recorded holds
// no shortcut back for longer than that.
function passToRecorder(shortcut: unknown): boolean {
  if (!settingsRecording) return false;
  settingsRecording = false;
  if (typeof shortcut === "string") {
    bridge()
      .emit(shortcutRecordedEvent, shortcut)
      .catch((error: unknown) => console.error("Could not pass the shortcut to Settings", error));
  }
  return true;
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
      .schedule({
        shortcuts: section,
        platform,
        run,
        press: (action) => {
          if (!passToRecorder(section[action])) latest.current.handlers[action]?.();
        },
      })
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

  // The Settings window asks for the last status when it opens, and says when a recorder records.
  useEffect(() => {
    let live = true;
    const offs: (() => void)[] = [];
    const follow = (event: string, heard: (payload: unknown) => void) =>
      bridge()
        .listen(event, (message) => {
          if (live && message.source === "settings") heard(message.payload);
        })
        .then((remove) => (live ? offs.push(remove) : remove()))
        .catch((error: unknown) => console.error(`Could not follow ${event}`, error));
    void follow(shortcutStatusRequestEvent, () => publish(registrar().status()));
    void follow(shortcutRecordingEvent, (recording) => {
      settingsRecording = recording === true;
    });
    return () => {
      live = false;
      settingsRecording = false;
      for (const off of offs.splice(0)) off();
    };
  }, []);

  return status;
}

export function resetShortcutRegistrarForTests(): void {
  pageRegistrar = undefined;
  settingsRecording = false;
}
