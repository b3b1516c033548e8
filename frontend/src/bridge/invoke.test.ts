import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "../test/fake-bridge";
import { setBridge } from "./api";
import { invokeCommand, setCommandRecorder } from "./invoke";

afterEach(() => setCommandRecorder(undefined));

describe("invokeCommand", () => {
  it("records successes and failures and passes the core's error value on unchanged", async () => {
    const failure = { code: "X", detail: [1] };
    setBridge(new FakeBridge({ app_status: () => 7, quit_app: () => Promise.reject(failure) }));
    const records: unknown[][] = [];
    setCommandRecorder((...args) => records.push(args));
    await expect(invokeCommand("app_status")).resolves.toBe(7);
    await expect(invokeCommand("quit_app")).rejects.toBe(failure);
    expect(records.map((r) => [r[0], r.length])).toEqual([
      ["app_status", 2],
      ["quit_app", 3],
    ]);
    expect(records[1][2]).toBe(failure);
    expect(typeof records[0][1]).toBe("number");
  });

  it("records nothing before a recorder is installed", async () => {
    const bridge = new FakeBridge({ project_context_status: () => "yes" });
    setBridge(bridge);
    await expect(invokeCommand("project_context_status", { projectId: "p" })).resolves.toBe("yes");
    expect(bridge.calls).toEqual([{ command: "project_context_status", args: { projectId: "p" } }]);
  });

  it("keeps the call's outcome when the recorder throws", async () => {
    setBridge(new FakeBridge({ app_status: () => 1, quit_app: () => Promise.reject("AUTH_REQUIRED") }));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    setCommandRecorder(() => {
      throw new Error("broken recorder");
    });
    await expect(invokeCommand("app_status")).resolves.toBe(1);
    await expect(invokeCommand("quit_app")).rejects.toBe("AUTH_REQUIRED");
    expect(warn).toHaveBeenCalledWith("Could not record command diagnostics", expect.any(Error));
    warn.mockRestore();
  });
});
