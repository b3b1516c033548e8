import { describe, expect, it, vi } from "vitest";
import { createNoticeStore } from "../../workspace/notices";
import { createCloseGuard } from "./useSettingsCloseGuard";

function setup(flushes: (() => Promise<void>)[]) {
  const notices = createNoticeStore();
  const destroy = vi.fn(async () => undefined);
  const discard = vi.fn();
  const guard = createCloseGuard({
    flushSettings: () => (flushes.shift() ?? (() => Promise.resolve()))(),
    discardPendingSettings: discard,
    translate: (key) => (key === "settings.closeWithoutSaving" ? "Close without saving" : key),
    notices,
    destroy,
  });
  return { guard, notices, destroy, discard };
}

describe("Settings close guard", () => {
  it("closes after a successful save and handles one request at a time", async () => {
    let finish!: () => void;
    const { guard, destroy } = setup([() => new Promise<void>((resolve) => (finish = resolve))]);
    const first = guard.requestClose();
    await guard.requestClose();
    expect(destroy).not.toHaveBeenCalled();
    finish();
    await first;
    expect(destroy).toHaveBeenCalledTimes(1);
  });

  it("keeps the window after the first failed save, offering to close without saving", async () => {
    const { guard, notices, destroy, discard } = setup([() => Promise.reject("BUSY_ERROR_TEXT")]);
    await guard.requestClose();
    expect(destroy).not.toHaveBeenCalled();
    const notice = notices.snapshot();
    expect(notice).toMatchObject({ kind: "session", tone: "error", action: { label: "Close without saving" } });
    notice?.action?.onClick();
    expect(discard).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(destroy).toHaveBeenCalledTimes(1));
  });

  it("drops the changes and closes when the save fails again on a second close", async () => {
    const { guard, destroy, discard } = setup([() => Promise.reject("a"), () => Promise.reject("b")]);
    await guard.requestClose();
    await guard.requestClose();
    expect(discard).toHaveBeenCalledTimes(1);
    expect(destroy).toHaveBeenCalledTimes(1);
  });
});
