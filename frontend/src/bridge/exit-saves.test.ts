// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import type { Bridge } from "./api";
import { appExitReadyEvent, appExitRequestedEvent, installExitSaves, runExitSaves, saveBeforeExit, saveWhenLeaving } from "./exit-saves";

function fakeBridge() {
  const handlers = new Map<string, (event: { payload: unknown }) => void>();
  const emitted: [string, unknown][] = [];
  const target = {
    windowLabel: "settings",
    listen: async (event: string, handler: (event: { payload: unknown }) => void) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    emit: async (event: string, payload?: unknown) => {
      emitted.push([event, payload]);
    },
  } as unknown as Bridge;
  return { target, handlers, emitted };
}

describe("saves before exit", () => {
  it("answers the exit request only after every registered save has ended, failed ones included", async () => {
    const { target, handlers, emitted } = fakeBridge();
    await installExitSaves(target);
    let finish: () => void = () => undefined;
    const slow = new Promise<void>((resolve) => (finish = resolve));
    const order: string[] = [];
    const removeSlow = saveBeforeExit(() => slow.then(() => order.push("slow")));
    const removeFailing = saveBeforeExit(() => Promise.reject(new Error("disk full")));
    const removeGone = saveBeforeExit(() => Promise.resolve(order.push("removed")));
    removeGone();

    handlers.get(appExitRequestedEvent)?.({ payload: null });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(emitted).toEqual([]);
    finish();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(order).toEqual(["slow"]);
    expect(emitted).toEqual([[appExitReadyEvent, { label: "settings" }]]);
    removeSlow();
    removeFailing();
  });

  it("saves when the page is hidden and before exit, until removed", async () => {
    const { target, emitted } = fakeBridge();
    let saves = 0;
    const stop = saveWhenLeaving(async () => {
      saves += 1;
    });
    window.dispatchEvent(new Event("pagehide"));
    await runExitSaves(target);
    expect(saves).toBe(2);
    stop();
    window.dispatchEvent(new Event("pagehide"));
    await runExitSaves(target);
    expect(saves).toBe(2);
    expect(emitted).toHaveLength(2);
  });
});
