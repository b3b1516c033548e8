// The program ends its event loop without unloading the pages, so no page-hide save runs then.
// Instead the core asks every page that listens to save what it still holds back (session changes
// waiting for their batch, settings waiting for their delay) and waits, for a bounded time, until
// the page says it is done.
import { bridge, type Bridge, type UnlistenFn } from "./api";

export const appExitRequestedEvent = "app-exit-requested";
export const appExitReadyEvent = "app-exit-ready";

const savers = new Set<() => Promise<unknown>>();

// Registers a save to run before the program ends; answers its remover.
export function saveBeforeExit(save: () => Promise<unknown>): () => void {
  savers.add(save);
  return () => {
    savers.delete(save);
  };
}

// Runs every registered save (a failing one does not hold back the others) and then tells the core.
export async function runExitSaves(target: Bridge = bridge()): Promise<void> {
  await Promise.allSettled([...savers].map((save) => Promise.resolve().then(save)));
  await target.emit(appExitReadyEvent, { label: target.windowLabel });
}

// Runs `flush` when the page goes away (page hide) and before the program ends; answers the remover.
export function saveWhenLeaving(flush: () => Promise<unknown>): () => void {
  const onPageHide = () => {
    flush().catch(() => undefined);
  };
  if (typeof window !== "undefined") window.addEventListener("pagehide", onPageHide);
  const removeExitSave = saveBeforeExit(flush);
  return () => {
    if (typeof window !== "undefined") window.removeEventListener("pagehide", onPageHide);
    removeExitSave();
  };
}

export function installExitSaves(target: Bridge = bridge()): Promise<UnlistenFn> {
  return target.listen(appExitRequestedEvent, () => {
    runExitSaves(target).catch((error: unknown) => console.error("Could not finish saving before exit", error));
  });
}
