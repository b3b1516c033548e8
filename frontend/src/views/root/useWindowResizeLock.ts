// While a screen holds the lock, the main window can be neither resized nor maximised. The first
// holder saves the window's flags and clears them; the last one puts them back. Every change waits
// for the one before, so quick screen changes cannot leave the window locked.
import { useEffect } from "react";
import { bridge } from "../../bridge/api";

let holders = 0;
let saved: { resizable: boolean; maximizable: boolean } | null = null;
let queue: Promise<void> = Promise.resolve();

const windowCall = <T>(operation: string, args?: Record<string, unknown>) => bridge().invoke<T>(`plugin:window|${operation}`, args);

function enqueue(step: () => Promise<void>) {
  queue = queue.then(step).catch((error: unknown) => console.error("Could not update sign-in window resizing", error));
}

function acquire() {
  holders += 1;
  if (holders !== 1) return;
  enqueue(async () => {
    if (holders === 0 || saved) return;
    const [resizable, maximizable] = await Promise.all([windowCall<boolean>("is_resizable"), windowCall<boolean>("is_maximizable")]);
    saved = { resizable: resizable !== false, maximizable: maximizable !== false };
    await windowCall("set_resizable", { value: false });
    await windowCall("set_maximizable", { value: false });
  });
}

function release() {
  holders = Math.max(0, holders - 1);
  if (holders !== 0) return;
  enqueue(async () => {
    if (holders !== 0 || !saved) return;
    const flags = saved;
    saved = null;
    await windowCall("set_resizable", { value: flags.resizable });
    await windowCall("set_maximizable", { value: flags.maximizable });
  });
}

export function useWindowResizeLock(enabled = true): void {
  useEffect(() => {
    if (!enabled) return;
    acquire();
    return release;
  }, [enabled]);
}
