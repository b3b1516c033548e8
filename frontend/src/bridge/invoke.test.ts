import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "../test/fake-bridge";
import { setBridge } from "./api";
import { invokeCommand, setCommandRecorder } from "./invoke";

afterEach(() => setCommandRecorder(undefined));

describe("invokeCommand", () => {
  it("records successes and failures and passes the core's error value on unchanged", async () => {
    const failure = { code: "X", detail: [1] };
    setBridge(new FakeBridge({ ok: () => 7, fails: () => Promise.reject(failure) }));
    const records: unknown[][] = [];
    setCommandRecorder((...args) => records.push(args));
    await expect(invokeCommand("ok")).resolves.toBe(7);
    await expect(invokeCommand("fails")).rejects.toBe(failure);
    expect(records.map((r) => [r[0], r.length])).toEqual([
      ["ok", 2],
      ["fails", 3],
    ]);
    expect(records[1][2]).toBe(failure);
    expect(typeof records[0][1]).toBe("number");
  });

  it("records nothing before a recorder is installed", async () => {
    const bridge = new FakeBridge({ ok: () => "yes" });
    setBridge(bridge);
    await expect(invokeCommand("ok", { projectId: "p" })).resolves.toBe("yes");
    expect(bridge.calls).toEqual([{ command: "ok", args: { projectId: "p" } }]);
  });

  it("keeps the call's outcome when the recorder throws", async () => {
    setBridge(new FakeBridge({ ok: () => 1, fails: () => Promise.reject("AUTH_REQUIRED") }));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    setCommandRecorder(() => {
      throw new Error("broken recorder");
    });
    await expect(invokeCommand("ok")).resolves.toBe(1);
    await expect(invokeCommand("fails")).rejects.toBe("AUTH_REQUIRED");
    expect(warn).toHaveBeenCalledWith("Could not record command diagnostics", expect.any(Error));
    warn.mockRestore();
  });
});
