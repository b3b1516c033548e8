// @vitest-environment happy-dom
import { cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AppStatus } from "../records/application";
import { FakeBridge } from "../test/fake-bridge";
import { setBridge } from "../bridge/api";
import { useAppStatus } from "./useAppStatus";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const linux: AppStatus = { platform: "linux", contentProtected: true, focusable: true, windowsBackdrop: false, captureShowsBlankWindow: false };
const unreadable: AppStatus = { ...linux, platform: "unknown", contentProtected: false };

describe("the application status of a view", () => {
  it.each([
    ["the core's answer", () => linux, unreadable, linux, false],
    ["the fallback when the read fails", () => Promise.reject("broken"), unreadable, unreadable, true],
    ["nothing, still waiting, when the read fails without a fallback", () => Promise.reject("broken"), null, null, true],
  ])("is %s", async (_name, answer, fallback, expected, logged) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const bridge = new FakeBridge({ app_status: answer });
    setBridge(bridge);
    const { result } = renderHook(() => useAppStatus(fallback));
    await waitFor(() => expect(bridge.calls).toHaveLength(1));
    await waitFor(() => expect(result.current).toEqual(expected));
    await waitFor(() => expect(errors.mock.calls.map((call) => call[0])).toEqual(logged ? ["Could not read app status"] : []));
  });
});
